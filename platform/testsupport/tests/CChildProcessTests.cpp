/*
 * Runs small real programs through CChildProcess and checks the outcome against the kernel's own
 * view. The links under /proc/<pid>/fd show which pipe ends a process holds, and waitpid shows
 * whether a child is still there to be reaped. A test that checks for reaping copies the pid while
 * the child is started, since it needs it after the child has ended.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/testsupport/CChildProcess.h"

namespace {

// The pipes a process holds open: each pipe's name (pipe:[inode]) with how
// many of its descriptors refer to it.
std::map<std::string, int> Pipes(pid_t pid)
{
    std::map<std::string, int> pipes;
    std::error_code error;
    // Given an error code, a folder that cannot be opened yields an empty walk instead of an
    // exception; a link that cannot be read yields an empty target, which is not counted.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("pipe:", 0) == 0) ++pipes[target];
    }
    return pipes;
}

std::string Target(pid_t pid, int fd)
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
}

// Reaped: this process has no such child any more.
bool Reaped(pid_t pid)
{
    // A running child gives 0 and an ended, unreaped one gives its pid, so both count as not
    // reaped; the latter is reaped by this very call.
    return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// The child talks over its two pipes in the environment given, holds no
// other end of them (nor does this process hold the child's ends), and is
// reaped once it ended at the end of its input.
TEST(CChildProcess, TalksOverItsOwnPipesAndIsReapedWhenItsInputEnds)
{
    char greeting[] = "GREETING=hello";
    char* environment[] = {greeting, nullptr};
    pid_t pid = -1;
    {
        // The first read serves the greeting; the loop then swallows lines until end of file, so
        // the shell stays up to be inspected and ends once its input closes.
        test::CChildProcess child({"/bin/sh", "-c", "read line; echo \"$GREETING $line\"; while read line; do :; done"},
                                  test::CChildProcess::EndBy::EndOfInput, environment);
        ASSERT_TRUE(child.Started());
        pid = child.Pid();
        ASSERT_TRUE(child.Write("world\n"));
        // The answer also proves that the shell is running, so descriptors marked close-on-exec
        // are gone before the pipes are counted.
        EXPECT_EQ(child.ReadLine(), "hello world");

        const std::string input = Target(pid, 0), output = Target(pid, 1);
        ASSERT_EQ(input.rfind("pipe:", 0), 0u);
        ASSERT_EQ(output.rfind("pipe:", 0), 0u);
        // Both ends of a pipe show the same name, so one end on each side gives a count of 1 in
        // each process; a stray copy would make it 2.
        const std::map<std::string, int> inChild = Pipes(pid), inTest = Pipes(::getpid());
        EXPECT_EQ(inChild.at(input), 1) << "the child holds another end of its input";
        EXPECT_EQ(inChild.at(output), 1) << "the child holds another end of its output";
        EXPECT_EQ(inTest.at(input), 1) << "the test kept the child's end of its input";
        EXPECT_EQ(inTest.at(output), 1) << "the test kept the child's end of its output";
    }
    EXPECT_TRUE(Reaped(pid));
}

TEST(CChildProcess, KillsAChildThatDoesNotReadAndReapsIt)
{
    pid_t pid = -1;
    {
        // sleep never reads its input, so closing the pipe would not end it.
        test::CChildProcess child({"/bin/sleep", "600"}, test::CChildProcess::EndBy::Kill);
        ASSERT_TRUE(child.Started());
        pid = child.Pid();
    }
    EXPECT_TRUE(Reaped(pid));

    test::CChildProcess child({"/bin/sleep", "600"});
    ASSERT_TRUE(child.Started());
    pid = child.Pid();
    // Here the child must be reaped by the call itself, while the object still lives.
    child.Kill();
    EXPECT_TRUE(Reaped(pid));
    EXPECT_FALSE(child.Started());
}

TEST(CChildProcess, AProgramThatCannotStartLeavesNoDescriptorOpen)
{
    const auto before = Pipes(::getpid());
    test::CChildProcess child({"/nonexistent/program"});
    EXPECT_FALSE(child.Started());
    EXPECT_EQ(child.ReadLine(), "");
    EXPECT_FALSE(child.Write("x\n"));
    // Comparing names as well as counts also notices a pipe that replaced another.
    EXPECT_EQ(Pipes(::getpid()), before);
}

TEST(CChildProcess, ADetachedChildIsTheCallersToEnd)
{
    test::CChildProcess::CHandles handles;
    {
        test::CChildProcess child({"/bin/cat"});
        ASSERT_TRUE(child.Started());
        handles = child.Detach();
        EXPECT_FALSE(child.Started());
    }
    // 0 means the child exists and has not ended: the destructor left it alone.
    EXPECT_EQ(::waitpid(handles.pid, nullptr, WNOHANG), 0);
    ASSERT_EQ(::write(handles.input, "x\n", 2), 2);
    char echoed[2] = {};
    EXPECT_EQ(::read(handles.output, echoed, 2), 2);
    ::close(handles.input);
    // cat ends with status 0 at end of input, so the input is closed before this wait, which would
    // otherwise block.
    int status = 0;
    EXPECT_EQ(::waitpid(handles.pid, &status, 0), handles.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(handles.output);
}

} // namespace
