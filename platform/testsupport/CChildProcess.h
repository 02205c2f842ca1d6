// CChildProcess: the one owner of a program a test or benchmark starts with
// pipes on its standard input and output, to talk to it line by line. Both
// pipes are made close-on-exec, so a child that another thread starts
// meanwhile (a test's own, or a server COM activates) inherits no end of
// them; the child gets its two ends as descriptors 0 and 1, and this
// process's copies of them are closed once it runs. When its owner goes,
// the test's ends are closed and the child is ended as asked (by the end of
// its input, or killed) and reaped. Used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace test {

class CChildProcess {
public:
    // What ends the child when its owner goes: the end of its input (it is
    // waited for), or SIGKILL.
    enum class EndBy { EndOfInput, Kill };

    // Starts args[0] with the arguments that follow, in environment (a
    // null-ended list; this process's when null). Started() tells whether it
    // runs; a start that fails leaves no descriptor open.
    explicit CChildProcess(const std::vector<std::string>& args, EndBy endBy = EndBy::EndOfInput,
                           char* const* environment = nullptr);
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    bool Started() const { return m_handles.pid > 0; }
    pid_t Pid() const { return m_handles.pid; }
    // Writes all of text to its input; false when it cannot take it.
    bool Write(std::string_view text);
    // The next line of its output without its end; what is left (often
    // empty) once it ended or closed its output.
    std::string ReadLine();
    // Kills it now and reaps it.
    void Kill();

    // The child's process and this process's ends of its pipes, handed to a
    // caller that ends, reaps and closes them itself; this owner then holds
    // nothing (output ReadLine read ahead of its last line is dropped).
    struct CHandles {
        pid_t pid = -1;
        int input = -1;  // writes to its standard input
        int output = -1; // reads its standard output
    };
    CHandles Detach();

private:
    CHandles m_handles;
    EndBy m_endBy;
    std::string m_pending; // read from its output after the last line returned
};

} // namespace test
