/*
 * Runs the file calls against real files in the temporary folder of the WinFile fixture. Write and
 * Read use standard streams instead of the calls under test, so the content checks do not depend
 * on them. Failing calls are checked for their error code and for what they must leave alone, and
 * the directory queries for the convention that a buffer too small makes them return the room they
 * need.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/testsupport/CTempDir.h"
#include "platform/win/Windows.h"

namespace {

class WinFile : public ::testing::Test {
protected:
    // The stream is a temporary, so it is flushed and closed before the path is returned and the
    // calls under test find the full content.
    std::string Write(const std::string& name, const std::string& content)
    {
        const std::string path = m_dir.File(name);
        std::ofstream(path) << content;
        return path;
    }
    // A file that cannot be opened reads as an empty string, not as a failure.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::CTempDir m_dir;
};

} // namespace

TEST_F(WinFile, AttributesTellFileFolderAndMissing)
{
    const std::string file = Write("a.txt", "x");
    EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA(m_dir.Path().c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(win::Utf8ToUtf16(file).c_str()), FILE_ATTRIBUTE_NORMAL);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(m_dir.File("missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA(m_dir.File("missing/deeper").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA(""), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WinFile, MoveReplacesOnlyWhenAsked)
{
    const std::string from = Write("from.txt", "new");
    const std::string to = Write("to.txt", "old");
    SetLastError(0);
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // A refused move must leave both files as they were.
    EXPECT_EQ(Read(from), "new");
    EXPECT_EQ(Read(to), "old");

    ASSERT_TRUE(MoveFileExW(win::Utf8ToUtf16(from).c_str(), win::Utf8ToUtf16(to).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read(to), "new");
    EXPECT_EQ(GetFileAttributesA(from.c_str()), INVALID_FILE_ATTRIBUTES);

    const std::string fresh = m_dir.File("fresh.txt");
    ASSERT_TRUE(MoveFileExA(to.c_str(), fresh.c_str(), 0));
    EXPECT_EQ(Read(fresh), "new");
    SetLastError(0);
    // to.txt has just been moved away, so the replace flag does not help: the missing source
    // decides the error.
    EXPECT_FALSE(MoveFileExA(to.c_str(), fresh.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(WinFile, DeleteRemovesFilesOnly)
{
    const std::string file = Write("gone.txt", "x");
    EXPECT_TRUE(DeleteFileA(file.c_str()));
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // A folder is refused with a different error than the missing file above, so the last error
    // needs no reset between the two checks.
    EXPECT_FALSE(DeleteFileA(m_dir.Path().c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_NE(GetFileAttributesA(m_dir.Path().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WinFile, TempAndCurrentDirectorySizeProtocol)
{
    ::setenv("TMPDIR", m_dir.Path().c_str(), 1);
    const std::string expected = m_dir.Path() + "/";
    // The room needed counts the terminator (size + 1), while a successful call returns the length
    // without it (size).
    EXPECT_EQ(GetTempPathA(0, nullptr), expected.size() + 1);
    char small[4];
    EXPECT_EQ(GetTempPathA(sizeof small, small), expected.size() + 1);
    char buffer[MAX_PATH];
    ASSERT_EQ(GetTempPathA(MAX_PATH, buffer), expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    WCHAR wide[MAX_PATH];
    ASSERT_EQ(GetTempPathW(MAX_PATH, wide), expected.size());
    EXPECT_EQ(win::Utf16ToUtf8(wide), expected);
    ::unsetenv("TMPDIR");

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string current = cwd;
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), current.size() + 1);
    // The buffer has exactly the reported size. Its '?' filling would show up in the comparison
    // below if the last place did not receive the terminator.
    std::string out(current.size() + 1, '?');
    ASSERT_EQ(GetCurrentDirectoryA(DWORD(out.size()), out.data()), current.size());
    EXPECT_EQ(out.c_str(), current);
}

TEST_F(WinFile, SizeOfAFileAndFreeSpaceOfItsVolume)
{
    const std::string file = Write("size.txt", "12345");
    EXPECT_EQ(GetFileSizeByName(file.c_str()), 5u);
    EXPECT_EQ(GetFileSizeByName(m_dir.File("missing").c_str()), 0u);
    EXPECT_EQ(GetFileSizeByName(""), 0u);

    double ofFile = -1, ofFolder = -1;
    ASSERT_TRUE(GetFreeDiskSpace(file.c_str(), ofFile));
    ASSERT_TRUE(GetFreeDiskSpace(m_dir.Path().c_str(), ofFolder));
    EXPECT_GT(ofFolder, 0.0);
    // Both name the same volume; its free space may move a little between the calls.
    EXPECT_NEAR(ofFile, ofFolder, 64.0 * 1024 * 1024);

    // The -1 is a marker: a failed call must leave the caller's variable as it was.
    double untouched = -1;
    SetLastError(0);
    EXPECT_FALSE(GetFreeDiskSpace(m_dir.File("missing/deeper").c_str(), untouched));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(untouched, -1);
    EXPECT_FALSE(GetFreeDiskSpace("", untouched));
    EXPECT_EQ(untouched, -1);
}
