// runtime_flood_client: a client that floods the runtime's service program,
// started by COM as a local server, with large calls from many threads at
// once, and then checks that every one of its objects still answers. The
// test RuntimeUnderManyClients runs it at a small size; docs/building.md
// shows it at full size.
//
//   runtime_flood_client T C KB [sta] [-cut-log FILE]
//
// Runs in the state directory of VELMORA_STATE_DIR: writes a configuration
// database there, registers the program (-RegServer), turns the runtime's
// trace on at the failure level into <state dir>/runtime-trace.log (the
// object layer's cut-offs show there) and activates the server. Each of T threads (in the
// multithreaded apartment, or each in a single-threaded one with "sta")
// adds a group of its own; once all have one, each validates C times about
// KB kilobytes of item IDs the server does not know, all at once; then every
// group is called once. Prints "calls <ok> failed <n> alive <k> of <T>";
// exits 0 when every call went well and every group answers. -cut-log
// writes the peers this client's own object layer cuts off.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "dbformat/template/ConfigDbTemplate.h"
#include "platform/com/Rpc.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"
#include "platform/registry/CRegKey.h"
#include "platform/registry/Registry.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/testsupport/ProcessStatus.h"
#include "platform/win/WinString.h"

namespace {

constexpr char16_t kProductKey[] = u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE";
constexpr DWORD kTraceFailureLevel = 200;

std::FILE* g_cutLog = nullptr;

void LogCutOff(const char* peer, const char* bound)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    std::fprintf(g_cutLog, "%02d:%02d:%02d.%03ld cut %s: %s\n", local.tm_hour, local.tm_min, local.tm_sec,
                 now.tv_nsec / 1000000, peer, bound);
    std::fflush(g_cutLog);
}

// A string and a DWORD under the product's key path.
bool SetString(const std::u16string& path, LPCWSTR name, const std::u16string& value)
{
    CRegKey key;
    return key.Create(HKEY_LOCAL_MACHINE, path) == ERROR_SUCCESS && key.SetStringValue(name, value) == ERROR_SUCCESS;
}

bool SetDword(const std::u16string& path, LPCWSTR name, DWORD value)
{
    CRegKey key;
    return key.Create(HKEY_LOCAL_MACHINE, path) == ERROR_SUCCESS &&
           RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
               ERROR_SUCCESS;
}

// The configuration (the template, no devices), the trace and the
// registered program.
bool Install(const std::string& stateDir)
{
    const std::string database = stateDir + "/flood.mdb";
    const auto bytes = dbformat::TemplateDatabase();
    std::ofstream(database, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::u16string product = kProductKey;
    const std::u16string trace = win::Utf8ToUtf16(stateDir + "/runtime-trace.log");
    return SetString(product + u"\\Configuration", u"FileName", win::Utf8ToUtf16(database)) &&
           SetString(product + u"\\Trace", u"Output", trace) &&
           SetDword(product + u"\\Trace", u"Level", kTraceFailureLevel) &&
           RunProgram({SERVICE_PROGRAM, "-RegServer"}).exitCode == 0;
}

// count unknown item IDs of about bytes together on the wire.
std::vector<std::u16string> ItemIds(int kilobytes)
{
    constexpr size_t kIdChars = 448; // about 900 bytes each
    const size_t count = std::max<size_t>(1, size_t(kilobytes) * 1024 / (kIdChars * sizeof(char16_t)));
    std::vector<std::u16string> ids(count, std::u16string(kIdChars, u'x'));
    for (size_t i = 0; i < count; ++i) ids[i] += u"." + win::Utf8ToUtf16(std::to_string(i));
    return ids;
}

// ValidateItems of the IDs: every one is unknown (S_FALSE); true when the
// call answered so.
HRESULT Validate(IOPCItemMgt* items, std::vector<std::u16string>& ids)
{
    std::vector<OPCITEMDEF> defs(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        defs[i].szAccessPath = const_cast<LPWSTR>(u"");
        defs[i].szItemID = ids[i].data();
        defs[i].bActive = TRUE;
        defs[i].hClient = OPCHANDLE(i + 1);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = items->ValidateItems(DWORD(defs.size()), defs.data(), FALSE, &results, &errors);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return hr;
}

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int Flood(int threads, int calls, int kilobytes, bool sta)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IOPCServer> server;
    HRESULT hr = server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) {
        std::printf("activation failed %08x\n", unsigned(hr));
        return 1;
    }
    std::vector<std::u16string> ids = ItemIds(kilobytes);
    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    std::map<HRESULT, int> failures; // guarded by lock
    std::atomic<int> ok{0}, failed{0}, alive{0}, noGroup{0};
    std::vector<std::thread> clients;
    const long long start = NowMs();
    for (int t = 0; t < threads; ++t)
        clients.emplace_back([&] {
            CoInitializeEx(nullptr, sta ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
            std::vector<std::u16string> own = ids;
            CComPtr<IUnknown> unknown;
            OPCHANDLE handle = 0;
            DWORD revised = 0;
            if (FAILED(server->AddGroup(u"", FALSE, 1000, 0, nullptr, nullptr, 0, &handle, &revised, IID_IOPCItemMgt,
                                        &unknown)))
                ++noGroup;
            CComQIPtr<IOPCItemMgt> items(unknown);
            {
                std::unique_lock hold(lock);
                ++ready;
                changed.notify_all();
                changed.wait(hold, [&] { return ready >= threads; });
            }
            for (int c = 0; items && c < calls; ++c) {
                const HRESULT result = Validate(items, own);
                if (result == S_FALSE) {
                    ++ok;
                    continue;
                }
                ++failed;
                std::scoped_lock hold(lock);
                ++failures[result];
            }
            // Every group is called once the flood is over.
            {
                std::unique_lock hold(lock);
                ++ready;
                changed.notify_all();
                changed.wait(hold, [&] { return ready >= 2 * threads; });
            }
            std::vector<std::u16string> one{u"unknown"};
            if (items && Validate(items, one) == S_FALSE) ++alive;
            items.Release();
            unknown.Release();
            CoUninitialize();
        });
    for (auto& client : clients) client.join();
    const double seconds = double(NowMs() - start) / 1000.0;
    std::printf("calls %d failed %d alive %d of %d in %.1f s (%s, %zu IDs a call, groups not made %d)\n", ok.load(),
                failed.load(), alive.load(), threads, seconds, sta ? "sta" : "mta", ids.size(), noGroup.load());
    for (const auto& [result, count] : failures) std::printf("  %d failed with %08x\n", count, unsigned(result));
    std::printf("client memory peak KiB %ld\n", test::ProcessStatus(::getpid(), "VmHWM"));
    std::fflush(stdout);
    const bool good = failed.load() == 0 && alive.load() == threads;
    server.Release();
    CoUninitialize();
    return good ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-cut-log") {
            g_cutLog = std::fopen(args[i + 1].c_str(), "a");
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
            break;
        }
    const char* stateDir = std::getenv("VELMORA_STATE_DIR");
    if (stateDir == nullptr || (args.size() != 3 && args.size() != 4) || (args.size() == 4 && args[3] != "sta")) {
        std::fprintf(stderr, "usage (with VELMORA_STATE_DIR set): runtime_flood_client T C KB [sta] [-cut-log FILE]\n");
        return 2;
    }
    if (g_cutLog) com::rpc::SetPeerCutOffHandler(&LogCutOff);
    if (!Install(stateDir)) {
        std::fprintf(stderr, "the runtime could not be installed in %s\n", stateDir);
        return 1;
    }
    return Flood(std::atoi(args[0].c_str()), std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), args.size() == 4);
}
