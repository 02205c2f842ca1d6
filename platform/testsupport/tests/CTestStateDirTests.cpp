#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/StateDir.h"

TEST(CTestStateDir, IsAFreshPrivateStateDirectoryRemovedWithWhatItHolds)
{
    std::string path;
    {
        test::CTestStateDir dir("velmora state test");
        path = dir.Path();
        EXPECT_EQ(win::StateDirectory(), path);
        EXPECT_TRUE(dir.Entries().empty());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        std::filesystem::create_directory(dir.File("sub"));
        std::ofstream(dir.File("sub/file")) << "x";
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"sub"});

        test::CTestStateDir other;
        EXPECT_NE(other.Path(), path);
        EXPECT_EQ(win::StateDirectory(), other.Path());
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

extern char** environ;

TEST(CTestStateDir, EndsTheProcessesStartedInItBeforeRemovingIt)
{
    pid_t child = 0;
    std::string path;
    {
        test::CTestStateDir dir;
        path = dir.Path();
        // Inherits the state directory, as a server the test activated does.
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = {program, seconds, nullptr};
        ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A server started as COM or the service manager starts one: in a session
// of its own, by a starter that ends at once. Its process id, once it runs
// program (as the real starters, it is not told before the exec: until then
// its environment is still this process's), or ends with exitCode when there
// is none.
pid_t StartServer(const char* program, int exitCode)
{
    int ids[2], ready[2], started[2];
    if (::pipe(ids) != 0 || ::pipe(ready) != 0 || ::pipe2(started, O_CLOEXEC) != 0) return -1;
    const pid_t starter = ::fork();
    if (starter == 0) {
        ::setsid();
        const pid_t server = ::fork();
        if (server == 0) {
            // The shell exits with a failure when asked to end; it says
            // when it is ready to.
            ::dup2(ready[1], STDOUT_FILENO);
            if (program != nullptr && std::string(program) == "/bin/sh")
                ::execl(program, program, "-c", "trap 'exit 3' TERM; echo; while :; do sleep 0.1; done", nullptr);
            if (program != nullptr) ::execl(program, program, "600", nullptr);
            ::_exit(exitCode);
        }
        ::_exit(::write(ids[1], &server, sizeof server) == sizeof server ? 0 : 1);
    }
    pid_t server = -1;
    if (::read(ids[0], &server, sizeof server) != sizeof server) server = -1;
    ::close(ids[0]);
    ::close(ids[1]);
    ::waitpid(starter, nullptr, 0);
    // End of file once the server's copy closed on exec, or as it ended.
    ::close(started[1]);
    char none = 0;
    while (::read(started[0], &none, 1) < 0 && errno == EINTR) {}
    ::close(started[0]);
    char line = 0;
    if (program != nullptr && std::string(program) == "/bin/sh" && ::read(ready[0], &line, 1) != 1) server = -1;
    ::close(ready[0]);
    ::close(ready[1]);
    return server;
}

TEST(CTestStateDir, AServerThatEndedWithAFailureFailsTheTest)
{
    const struct {
        const char* program;
        int exitCode;
        const char* failure; // nullptr: none
    } cases[] = {
        {nullptr, 23, nullptr}, // ended on its own: it may be meant to fail
        {"/bin/sh", 0, "exited with status 3"},
        {"/bin/sleep", 0, nullptr}, // ended as asked, by SIGTERM
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exitCode);
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            test::CTestStateDir dir;
            const pid_t server = StartServer(c.program, c.exitCode);
            ASSERT_GT(server, 0);
            siginfo_t info{};
            if (c.program == nullptr) { // ended, not yet reaped
                ASSERT_EQ(::waitid(P_PID, id_t(server), &info, WEXITED | WNOWAIT), 0);
            }
        }
        ASSERT_EQ(failures.size(), c.failure ? 1 : 0);
        if (c.failure) {
            EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find(c.failure), std::string::npos);
        }
    }
}

TEST(StateDirectory, IsMadeAtFirstUseButNotAfterItsRemoval)
{
    test::CTempDir parent;
    const std::string dir = parent.File("state");
    ::setenv("VELMORA_STATE_DIR", dir.c_str(), 1);
    EXPECT_EQ(win::StateDirectory(), dir);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // Its owner removed it: the process's state is gone, nothing is made again.
    std::filesystem::remove_all(dir);
    EXPECT_NE(win::StateDirectory(), dir);
    EXPECT_FALSE(std::filesystem::exists(dir));
    // Another folder is still made at its first use.
    const std::string next = parent.File("next");
    ::setenv("VELMORA_STATE_DIR", next.c_str(), 1);
    EXPECT_EQ(win::StateDirectory(), next);
    EXPECT_TRUE(std::filesystem::is_directory(next));
    ::unsetenv("VELMORA_STATE_DIR");
}

TEST(CTempDir, ThrowsWhenNoFolderCanBeMade)
{
    const char* saved = std::getenv("TMPDIR");
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", "/nonexistent/velmora", 1);
    EXPECT_THROW(test::CTempDir dir, std::system_error);
    if (saved)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}
