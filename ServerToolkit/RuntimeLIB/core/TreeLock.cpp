#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Owns the tree's section: initialised on first use (at the latest during
// static initialisation, below), deleted by the exit handler of this static.
class CTreeSection {
public:
    CTreeSection() { InitializeCriticalSection(&m_section); }
    ~CTreeSection() { DeleteCriticalSection(&m_section); }
    CRITICAL_SECTION* Get() { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

std::atomic<ULONG> g_sequenceChanges{0};

// Creates the section before main, so it outlives every static that takes it
// at exit.
[[maybe_unused]] CRITICAL_SECTION* const g_treeLockAtStart = TreeLock();

// The guard counts, kept per thread: a guard is taken on every tree access, and
// one shared counter line would bounce between all threads. Only the owning
// thread writes its counts (no read-modify-write needed); readers sum them.
struct CLockCounts {
    std::atomic<LONG> readLive{0}, readTotal{0}, writeLive{0}, writeTotal{0};
};
using CountField = std::atomic<LONG> CLockCounts::*;

// The counts of ended threads, and of the guards a thread takes after it
// handed its counts over (exit handlers of thread-local objects).
CLockCounts g_shared;

// The counts of the running threads.
class CLockCountRegistry {
public:
    void Add(CLockCounts* counts)
    {
        std::lock_guard lock(m_mutex);
        m_threads.push_back(counts);
    }
    // A thread ends: its counts move to the shared ones.
    void Remove(CLockCounts* counts)
    {
        std::lock_guard lock(m_mutex);
        for (CountField field :
             {&CLockCounts::readLive, &CLockCounts::readTotal, &CLockCounts::writeLive, &CLockCounts::writeTotal})
            (g_shared.*field).fetch_add((counts->*field).load(std::memory_order_relaxed), std::memory_order_relaxed);
        std::erase(m_threads, counts);
    }
    LONG Sum(CountField field)
    {
        std::lock_guard lock(m_mutex);
        LONG sum = (g_shared.*field).load(std::memory_order_relaxed);
        for (CLockCounts* counts : m_threads) sum += (counts->*field).load(std::memory_order_relaxed);
        return sum;
    }

private:
    std::mutex m_mutex;
    std::vector<CLockCounts*> m_threads;
};

// Never deleted: guards are still taken by exit handlers.
CLockCountRegistry& Registry()
{
    static auto* registry = new CLockCountRegistry;
    return *registry;
}

struct CThreadLockCounts {
    CLockCounts counts;
    bool registered = false;
    bool ended = false;
};
thread_local CThreadLockCounts t_counts;

// Hands the thread's counts over when the thread ends.
struct CThreadLockCountsEnd {
    ~CThreadLockCountsEnd()
    {
        Registry().Remove(&t_counts.counts);
        t_counts.ended = true;
    }
};

CLockCounts& ThreadCounts()
{
    CThreadLockCounts& own = t_counts;
    if (own.registered) return own.ended ? g_shared : own.counts;
    own.registered = true;
    thread_local CThreadLockCountsEnd end;
    (void)end;
    Registry().Add(&own.counts);
    return own.counts;
}

void Step(CLockCounts& counts, CountField field, LONG by)
{
    std::atomic<LONG>& count = counts.*field;
    if (&counts == &g_shared)
        count.fetch_add(by, std::memory_order_relaxed);
    else
        count.store(count.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

} // namespace

CRITICAL_SECTION* TreeLock()
{
    static CTreeSection section;
    return section.Get();
}

ULONG TreeSequenceChanges()
{
    return g_sequenceChanges.load(std::memory_order_acquire);
}

void NoteTreeSequenceChange()
{
    g_sequenceChanges.fetch_add(1, std::memory_order_acq_rel);
}

CReadLock::CReadLock(CRITICAL_SECTION* section) : m_section(section)
{
    CLockCounts& counts = ThreadCounts();
    Step(counts, &CLockCounts::readLive, 1);
    Step(counts, &CLockCounts::readTotal, 1);
    if (m_section) EnterCriticalSection(m_section);
}

CReadLock::~CReadLock()
{
    if (m_section) LeaveCriticalSection(m_section);
    Step(ThreadCounts(), &CLockCounts::readLive, -1);
}

LONG CReadLock::GetLiveCount()
{
    return Registry().Sum(&CLockCounts::readLive);
}
LONG CReadLock::GetTotalCount()
{
    return Registry().Sum(&CLockCounts::readTotal);
}

CWriteLock::CWriteLock(CRITICAL_SECTION* section) : m_section(section)
{
    CLockCounts& counts = ThreadCounts();
    Step(counts, &CLockCounts::writeLive, 1);
    Step(counts, &CLockCounts::writeTotal, 1);
    if (m_section) EnterCriticalSection(m_section);
}

CWriteLock::~CWriteLock()
{
    if (m_section) LeaveCriticalSection(m_section);
    Step(ThreadCounts(), &CLockCounts::writeLive, -1);
}

LONG CWriteLock::GetLiveCount()
{
    return Registry().Sum(&CLockCounts::writeLive);
}
LONG CWriteLock::GetTotalCount()
{
    return Registry().Sum(&CLockCounts::writeTotal);
}
