#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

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
