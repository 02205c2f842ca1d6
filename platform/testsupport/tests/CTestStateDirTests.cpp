#include <gtest/gtest.h>

#include <sys/stat.h>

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
