// SIGINT and SIGTERM are turned into console control events through a pipe:
// the signal handler only writes the signal's number, and the control thread
// reads it and asks the handlers.
#include "platform/win/WinConsole.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/WinError.h"

namespace {

// The write end of the control pipe, for the signal handler.
std::atomic<int> g_controlFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr char kStopThread = 0;

void OnControlSignal(int signal)
{
    const int savedErrno = errno;
    const char control = static_cast<char>(signal);
    if (const int fd = g_controlFd.load(); fd >= 0 && ::write(fd, &control, 1) < 0) {
        // A full pipe holds controls enough already.
    }
    errno = savedErrno;
}

DWORD EventOf(int signal)
{
    return signal == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
}

// The handlers of the process and the thread that asks them. m_lock guards
// every member; the handlers are called without it.
class CConsoleControl {
public:
    ~CConsoleControl()
    {
        std::thread thread;
        {
            std::scoped_lock lock(m_lock);
            if (!m_thread.joinable()) return;
            thread = std::move(m_thread);
        }
        // A handler that ends the process from the control thread is not
        // waited for by itself.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
            return;
        }
        const char stop = kStopThread;
        while (::write(m_pipe[1], &stop, 1) < 0 && errno == EINTR) {}
        thread.join();
    }

    BOOL Set(PHANDLER_ROUTINE handler, bool add)
    {
        if (handler == nullptr) return Fail(ERROR_INVALID_PARAMETER);
        std::scoped_lock lock(m_lock);
        if (!add) {
            auto it = std::find(m_handlers.rbegin(), m_handlers.rend(), handler);
            if (it == m_handlers.rend()) return Fail(ERROR_INVALID_PARAMETER);
            m_handlers.erase(std::next(it).base());
            if (m_handlers.empty()) RestoreSignalsLocked();
            return TRUE;
        }
        if (DWORD rc = StartLocked(); rc != ERROR_SUCCESS) return Fail(rc);
        m_handlers.push_back(handler);
        if (m_handlers.size() == 1) CatchSignalsLocked();
        return TRUE;
    }

private:
    static BOOL Fail(DWORD rc)
    {
        SetLastError(rc);
        return FALSE;
    }

    // The pipe and the thread, once; they stay for the life of the process,
    // as a signal handler may be writing at any time.
    DWORD StartLocked()
    {
        if (m_thread.joinable()) return ERROR_SUCCESS;
        if (m_pipe[0] < 0 && ::pipe2(m_pipe, O_CLOEXEC) != 0) return win::Win32ErrorFromErrno(errno);
        ::fcntl(m_pipe[1], F_SETFL, O_NONBLOCK);
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        g_controlFd.store(m_pipe[1]);
        return ERROR_SUCCESS;
    }

    void CatchSignalsLocked()
    {
        struct sigaction action {};
        action.sa_handler = OnControlSignal;
        action.sa_flags = SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &m_oldInt);
        ::sigaction(SIGTERM, &action, &m_oldTerm);
    }

    void RestoreSignalsLocked()
    {
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
    }

    void Run()
    {
        for (;;) {
            char control = kStopThread;
            const ssize_t n = ::read(m_pipe[0], &control, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || control == kStopThread) return;
            Deliver(control);
        }
    }

    void Deliver(int signal)
    {
        std::vector<PHANDLER_ROUTINE> handlers;
        {
            std::scoped_lock lock(m_lock);
            handlers = m_handlers;
        }
        for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
            if ((*it)(EventOf(signal))) return;
        // Nobody took it: the signal's former action, as if never caught.
        {
            std::scoped_lock lock(m_lock);
            if (!m_handlers.empty()) RestoreSignalsLocked();
            ::raise(signal);
            if (!m_handlers.empty()) CatchSignalsLocked();
        }
    }

    std::mutex m_lock;
    std::vector<PHANDLER_ROUTINE> m_handlers;
    int m_pipe[2] = {-1, -1};
    std::thread m_thread;
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};

CConsoleControl& ConsoleControl()
{
    static CConsoleControl control;
    return control;
}

} // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add)
{
    return ConsoleControl().Set(HandlerRoutine, Add != FALSE);
}
