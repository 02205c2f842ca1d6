/*
 * Polls a changing set of tag and sub-item pairs from a periodic scheduler task. Other threads
 * only queue additions and removals; a tick merges both queues into the sorted pair list, hands
 * that list to the read operation when it changed, and then runs or starts the read. Start copies
 * the scanner and name into the operation and the rate into the task, so all three have to be set
 * before it. Once a merge leaves no pairs, further additions are refused and the same tick calls
 * Stop, which is final.
 */
#include "ServerToolkit/RuntimeLIB/scanner/COPCChannel.h"

#include <algorithm>
#include <vector>

#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCDeviceOperation.h"

CInstanceCounter COPCChannel::s_instances;

STDMETHODIMP COPCChannel::SetScanner(IOPCTKScanner* scanner)
{
    CWriteLock lock(m_pendingLock.Get());
    m_scanner = scanner;
    return S_OK;
}

CComPtr<IOPCTKScanner> COPCChannel::GetScannerRef()
{
    CReadLock lock(m_pendingLock.Get());
    return m_scanner;
}

STDMETHODIMP COPCChannel::SetRate(DWORD rateMs)
{
    // A request for 0 or 1 ms is stored as 2. The scheduler gets the rate only in Schedule, so a
    // task already added keeps its period until it is unscheduled and scheduled again.
    m_rate = std::max(rateMs, kMinimumRateMs);
    return S_OK;
}

STDMETHODIMP COPCChannel::SetName(LPCWSTR name)
{
    CWriteLock lock(m_pendingLock.Get());
    m_name = name ? name : u"";
    return S_OK;
}

STDMETHODIMP COPCChannel::GetRate(DWORD* rateMs)
{
    if (rateMs == nullptr) return E_POINTER;
    *rateMs = m_rate;
    return S_OK;
}

STDMETHODIMP COPCChannel::GetTagCount(DWORD* count)
{
    if (count == nullptr) return E_POINTER;
    CReadLock lock(m_pairLock.Get());
    // S_FALSE leaves *count unset and is still a success code, so callers must compare with S_OK.
    if (!m_running) return S_FALSE;
    CReadLock pending(m_pendingLock.Get());
    if (m_closing) return S_FALSE;
    // Queued pairs count too: the pairs of one bulk add arrive before any
    // tick, and each must find the channel as full as it will be.
    std::size_t pairs = m_pairs.size() + m_pendingAdditions.size();
    // A queued removal lowers the count only when the polled set holds its pair: 5 polled pairs, 2
    // queued additions and 1 removal of a polled pair give 6.
    for (const auto& [tag, removal] : m_pendingRemovals) {
        auto [first, last] = TagRange(m_pairs, tag);
        const auto& subItemId = removal.subItemId;
        const bool held = std::any_of(first, last, [&](const CPair& pair) { return pair.subItemId == subItemId; });
        pairs -= held && pairs > 0 ? 1 : 0;
    }
    *count = DWORD(pairs);
    return S_OK;
}

// Start, Schedule and Unschedule take no tick lock: a tag asks for its
// channel holding its own lock, which a tick takes to deliver samples.
STDMETHODIMP COPCChannel::Start()
{
    CComPtr<IOPCTKScanner> scanner = GetScannerRef();
    if (!scanner) return E_UNEXPECTED;
    CComPtr<IOPCTKReadOperation> operation;
    HRESULT hr = scanner->NewReadOperation(&operation);
    if (FAILED(hr)) return hr;
    CComQIPtr<IOPCTKDeviceOperation> device(operation.p);
    if (!device) return E_NOINTERFACE;
    if (FAILED(hr = device->SetScanner(scanner))) return hr;
    if (FAILED(hr = device->SetName(Name().c_str()))) return hr;
    {
        // The operation must be in place before Schedule, because a first tick that finds none
        // returns without polling.
        CWriteLock lock(m_pendingLock.Get());
        m_operation = operation;
    }
    if (FAILED(Schedule())) {
        // Takes back what was set up above. m_scanner stays, so Start can be tried again.
        device->SetScanner(nullptr);
        CWriteLock lock(m_pendingLock.Get());
        m_operation.Release();
        return E_FAIL;
    }
    return S_OK;
}

std::u16string COPCChannel::Name()
{
    CReadLock lock(m_pendingLock.Get());
    return m_name;
}

STDMETHODIMP COPCChannel::Schedule()
{
    // Running before the task exists: its first tick may come at once.
    {
        CWriteLock pairs(m_pairLock.Get());
        m_running = true;
    }
    const std::shared_ptr<Scheduler> scheduler = g_DAComponentScheduler.Get();
    DWORD id = 0;
    // The first poll at once, then on whole periods of the clock.
    const bool added = scheduler && scheduler->AddTaskEx(&COPCChannel::TickCallback, this, &g_ZeroFileTime, m_rate,
                                                         kTaskModeAligned, &id, GetUnknown()) != 0;
    {
        // A first tick that comes at once may still see id 0 here; StartParked then starts its
        // read without parking the task.
        CWriteLock pending(m_pendingLock.Get());
        m_taskId = added ? id : 0;
    }
    if (!added) {
        CWriteLock pairs(m_pairLock.Get());
        m_running = false;
    }
    return added ? S_OK : E_FAIL;
}

STDMETHODIMP COPCChannel::Unschedule()
{
    DWORD id;
    {
        CWriteLock pending(m_pendingLock.Get());
        // The id is taken and zeroed in one step, so of two concurrent callers only one removes
        // the task. RemoveTask is called with neither the pending nor the pair lock held.
        id = std::exchange(m_taskId, 0);
    }
    if (id != 0)
        if (const std::shared_ptr<Scheduler> scheduler = g_DAComponentScheduler.Get()) scheduler->RemoveTask(id, false);
    CWriteLock pairs(m_pairLock.Get());
    m_running = false;
    return S_OK;
}

STDMETHODIMP COPCChannel::Stop()
{
    // Waits for a running tick to end. Tick itself calls Stop with this lock held, so it has to be
    // a lock that its owner can enter again.
    CWriteLock lock(m_tickLock.Get());
    Unschedule();
    CComPtr<IOPCTKReadOperation> operation;
    CComPtr<IOPCTKScanner> scanner;
    std::u16string name;
    {
        // Moves the references out under the lock, so that the calls into the operation and the
        // scanner below run without it.
        CWriteLock pending(m_pendingLock.Get());
        m_closing = true;
        operation = std::move(m_operation);
        scanner = std::move(m_scanner);
        name = m_name;
    }
    if (CComQIPtr<IOPCTKDeviceOperation> device(operation.p); device) device->SetScanner(nullptr);
    if (scanner) scanner->RemoveChannel(name.c_str(), this);
    // A tick that was already waiting for the tick lock sees this and does nothing. The member is
    // written after RemoveChannel, so the caller must hold a reference to the channel of its own.
    m_stopped = true;
    return S_OK;
}

STDMETHODIMP COPCChannel::QueueAdd(IOPCTKTag* tag, DWORD subItemId)
{
    if (tag == nullptr) return E_INVALIDARG;
    CWriteLock lock(m_pendingLock.Get());
    if (m_closing) return kChannelStopped;
    EraseFirst(m_pendingRemovals, tag, subItemId);
    m_pendingAdditions.emplace(tag, CPair{tag, subItemId});
    return S_OK;
}

STDMETHODIMP COPCChannel::QueueRemove(IOPCTKTag* tag, DWORD subItemId)
{
    if (tag == nullptr) return E_INVALIDARG;
    CWriteLock lock(m_pendingLock.Get());
    EraseFirst(m_pendingAdditions, tag, subItemId);
    m_pendingRemovals.emplace(tag, CPair{tag, subItemId});
    return S_OK;
}

STDMETHODIMP COPCChannel::RemoveTag(IOPCTKTag* tag)
{
    if (tag == nullptr) return E_INVALIDARG;
    CWriteLock pairs(m_pairLock.Get());
    CWriteLock pending(m_pendingLock.Get());
    // Additions not yet applied are simply dropped, while each polled pair needs a removal for the
    // next tick. A removal queued twice for one pair does no harm: the second finds nothing left
    // to take.
    m_pendingAdditions.erase(tag);
    auto [first, last] = TagRange(m_pairs, tag);
    for (auto it = first; it != last; ++it) m_pendingRemovals.emplace(tag, *it);
    return S_OK;
}

STDMETHODIMP COPCChannel::Wake()
{
    // Does not bring the next tick forward; it only makes that tick prepare the operation again
    // although the pair set is unchanged.
    m_wake = true;
    return S_OK;
}

void COPCChannel::EraseFirst(PairMap& pairs, IOPCTKTag* tag, DWORD subItemId)
{
    auto [first, last] = pairs.equal_range(tag);
    for (auto it = first; it != last; ++it) {
        if (it->second.subItemId == subItemId) {
            // At most one entry goes, as the same pair may be queued more than once. The iterator
            // is dead after the erase, so the loop must end here.
            pairs.erase(it);
            return;
        }
    }
}

DWORD WINAPI COPCChannel::TickCallback(void* context)
{
    static_cast<COPCChannel*>(context)->Tick();
    return 0;
}

bool COPCChannel::Flush(bool* changed)
{
    // Released after the locks: a tag may go with them.
    PairMap released;
    // These locals must stay declared above the two locks: locals are destroyed in reverse order,
    // which puts the last release of a tag after the unlocking.
    std::vector<CComPtr<IOPCTKTag>> removedTags;
    PairList next;
    CWriteLock pairs(m_pairLock.Get());
    CWriteLock pending(m_pendingLock.Get());
    *changed = false;
    // An empty set with nothing queued gives false without setting m_closing, so a new channel
    // waits for its first pair instead of stopping.
    if (m_pendingAdditions.empty() && m_pendingRemovals.empty()) return !m_pairs.empty();
    std::vector<bool> gone; // by place in m_pairs
    try {
        // All memory is taken before anything changes. The push_backs below stay within it and
        // cannot throw halfway through the merge.
        next.reserve(m_pairs.size() + m_pendingAdditions.size());
        removedTags.reserve(m_pendingRemovals.size());
        if (!m_pendingRemovals.empty()) gone.assign(m_pairs.size(), false);
    } catch (const std::bad_alloc&) {
        CountOutOfMemory(E_OUTOFMEMORY);
        return !m_pairs.empty(); // the queued changes wait for the next tick
    }
    // A removal takes the first pair of its tag and sub-item still there.
    for (auto& [pointer, removal] : m_pendingRemovals) {
        auto [first, last] = TagRange(m_pairs, pointer);
        for (auto it = first; it != last; ++it) {
            const auto at = std::size_t(it - m_pairs.begin());
            // Without the test of gone, two removals of a pair held twice would both mark the
            // first copy.
            if (!gone[at] && it->subItemId == removal.subItemId) {
                gone[at] = true;
                break;
            }
        }
    }
    // The pairs left and the added ones, in tag order; an added pair goes
    // after the pairs of its tag already there.
    auto added = m_pendingAdditions.begin();
    // One pass is enough because the list and the queue are ordered by the same tag pointer. Pairs
    // A0, B1, C0 with B1 removed and B2 added become A0, B2, C0.
    for (std::size_t i = 0; i < m_pairs.size(); ++i) {
        CPair& pair = m_pairs[i];
        if (!gone.empty() && gone[i]) {
            removedTags.push_back(std::move(pair.tag));
            continue;
        }
        for (; added != m_pendingAdditions.end() && std::less<IOPCTKTag*>()(added->first, pair.tag.p); ++added)
            next.push_back(std::move(added->second));
        next.push_back(std::move(pair));
    }
    for (; added != m_pendingAdditions.end(); ++added) next.push_back(std::move(added->second));
    m_pairs.swap(next);
    m_pendingAdditions.clear();
    // The removals still hold tag references, so they are swapped out and not cleared under the
    // locks; the additions were moved from and hold none.
    released.swap(m_pendingRemovals);
    // Emptied: from here on no pair is taken; the tags attach elsewhere.
    if (m_pairs.empty()) m_closing = true;
    *changed = true;
    return !m_pairs.empty();
}

STDMETHODIMP COPCChannel::Tick()
{
    // Stop, called from this tick, has the scanner remove the channel, which may drop the last
    // other reference while the tick lock is still held.
    CComPtr<IOPCTKChannel> keep(this);
    // The wait comes before the tick lock, so it does not hold up a Stop from another thread, and
    // changes queued meanwhile are still applied by this tick.
    if (CComPtr<IOPCTKScanner> scanner = GetScannerRef()) scanner->WaitForGate();
    CWriteLock lock(m_tickLock.Get());
    if (m_stopped) return S_OK;
    bool changed = false;
    if (!Flush(&changed)) {
        bool closing;
        {
            CReadLock pending(m_pendingLock.Get());
            closing = m_closing;
        }
        // Only a set that ran empty stops the channel; one that has had no pairs yet tries again
        // at its next tick.
        return closing ? Stop() : S_OK;
    }
    if (m_wake.exchange(false)) changed = true;
    CComPtr<IOPCTKReadOperation> operation;
    {
        CReadLock pending(m_pendingLock.Get());
        operation = m_operation;
    }
    if (!operation) return S_OK;
    if (changed) {
        std::vector<IOPCTKTag*> tags;
        std::vector<DWORD> subItemIds;
        try {
            tags.reserve(m_pairs.size());
            subItemIds.reserve(m_pairs.size());
        } catch (const std::bad_alloc&) {
            CountOutOfMemory(E_OUTOFMEMORY);
        }
        if (tags.capacity() >= m_pairs.size()) {
            // No pair lock is needed to read m_pairs: only a tick changes it, and this one holds
            // the tick lock. The raw tag pointers stay valid through the references in m_pairs.
            for (const CPair& pair : m_pairs) {
                tags.push_back(pair.tag);
                subItemIds.push_back(pair.subItemId);
            }
            // A background read still running takes its new pairs next time.
            if (operation->SetItems(DWORD(tags.size()), tags.data(), subItemIds.data()) == kOperationInUse) {
                // The queues are empty by now, so only this flag makes the next tick send the
                // pairs again.
                m_wake = true;
                return S_OK;
            }
        }
    }
    if (CComQIPtr<IOPCTKBackgroundRead> background(operation.p); background)
        StartParked(background);
    else
        operation->Run();
    return S_OK;
}

void COPCChannel::StartParked(IOPCTKBackgroundRead* read)
{
    DWORD id;
    {
        CReadLock pending(m_pendingLock.Get());
        id = m_taskId;
    }
    // Parked before the start: the read may be done before it returns.
    const std::shared_ptr<Scheduler> scheduler = g_DAComponentScheduler.Get();
    const bool parked = scheduler && id != 0 && scheduler->Park(id);
    // Any result but S_OK, S_FALSE included, resumes the task here, as it would otherwise stay
    // parked waiting for a ReadDone. If parking failed, the read gets no owner and the task keeps
    // its own period.
    if (read->StartFor(parked ? this : nullptr) != S_OK && parked) scheduler->Resume(id, true);
}

STDMETHODIMP COPCChannel::ReadDone(BOOL mayContinue, DWORD* waitMs)
{
    DWORD id;
    bool tickNow; // queued changes wait for a tick, which applies them behind the gate
    {
        CReadLock pending(m_pendingLock.Get());
        id = m_taskId;
        tickNow = m_closing || !m_pendingAdditions.empty() || !m_pendingRemovals.empty();
    }
    const std::shared_ptr<Scheduler> scheduler = g_DAComponentScheduler.Get();
    // Id 0 means that the task was unscheduled while the read ran, so there is nothing to resume.
    if (id == 0 || !scheduler) return S_FALSE;
    // m_wake is only looked at; the tick that follows clears it.
    tickNow = tickNow || m_wake || !mayContinue;
    // S_OK and kReadDueSoon let the finished read go on itself, at once or after *waitMs. With
    // S_FALSE the next poll is left to the task.
    switch (scheduler->Resume(id, tickNow, kReadWaitMs, waitMs)) {
    case kTaskDue: return S_OK;
    case kTaskDueSoon: return kReadDueSoon;
    default: return S_FALSE;
    }
}
