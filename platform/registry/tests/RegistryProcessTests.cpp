/*
 * These tests fork real processes to check that the registry behaves the same across process
 * boundaries. A parent opens a key first, CGate forks the children and holds them at its pipe,
 * Open lets them run, and ExitStatus collects each result for the parent's expectations. Children
 * report only through their exit status, since a gtest assertion made in a child would not reach
 * the parent's report. Spawn must come before Open, because Open closes both pipe ends. The parent
 * then looks through the handle it opened before the children ran.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/registry/Registry.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

namespace {

// Keep this a multiple of 20, as the expected subkey count divides by 20. With 210, each writer
// would make 11 subkeys (0, 20, ... 200), 22 in all, but 2 * 210 / 20 gives 21.
constexpr DWORD kValuesPerWriter = 200;

// Children wait at a gate (a pipe) and start together when the parent closes
// its write end; each child closes its own copy first.
class CGate {
public:
    CGate()
    {
        if (::pipe(m_fds) != 0) m_fds[0] = m_fds[1] = -1;
    }
    ~CGate() { Open(); }
    CGate(const CGate&) = delete;
    CGate& operator=(const CGate&) = delete;

    // Runs body in a child process once the gate opens; the child's exit
    // status is 0 when body returns true.
    pid_t Spawn(bool (*body)(int), int arg)
    {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(m_fds[1]);
            char c;
            // Nothing is ever written to the pipe: read blocks while a write end is open somewhere
            // and returns 0 once the last one is closed, which ends the loop.
            while (::read(m_fds[0], &c, 1) > 0) {}
            ::_exit(body(arg) ? 0 : 1);
        }
        return pid;
    }
    void Open()
    {
        for (int& fd : m_fds) {
            if (fd >= 0) ::close(fd);
            // Marking the slot makes a second call harmless. The destructor calls Open again after
            // the test did, and could otherwise close a descriptor number reused since.
            fd = -1;
        }
    }

private:
    int m_fds[2];
};

int ExitStatus(pid_t pid)
{
    // A child killed by a signal gives -1, so a crash is told apart from a body that returned
    // false (1).
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::u16string ValueName(int writer, DWORD i)
{
    return win::Utf8ToUtf16("W" + std::to_string(writer) + "-" + std::to_string(i));
}

bool WriteMany(int writer)
{
    for (DWORD i = 0; i < kValuesPerWriter; ++i) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return false;
        // The writer number is part of both name and data: writer 2 at i = 7 stores 200007 under
        // "W2-7", so a value lost or overwritten by the other process shows up.
        DWORD v = DWORD(writer) * 100000 + i;
        LONG rc = RegSetValueExW(key, ValueName(writer, i).c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        if (rc == ERROR_SUCCESS && i % 20 == 0) {
            HKEY child = nullptr;
            rc = RegCreateKeyExW(key, ValueName(writer, i).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child,
                                 nullptr);
            RegCloseKey(child);
        }
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return false;
    }
    return true;
}

bool DeleteShared(int)
{
    return RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Shared") == ERROR_SUCCESS;
}

TEST(RegistryProcesses, TwoWritersAtOnceKeepEveryValue)
{
    test::CTestStateDir dir;
    // The parent's open connection must not disturb the children's.
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    CGate gate;
    pid_t first = gate.Spawn(WriteMany, 1);
    pid_t second = gate.Spawn(WriteMany, 2);
    gate.Open();
    EXPECT_EQ(ExitStatus(first), 0);
    EXPECT_EQ(ExitStatus(second), 0);

    DWORD values = 0, subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 2 * kValuesPerWriter);
    EXPECT_EQ(subKeys, 2 * kValuesPerWriter / 20);
    for (int writer = 1; writer <= 2; ++writer) {
        for (DWORD i = 0; i < kValuesPerWriter; ++i) {
            DWORD v = 0, cb = 4, type = 0;
            ASSERT_EQ(
                RegQueryValueExW(key, ValueName(writer, i).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb),
                ERROR_SUCCESS);
            EXPECT_EQ(v, DWORD(writer) * 100000 + i);
        }
    }
    RegCloseKey(key);
}

TEST(RegistryProcesses, KeyDeletedByAnotherProcessAnswersKeyDeleted)
{
    test::CTestStateDir dir;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared\\Inner", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    DWORD v = 1;
    ASSERT_EQ(RegSetValueExW(key, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    CGate gate;
    pid_t deleter = gate.Spawn(DeleteShared, 0);
    gate.Open();
    // Waiting here makes sure the delete is complete before the old handle is tried.
    ASSERT_EQ(ExitStatus(deleter), 0);

    DWORD cb = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExW(key, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_KEY_DELETED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyExW(key, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_KEY_DELETED);
    WCHAR name[8];
    DWORD cch = 8;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Opening by path finds no key at all, hence a different error from the one the stale handle
    // gives.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

} // namespace
