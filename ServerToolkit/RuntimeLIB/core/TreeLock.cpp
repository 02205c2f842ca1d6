#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"

#include <atomic>

#include "ServerToolkit/RuntimeLIB/base/CInstanceCounter.h"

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

CInstanceCounter g_readLocks;
std::atomic<ULONG> g_sequenceChanges{0};
CInstanceCounter g_writeLocks;

// Creates the section before main, so no thread races its first use.
[[maybe_unused]] CRITICAL_SECTION* const g_treeLockAtStart = TreeLock();

}   // namespace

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
    g_readLocks.Construct();
    if (m_section) EnterCriticalSection(m_section);
}

CReadLock::~CReadLock()
{
    if (m_section) LeaveCriticalSection(m_section);
    g_readLocks.Destruct();
}

LONG CReadLock::GetLiveCount() { return g_readLocks.Live(); }
LONG CReadLock::GetTotalCount() { return g_readLocks.Total(); }

CWriteLock::CWriteLock(CRITICAL_SECTION* section) : m_section(section)
{
    g_writeLocks.Construct();
    if (m_section) EnterCriticalSection(m_section);
}

CWriteLock::~CWriteLock()
{
    if (m_section) LeaveCriticalSection(m_section);
    g_writeLocks.Destruct();
}

LONG CWriteLock::GetLiveCount() { return g_writeLocks.Live(); }
LONG CWriteLock::GetTotalCount() { return g_writeLocks.Total(); }
