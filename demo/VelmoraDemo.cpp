// VelmoraDemo: the two steps of scripts/demo that need the system's own
// layers.
//   VelmoraDemo database PATH PORT  makes the demonstration database for a
//                                   device at 127.0.0.1:PORT and makes it the
//                                   runtime's active database
//   VelmoraDemo watch SECONDS       subscribes to the demonstration items on
//                                   the runtime server and prints their
//                                   values as they change, for SECONDS
//                                   seconds or until Enter
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "demo/CValuePrinter.h"
#include "demo/DemoDatabase.h"
#include "platform/com/ObjBase.h"
#include "platform/win/WinString.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: VelmoraDemo database PATH PORT\n       VelmoraDemo watch SECONDS\n");
    return 2;
}

int MakeDatabase(const std::string& path, const char* portText)
{
    char* end = nullptr;
    const unsigned long port = std::strtoul(portText, &end, 10);
    if (*portText == 0 || *end != 0 || port == 0 || port > 65535) {
        std::fprintf(stderr, "not a port: %s\n", portText);
        return 2;
    }
    std::string failure = demo::MakeDemoDatabase(path, unsigned(port));
    if (failure.empty()) failure = demo::MakeActive(path);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    std::printf("Demonstration database: %s (device at 127.0.0.1:%lu), now the runtime's active database\n",
                path.c_str(), port);
    return 0;
}

// Set when a line arrives on the standard input (Enter); the end of the
// input is not a request to stop.
class CEnterKey {
public:
    CEnterKey()
    {
        // Detached: a read of the terminal cannot be interrupted, and the
        // program ends while it may still wait.
        std::thread([state = m_state] {
            std::string line;
            if (!std::getline(std::cin, line)) return;
            {
                std::scoped_lock lock(state->lock);
                state->pressed = true;
            }
            state->changed.notify_all();
        }).detach();
    }
    // Waits for Enter at most seconds.
    void Wait(std::chrono::seconds seconds)
    {
        std::unique_lock lock(m_state->lock);
        m_state->changed.wait_for(lock, seconds, [&] { return m_state->pressed; });
    }

private:
    struct CState {
        std::mutex lock;
        std::condition_variable changed;
        bool pressed = false;
    };
    std::shared_ptr<CState> m_state = std::make_shared<CState>();
};

int Watch(const char* secondsText)
{
    const long seconds = std::strtol(secondsText, nullptr, 10);
    if (seconds <= 0) return Usage();
    CComPtr<IOPCServer> server;
    HRESULT hr = server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) {
        std::fprintf(stderr, "cannot reach the runtime server: 0x%08X\n", unsigned(hr));
        return 1;
    }
    OPCHANDLE groupHandle = 0;
    DWORD revisedRate = 0;
    CComPtr<IUnknown> group;
    hr = server->AddGroup(u"Demo", TRUE, 250, 1, nullptr, nullptr, 0x409, &groupHandle, &revisedRate, IID_IUnknown,
                          &group);
    CComObject<CValuePrinter>* printer = nullptr;
    if (SUCCEEDED(hr)) hr = CComObject<CValuePrinter>::CreateInstance(&printer);
    CComPtr<IOPCDataCallback> sink(printer);
    CComQIPtr<IConnectionPointContainer> container(group);
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = container ? container->FindConnectionPoint(IID_IOPCDataCallback, &point) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = point->Advise(sink, &cookie);
    if (FAILED(hr)) {
        std::fprintf(stderr, "cannot subscribe: 0x%08X\n", unsigned(hr));
        return 1;
    }
    const std::vector<std::u16string> ids = demo::DemoItemIds();
    std::vector<OPCITEMDEF> defs(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        defs[i].szItemID = const_cast<LPWSTR>(ids[i].c_str());
        defs[i].bActive = TRUE;
        defs[i].hClient = OPCHANDLE(i + 1);
        printer->SetName(defs[i].hClient, win::Utf16ToUtf8(ids[i]));
    }
    std::printf("Values of %zu items as they change (Enter stops):\n", ids.size());
    std::fflush(stdout);
    CComQIPtr<IOPCItemMgt> items(group);
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    hr = items ? items->AddItems(DWORD(defs.size()), defs.data(), &results, &errors) : E_NOINTERFACE;
    for (size_t i = 0; errors && i < ids.size(); ++i)
        if (FAILED(errors[i]))
            std::fprintf(stderr, "%s refused: 0x%08X\n", win::Utf16ToUtf8(ids[i]).c_str(), unsigned(errors[i]));
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    if (FAILED(hr)) {
        std::fprintf(stderr, "cannot add the items: 0x%08X\n", unsigned(hr));
        return 1;
    }
    CEnterKey().Wait(std::chrono::seconds(seconds));
    point->Unadvise(cookie);
    server->RemoveGroup(groupHandle, TRUE);
    const unsigned long printed = printer->Printed();
    std::printf("%lu values received\n", printed);
    return printed > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "database" && argc == 4) return MakeDatabase(argv[2], argv[3]);
    if (command != "watch" || argc != 3) return Usage();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int status = Watch(argv[2]);
    CoUninitialize();
    return status;
}
