// runtime_da_subscribing_client GROUPS ITEMID...: a DA client for the tests
// that connects to the runtime, adds GROUPS active groups with the items
// and a data callback on each, prints "ready" and then waits until its
// standard input ends (or it is killed).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DeviceClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s GROUPS ITEMID...\n", argv[0]);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int status = 1;
    {
        CComPtr<IOPCServer> server;
        std::vector<CComPtr<IUnknown>> groups;
        std::vector<CComPtr<IOPCDataCallback>> sinks;
        std::vector<std::u16string> ids;
        for (int i = 2; i < argc; ++i) ids.push_back(win::Utf8ToUtf16(argv[i]));
        HRESULT hr = server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER);
        for (int i = 0; SUCCEEDED(hr) && i < std::atoi(argv[1]); ++i) {
            da::CAddedGroup added = da::AddGroup(server, nullptr, 10);
            CComObject<daclient::CRecordingSink>* sink = nullptr;
            if (FAILED(hr = added.hr) || !daclient::AddItems(added.group, ids) ||
                daclient::Advise(added.group, &sink) == 0)
                hr = E_FAIL;
            if (sink) {
                sinks.emplace_back(sink);
                sink->Release();
            }
            groups.emplace_back(added.group);
        }
        if (SUCCEEDED(hr)) {
            std::printf("ready\n");
            std::fflush(stdout);
            for (std::string line; std::getline(std::cin, line);) {}
            status = 0;
        } else {
            std::fprintf(stderr, "set-up failed: 0x%08X\n", unsigned(hr));
        }
    }
    CoUninitialize();
    return status;
}
