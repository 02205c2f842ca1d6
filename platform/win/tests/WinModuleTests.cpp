/*
 * Checks module paths and handles against the running program, win_tests, and the shared library
 * libplatform_win.so. The path from the first call serves as the expected value for the wide,
 * truncated and by-handle calls that follow.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "platform/win/Windows.h"

TEST(WinModule, ProgramPathIsAbsoluteAndTruncatesAsWindows)
{
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(n, 0u);
    const std::string full(path, n);
    EXPECT_EQ(full.front(), '/');
    EXPECT_EQ(full.substr(full.rfind('/') + 1), "win_tests");

    WCHAR wide[MAX_PATH * 4];
    ASSERT_EQ(GetModuleFileNameW(nullptr, wide, MAX_PATH * 4), n);
    EXPECT_EQ(win::Utf16ToUtf8(wide), full);

    char small[5];
    SetLastError(0);
    // A truncated path returns the buffer size, 5, and not the length written, which is four
    // characters and the terminator.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 5u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), full.substr(0, 4));

    // The program's own handle names the same file.
    HMODULE program = GetModuleHandleW(nullptr);
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(GetModuleFileNameA(program, path, sizeof path), n);
    EXPECT_EQ(std::string(path, n), full);
}

TEST(WinModule, SharedLibraryFoundByAddressAndByName)
{
    HMODULE byAddress = nullptr;
    // The address of CreateThread lies in the library, so the lookup must lead there and not to
    // the program.
    ASSERT_TRUE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&CreateThread), &byAddress));
    EXPECT_NE(byAddress, GetModuleHandleW(nullptr));
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(byAddress, path, sizeof path);
    ASSERT_GT(n, 0u);
    const std::string full(path, n);
    EXPECT_EQ(full.front(), '/');
    EXPECT_EQ(full.substr(full.rfind('/') + 1), "libplatform_win.so");
    EXPECT_EQ(access(full.c_str(), R_OK), 0);

    // The library is found by its bare file name, without its folder and without regard to case.
    EXPECT_EQ(GetModuleHandleA("LIBPLATFORM_WIN.SO"), byAddress);
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleA("no-such-module.so"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}
