// Local activation: the running-class table, servers started on demand,
// suspended registrations, stale entries, MULTI_QI.
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>
#include <thread>

#include "platform/com/RpcProtocol.h"
#include "platform/com/rpc/CClassDirectory.h"
#include "platform/com/rpc/ServerLaunch.h"
#include "platform/com/rpc/tests/RpcTestFixture.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/win/ServiceStart.h"

TEST_F(RpcTest, ActivatesRunningServerByClsidAndProgId)
{
    CServer server = StartServer();
    CComPtr<IRpcTest> byClsid = Activate();
    ASSERT_TRUE(byClsid);
    EXPECT_EQ(byClsid->Ping(), S_OK);
    DWORD pid = 0;
    ASSERT_EQ(byClsid->GetProcessId(&pid), S_OK);
    EXPECT_EQ(pid_t(pid), server.pid);

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(kRpcTestProgId, &clsid), S_OK);
    CComPtr<IRpcTest> byProgId;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IRpcTest, reinterpret_cast<void**>(&byProgId)), S_OK);
    DWORD pid2 = 0;
    ASSERT_EQ(byProgId->GetProcessId(&pid2), S_OK);
    EXPECT_EQ(pid2, pid);

    // Remote server is treated as local.
    CComPtr<IRpcTest> remote;
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_REMOTE_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&remote)),
        S_OK);
}

TEST_F(RpcTest, ExporterFolderAndSocketsAreOwnerOnly)
{
    StartServer();
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    struct stat st {};
    ASSERT_EQ(::stat(com::rpc::ExporterDirectory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(PublisherSocket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RpcTest, StartsServerOnDemandFromLocalServer32)
{
    CComPtr<IRpcTest> test = Activate();
    ASSERT_TRUE(test);
    Adopt(test);
    EXPECT_EQ(test->Ping(), S_OK);
    // A second activation finds the started server running.
    CComPtr<IRpcTest> again = Activate();
    ASSERT_TRUE(again);
    DWORD a = 0, b = 0;
    test->GetProcessId(&a);
    again->GetProcessId(&b);
    EXPECT_EQ(a, b);
}

TEST_F(RpcTest, ServerThatCannotStartFailsTheActivation)
{
    const std::u16string clsid = com::GuidText(CLSID_RpcTest);
    CRegKey server;
    ASSERT_EQ(server.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\LocalServer32"), ERROR_SUCCESS);
    server.SetStringValue(nullptr, u"/nonexistent/velmora-server");
    CComPtr<IRpcTest> test;
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&test)),
        CO_E_SERVER_EXEC_FAILURE);
}

namespace {

// The signal mask of process pid's main thread, from /proc/<pid>/status.
uint64_t BlockedSignals(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return ~uint64_t(0);
}

std::string LinkTarget(const std::string& path)
{
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

} // namespace

TEST_F(RpcTest, ServerStartedOnDemandIsDetachedFromTheClient)
{
    // A client is no reaper of orphans, as the test's state folder makes
    // this process: the server left by its starter would be adopted here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    // The server keeps the mask of the activating thread, not the one the
    // start blocks everything with.
    sigset_t usr2, previous;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &previous), 0);
    CComPtr<IRpcTest> test = Activate();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(test);
    Adopt(test);
    DWORD pid = 0;
    ASSERT_EQ(test->GetProcessId(&pid), S_OK);

    // Not a child of this process, in a session other than this one's
    // (whose leader it is not, so that it cannot gain a terminal).
    errno = 0;
    EXPECT_EQ(::waitpid(pid_t(pid), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    const pid_t session = ::getsid(pid_t(pid));
    EXPECT_GT(session, 0);
    EXPECT_NE(session, ::getsid(0));
    EXPECT_NE(session, pid_t(pid));
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    EXPECT_EQ(LinkTarget(fds + "0"), "/dev/null");
    EXPECT_EQ(LinkTarget(fds + "1"), "/dev/null");
    EXPECT_EQ(BlockedSignals(pid_t(pid)), uint64_t(1) << (SIGUSR2 - 1));
}

TEST_F(RpcTest, ServerProgramIsFoundAsExecFindsIt)
{
    const test::CTempDir folder("velmora-launch");
    const std::string notRunnable = folder.Path() + "/not-runnable";
    std::ofstream(notRunnable) << "#!/bin/sh\n";
    ::chmod(notRunnable.c_str(), 0600);
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    struct Case {
        std::string commandLine, path;
        bool starts;
    } cases[] = {
        {"\"" + BinDir() + "/rpc_test_server\"", path, true},
        {"rpc_test_server", "/nonexistent:" + folder.Path() + ":" + BinDir(), true},
        {"rpc_test_server", "/nonexistent:" + folder.Path(), false},
        {"not-runnable", folder.Path() + ":/nonexistent", false},
        {notRunnable, path, false},
        {"/nonexistent/velmora-server -x", path, false},
        {"", path, false},
        {"\"\" rpc_test_server", BinDir(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine + " on PATH " + c.path);
        ::setenv("PATH", c.path.c_str(), 1);
        pid_t pid = -1;
        const HRESULT hr = com::rpc::LaunchLocalServer(win::Utf8ToUtf16(c.commandLine), pid);
        ::setenv("PATH", path.c_str(), 1);
        if (!c.starts) {
            EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
            EXPECT_EQ(pid, 0);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_GT(pid, 0);
        m_detached.push_back(pid);
        // Started with "-Embedding" added (its arguments show once exec
        // has set them up).
        std::vector<std::string> args;
        WaitUntil([&] {
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            args.clear();
            for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
            return !args.empty();
        });
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(std::filesystem::path(args[0]).filename(), "rpc_test_server");
        EXPECT_EQ(args[1], "-Embedding");
    }
}

TEST(ClassWatch, WatchesOneAfterAnotherSeeOnlyTheirOwnClass)
{
    const test::CTempDir folder("velmora-watch");
    std::filesystem::create_directories(folder.Path() + "/classes");
    const com::rpc::CClassDirectory classes(folder.Path(), "1-0000000a");
    const CLSID first = CLSID_RpcTest;
    CLSID second = CLSID_RpcTest;
    second.Data1 ^= 1;
    using Event = com::rpc::CClassWatch::Event;
    // Waits until the watch times out (it may wake early) or saw publisher.
    const auto waitFor = [](com::rpc::CClassWatch& watch, pid_t publisher, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!watch.SawPublisher(publisher) && watch.Wait(deadline, -1) != Event::TimedOut) {}
        return watch.SawPublisher(publisher);
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const pid_t publisher = 4000 + round;
        {
            // An entry of the first class that this watch never reads.
            com::rpc::CClassWatch watch(classes, first);
            std::ofstream(classes.EnsureClassFolder(first) + "/" + std::to_string(publisher) + "-0000000b").close();
        }
        com::rpc::CClassWatch watch(classes, second);
        EXPECT_FALSE(waitFor(watch, publisher, std::chrono::milliseconds(50)));
        std::ofstream(classes.EnsureClassFolder(second) + "/" + std::to_string(publisher) + "-0000000c").close();
        EXPECT_TRUE(waitFor(watch, publisher, std::chrono::seconds(10)));
    }
}

TEST_F(RpcTest, SuspendedRegistrationIsInvisibleUntilResumed)
{
    RegisterTestClass(false);
    CServer server = StartServer(true);
    CComPtr<IRpcTest> test;
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&test)),
        REGDB_E_CLASSNOTREG);
    ASSERT_EQ(Command(server, "resume"), "ok");
    test = Activate();
    ASSERT_TRUE(test);
    // Suspended again: hidden from new activations; the object goes on.
    ASSERT_EQ(Command(server, "suspend"), "ok");
    CComPtr<IRpcTest> more;
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&more)),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, StaleEntryOfDeadProcessIsIgnoredAndRemoved)
{
    RegisterTestClass(false);
    // The entry of a process that has ended.
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    CComPtr<IRpcTest> none;
    // Starts the exporter of this process so that its folder exists.
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&none)),
        REGDB_E_CLASSNOTREG);
    const std::string folder =
        com::rpc::ExporterDirectory() + "/classes/" + win::Utf16ToUtf8(com::GuidText(CLSID_RpcTest));
    std::filesystem::create_directories(folder);
    const std::string entry = folder + "/" + std::to_string(dead) + "-0badf00d";
    std::ofstream(entry).close();
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&none)),
        REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(std::filesystem::exists(entry));

    // A live server published beside it is found.
    std::ofstream(entry).close();
    StartServer();
    EXPECT_TRUE(Activate());
}

namespace {

// The listening socket of an exporter of this (live) process that publishes
// the test class, or -1.
int PublishFakeExporter()
{
    const std::string name = std::to_string(::getpid()) + "-feedf00d";
    const std::string directory = com::rpc::ExporterDirectory();
    const std::string folder = directory + "/classes/" + win::Utf16ToUtf8(com::GuidText(CLSID_RpcTest));
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + name).close();
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory + "/" + name + ".sock";
    if (path.size() >= sizeof address.sun_path) return -1;
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

bool ReadAll(int fd, void* p, size_t n)
{
    auto* bytes = static_cast<uint8_t*>(p);
    for (ssize_t got = 0; n > 0; bytes += got, n -= size_t(got))
        if ((got = ::read(fd, bytes, n)) <= 0) return false;
    return true;
}

} // namespace

TEST_F(RpcTest, UnreachableServerAnswersServerUnavailable)
{
    RegisterTestClass(false);
    CComPtr<IRpcTest> none;
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&none)),
        REGDB_E_CLASSNOTREG);
    // An exporter of a live process (this one) that hangs up at once.
    const int listener = PublishFakeExporter();
    ASSERT_GE(listener, 0);
    std::thread hangUp([listener] {
        int fd = ::accept(listener, nullptr, nullptr);
        ::close(fd);
    });
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&none)),
        HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
    hangUp.join();
    ::close(listener);
}

TEST_F(RpcTest, ServerLeavingAsAClientConnectsIsPassedOverForAStartedOne)
{
    // A live publisher that ends as an exporter does while a client's
    // connection waits to be accepted: its socket and entry go first, then
    // its descriptors close.
    const int listener = PublishFakeExporter();
    ASSERT_GE(listener, 0);
    const std::string name = std::to_string(::getpid()) + "-feedf00d";
    const std::string directory = com::rpc::ExporterDirectory();
    std::thread leave([&] {
        int fd = ::accept(listener, nullptr, nullptr);
        ::unlink((directory + "/" + name + ".sock").c_str());
        ::unlink((directory + "/classes/" + win::Utf16ToUtf8(com::GuidText(CLSID_RpcTest)) + "/" + name).c_str());
        ::close(fd);
    });
    CComPtr<IRpcTest> test = Activate();
    leave.join();
    ::close(listener);
    ASSERT_TRUE(test);
    Adopt(test);
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, ServerAnsweringTheHelloWronglyIsPassedOverForAStartedOne)
{
    // Starts the exporter of this process so that its folder exists.
    RegisterTestClass(false);
    CComPtr<IRpcTest> test;
    EXPECT_EQ(
        CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest, reinterpret_cast<void**>(&test)),
        REGDB_E_CLASSNOTREG);
    RegisterTestClass(true);
    // A live publisher that answers each hello with a frame of another type:
    // it is unreachable, not out of room, so a server is started instead.
    const int listener = PublishFakeExporter();
    ASSERT_GE(listener, 0);
    std::thread answer([listener] {
        for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0; ::close(fd)) {
            com::rpc::FrameHeader header{};
            std::vector<uint8_t> payload;
            if (!ReadAll(fd, &header, sizeof header) || header.size > 4096) continue;
            payload.resize(header.size);
            if (!ReadAll(fd, payload.data(), payload.size())) continue;
            const com::rpc::FrameHeader wrong{0, uint8_t(com::rpc::FrameType::Reply), 0, 0, 0};
            if (::write(fd, &wrong, sizeof wrong) != ssize_t(sizeof wrong)) continue;
            // Open until the client has given up on it.
            char c = 0;
            while (::read(fd, &c, 1) > 0) {}
        }
    });
    test = Activate();
    ::shutdown(listener, SHUT_RDWR);
    answer.join();
    ::close(listener);
    ASSERT_TRUE(test);
    Adopt(test);
    EXPECT_EQ(test->Ping(), S_OK);
}

TEST_F(RpcTest, MultiQiGetsEachInterfaceThatCanCross)
{
    StartServer();
    MULTI_QI results[] = {{&IID_IRpcTest, nullptr, S_OK},
                          {&IID_IConnectionPointContainer, nullptr, S_OK},
                          {&IID_IRpcTestInternal, nullptr, S_OK}};
    EXPECT_EQ(CoCreateInstanceEx(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, nullptr, 3, results),
              CO_S_NOTALLINTERFACES);
    EXPECT_EQ(results[0].hr, S_OK);
    EXPECT_EQ(results[1].hr, S_OK);
    // An interface without a description never leaves its process.
    EXPECT_EQ(results[2].hr, E_NOINTERFACE);
    EXPECT_EQ(results[2].pItf, nullptr);
    for (auto& r : results)
        if (r.pItf) r.pItf->Release();
}

TEST_F(RpcTest, LocalServiceOfTheAppIdIsStartedThroughTheServiceHook)
{
    RegisterTestClass(false);
    const std::u16string appId = u"{51E0A7C9-6B2D-4E83-9F14-2A7C5D903B61}";
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + com::GuidText(CLSID_RpcTest)), ERROR_SUCCESS);
    key.SetStringValue(u"AppID", appId);
    CRegKey app;
    ASSERT_EQ(app.Create(HKEY_CLASSES_ROOT, u"AppID\\" + appId), ERROR_SUCCESS);
    app.SetStringValue(u"LocalService", u"Velmora Rpc Test");
    std::u16string started;
    const win::ServiceStarter installed = win::GetServiceStarter();
    win::SetServiceStarter([&](const std::u16string& service) {
        started = service;
        Spawn("rpc_test_server", {"-control"});
        return S_OK;
    });
    CComPtr<IRpcTest> test = Activate();
    win::SetServiceStarter(installed);
    ASSERT_TRUE(test);
    EXPECT_EQ(started, u"Velmora Rpc Test");
    EXPECT_EQ(test->Ping(), S_OK);
}
