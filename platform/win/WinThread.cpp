/*
 * Runs threads, their priorities and message queues, and process exit on top of POSIX threads and
 * the shared kernel lock. Each thread has a thread-local ThreadRecord, made on first use, whose id
 * marks the mutexes it owns and keys its queue. CreateThread hands a StartContext to ThreadMain
 * and waits until the new thread has published its id and queue. ThreadMain runs the routine,
 * cleans up and then signals the thread object. A queue is itself a waitable object, so
 * GetMessageW and MsgWaitForMultipleObjects sleep through the same WaitLocked as other waits.
 */
#include "platform/win/WinThread.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <climits>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

#include "platform/win/AddressSanitizer.h"
#include "platform/win/KernelObjects.h"
#include "platform/win/WinError.h"
#include "platform/win/WinTime.h"

#if defined(VELMORA_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace win::detail {

ThreadRecord::ThreadRecord() : tid(static_cast<DWORD>(::syscall(SYS_gettid))) {}

ThreadRecord::~ThreadRecord()
{
    CleanUp();
}

// Runs at the end of ThreadMain and again when the record is destroyed, which also covers threads
// not started by CreateThread. The second run finds only what was taken in between. It takes the
// kernel lock itself, so the caller must not hold it.
void ThreadRecord::CleanUp()
{
    Kernel& k = TheKernel();
    std::vector<std::shared_ptr<MutexObject>> abandoned; // released after the lock
    std::scoped_lock lock(k.lock);
    for (auto it = k.ownedMutexes.begin(); it != k.ownedMutexes.end();) {
        if ((*it)->owner == tid) {
            // Moved out first, as serving the waiters below adds entries to ownedMutexes, which
            // would upset this walk.
            abandoned.push_back(std::move(*it));
            it = k.ownedMutexes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& m : abandoned) {
        m->owner = 0;
        m->recursion = 0;
        // The next thread to take the mutex gets WAIT_ABANDONED_0 plus its index, even if it
        // starts waiting later.
        m->abandoned = true;
        SatisfyWaitersLocked(*m);
    }
    if (queue) {
        auto it = k.queues.find(tid);
        // Removes the entry only if it still refers to this record's queue.
        if (it != k.queues.end() && it->second == queue) k.queues.erase(it);
    }
}

// The record is built on a thread's first call and destroyed when the thread ends, which is when
// its mutexes are abandoned. Code that may take a mutex must therefore have called this on the
// same thread.
ThreadRecord& CurrentThread()
{
    thread_local ThreadRecord record;
    return record;
}

// Creates and registers the calling thread's queue on first use. Until then PostThreadMessageW
// finds no entry for the thread and fails.
std::shared_ptr<MessageQueue> CurrentQueueLocked()
{
    ThreadRecord& self = CurrentThread();
    if (!self.queue) {
        self.queue = std::make_shared<MessageQueue>();
        TheKernel().queues[self.tid] = self.queue;
    }
    return self.queue;
}

// Both bounds are inclusive, and 0 with 0 means no filter. A minimum above the maximum matches
// nothing.
static bool InFilter(UINT message, UINT msgMin, UINT msgMax)
{
    return (msgMin == 0 && msgMax == 0) || (message >= msgMin && message <= msgMax);
}

// Index of the oldest posted message inside the filter, or -1.
long MessageQueue::FindLocked(UINT msgMin, UINT msgMax) const
{
    for (size_t i = 0; i < posted.size(); ++i)
        if (InFilter(posted[i].message, msgMin, msgMax)) return long(i);
    return -1;
}

bool MessageQueue::QuitMatches(UINT msgMin, UINT msgMax) const
{
    return InFilter(WM_QUIT, msgMin, msgMax);
}

} // namespace win::detail

using namespace win::detail;

namespace {

// Carries the start data to the new thread. Its reference keeps the ThreadObject alive for the
// whole run, even if the handle is closed early.
struct StartContext {
    std::shared_ptr<ThreadObject> thread;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
};

// Nice value for a thread priority, relative to the process's own.
int NiceOffset(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 0;
    }
}

// Takes the two extremes and the range from lowest to highest; values between that range and an
// extreme are refused.
bool IsValidPriority(int priority)
{
    return priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
           (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
}

// Best effort: raising a priority needs privileges most processes lack.
void ApplyPriority(DWORD tid, int priority)
{
    // getpriority may properly return -1, so only errno tells a failure.
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (errno != 0) return;
    // With a base of 5, idle gives 24, cut to 19, and highest gives -5. On Linux the call below
    // accepts a thread id and changes that thread alone.
    const int nice = std::clamp(base + NiceOffset(priority), -20, 19);
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

void* ThreadMain(void* arg)
{
    // Takes ownership from CreateThread, which gives up its own pointer once pthread_create
    // succeeds.
    std::unique_ptr<StartContext> context(static_cast<StartContext*>(arg));
    ThreadObject& thread = *context->thread;
    ThreadRecord& self = CurrentThread();
    // Lets GetCurrentThread() resolve to this object; in threads not started here the field is not
    // set by this code.
    self.self = context->thread;
    Kernel& k = TheKernel();
    {
        std::scoped_lock lock(k.lock);
        CurrentQueueLocked(); // others may post to the thread as soon as CreateThread returns
        thread.tid = self.tid;
        thread.started = true;
        // CreateThread is waiting for this before it reads the id.
        thread.startedCv.notify_all();
    }

    const DWORD exitCode = context->routine(context->parameter);

    // Abandon the mutexes and drop the queue before the handle is signalled.
    self.CleanUp();
    // Taken only now because CleanUp locks the same non-recursive mutex. The exit code is stored
    // before any waiter can see the thread as finished.
    std::scoped_lock lock(k.lock);
    thread.exitCode = exitCode;
    thread.finished = true;
    SatisfyWaitersLocked(thread);
    return nullptr;
}

// Null for a bad handle, and also for GetCurrentThread() in a thread without a ThreadObject. The
// priority functions tell the two apart and use the thread's own record in the second case.
std::shared_ptr<ThreadObject> FindThreadLocked(HANDLE h)
{
    if (h == GetCurrentThread()) return CurrentThread().self;
    return FindHandleAsLocked<ThreadObject>(h);
}

} // namespace

// Returns once the new thread has registered itself, so its id is known and messages can be posted
// to it straight away. The routine may already be running, or even have ended, by then.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwCreationFlags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>();
    auto context = std::make_unique<StartContext>(StartContext{thread, lpStartAddress, lpParameter});

    // Detached, since nobody joins the thread; its end is observed through the handle.
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (dwStackSize != 0) {
        const SIZE_T page = static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE));
        // Raised to the platform's minimum, then rounded up to whole pages: with 4096-byte pages
        // and a minimum of 16384, 20000 becomes 20480.
        const SIZE_T size = std::max<SIZE_T>(dwStackSize, PTHREAD_STACK_MIN);
        ::pthread_attr_setstacksize(&attr, (size + page - 1) / page * page);
    }
    pthread_t id;
    const int rc = ::pthread_create(&id, &attr, ThreadMain, context.get());
    ::pthread_attr_destroy(&attr);
    // pthread_create returns its error code and does not report it through errno. On failure the
    // context is still owned here and is freed on return.
    if (rc != 0) {
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : win::Win32ErrorFromErrno(rc));
        return nullptr;
    }
    context.release(); // owned by the new thread now

    std::unique_lock lock(TheKernel().lock);
    thread->startedCv.wait(lock, [&] { return thread->started; });
    if (lpThreadId) *lpThreadId = thread->tid;
    return AddHandleLocked(thread);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::scoped_lock lock(TheKernel().lock);
    // The pseudo-handle is not in the table, and a thread asking about itself is still running.
    if (hThread == GetCurrentThread()) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto thread = FindHandleAsLocked<ThreadObject>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = thread->exitCode;
    return TRUE;
}

DWORD GetCurrentThreadId()
{
    return CurrentThread().tid;
}

namespace {

// A local static is built on first use, so callbacks can be registered even while other files'
// globals are being constructed.
std::mutex& ExitCallbacksLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<void (*)()>& ExitCallbacks()
{
    static std::vector<void (*)()> callbacks;
    return callbacks;
}

} // namespace

void AtExitProcess(void (*callback)())
{
    std::scoped_lock lock(ExitCallbacksLock());
    ExitCallbacks().push_back(callback);
}

// Runs the callbacks in reverse order of registration on the calling thread, then ends the process
// without running static destructors. The parent process sees only the low 8 bits of the code, so
// 256 reads as 0.
void ExitProcess(UINT uExitCode)
{
    std::vector<void (*)()> callbacks;
    {
        std::scoped_lock lock(ExitCallbacksLock());
        // Copied so that the callbacks run without the lock and may call AtExitProcess themselves;
        // one added at that point is not run.
        callbacks = ExitCallbacks();
    }
    for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it) (*it)();
    // _exit does not flush stdio buffers, so output still held in them would be lost.
    std::fflush(nullptr);
#if defined(VELMORA_ADDRESS_SANITIZER)
    // _exit skips the leak check the sanitizer makes at exit: it runs here,
    // and a leak ends the process with the sanitizer's exit code.
    __lsan_do_leak_check();
#endif
    ::_exit(int(uExitCode));
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}

// Returns 0 for a bad handle. A finished thread still reports the id it had.
DWORD GetThreadId(HANDLE hThread)
{
    if (hThread == GetCurrentThread()) return CurrentThread().tid;
    std::scoped_lock lock(TheKernel().lock);
    auto thread = FindHandleAsLocked<ThreadObject>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return thread->tid;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority)
{
    if (!IsValidPriority(nPriority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ThreadRecord& self = CurrentThread();
    // Stays 0 for a finished thread: its priority is recorded, but the system may have given the
    // id to another thread.
    DWORD tid = 0;
    {
        std::scoped_lock lock(TheKernel().lock);
        if (auto thread = FindThreadLocked(hThread)) {
            thread->priority = nPriority;
            if (!thread->finished) tid = thread->tid;
        } else if (hThread == GetCurrentThread()) {
            self.priority = nPriority;
            tid = self.tid;
        } else {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    if (tid != 0) ApplyPriority(tid, nPriority);
    return TRUE;
}

// Gives the priority last recorded, not the nice value in force, so it shows the requested level
// even where the system refused it.
int GetThreadPriority(HANDLE hThread)
{
    ThreadRecord& self = CurrentThread();
    std::scoped_lock lock(TheKernel().lock);
    if (auto thread = FindThreadLocked(hThread)) return thread->priority;
    if (hThread == GetCurrentThread()) return self.priority;
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
}

void Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        // pause returns after each handled signal, hence the loop.
        for (;;) ::pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// ---- Message queues ---------------------------------------------------------

namespace {

// Messages here belong to threads, not windows, so null and -1 select the same queue and any other
// window is refused.
bool IsThreadWindow(HWND hWnd)
{
    if (hWnd == nullptr || hWnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return true;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

// Takes (or copies) the first message inside the filter, WM_QUIT once no
// posted one is left.
bool TakeMessageLocked(MessageQueue& q, LPMSG lpMsg, UINT msgMin, UINT msgMax, bool remove)
{
    const long i = q.FindLocked(msgMin, msgMax);
    if (i >= 0) {
        *lpMsg = q.posted[size_t(i)];
        if (remove) q.posted.erase(q.posted.begin() + i);
        return true;
    }
    // WM_QUIT is a flag, not an entry in the queue. Posted messages outside the filter do not hold
    // it back.
    if (q.quit && q.QuitMatches(msgMin, msgMax)) {
        *lpMsg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {0, 0}};
        // One PostQuitMessage yields one removed WM_QUIT; peeking without removal leaves it
        // pending.
        if (remove) q.quit = false;
        return true;
    }
    return false;
}

} // namespace

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    std::scoped_lock lock(TheKernel().lock);
    auto& queues = TheKernel().queues;
    auto it = queues.find(idThread);
    if (it == queues.end()) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    MessageQueue& q = *it->second;
    q.posted.push_back(MSG{nullptr, Msg, wParam, lParam, GetTickCount(), {0, 0}});
    SatisfyWaitersLocked(q);
    return TRUE;
}

// Waits until a message passes the filter. Returns 0 for WM_QUIT and -1 for bad arguments, so a
// loop testing only for nonzero would go on after an error.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    if (lpMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!IsThreadWindow(hWnd)) return -1;
    std::unique_lock lock(TheKernel().lock);
    auto q = CurrentQueueLocked();
    while (!TakeMessageLocked(*q, lpMsg, wMsgFilterMin, wMsgFilterMax, true)) {
        // A fresh Waiter each round, because a completed one stays marked done. It carries the
        // filter along to the queue's signalled test.
        Waiter w;
        w.objects.push_back(q.get());
        w.tid = CurrentThread().tid;
        w.msgMin = wMsgFilterMin;
        w.msgMax = wMsgFilterMax;
        WaitLocked(lock, w, INFINITE);
    }
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

// Never waits. FALSE means either no matching message or a bad argument.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (lpMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsThreadWindow(hWnd)) return FALSE;
    std::scoped_lock lock(TheKernel().lock);
    auto q = CurrentQueueLocked();
    return TakeMessageLocked(*q, lpMsg, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// A second call before the quit is taken replaces the exit code and does not add another WM_QUIT.
void PostQuitMessage(int nExitCode)
{
    std::scoped_lock lock(TheKernel().lock);
    auto q = CurrentQueueLocked();
    q->quit = true;
    q->quitCode = nExitCode;
    SatisfyWaitersLocked(*q);
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask)
{
    CurrentThread(); // a mutex taken here must be abandoned when this thread ends
    Waiter w;
    std::vector<std::shared_ptr<KernelObject>> keep;
    std::unique_lock lock(TheKernel().lock);
    if (!CollectWaitObjectsLocked(nCount, pHandles, fWaitAll, w, keep)) return WAIT_FAILED;
    // Only posted messages exist here; a mask without them never wakes on the queue.
    if (dwWakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) {
        auto q = CurrentQueueLocked();
        // The queue comes last, so with two handles a message is reported as WAIT_OBJECT_0 + 2.
        // With fWaitAll a message is needed as well as all the handles.
        w.objects.push_back(q.get());
        keep.push_back(std::move(q));
    }
    // Without an object nothing could end an endless wait, so it is refused.
    if (w.objects.empty() && dwMilliseconds == INFINITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return WaitLocked(lock, w, dwMilliseconds);
}
