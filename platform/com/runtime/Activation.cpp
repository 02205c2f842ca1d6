// Activation: CoGetClassObject and CoCreateInstance(Ex) over the class
// objects of this process, the classes built into the runtime, in-process
// server libraries and (through ComProcessHooks.h) other processes; the
// table of loaded libraries and CoFreeUnusedLibraries.
//
// g_librariesLock guards the library table. A library's DllGetClassObject
// and DllCanUnloadNow run outside the lock; `busy` and `uses` keep a library
// that is being asked for a class object from being unloaded meanwhile.
#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/Atl.h"
#include "platform/com/ComCat.h"
#include "platform/com/runtime/ComRuntime.h"
#include "platform/com/runtime/RegKey.h"
#include "platform/win/WinString.h"

namespace com {
namespace {

struct CLoadedLibrary {
    std::string path;
    void* handle;
    LPFNGETCLASSOBJECT getClassObject;
    LPFNCANUNLOADNOW canUnloadNow; // null: the library stays loaded
    unsigned busy;                 // DllGetClassObject calls under way
    uint64_t uses;                 // DllGetClassObject calls made
};

std::mutex g_librariesLock;
std::vector<CLoadedLibrary> g_libraries;

// The library of HKCR\CLSID\{clsid}\InprocServer32, loaded once and kept.
HRESULT GetInprocClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    std::u16string path16;
    if (ReadClassesRootString(u"CLSID\\" + GuidText(rclsid) + u"\\InprocServer32", path16) != ERROR_SUCCESS ||
        path16.empty())
        return REGDB_E_CLASSNOTREG;
    const std::string path = win::Utf16ToUtf8(path16);

    // Look for the library, and load it outside the lock when it is new (its
    // constructors run then). A thread that loaded it meanwhile wins; the
    // extra dlopen reference is given back.
    void* handle = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    void* loaded = nullptr;
    for (;;) {
        {
            std::scoped_lock lock(g_librariesLock);
            for (auto& library : g_libraries)
                if (library.path == path) {
                    handle = library.handle;
                    getClassObject = library.getClassObject;
                    ++library.busy;
                    break;
                }
            if (handle == nullptr && loaded != nullptr) {
                getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(loaded, "DllGetClassObject"));
                if (getClassObject == nullptr) {
                    dlclose(loaded);
                    return CO_E_ERRORINDLL;
                }
                auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(loaded, "DllCanUnloadNow"));
                g_libraries.push_back({path, loaded, getClassObject, canUnloadNow, 1, 0});
                handle = std::exchange(loaded, nullptr);
            }
        }
        if (handle != nullptr) break;
        loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (loaded == nullptr) return CO_E_DLLNOTFOUND;
    }
    if (loaded != nullptr) dlclose(loaded);
    HRESULT hr = getClassObject(rclsid, riid, ppv);
    std::scoped_lock lock(g_librariesLock);
    for (auto& library : g_libraries)
        if (library.handle == handle) {
            --library.busy;
            ++library.uses;
        }
    return hr;
}

HRESULT CreateCategoriesManager(void* pUnkOuter, REFIID riid, void** ppv)
{
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    return CreateStdComponentCategoriesMgr(riid, ppv);
}

} // namespace

HRESULT GetBuiltinClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (rclsid != CLSID_StdComponentCategoriesMgr) return CLASS_E_CLASSNOTAVAILABLE;
    return CComCreator<CComObjectNoLock<CComClassFactory>>::CreateInstance(
        reinterpret_cast<void*>(&CreateCategoriesManager), riid, ppv);
}

} // namespace com

namespace com {
namespace {

// The class object from this process: registered here, built in or from an
// in-process library; REGDB_E_CLASSNOTREG when only another process can
// serve the class.
HRESULT GetClassObjectInProcess(REFCLSID rclsid, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    // A class object of this process wins over a library or another process.
    CComPtr<IUnknown> registered;
    if (SUCCEEDED(FindRegisteredClassObject(rclsid, dwClsContext, &registered)))
        return registered->QueryInterface(riid, ppv);
    if (dwClsContext & CLSCTX_INPROC_SERVER) {
        HRESULT hr = GetBuiltinClassObject(rclsid, riid, ppv);
        if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
        return GetInprocClassObject(rclsid, riid, ppv);
    }
    return REGDB_E_CLASSNOTREG;
}

// What is left when no layer between processes is installed.
HRESULT NoLocalServer(REFCLSID rclsid)
{
    // Without the layer between processes a local server cannot be started.
    std::u16string server;
    if (ReadClassesRootString(u"CLSID\\" + GuidText(rclsid) + u"\\LocalServer32", server) == ERROR_SUCCESS)
        return CO_E_SERVER_EXEC_FAILURE;
    return REGDB_E_CLASSNOTREG;
}

constexpr DWORD kOutOfProcess = CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// CoCreateInstance: through a class object of this process, else created by
// another process in one step.
HRESULT CreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                       void** ppv)
{
    CComPtr<IClassFactory> factory;
    HRESULT hr = GetClassObjectInProcess(rclsid, dwClsContext, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr)) return factory->CreateInstance(pUnkOuter, riid, ppv);
    if (hr != REGDB_E_CLASSNOTREG || (dwClsContext & kOutOfProcess) == 0) return hr;
    // An object of another process cannot be aggregated.
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    if (IProcessActivation* layer = ProcessActivation())
        return layer->CreateInstance(rclsid, dwClsContext, pServerInfo, riid, ppv);
    return NoLocalServer(rclsid);
}

} // namespace
} // namespace com

STDAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) return E_INVALIDARG;
    *ppv = nullptr;
    if ((dwClsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
    if (!com::IsComInitialized()) return CO_E_NOTINITIALIZED;
    HRESULT hr = com::GetClassObjectInProcess(rclsid, dwClsContext, riid, ppv);
    if (hr != REGDB_E_CLASSNOTREG || (dwClsContext & com::kOutOfProcess) == 0) return hr;
    if (com::IProcessActivation* layer = com::ProcessActivation())
        return layer->GetClassObject(rclsid, dwClsContext, pServerInfo, riid, ppv);
    return com::NoLocalServer(rclsid);
}

STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if ((dwClsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
    if (!com::IsComInitialized()) return CO_E_NOTINITIALIZED;
    return com::CreateInstance(rclsid, pUnkOuter, dwClsContext, nullptr, riid, ppv);
}

STDAPI CoCreateInstanceEx(REFCLSID rclsid, IUnknown* punkOuter, DWORD dwClsCtx, COSERVERINFO* pServerInfo,
                          DWORD dwCount, MULTI_QI* pResults)
{
    if (dwCount == 0 || pResults == nullptr) return E_INVALIDARG;
    for (DWORD i = 0; i < dwCount; ++i) {
        pResults[i].pItf = nullptr;
        pResults[i].hr = E_NOINTERFACE;
        if (pResults[i].pIID == nullptr) return E_INVALIDARG;
    }
    CComPtr<IUnknown> object;
    HRESULT hr = (dwClsCtx & CLSCTX_ALL) == 0 ? E_INVALIDARG
                 : !com::IsComInitialized()   ? CO_E_NOTINITIALIZED
                                              : com::CreateInstance(rclsid, punkOuter, dwClsCtx, pServerInfo,
                                                                    IID_IUnknown, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
        for (DWORD i = 0; i < dwCount; ++i) pResults[i].hr = hr;
        return hr;
    }
    DWORD got = 0;
    for (DWORD i = 0; i < dwCount; ++i) {
        pResults[i].hr = object->QueryInterface(*pResults[i].pIID, reinterpret_cast<void**>(&pResults[i].pItf));
        if (SUCCEEDED(pResults[i].hr)) ++got;
    }
    return got == dwCount ? S_OK : got > 0 ? CO_S_NOTALLINTERFACES : E_NOINTERFACE;
}

STDAPI_(void) CoFreeUnusedLibraries()
{
    struct Candidate {
        void* handle;
        LPFNCANUNLOADNOW canUnloadNow;
        uint64_t uses;
    };
    std::vector<Candidate> candidates;
    {
        std::scoped_lock lock(com::g_librariesLock);
        // Busy while asked: a concurrent call cannot unload it under the question.
        for (auto& library : com::g_libraries)
            if (library.canUnloadNow && library.busy == 0) {
                ++library.busy;
                candidates.push_back({library.handle, library.canUnloadNow, library.uses});
            }
    }
    for (const auto& candidate : candidates) {
        const bool idle = candidate.canUnloadNow() == S_OK;
        bool unload = false;
        {
            // Unloaded only when no class object was asked for since the question.
            std::scoped_lock lock(com::g_librariesLock);
            auto library = std::find_if(com::g_libraries.begin(), com::g_libraries.end(),
                                        [&](const auto& l) { return l.handle == candidate.handle; });
            if (library != com::g_libraries.end()) {
                --library->busy;
                unload = idle && library->busy == 0 && library->uses == candidate.uses;
                if (unload) com::g_libraries.erase(library);
            }
        }
        if (unload) dlclose(candidate.handle);
    }
}

STDAPI_(void) CoFreeUnusedLibrariesEx(DWORD, DWORD)
{
    CoFreeUnusedLibraries();
}

STDAPI CoDisconnectObject(LPUNKNOWN pUnk, DWORD)
{
    if (pUnk == nullptr) return E_INVALIDARG;
    if (com::IProcessActivation* layer = com::ProcessActivation()) return layer->DisconnectObject(pUnk);
    return S_OK;
}
