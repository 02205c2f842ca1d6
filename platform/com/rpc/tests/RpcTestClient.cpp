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
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/com/Atl.h"
#include "platform/com/OCIdl.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"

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
    bool WaitFor(int events)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_events >= events; });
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    const int count = std::atoi(argv[2]);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (std::strcmp(argv[1], "hold") == 0) return Hold(count);
    if (std::strcmp(argv[1], "churn") == 0) return Churn(count);
    if (std::strcmp(argv[1], "sink") == 0) return Sink(count);
    if (std::strcmp(argv[1], "flood") == 0) return Flood(count);
    return 2;
}
