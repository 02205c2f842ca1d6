/*
 * Serves a script's request for a file: the BSTR texts become UTF-8, the filter is parsed, the
 * installed provider shows the dialog and its answer returns as a new BSTR. All objects share one
 * provider pointer, which this code does not own.
 */
#include "filepicker/CBrowseFile.h"

#include <atomic>
#include <new>

#include "filepicker/FileFilter.h"
#include "platform/win/WinString.h"

namespace {

// Atomic because DoModal may run on any thread while the pointer is replaced; each call loads it
// once and keeps to that provider.
std::atomic<IFileDialogProvider*> g_provider{nullptr};

// A null BSTR counts as an empty string. The view borrows the caller's memory and must not outlive
// it.
std::u16string_view TextOf(BSTR text)
{
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

} // namespace

// ThreadingModel "both": any apartment may call. The class key goes whole on
// unregistration; the "CLSID" key stays.
const char16_t* const CBrowseFile::kRegistryScript = uR"(HKCR
{
    Pathpicker.BrowseFile.1 = s 'BrowseFile Class'
    {
        CLSID = s '{9D6BD878-B8EB-47E5-AB1C-87D74173BAAA}'
    }
    Pathpicker.BrowseFile = s 'BrowseFile Class'
    {
        CLSID = s '{9D6BD878-B8EB-47E5-AB1C-87D74173BAAA}'
    }
    NoRemove CLSID
    {
        ForceRemove {9D6BD878-B8EB-47E5-AB1C-87D74173BAAA} = s 'BrowseFile Class'
        {
            ProgID = s 'Pathpicker.BrowseFile.1'
            VersionIndependentProgID = s 'Pathpicker.BrowseFile'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'both'
            }
        }
    }
})";

void SetFileDialogProvider(IFileDialogProvider* provider)
{
    g_provider = provider;
}

STDMETHODIMP CBrowseFile::DoModal(BSTR FileName, BSTR Filter, BSTR* PathSelected)
{
    // Cleared first, so every failure path leaves the caller a null string rather than a stale
    // pointer.
    if (PathSelected) *PathSelected = nullptr;
    try {
        const std::u16string_view fileName = TextOf(FileName);
        const COpenFileRequest request{win::Utf16ToUtf8(fileName), ParseFileFilter(win::Utf16ToUtf8(TextOf(Filter)))};

        std::optional<std::string> chosen;
        if (IFileDialogProvider* provider = g_provider.load()) chosen = provider->ShowOpenFileDialog(request);

        // Without an output pointer the dialog has still been shown; its answer is dropped.
        if (PathSelected == nullptr) return S_OK;
        // A name that is not UTF-8 has no UTF-16 form that names the file.
        if (chosen && (chosen->empty() || !win::IsWellFormed(*chosen)))
            return AtlReportError(CLSID_BrowseFile, "The chosen file's name is not valid UTF-8.", IID_IBrowseFile,
                                  HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
        // Cancel gives FileName back as it came, not through UTF-8.
        const std::u16string path = chosen ? win::Utf8ToUtf16(*chosen) : std::u16string(fileName);
        *PathSelected = SysAllocStringLen(path.data(), UINT(path.size()));
        // An empty path still allocates a non-null BSTR, so null here means that memory ran out.
        return *PathSelected ? S_OK : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
