// A script's view of the file picker, as a program of its own: creates
// BrowseFile by its ProgID (COM loads the library into this process) and
// calls DoModal through IDispatch from a worker thread. Writes the result
// in UTF-8 to standard output.
//   pathpicker_client FILENAME FILTER
#include <cstdio>
#include <string>
#include <thread>

#include "platform/com/ole/AtlCom.h"
#include "platform/win/WinString.h"

namespace {

HRESULT CallDoModal(IDispatch* browse, const std::string& fileName, const std::string& filter, std::string& result)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"DoModal")};
    DISPID id = 0;
    HRESULT hr = browse->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    CComVariant args[2] = {CComVariant(win::Utf8ToUtf16(filter).c_str()),
                           CComVariant(win::Utf8ToUtf16(fileName).c_str())};
    DISPPARAMS params{args, nullptr, 2, 0};
    CComVariant path;
    hr = browse->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &path, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if (path.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    result = win::Utf16ToUtf8(path.bstrVal);
    return S_OK;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pathpicker_client FILENAME FILTER\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT hr = S_OK;
    std::string result;
    {
        CComPtr<IDispatch> browse;
        hr = browse.CoCreateInstance(u"Pathpicker.BrowseFile", nullptr, CLSCTX_INPROC_SERVER);
        if (SUCCEEDED(hr)) {
            std::thread worker([&] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                hr = CallDoModal(browse, argv[1], argv[2], result);
                CoUninitialize();
            });
            worker.join();
        }
    }
    CoUninitialize();
    if (FAILED(hr)) {
        std::fprintf(stderr, "pathpicker_client: 0x%08X\n", unsigned(hr));
        return 1;
    }
    std::printf("%s\n", result.c_str());
    return 0;
}
