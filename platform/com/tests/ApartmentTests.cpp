#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/com/ComProcessHooks.h"
#include "platform/win/WinThread.h"

namespace {

TEST(Apartment, InitialisationIsCountedPerThread)
{
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(com::CurrentApartment(), com::ApartmentKind::MultiThreaded);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);

    // Another thread chooses its own apartment.
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(com::CurrentApartment(), com::ApartmentKind::SingleThreaded);
        CoUninitialize();
    }).join();

    CoUninitialize();
    EXPECT_EQ(com::CurrentApartment(), com::ApartmentKind::MultiThreaded);
    CoUninitialize();
    EXPECT_EQ(com::CurrentApartment(), com::ApartmentKind::None);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
}

TEST(Apartment, ActivationNeedsAnApartmentOrAProcessWideOne)
{
    void* out = nullptr;
    EXPECT_EQ(CoGetClassObject(GUID_NULL, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &out), CO_E_NOTINITIALIZED);
    DWORD cookie = 1;
    EXPECT_EQ(CoRegisterClassObject(GUID_NULL, reinterpret_cast<IUnknown*>(&cookie), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(cookie, 0u);

    // While another thread is in the multithreaded apartment, this one joins
    // it implicitly.
    std::promise<void> entered, done;
    std::thread mta([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        entered.set_value();
        done.get_future().wait();
        CoUninitialize();
    });
    entered.get_future().wait();
    EXPECT_EQ(CoGetClassObject(GUID_NULL, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &out), REGDB_E_CLASSNOTREG);
    done.set_value();
    mta.join();
}

// An apartment-threaded thread with a message loop, as a GUI thread has.
class SingleThreadedApartmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::promise<DWORD> ready;
        m_thread = std::thread([&ready] {
            CoInitialize(nullptr);
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // makes the queue
            ready.set_value(GetCurrentThreadId());
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                if (msg.message == com::kApartmentCallMessage) com::RunApartmentCalls();
            CoUninitialize();
        });
        m_threadId = ready.get_future().get();
    }
    void TearDown() override
    {
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }

    std::thread m_thread;
    DWORD m_threadId = 0;
};

TEST_F(SingleThreadedApartmentTest, DefaultDispatcherRunsWorkOnTheApartmentThread)
{
    std::promise<DWORD> ranOn;
    ASSERT_TRUE(com::PostToApartment(m_threadId, [&] { ranOn.set_value(GetCurrentThreadId()); }));
    EXPECT_EQ(ranOn.get_future().get(), m_threadId);
}

TEST_F(SingleThreadedApartmentTest, InstalledDispatcherTakesTheWork)
{
    std::promise<bool> installed;
    std::promise<void> viaHook;
    ASSERT_TRUE(com::PostToApartment(m_threadId, [&] {
        installed.set_value(com::SetApartmentDispatcher([&](com::ApartmentWork work) {
            work();
            viaHook.set_value();
            return true;
        }));
    }));
    ASSERT_TRUE(installed.get_future().get());
    bool ran = false;
    EXPECT_TRUE(com::PostToApartment(m_threadId, [&] { ran = true; }));
    viaHook.get_future().wait();
    EXPECT_TRUE(ran);
}

// Work still queued when the thread leaves its apartment (a call waiting for
// its reply, the release of an object) runs then; later work is refused.
TEST(Apartment, LeavingRunsTheQueuedWork)
{
    std::promise<DWORD> ready;
    std::promise<void> posted;
    DWORD ranOn = 0;
    std::thread sta([&] {
        CoInitialize(nullptr);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // makes the queue
        ready.set_value(GetCurrentThreadId());
        posted.get_future().wait();
        CoUninitialize();
    });
    const DWORD threadId = ready.get_future().get();
    EXPECT_TRUE(com::PostToApartment(threadId, [&] { ranOn = GetCurrentThreadId(); }));
    posted.set_value();
    sta.join();
    EXPECT_EQ(ranOn, threadId);
    EXPECT_FALSE(com::PostToApartment(threadId, [] {}));
}

// Work posted to an apartment runs once: there or, when refused, by the
// caller (as a release of an object does), never both. The apartment's
// thread has no message queue, so each post's wake fails and races the
// thread taking the work.
TEST(Apartment, PostedWorkRunsOnceWhenTheWakeFails)
{
    std::atomic<bool> stop{false};
    std::promise<DWORD> ready;
    std::thread sta([&] {
        CoInitialize(nullptr);
        ready.set_value(GetCurrentThreadId());
        while (!stop) com::RunApartmentCalls();
        CoUninitialize();
    });
    const DWORD threadId = ready.get_future().get();
    constexpr int kPosts = 200000;
    std::atomic<int> runs{0};
    for (int i = 0; i < kPosts; ++i) {
        auto work = [&runs] { ++runs; };
        if (!com::PostToApartment(threadId, work)) work();
    }
    stop = true;
    sta.join();
    EXPECT_EQ(runs, kPosts);
}

TEST(Apartment, NoDispatchOutsideSingleThreadedApartments)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_FALSE(com::SetApartmentDispatcher([](com::ApartmentWork) { return true; }));
    EXPECT_FALSE(com::PostToApartment(GetCurrentThreadId(), [] {}));
    CoUninitialize();
}

} // namespace
