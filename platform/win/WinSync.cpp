/*
 * Keeps a table of handles to waitable objects and runs the waits on them under one kernel lock. A
 * wait fills a Waiter with its objects and tries to take them at once; failing that, it joins
 * their waiter lists and sleeps on its own condition variable. Whoever makes an object signalled
 * calls SatisfyWaitersLocked, which takes the objects on the sleeper's behalf and stores the
 * result before waking it, so another thread cannot snatch them in between. Functions ending in
 * Locked need the kernel lock held by the caller. Critical sections stand apart: they are
 * recursive mutexes built in the caller's storage.
 */
#include "platform/win/WinSync.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "platform/win/KernelObjects.h"
#include "platform/win/WinError.h"

namespace win::detail {

Kernel& TheKernel()
{
    static Kernel& kernel = *new Kernel; // intentionally leaked, see header
    return kernel;
}

// Stores the object under the next value and moves the counter on by 4, so a closed handle's value
// is not handed out again here. The table shares ownership with whoever else holds the object.
HANDLE AddHandleLocked(std::shared_ptr<KernelObject> object)
{
    Kernel& k = TheKernel();
    UINT_PTR value = k.nextHandle;
    k.nextHandle += 4;
    k.handles.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// Returns a shared reference, so the object outlives a CloseHandle made while the caller uses it.
// An unknown handle gives null without setting the last error; that is left to the caller.
std::shared_ptr<KernelObject> FindHandleLocked(HANDLE h)
{
    Kernel& k = TheKernel();
    auto it = k.handles.find(reinterpret_cast<UINT_PTR>(h));
    return it == k.handles.end() ? nullptr : it->second;
}

// Removes every entry of the waiter, which matters when a wait for any object names the same one
// twice.
static void Unlist(Waiter& w)
{
    for (KernelObject* o : w.objects) std::erase(o->waiters, &w);
}

// Takes what the wait needs and sets w.result, or returns false with nothing changed. It serves
// both the first attempt in WaitLocked and the later ones made by signalling threads.
static bool TrySatisfyLocked(Waiter& w)
{
    const size_t n = w.objects.size();
    if (w.waitAll) {
        // All objects are checked before the first is taken, so a wait for all never holds just
        // some of them.
        for (KernelObject* o : w.objects)
            if (!o->IsSignalledLocked(w)) return false;
        size_t abandonedAt = n;
        for (size_t i = 0; i < n; ++i)
            if (w.objects[i]->AcquireLocked(w) && abandonedAt == n) abandonedAt = i;
        // The first abandoned mutex gives the index: if the second of three was abandoned, the
        // result is 0x80 + 1 = 0x81.
        w.result = abandonedAt == n ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + DWORD(abandonedAt);
        return true;
    }
    // The lowest signalled index wins, and only that object is taken; the others keep their state.
    for (size_t i = 0; i < n; ++i) {
        if (w.objects[i]->IsSignalledLocked(w)) {
            w.result = (w.objects[i]->AcquireLocked(w) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + DWORD(i);
            return true;
        }
    }
    return false;
}

// Call this after each change that may signal the object. Waiters are tried in the order they
// joined, and each one taken may use up the signal for those behind it. The Waiters live on the
// stacks of sleeping threads, which cannot return before the lock is released, so the copied
// pointers stay valid.
void SatisfyWaitersLocked(KernelObject& object)
{
    // Completing a waiter edits the lists, so walk a copy.
    std::vector<Waiter*> waiters = object.waiters;
    for (Waiter* w : waiters) {
        if (!w->done && TrySatisfyLocked(*w)) {
            w->done = true;
            Unlist(*w);
            w->cv.notify_one();
        }
    }
}

// Returns the result of the wait, or WAIT_TIMEOUT. The caller must keep the objects alive
// throughout, because the Waiter holds plain pointers to them.
DWORD WaitLocked(std::unique_lock<std::mutex>& lock, Waiter& w, DWORD dwMilliseconds)
{
    if (TrySatisfyLocked(w)) return w.result;
    if (dwMilliseconds == 0) return WAIT_TIMEOUT;
    // The lock is held from the failed attempt until the condition variable sleeps, so no signal
    // can slip by unseen.
    for (KernelObject* o : w.objects) o->waiters.push_back(&w);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    // The loop absorbs spurious wake-ups; the fixed deadline keeps them from lengthening the wait.
    while (!w.done) {
        if (dwMilliseconds == INFINITE)
            w.cv.wait(lock);
        else if (w.cv.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    // A signal may have completed the wait while the timed-out thread was getting the lock back.
    // The objects are then already taken, so the result must be reported rather than a timeout.
    if (w.done) return w.result;
    Unlist(w);
    return WAIT_TIMEOUT;
}

// Resolves the handles into w.objects, in order, and stores a reference to each in keep, so
// closing a handle during the wait does not destroy its object. On failure w may be partly filled,
// but it is on no waiter list yet and can simply be dropped. A count of zero is accepted here;
// WaitForMultipleObjects refuses it beforehand.
bool CollectWaitObjectsLocked(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, Waiter& w,
                              std::vector<std::shared_ptr<KernelObject>>& keep)
{
    if (nCount > MAXIMUM_WAIT_OBJECTS || (nCount > 0 && lpHandles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = FindHandleLocked(lpHandles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        // Waiting for all of a list that names one object twice is refused.
        if (bWaitAll && std::find(w.objects.begin(), w.objects.end(), object.get()) != w.objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        w.objects.push_back(object.get());
        keep.push_back(std::move(object));
    }
    w.waitAll = bWaitAll != FALSE;
    w.tid = CurrentThread().tid;
    return true;
}

// Returns true if the mutex was abandoned by its last owner; the flag is cleared, so one waiter
// alone hears of it. A repeated take by the owner only raises the recursion count.
bool MutexObject::AcquireLocked(const Waiter& w)
{
    if (owner == w.tid) {
        ++recursion;
        return false;
    }
    owner = w.tid;
    recursion = 1;
    // ThreadRecord::CleanUp searches this list for mutexes to abandon. It holds one entry per
    // owned mutex, whatever the recursion count.
    TheKernel().ownedMutexes.push_back(shared_from_this());
    const bool wasAbandoned = abandoned;
    abandoned = false;
    return wasAbandoned;
}

} // namespace win::detail

using namespace win::detail;

namespace {

struct EventObject : KernelObject {
    bool manualReset = false;
    bool signalled = false;
    bool IsSignalledLocked(const Waiter&) const override { return signalled; }
    bool AcquireLocked(const Waiter&) override
    {
        // An auto-reset event lets one wait through for each signal.
        if (!manualReset) signalled = false;
        return false;
    }
};

struct SemaphoreObject : KernelObject {
    LONG count = 0;
    LONG maximum = 0;
    bool IsSignalledLocked(const Waiter&) const override { return count > 0; }
    bool AcquireLocked(const Waiter&) override
    {
        // Stays at zero or above because a wait takes the semaphore only after IsSignalledLocked
        // saw a positive count.
        --count;
        return false;
    }
};

// A null or empty name passes; any other sets the last error, and the Create functions then return
// null.
template <class C> bool IsUnnamed(const C* name)
{
    if (name == nullptr || *name == 0) return true;
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

HANDLE NewHandle(std::shared_ptr<KernelObject> object)
{
    std::scoped_lock lock(TheKernel().lock);
    return AddHandleLocked(std::move(object));
}

// Runs f on the object behind h under the kernel lock; ERROR_INVALID_HANDLE
// when h is not an object of type T.
template <class T, class F> BOOL WithObject(HANDLE h, F f)
{
    std::scoped_lock lock(TheKernel().lock);
    auto object = FindHandleAsLocked<T>(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return f(*object);
}

HANDLE NewEvent(BOOL bManualReset, BOOL bInitialState)
{
    auto event = std::make_shared<EventObject>();
    event->manualReset = bManualReset != FALSE;
    event->signalled = bInitialState != FALSE;
    return NewHandle(std::move(event));
}

HANDLE NewSemaphore(LONG lInitialCount, LONG lMaximumCount)
{
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto semaphore = std::make_shared<SemaphoreObject>();
    semaphore->count = lInitialCount;
    semaphore->maximum = lMaximumCount;
    return NewHandle(std::move(semaphore));
}

HANDLE NewMutex(BOOL bInitialOwner)
{
    auto mutex = std::make_shared<MutexObject>();
    ThreadRecord& self = CurrentThread();
    std::scoped_lock lock(TheKernel().lock);
    // The lock stays held until the initial owner is set, so no other thread can take the mutex
    // first.
    HANDLE h = AddHandleLocked(mutex);
    if (bInitialOwner) {
        // The acquire step reads only the thread id, so a bare Waiter is enough to take the mutex
        // for its creator.
        Waiter w;
        w.tid = self.tid;
        mutex->AcquireLocked(w);
    }
    return h;
}

bool IsPseudoHandle(HANDLE h)
{
    return h == GetCurrentProcess() || h == GetCurrentThread();
}

} // namespace

BOOL CloseHandle(HANDLE hObject)
{
    if (IsPseudoHandle(hObject)) return TRUE;
    // Declared before the lock because locals are destroyed in reverse order.
    std::shared_ptr<KernelObject> object; // released after the lock
    std::scoped_lock lock(TheKernel().lock);
    auto& handles = TheKernel().handles;
    auto it = handles.find(reinterpret_cast<UINT_PTR>(hObject));
    if (it == handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object = std::move(it->second);
    handles.erase(it);
    return TRUE;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    return IsUnnamed(lpName) ? NewEvent(bManualReset, bInitialState) : nullptr;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName)
{
    return IsUnnamed(lpName) ? NewEvent(bManualReset, bInitialState) : nullptr;
}

// With no waiter to use it up, the signal stays set for the next wait.
BOOL SetEvent(HANDLE hEvent)
{
    return WithObject<EventObject>(hEvent, [](EventObject& e) {
        e.signalled = true;
        SatisfyWaitersLocked(e);
        return TRUE;
    });
}

BOOL ResetEvent(HANDLE hEvent)
{
    return WithObject<EventObject>(hEvent, [](EventObject& e) {
        e.signalled = false;
        return TRUE;
    });
}

BOOL PulseEvent(HANDLE hEvent)
{
    return WithObject<EventObject>(hEvent, [](EventObject& e) {
        e.signalled = true;
        SatisfyWaitersLocked(e);
        // Clears a signal that no waiter used, so a later wait does not see the pulse.
        e.signalled = false;
        return TRUE;
    });
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName)
{
    return IsUnnamed(lpName) ? NewSemaphore(lInitialCount, lMaximumCount) : nullptr;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName)
{
    return IsUnnamed(lpName) ? NewSemaphore(lInitialCount, lMaximumCount) : nullptr;
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount)
{
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return WithObject<SemaphoreObject>(hSemaphore, [&](SemaphoreObject& s) {
        // Subtracting avoids the overflow that adding to the count could cause. With maximum 5 and
        // count 3, releasing 2 works and releasing 3 fails.
        if (lReleaseCount > s.maximum - s.count) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        // Read before the waiters run, since they lower the count again.
        if (lpPreviousCount) *lpPreviousCount = s.count;
        s.count += lReleaseCount;
        SatisfyWaitersLocked(s);
        return TRUE;
    });
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName)
{
    return IsUnnamed(lpName) ? NewMutex(bInitialOwner) : nullptr;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName)
{
    return IsUnnamed(lpName) ? NewMutex(bInitialOwner) : nullptr;
}

BOOL ReleaseMutex(HANDLE hMutex)
{
    const DWORD tid = CurrentThread().tid;
    return WithObject<MutexObject>(hMutex, [&](MutexObject& m) {
        if (m.owner != tid) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        if (--m.recursion == 0) {
            m.owner = 0;
            // Must come before the waiters are served: the next owner's acquire adds a new entry
            // for this same mutex, and a later erase would remove that one.
            std::erase_if(TheKernel().ownedMutexes, [&](const auto& p) { return p.get() == &m; });
            SatisfyWaitersLocked(m);
        }
        return TRUE;
    });
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    if (nCount == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    CurrentThread(); // a mutex taken here must be abandoned when this thread ends
    Waiter w;
    std::vector<std::shared_ptr<KernelObject>> keep;
    std::unique_lock lock(TheKernel().lock);
    if (!CollectWaitObjectsLocked(nCount, lpHandles, bWaitAll, w, keep)) return WAIT_FAILED;
    return WaitLocked(lock, w, dwMilliseconds);
}

// ---- Critical sections ------------------------------------------------------

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::Storage));
static_assert(alignof(std::recursive_mutex) <= 8);

// Valid only between InitializeCriticalSection, which builds the mutex in the storage, and
// DeleteCriticalSection, which destroys it.
static std::recursive_mutex& LockOf(LPCRITICAL_SECTION cs)
{
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(cs->Storage));
}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    new (lpCriticalSection->Storage) std::recursive_mutex;
    lpCriticalSection->SpinCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount)
{
    InitializeCriticalSection(lpCriticalSection);
    // Set after the call above, which zeroes it. The count is only stored; entering the section
    // does not read it.
    lpCriticalSection->SpinCount = dwSpinCount;
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    LockOf(lpCriticalSection).lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    return LockOf(lpCriticalSection).try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    LockOf(lpCriticalSection).unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    LockOf(lpCriticalSection).~recursive_mutex();
}
