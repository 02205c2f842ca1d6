// rpc_test_client: a client of CLSID_RpcTest in a process of its own.
// "rpc_test_client hold N" activates the class, makes N children, then
// prints "ready" and waits to be killed.
// "rpc_test_client sink N" activates the class, advises a sink on its
// connection point, has the server fire N events from its own thread, then
// prints "ready" once they came and waits to be killed.
// "rpc_test_client flood N" advises a sink that calls the server back on
// each event, has the server fire events at it without end, and once N
// came lets go of everything, uninitialises and returns from main while
// the events still arrive; 0 when all went well, 3 when an event came after
// CoUninitialize returned.
// "rpc_test_client churn N" runs N cycles of create, five calls and
// release, and prints one line per cycle: "ok <server pid> <ns> <ns>" (the
// steady-clock times at which it had the object and let it go) or
// "fail <step> <hresult>".
// "rpc_test_client big T C KB [S]" activates the class; each of T threads makes
// a child, and once all have one they call Reverse C times each with KB
// kilobytes of text, all at once; then every child is called. It prints
// "calls <ok> failed <n> alive <children that answer> of <T>", then the
// server's resident memory before, at its peak and S (10) s after (KiB); 0 when
// every call went well and every child answers.
// "rpc_test_client names T C N [S]" is the same with GetIDsOfNames of N
// one-character names (unknown to the server) for each call.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Atl.h"
#include "platform/com/OCIdl.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"
#include "platform/testsupport/ProcessStatus.h"
#include "platform/win/WinString.h"

namespace {

long long Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int Hold(int children)
{
    CComPtr<IRpcTest> test;
    HRESULT hr =
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&test));
    if (FAILED(hr)) return 1;
    std::vector<CComPtr<IUnknown>> held(size_t(children > 0 ? children : 0));
    for (auto& child : held)
        if (FAILED(test->CreateChild(IID_IRpcTest, &child.p))) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

// What "flood" learns after it uninitialised: calls that still came in.
// Made before any other static of the program and so destroyed after them
// all: it waits a moment for a late call at the very end of the exit.
struct CLateCalls {
    std::mutex lock;
    std::condition_variable came;
    bool uninitialized = false;
    int calls = 0;

    void Count()
    {
        std::scoped_lock hold(lock);
        if (!uninitialized) return;
        ++calls;
        came.notify_all();
    }
    ~CLateCalls()
    {
        std::unique_lock hold(lock);
        if (uninitialized && came.wait_for(hold, std::chrono::milliseconds(100), [this] { return calls > 0; }))
            std::_Exit(3);
    }
} g_lateCalls __attribute__((init_priority(101)));

class CCountingSink : public CComObjectRootEx<CComMultiThreadModel>, public IRpcTestSink {
public:
    BEGIN_COM_MAP(CCountingSink)
    COM_INTERFACE_ENTRY(IRpcTestSink)
    END_COM_MAP()
    STDMETHOD(OnEvent)(DWORD, LPCWSTR) override
    {
        g_lateCalls.Count();
        // A sink that calls its server back takes an object from it, as
        // a client acknowledging what it was told would.
        if (m_server) {
            CComPtr<IUnknown> child;
            m_server->CreateChild(IID_IRpcTest, &child.p);
        }
        std::scoped_lock lock(m_lock);
        ++m_events;
        m_changed.notify_all();
        return S_OK;
    }
    // Waits for events as long as they keep coming: a loaded machine
    // delivers them slowly; none for a minute is a failure.
    bool WaitFor(int events)
    {
        std::unique_lock lock(m_lock);
        for (int seen = -1; m_events < events;) {
            seen = m_events;
            if (!m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_events != seen; })) return false;
        }
        return true;
    }

    CComPtr<IRpcTest> m_server; // set before it is advised

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_events = 0;
};

int Sink(int events)
{
    CComPtr<IRpcTest> test;
    HRESULT hr =
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&test));
    if (FAILED(hr)) return 1;
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    if (FAILED(test->QueryInterface(&container.p)) || FAILED(container->FindConnectionPoint(IID_IRpcTestSink, &point)))
        return 1;
    CComObject<CCountingSink>* sink = nullptr;
    CComObject<CCountingSink>::CreateInstance(&sink);
    CComPtr<IRpcTestSink> held(sink);
    DWORD cookie = 0;
    if (FAILED(point->Advise(held, &cookie)) || FAILED(test->FireLater(DWORD(events))) || !sink->WaitFor(events))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

int Flood(int events)
{
    {
        CComPtr<IRpcTest> test;
        if (FAILED(CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest,
                                    reinterpret_cast<void**>(&test))))
            return 1;
        CComPtr<IConnectionPointContainer> container;
        CComPtr<IConnectionPoint> point;
        if (FAILED(test->QueryInterface(&container.p)) ||
            FAILED(container->FindConnectionPoint(IID_IRpcTestSink, &point)))
            return 1;
        CComObject<CCountingSink>* sink = nullptr;
        CComObject<CCountingSink>::CreateInstance(&sink);
        CComPtr<IRpcTestSink> held(sink);
        sink->m_server = test;
        DWORD cookie = 0;
        if (FAILED(point->Advise(held, &cookie)) || FAILED(test->FireLater(DWORD(-1))) || !sink->WaitFor(events))
            return 1;
    }
    CoUninitialize();
    std::scoped_lock hold(g_lateCalls.lock);
    g_lateCalls.uninitialized = true;
    return 0;
}

int Churn(int cycles)
{
    for (int i = 0; i < cycles; ++i) {
        CComPtr<IRpcTest> test;
        HRESULT hr = CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest,
                                      reinterpret_cast<void**>(&test));
        if (FAILED(hr)) {
            std::printf("fail create %08x\n", unsigned(hr));
            continue;
        }
        const long long had = Now();
        DWORD pid = 0, live = 0, waiting = 0, again = 0;
        const HRESULT calls[] = {test->Ping(), test->GetProcessId(&pid), test->GetLiveObjects(&live, &waiting),
                                 test->Ping(), test->GetProcessId(&again)};
        const long long letGo = Now();
        test.Release();
        int failed = 0;
        for (int step = 0; step < 5 && failed == 0; ++step)
            if (FAILED(calls[step])) failed = step + 1;
        if (failed)
            std::printf("fail call%d %08x\n", failed, unsigned(calls[failed - 1]));
        else
            std::printf("ok %lu %lld %lld\n", (unsigned long)pid, had, letGo);
    }
    std::fflush(stdout);
    return 0;
}

// One call of a flood; true when it answered as it should.
using FloodCall = std::function<bool(IRpcTest* test, HRESULT& result)>;

// threads threads each make a child and, once all have one, make calls
// calls at once; then every child is called, and the server's memory is
// read before, at the peak and settleSeconds after.
int Flood(int threads, int calls, int settleSeconds, const FloodCall& call)
{
    CComPtr<IRpcTest> test;
    HRESULT hr =
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&test));
    DWORD pid = 0;
    if (FAILED(hr) || FAILED(test->GetProcessId(&pid))) return 1;
    const long base = test::ProcessStatus(pid_t(pid), "VmRSS");
    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    std::map<HRESULT, int> failures; // guarded by lock
    std::atomic<int> ok{0}, failed{0}, alive{0};
    std::vector<CComPtr<IRpcTest>> children(static_cast<size_t>(threads));
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t)
        clients.emplace_back([&, t] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            CComPtr<IUnknown> child;
            if (SUCCEEDED(test->CreateChild(IID_IRpcTest, &child.p))) child->QueryInterface(&children[size_t(t)].p);
            {
                std::unique_lock hold(lock);
                ++ready;
                changed.notify_all();
                changed.wait(hold, [&] { return ready == threads; });
            }
            for (int c = 0; c < calls; ++c) {
                HRESULT result = S_OK;
                if (call(test, result)) {
                    ++ok;
                } else {
                    ++failed;
                    std::scoped_lock hold(lock);
                    ++failures[result];
                }
            }
            CoUninitialize();
        });
    const long long start = Now();
    for (auto& client : clients) client.join();
    const double seconds = double(Now() - start) / 1e9;
    for (auto& child : children) alive += child && child->Ping() == S_OK;
    const long peak = test::ProcessStatus(pid_t(pid), "VmHWM");
    ::sleep(unsigned(settleSeconds));
    const long after = test::ProcessStatus(pid_t(pid), "VmRSS");
    std::printf("calls %d failed %d alive %d of %d in %.1f s\n", ok.load(), failed.load(), alive.load(), threads,
                seconds);
    for (const auto& [result, count] : failures) std::printf("  %d failed with %08x\n", count, unsigned(result));
    std::printf("server memory KiB: base %ld peak %ld after %ds %ld\n", base, peak, settleSeconds, after);
    std::fflush(stdout);
    return failed.load() == 0 && alive.load() == threads ? 0 : 1;
}

// Reverse of kilobytes of text: as much comes back.
int Big(int threads, int calls, int kilobytes, int settleSeconds)
{
    const std::u16string text(size_t(kilobytes) * 1024 / sizeof(char16_t), u'x');
    return Flood(threads, calls, settleSeconds, [&](IRpcTest* test, HRESULT& result) {
        LPWSTR reversed = nullptr;
        LONG* numbers = nullptr;
        result = test->Reverse(text.c_str(), 0, nullptr, &reversed, &numbers);
        const bool good = result == S_OK && reversed && win::StrLen(reversed) == text.size();
        CoTaskMemFree(reversed);
        CoTaskMemFree(numbers);
        return good;
    });
}

// GetIDsOfNames of count one-character names, none of them known (a
// failure, which hands back no ids).
int Names(int threads, int calls, int count, int settleSeconds)
{
    static const char16_t kName[] = u"n";
    const std::vector<LPOLESTR> names(size_t(count), const_cast<LPOLESTR>(kName));
    return Flood(threads, calls, settleSeconds, [&](IRpcTest* test, HRESULT& result) {
        CComPtr<IDispatch> dispatch;
        std::vector<DISPID> ids(size_t(count), 0);
        result = test->QueryInterface(&dispatch.p);
        if (SUCCEEDED(result))
            result = dispatch->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names.data()), UINT(count), 0, ids.data());
        return result == DISP_E_UNKNOWNNAME;
    });
}

} // namespace

int main(int argc, char** argv)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "big") == 0)
        return Big(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argc == 6 ? std::atoi(argv[5]) : 10);
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "names") == 0)
        return Names(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argc == 6 ? std::atoi(argv[5]) : 10);
    if (argc != 3) return 2;
    const int count = std::atoi(argv[2]);
    if (std::strcmp(argv[1], "hold") == 0) return Hold(count);
    if (std::strcmp(argv[1], "churn") == 0) return Churn(count);
    if (std::strcmp(argv[1], "sink") == 0) return Sink(count);
    if (std::strcmp(argv[1], "flood") == 0) return Flood(count);
    return 2;
}
