// A thread's bound on its calls: a server that is stopped (alive, but not
// answering) fails the call with RPC_E_TIMEOUT instead of holding the
// thread, in the multithreaded apartment (through a lane) and in a
// single-threaded one (through the connection); once the server runs again
// the same objects answer. And whether a class runs, without starting it.
#include <signal.h>

#include <thread>

#include "platform/com/rpc/tests/RpcTestFixture.h"

namespace {

constexpr DWORD kBoundMs = 300;

// The server (a child of the test) stopped while this lives, continued
// when it ends.
class CStopped {
public:
    explicit CStopped(pid_t pid) : m_pid(pid)
    {
        int status = 0;
        EXPECT_EQ(::kill(pid, SIGSTOP), 0);
        EXPECT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        EXPECT_TRUE(WIFSTOPPED(status));
    }
    ~CStopped() { ::kill(m_pid, SIGCONT); }
    CStopped(const CStopped&) = delete;
    CStopped& operator=(const CStopped&) = delete;

private:
    pid_t m_pid;
};

} // namespace

TEST_F(RpcTest, BoundedCallsToAStoppedServerTimeOutAndAnswerOnceItRuns)
{
    CServer server = StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    ASSERT_EQ(test->Ping(), S_OK);
    EXPECT_EQ(com::rpc::SetThreadCallTimeout(kBoundMs), 0u);
    {
        CStopped stopped(server.pid);
        EXPECT_EQ(test->Ping(), RPC_E_TIMEOUT);
        DWORD count = 7, waiting = 7;
        EXPECT_EQ(test->GetLiveObjects(&count, &waiting), RPC_E_TIMEOUT);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(test->Ping(), S_OK);
    EXPECT_EQ(com::rpc::SetThreadCallTimeout(0), kBoundMs);
    EXPECT_EQ(test->Ping(), S_OK);

    // A single-threaded apartment's call waits on the connection.
    std::thread apartment([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            CComPtr<IRpcTest> own = Activate();
            ASSERT_TRUE(own);
            com::rpc::SetThreadCallTimeout(kBoundMs);
            {
                CStopped stopped(server.pid);
                EXPECT_EQ(own->Ping(), RPC_E_TIMEOUT);
            }
            EXPECT_EQ(own->Ping(), S_OK);
        }
        CoUninitialize();
    });
    apartment.join();
}

TEST_F(RpcTest, ClassRunsOnlyWhileALiveServerPublishesIt)
{
    EXPECT_FALSE(com::rpc::IsClassRunning(CLSID_RpcTest));
    CServer server = StartServer();
    // Published once its exporter has started.
    EXPECT_TRUE(WaitUntil([] { return com::rpc::IsClassRunning(CLSID_RpcTest); }));
    {
        CStopped stopped(server.pid); // alive, if not answering
        EXPECT_TRUE(com::rpc::IsClassRunning(CLSID_RpcTest));
    }
    ::kill(server.pid, SIGKILL);
    ::waitpid(server.pid, nullptr, 0);
    EXPECT_FALSE(com::rpc::IsClassRunning(CLSID_RpcTest));
}
