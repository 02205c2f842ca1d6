/*
 * Answers module queries from the dynamic loader, using an object's load address as its handle.
 * Lookups by name or by address end in BaseOf, so handles for one object compare equal however
 * they were found. GetModuleFileName goes the other way, from handle to ModulePath and then
 * through CopyPath to the caller's buffer. No call here loads a library or changes a reference
 * count.
 */
#include "platform/win/WinModule.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <unistd.h>

#include "platform/win/WinError.h"
#include "platform/win/WinString.h"

namespace {

std::string ProgramPath()
{
    std::string path(PATH_MAX, '\0');
    // readlink writes no terminator, so its return value is the only source of the length.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return {};
    path.resize(size_t(n));
    return path;
}

// The load address of the object that holds addr, or null.
HMODULE BaseOf(const void* addr)
{
    Dl_info info;
    return ::dladdr(addr, &info) != 0 ? info.dli_fbase : nullptr;
}

HMODULE ProgramBase()
{
    // The first object listed is the program; its headers lie in its mapping.
    HMODULE base = nullptr;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<HMODULE*>(data) = BaseOf(info->dlpi_phdr);
            return 1;
        },
        &base);
    return base;
}

// The module's path in UTF-8; empty (last error set) when it is unknown.
std::string ModulePath(HMODULE hModule)
{
    if (hModule == nullptr || hModule == ProgramBase()) {
        std::string path = ProgramPath();
        if (path.empty()) SetLastError(ERROR_MOD_NOT_FOUND);
        return path;
    }
    Dl_info info;
    // dladdr accepts any address inside an object; comparing the base refuses one that is not
    // itself a handle.
    if (::dladdr(hModule, &info) == 0 || info.dli_fbase != hModule || info.dli_fname == nullptr ||
        *info.dli_fname == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return {};
    }
    // The loader keeps the name it was given, which may be relative.
    if (char* full = ::realpath(info.dli_fname, nullptr)) {
        std::string path = full;
        std::free(full);
        return path;
    }
    // Reached when realpath fails, for instance because the file is gone; the loader's own name is
    // then returned as it stands.
    return info.dli_fname;
}

// Copies with the truncation protocol of GetModuleFileName.
template <class C> DWORD CopyPath(const std::basic_string<C>& path, C* buffer, DWORD nSize)
{
    if (buffer == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // With a 10-character path, nSize 10 stores 9 characters and the terminator and returns 10;
    // nSize 11 stores it all and also returns 10. A result equal to nSize therefore means
    // truncation.
    if (path.size() >= nSize) {
        path.copy(buffer, nSize - 1);
        buffer[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = 0;
    return DWORD(path.size());
}

HMODULE FindByName(const std::string& name)
{
    struct Search {
        std::string_view name;
        HMODULE found = nullptr;
    } search{name};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            const size_t slash = path.rfind('/');
            if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
            // Returning 0 moves on to the next object. Only the last path component is compared,
            // and objects without a name are passed over.
            if (path.empty() || !win::EqualNoCase(path, s.name)) return 0;
            s.found = BaseOf(info->dlpi_phdr);
            return 1;
        },
        &search);
    return search.found;
}

HMODULE Found(HMODULE h)
{
    if (h == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
    return h;
}

} // namespace

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    const std::string path = ModulePath(hModule);
    return path.empty() ? 0 : CopyPath(win::Utf8ToUtf16(path), lpFilename, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    const std::string path = ModulePath(hModule);
    return path.empty() ? 0 : CopyPath(path, lpFilename, nSize);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName)
{
    return Found(lpModuleName ? FindByName(win::Utf16ToUtf8(lpModuleName)) : ProgramBase());
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName)
{
    return Found(lpModuleName ? FindByName(lpModuleName) : ProgramBase());
}

// With the from-address flag lpModuleName is not a string but an address inside the wanted module,
// so it must not be converted; other flags have no effect. When the lookup fails, *phModule is set
// to null.
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule)
{
    if (phModule == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) ? Found(BaseOf(lpModuleName))
                                                                   : GetModuleHandleW(lpModuleName);
    return *phModule != nullptr;
}
