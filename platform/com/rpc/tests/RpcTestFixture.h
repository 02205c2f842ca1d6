// The fixture of the object layer's tests: a fresh state directory, the
// test class registered (LocalServer32: rpc_test_server), and test server
// processes that are ended with the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/Atl.h"
#include "platform/com/OCIdl.h"
#include "platform/com/Rpc.h"
#include "platform/com/rpc/tests/RpcTestInterfaces.h"
#include "platform/com/runtime/RegKey.h"
#include "platform/testsupport/CChildProcess.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/testsupport/ProcessStatus.h"
#include "platform/win/WinMemory.h"
#include "platform/win/WinString.h"
#include "platform/win/WinThread.h"

extern char** environ;

// A client sink: counts the events and data blocks it gets and the threads
// they came on.
class CTestSink : public CComObjectRootEx<CComMultiThreadModel>, public IRpcTestSink, public IAdviseSink {
public:
    BEGIN_COM_MAP(CTestSink)
    COM_INTERFACE_ENTRY(IRpcTestSink)
    COM_INTERFACE_ENTRY(IAdviseSink)
    END_COM_MAP()

    static CComPtr<CComObject<CTestSink>> Create()
    {
        CComObject<CTestSink>* sink = nullptr;
        CComObject<CTestSink>::CreateInstance(&sink);
        return CComPtr<CComObject<CTestSink>>(sink);
    }

    STDMETHOD(OnEvent)(DWORD dwIndex, LPCWSTR szText) override
    {
        std::scoped_lock lock(m_lock);
        ++m_events;
        m_threads.push_back(GetCurrentThreadId());
        m_text = szText ? szText : u"";
        m_changed.notify_all();
        if (m_onEvent) m_onEvent();
        return S_OK;
    }
    STDMETHOD_(void, OnDataChange)(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) override
    {
        std::scoped_lock lock(m_lock);
        if (pFormatetc && pStgmed && pStgmed->tymed == TYMED_HGLOBAL) {
            const auto* p = static_cast<const uint8_t*>(GlobalLock(pStgmed->hGlobal));
            m_block.assign(p, p + GlobalSize(pStgmed->hGlobal));
            GlobalUnlock(pStgmed->hGlobal);
            m_format = pFormatetc->cfFormat;
        }
        ++m_blocks;
        m_changed.notify_all();
    }
    STDMETHOD_(void, OnViewChange)(DWORD, LONG) override {}
    STDMETHOD_(void, OnRename)(IMoniker*) override {}
    STDMETHOD_(void, OnSave)() override {}
    STDMETHOD_(void, OnClose)() override {}

    // Waits (10 s at most) until what returns true.
    template <class F> bool WaitFor(F what)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return what(*this); });
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_events = 0;
    std::vector<DWORD> m_threads;
    std::u16string m_text;
    int m_blocks = 0;
    std::vector<uint8_t> m_block;
    CLIPFORMAT m_format = 0;
    std::function<void()> m_onEvent;
};

class RpcTest : public ::testing::Test {
protected:
    struct CServer {
        pid_t pid = 0;
        int in = -1;  // its standard input
        int out = -1; // its standard output
    };

    void SetUp() override
    {
        // Every test server, started here or by an activation, writes down
        // each peer it cuts off and why; a failed test shows them.
        ::setenv("RPC_TEST_CUT_LOG", m_cutLog.c_str(), 1);
        com::rpc::SetActivationTimeout(15000);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        RegisterTestClass(true);
    }

    void TearDown() override
    {
        for (const CServer& server : m_servers) {
            ::kill(server.pid, SIGKILL);
            ::waitpid(server.pid, nullptr, 0);
            ::close(server.in);
            ::close(server.out);
        }
        for (pid_t pid : m_detached) ::kill(pid, SIGKILL);
        CoUninitialize();
        if (HasFailure())
            if (std::FILE* log = std::fopen(m_cutLog.c_str(), "r")) {
                std::printf("peers the server cut off:\n");
                for (char line[512]; std::fgets(line, sizeof line, log);) std::fputs(line, stdout);
                std::fclose(log);
            }
    }

    static std::string BinDir() { return RPC_TEST_BIN_DIR; }

    // HKCR entries of the test class; LocalServer32 only when asked for.
    void RegisterTestClass(bool localServer)
    {
        const std::u16string clsid = com::GuidText(CLSID_RpcTest);
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid), ERROR_SUCCESS);
        key.SetStringValue(nullptr, u"Object layer test");
        CRegKey progId;
        ASSERT_EQ(progId.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\ProgID"), ERROR_SUCCESS);
        progId.SetStringValue(nullptr, kRpcTestProgId);
        CRegKey byName;
        ASSERT_EQ(byName.Create(HKEY_CLASSES_ROOT, std::u16string(kRpcTestProgId) + u"\\CLSID"), ERROR_SUCCESS);
        byName.SetStringValue(nullptr, clsid);
        if (localServer) {
            CRegKey server;
            ASSERT_EQ(server.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\LocalServer32"), ERROR_SUCCESS);
            server.SetStringValue(nullptr, u"\"" + win::Utf8ToUtf16(BinDir() + "/rpc_test_server") + u"\"");
        } else {
            RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + clsid + u"\\LocalServer32").c_str());
        }
    }

    // Starts a program of the build with pipes on its standard input and output.
    CServer Spawn(const std::string& program, std::vector<std::string> args)
    {
        std::vector<std::string> argv{BinDir() + "/" + program};
        argv.insert(argv.end(), args.begin(), args.end());
        // A server held short of descriptors: the undefined-behaviour
        // sanitizer checks an object's dynamic type through a pipe of its
        // own, and with no descriptor left it takes a sound object for a
        // broken one; that server runs without those checks.
        std::vector<std::string> variables;
        std::vector<char*> envp;
        char** environment = environ;
        if (std::find(args.begin(), args.end(), "-files") != args.end()) {
            for (char** variable = environ; *variable; ++variable)
                if (std::strncmp(*variable, "UBSAN_OPTIONS=", 14) != 0) variables.emplace_back(*variable);
            const char* options = std::getenv("UBSAN_OPTIONS");
            variables.push_back(std::string("UBSAN_OPTIONS=") + (options ? options : "") +
                                ":suppressions=" + NoTypeCheckSuppressions());
            for (auto& variable : variables) envp.push_back(variable.data());
            envp.push_back(nullptr);
            environment = envp.data();
        }
        test::CChildProcess child(argv, test::CChildProcess::EndBy::Kill, environment);
        EXPECT_TRUE(child.Started()) << argv[0];
        CServer server;
        if (!child.Started()) return server; // nothing for TearDown to end
        const auto [pid, input, output] = child.Detach();
        server = {pid, input, output};
        m_servers.push_back(server);
        return server;
    }

    // A suppressions file that turns off the sanitizer's dynamic type checks.
    std::string NoTypeCheckSuppressions() const
    {
        const std::string path = m_stateDir.Path() + "/no-type-checks.supp";
        std::FILE* file = std::fopen(path.c_str(), "w");
        EXPECT_NE(file, nullptr);
        if (file) {
            std::fputs("vptr:*\n", file);
            std::fclose(file);
        }
        return path;
    }

    // The server program -control [-suspended] [extra...], once it has
    // registered.
    CServer StartServer(bool suspended = false, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"-control"};
        if (suspended) args.push_back("-suspended");
        args.insert(args.end(), extra.begin(), extra.end());
        CServer server = Spawn(m_serverProgram, args);
        EXPECT_EQ(ReadLine(server).rfind("registered", 0), 0u);
        return server;
    }

    // One line of the program's output ("" once it ended or closed its
    // output). A program slow to start on a loaded machine is waited for;
    // the bound makes one that hangs a failure, not a hung test.
    static std::string ReadLine(const CServer& server)
    {
        std::string line;
        char c;
        pollfd p{server.out, POLLIN, 0};
        while (::poll(&p, 1, 120000) == 1 && ::read(server.out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    static std::string Command(const CServer& server, const std::string& command)
    {
        const std::string line = command + "\n";
        EXPECT_EQ(::write(server.in, line.data(), line.size()), ssize_t(line.size()));
        return ReadLine(server);
    }

    // Polls until done() holds, for timeoutMs at most; whether it held.
    static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            ::poll(nullptr, 0, 5);
        }
        return true;
    }

    // Polls until done() holds, as long as progress() keeps changing: what
    // a loaded machine does slowly is waited for, what stops is a failure
    // after timeoutMs.
    static bool WaitWhileProgressing(const std::function<bool()>& done, const std::function<long()>& progress,
                                     int timeoutMs = 10000)
    {
        long last = progress();
        auto since = std::chrono::steady_clock::now();
        while (!done()) {
            if (const long now = progress(); now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(timeoutMs)) {
                return false;
            }
            ::poll(nullptr, 0, 5);
        }
        return true;
    }

    // A line of /proc/<pid>/status ("Threads", "VmRSS" ...) as a number.
    static long ProcessStatus(pid_t pid, const std::string& field) { return test::ProcessStatus(pid, field.c_str()); }

    // The number of threads a server settles at: the count once it held
    // for a second (threads started for the calls before end meanwhile).
    static long SettledThreads(pid_t pid)
    {
        long count = ProcessStatus(pid, "Threads");
        auto since = std::chrono::steady_clock::now();
        WaitUntil([&] {
            const long now = ProcessStatus(pid, "Threads");
            if (now != count) {
                count = now;
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since >= std::chrono::seconds(1);
        });
        return count;
    }

    // A server started by an activation is ended with the test.
    void Adopt(IRpcTest* test)
    {
        DWORD pid = 0;
        if (SUCCEEDED(test->GetProcessId(&pid))) m_detached.push_back(pid_t(pid));
    }

    CComPtr<IRpcTest> Activate()
    {
        CComPtr<IRpcTest> test;
        EXPECT_EQ(CoCreateInstance(CLSID_RpcTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IRpcTest,
                                   reinterpret_cast<void**>(&test)),
                  S_OK);
        return test;
    }

    // The socket of the one exporter that publishes the test class.
    static std::string PublisherSocket()
    {
        const std::string folder =
            com::rpc::ExporterDirectory() + "/classes/" + win::Utf16ToUtf8(com::GuidText(CLSID_RpcTest));
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            return com::rpc::ExporterDirectory() + "/" + entry.path().filename().string() + ".sock";
        return {};
    }

    test::CTestStateDir m_stateDir; // outlives the object layer of the test
    const std::string m_cutLog = m_stateDir.Path() + "/cut-off.log";
    std::string m_serverProgram = "rpc_test_server";
    std::vector<CServer> m_servers;
    std::vector<pid_t> m_detached;
};
