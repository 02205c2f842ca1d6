// Single-threaded apartments: objects of a thread with its own message loop
// get their calls on that thread, also while it waits for a reply of its
// own (the callbacks of its own calls).
#include <future>
#include <thread>

#include "platform/com/ComProcessHooks.h"
#include "platform/com/rpc/tests/RpcTestFixture.h"

namespace {

// A thread in a single-threaded apartment running a message loop, as a GUI
// thread does; Run hands it work and waits for the result.
class CApartmentThread {
public:
    CApartmentThread()
    {
        m_thread = std::thread([this] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // makes the queue
            {
                std::scoped_lock lock(m_lock);
                m_id = GetCurrentThreadId();
            }
            m_started.notify_all();
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                if (msg.message == com::kApartmentCallMessage) com::RunApartmentCalls();
            }
            CoUninitialize();
        });
        std::unique_lock lock(m_lock);
        m_started.wait(lock, [this] { return m_id != 0; });
    }
    ~CApartmentThread()
    {
        PostThreadMessageW(m_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    DWORD Id() const { return m_id; }

    template <class F> void Run(F work)
    {
        std::promise<void> done;
        com::PostToApartment(m_id, [&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_started;
    DWORD m_id = 0;
    std::thread m_thread;
};

} // namespace

TEST_F(RpcTest, ApartmentThreadGetsTheCallbacksOfItsOwnCall)
{
    StartServer();
    CApartmentThread apartment;
    CComPtr<CComObject<CTestSink>> sink;
    HRESULT hr = E_FAIL;
    apartment.Run([&] {
        CComPtr<IRpcTest> test = Activate();
        sink = CTestSink::Create();
        // The server calls the sink back three times before it answers.
        if (test) hr = test->CallBack(sink, 3);
    });
    EXPECT_EQ(hr, S_OK);
    ASSERT_EQ(sink->m_events, 3);
    for (DWORD thread : sink->m_threads) EXPECT_EQ(thread, apartment.Id());
    EXPECT_EQ(sink->m_text, u"during the call");
}

TEST_F(RpcTest, ApartmentThreadGetsLaterCallbacksThroughItsMessageLoop)
{
    StartServer();
    CApartmentThread apartment;
    CComPtr<CComObject<CTestSink>> sink;
    CComPtr<IRpcTest> test;
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    apartment.Run([&] {
        test = Activate();
        sink = CTestSink::Create();
        CComPtr<IConnectionPointContainer> container;
        if (test && SUCCEEDED(test->QueryInterface(&container.p)) &&
            SUCCEEDED(container->FindConnectionPoint(IID_IRpcTestSink, &point)))
            point->Advise(static_cast<IRpcTestSink*>(sink), &cookie);
        // Returns at once; the server's thread calls later.
        if (test) test->FireLater(4);
    });
    ASSERT_NE(cookie, 0u);
    EXPECT_TRUE(sink->WaitFor([](CTestSink& s) { return s.m_events == 4; }));
    for (DWORD thread : sink->m_threads) EXPECT_EQ(thread, apartment.Id());
    apartment.Run([&] {
        point->Unadvise(cookie);
        point.Release();
        test.Release();
    });
}
