// Many large calls at once: the memory they took is given back once the
// server is idle, and a client that asks more than the server's incoming
// budget has its calls wait instead of losing its connection; calls queued
// on one connection hold no more memory than what is not sent yet.
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/rpc/tests/RpcTestFixture.h"

namespace {

// What a burst of calls answered.
struct CBurst {
    std::atomic<int> ok{0};
    std::atomic<int> failed{0};
};

// threads client threads, each making calls calls of about bytes bytes
// each way (IRpcTest::Reverse of a text), all started together.
void Burst(IRpcTest* test, int threads, int calls, size_t bytes, CBurst& burst)
{
    const std::u16string text(bytes / sizeof(char16_t), u'x');
    std::mutex lock;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> clients;
    for (int i = 0; i < threads; ++i) {
        clients.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                std::unique_lock wait(lock);
                go.wait(wait, [&] { return started; });
            }
            for (int c = 0; c < calls; ++c) {
                LPWSTR reversed = nullptr;
                LONG* numbers = nullptr;
                const HRESULT hr = test->Reverse(text.c_str(), 0, nullptr, &reversed, &numbers);
                if (hr == S_OK && reversed && win::StrLen(reversed) == text.size())
                    ++burst.ok;
                else
                    ++burst.failed;
                CoTaskMemFree(reversed);
                CoTaskMemFree(numbers);
            }
            CoUninitialize();
        });
    }
    {
        std::scoped_lock wake(lock);
        started = true;
    }
    go.notify_all();
    for (auto& client : clients) client.join();
}

} // namespace

TEST_F(RpcTest, IdleServerGivesBackWhatABurstOfLargeCallsTook)
{
    CServer server = StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    ASSERT_EQ(test->Ping(), S_OK);
    [[maybe_unused]] const long before = ProcessStatus(server.pid, "VmRSS");
    // Calls below the size above which buffers go straight back to the
    // system: what they took stays in the allocator unless given back.
    CBurst burst;
    Burst(test, 200, 2, 900 * 1024, burst);
    EXPECT_EQ(burst.ok.load(), 400);
    // A sanitizer's allocator keeps freed memory on its own terms.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    long after = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            after = ProcessStatus(server.pid, "VmRSS");
            return after - before < 64 * 1024;
        },
        10000))
        << "resident " << before / 1024 << " MB before, " << after / 1024 << " MB after";
#endif
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, CallsWaitingAndRunningStayWithinTheIncomingBudget)
{
    constexpr long kBudgetKiB = 64 * 1024;
    CServer server = StartServer(false, {"-incoming-bytes", std::to_string(kBudgetKiB * 1024)});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    ASSERT_EQ(test->Ping(), S_OK);
    [[maybe_unused]] const long before = ProcessStatus(server.pid, "VmRSS");
    // 40 calls at once of names, several times the budget: what their
    // frames, the names read out of them and their replies take stays near
    // it, whether the values take as much as the frame (three long names,
    // 6 MiB a call) or several times it (a pointer, a string and an id for
    // each of 2^18 one-character names, 1.5 MiB a call).
    const std::u16string longName(1 << 20, u'n');
    const struct {
        const char16_t* name;
        size_t count;
        long peakKiB; // above the memory before
    } cases[] = {{longName.c_str(), 3, 80 * 1024}, {u"n", size_t(1) << 18, kBudgetKiB * 3 / 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const std::vector<LPOLESTR> names(c.count, const_cast<LPOLESTR>(c.name));
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 40; ++t)
            threads.emplace_back([&] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                CComPtr<IDispatch> dispatch;
                std::vector<DISPID> ids(c.count);
                if (SUCCEEDED(test->QueryInterface(&dispatch.p)))
                    answered += dispatch->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names.data()), UINT(c.count), 0,
                                                        ids.data()) == DISP_E_UNKNOWNNAME;
                CoUninitialize();
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(answered.load(), 40);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const long peak = ProcessStatus(server.pid, "VmHWM");
        EXPECT_LT(peak - before, c.peakKiB) << "peak " << peak / 1024 << " MB, " << before / 1024 << " MB before";
#endif
        EXPECT_EQ(test->Ping(), S_OK);
    }
}

TEST_F(RpcTest, CallsBeyondTheIncomingBudgetWaitAndTheClientKeepsItsObjects)
{
    StartServer(false, {"-incoming-bytes", std::to_string(8 << 20)});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CComPtr<IUnknown> child;
    ASSERT_EQ(test->CreateChild(IID_IRpcTest, &child), S_OK);
    // Five times the budget at once: every call answers, none loses the
    // connection and what it holds.
    CBurst burst;
    Burst(test, 48, 2, 900 * 1024, burst);
    EXPECT_EQ(burst.ok.load(), 96);
    EXPECT_EQ(burst.failed.load(), 0);
    EXPECT_EQ(test->Ping(), S_OK);
    CComQIPtr<IRpcTest> again(child);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Ping(), S_OK);
    DWORD live = 0, waiting = 0;
    EXPECT_EQ(test->GetLiveObjects(&live, &waiting), S_OK);
    EXPECT_EQ(live, 1u);
}

TEST_F(RpcTest, CallsQueuedOnASharedConnectionHoldOnlyWhatIsNotSentYet)
{
    // Calls from single-threaded apartments share one connection; a server
    // that takes a few at a time keeps its queue from ever running empty.
    StartServer(false, {"-incoming-bytes", std::to_string(8 << 20)});
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(test->QueryInterface(&dispatch.p), S_OK);
    [[maybe_unused]] const long before = ProcessStatus(::getpid(), "VmHWM");
    constexpr int kThreads = 48, kCalls = 5;
    constexpr size_t kBytes = 900 * 1024;
    const std::u16string name(kBytes / sizeof(char16_t), u'n');
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
            for (int c = 0; c < kCalls; ++c) {
                DISPID id = 0;
                answered += dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id) == DISP_E_UNKNOWNNAME;
            }
            CoUninitialize();
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), kThreads * kCalls);
    EXPECT_EQ(test->Ping(), S_OK);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A call of each thread at most, not all that went through the queue
    // while it was never empty.
    const long peak = ProcessStatus(::getpid(), "VmHWM");
    EXPECT_LT(peak - before, long(kThreads * 2 * kBytes / 1024))
        << "peak " << peak / 1024 << " MB, " << before / 1024 << " MB before";
#endif
}
