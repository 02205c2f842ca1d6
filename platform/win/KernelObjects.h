// Internals of the kernel objects shared by WinSync.cpp and WinThread.cpp;
// not part of the platform/win interface.
//
// One process-wide lock (Kernel::lock) guards the handle table, the state of
// every object and every wait. A blocked wait is a Waiter listed on each of
// its objects; whoever changes an object's state completes the waits that
// became satisfiable right there (SatisfyWaitersLocked), in the order they
// began, taking the objects on the waiter's behalf. So a wait for all
// objects takes them atomically, and no signal is lost between a check and
// the sleep.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win/WinThread.h"

namespace win::detail {

struct KernelObject;

// One blocked (or about to block) wait of one thread.
struct Waiter {
    std::condition_variable cv;
    std::vector<KernelObject*> objects; // kept alive by the waiting call
    bool waitAll = false;
    DWORD tid = 0;               // the waiting thread (mutex owner)
    UINT msgMin = 0, msgMax = 0; // message filter for a queue
    bool done = false;
    DWORD result = WAIT_FAILED;
};

struct KernelObject {
    virtual ~KernelObject() = default;
    // Whether the object would satisfy the waiter now.
    virtual bool IsSignalledLocked(const Waiter& w) const = 0;
    // Takes the object for the waiter; true when it was an abandoned mutex.
    virtual bool AcquireLocked(const Waiter&) { return false; }
    std::vector<Waiter*> waiters; // in the order the waits began
};

struct MutexObject : KernelObject, std::enable_shared_from_this<MutexObject> {
    DWORD owner = 0;
    DWORD recursion = 0;
    bool abandoned = false;
    bool IsSignalledLocked(const Waiter& w) const override { return owner == 0 || owner == w.tid; }
    bool AcquireLocked(const Waiter& w) override;
};

struct ThreadObject : KernelObject {
    DWORD tid = 0;
    bool started = false;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    std::condition_variable startedCv;
    bool IsSignalledLocked(const Waiter&) const override { return finished; }
};

struct MessageQueue : KernelObject {
    std::deque<MSG> posted;
    bool quit = false;
    int quitCode = 0;
    // Index of the first posted message inside the filter, or -1.
    long FindLocked(UINT msgMin, UINT msgMax) const;
    bool QuitMatches(UINT msgMin, UINT msgMax) const;
    bool IsSignalledLocked(const Waiter& w) const override
    {
        return FindLocked(w.msgMin, w.msgMax) >= 0 || (quit && QuitMatches(w.msgMin, w.msgMax));
    }
};

struct Kernel {
    std::mutex lock;
    std::unordered_map<UINT_PTR, std::shared_ptr<KernelObject>> handles;
    UINT_PTR nextHandle = 0x1000;
    std::vector<std::shared_ptr<MutexObject>> ownedMutexes;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues; // by thread id
};

// The process's kernel; never destroyed, so threads that outlive main()
// can still use it.
Kernel& TheKernel();

HANDLE AddHandleLocked(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindHandleLocked(HANDLE h);

template <class T> std::shared_ptr<T> FindHandleAsLocked(HANDLE h)
{
    return std::dynamic_pointer_cast<T>(FindHandleLocked(h));
}

// Completes every waiter of the object that can be satisfied now.
void SatisfyWaitersLocked(KernelObject& object);

// Takes the waiter's objects at once when it can, else blocks until another
// thread completes it or the time-out passes. WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i or WAIT_TIMEOUT.
DWORD WaitLocked(std::unique_lock<std::mutex>& lock, Waiter& w, DWORD dwMilliseconds);

// Resolves handles for a wait into w.objects (holding them in keep);
// false with the last error set for a bad argument.
bool CollectWaitObjectsLocked(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, Waiter& w,
                              std::vector<std::shared_ptr<KernelObject>>& keep);

// The calling thread's record. Its clean-up (at thread end, and again when
// the record goes) abandons the mutexes the thread still owns and drops its
// message queue.
struct ThreadRecord {
    DWORD tid;
    std::shared_ptr<ThreadObject> self; // set for threads of CreateThread
    std::shared_ptr<MessageQueue> queue;
    int priority = THREAD_PRIORITY_NORMAL; // for threads not of CreateThread

    ThreadRecord();
    ~ThreadRecord();
    void CleanUp();
};
ThreadRecord& CurrentThread();

// The calling thread's queue, made on first use.
std::shared_ptr<MessageQueue> CurrentQueueLocked();

} // namespace win::detail
