/*
 * Keeps the tags, channels, subscriptions and polled tags of one scanner and turns its device
 * layer on and off. RequestTag finds or creates a tag and counts its users; ReleaseTag lets an
 * unused tag lie dormant until DormantSweep drops it. AddClient and RemoveClient activate for the
 * first client and deactivate after the last, if need be with a delay. m_lock guards tags,
 * channels and subscriptions, m_activationLock the on/off state, m_pollLock and m_pollTaskLock the
 * polling. Nested calls take the first two again, so they must be recursive; where both are held,
 * m_lock comes first.
 */
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCScanner.h"

#include <algorithm>
#include <atomic>

#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/scanner/COPCChannel.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "platform/win/HeapArenas.h"

CInstanceCounter COPCScanner::s_instances;

namespace {

// Empty until SetSubscriptionFactory is called; till then CreateSubscription answers E_NOTIMPL.
std::atomic<COPCScanner::SubscriptionFactory> g_subscriptionFactory{nullptr};

// FILETIME counts in steps of 100 ns, so 1 ms is 10000 steps.
constexpr ULONGLONG kTicksPerMs = 10000;

// ATL makes the object with a reference count of 0. The hold pointer carries it through
// QueryInterface; if that fails, dropping hold destroys the object, and otherwise out keeps the
// one reference left.
template <class Interface, class Class> HRESULT NewObject(Interface** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    CComObject<Class>* object = nullptr;
    HRESULT hr = CComObject<Class>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(__uuidof(Interface), reinterpret_cast<void**>(out));
}

std::u16string Text(LPCWSTR text)
{
    return text ? text : u"";
}

FILETIME Now()
{
    FILETIME now{};
    OsFileTimeNow(&now);
    return now;
}

} // namespace

COPCScanner::COPCScanner()
{
    s_instances.Construct();
    // Manual reset and set from the start: WaitForGate passes until CloseGate is called, and one
    // OpenGate lets all waiters through.
    m_gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

COPCScanner::~COPCScanner()
{
    if (m_gate) CloseHandle(m_gate);
    s_instances.Destruct();
}

HRESULT COPCScanner::FinalConstruct()
{
    // Failed creations leave empty entries; taking one answers E_FAIL.
    for (LONG i = 0; i < kReadPoolSize; ++i) {
        CComPtr<IOPCTKReadOperation> operation;
        NewReadOperation(&operation);
        m_readPool.push_back(operation);
    }
    for (LONG i = 0; i < kWritePoolSize; ++i) {
        CComPtr<IOPCTKWriteOperation> operation;
        NewWriteOperation(&operation);
        m_writePool.push_back(operation);
    }
    return S_OK;
}

void COPCScanner::FinalRelease()
{
    m_readPool.clear();
    m_writePool.clear();
}

// ---- Component, configuration, start and stop ----------------------------------------

STDMETHODIMP COPCScanner::SetComponent(IOPCComponentInternal* component)
{
    std::scoped_lock lock(m_lock);
    // Set before SetConfiguration runs, which answers S_FALSE and does nothing while there is no
    // component.
    m_component = component;
    if (!component) {
        m_configuration.Release();
        m_addressSpace.Release();
        return S_OK;
    }
    CComPtr<IOPCTKConfiguration> configuration;
    HRESULT hr = component->GetConfiguration(&configuration);
    if (FAILED(hr)) return hr;
    return SetConfiguration(configuration);
}

STDMETHODIMP COPCScanner::SetConfiguration(IOPCTKConfiguration* configuration)
{
    std::scoped_lock lock(m_lock);
    if (!m_component) return S_FALSE;
    if (!configuration) {
        m_configuration.Release();
        m_addressSpace.Release();
        return S_OK;
    }
    DWORD showPropertyNodes = 0;
    HRESULT hr = m_component->GetShowPropertyNodes(&showPropertyNodes);
    if (FAILED(hr)) return hr;
    CComPtr<IOPCTKAddressSpace> addressSpace;
    if (FAILED(hr = configuration->GetAddressSpace(&addressSpace))) return hr;
    if (addressSpace && FAILED(hr = addressSpace->SetPropertyNodesVisible(showPropertyNodes != 0))) return hr;
    // Both members change only after the calls that can fail, so an error leaves the old
    // configuration with its own address space.
    m_configuration = configuration;
    m_addressSpace = addressSpace;
    return S_OK;
}

STDMETHODIMP COPCScanner::Start()
{
    CComPtr<IOPCComponentInternal> component;
    {
        std::scoped_lock lock(m_lock);
        m_dormantCount = 0;
        m_dormantQueue.clear();
        m_dormantExpiry.clear();
        component = m_component;
    }
    if (component) {
        component->GetDormantTime(&m_dormantTime);
        component->GetDormantCollectionRate(&m_dormantCollectionRate);
        component->GetScannerStopDelay(&m_scannerStopDelay);
        component->GetChannelMaxTags(&m_channelMaxTags);
        component->GetTrackingWrites(&m_trackingWrites);
        component->GetWriteAutoUpdateCache(&m_writeAutoUpdateCache);
    }
    if (m_alwaysActive) {
        // An always-active scanner counts itself as one client; Stop takes that client off again,
        // and subscriptions are then not counted.
        HRESULT hr = AddClient();
        if (FAILED(hr)) return hr;
    }
    if (const std::shared_ptr<Scheduler> scheduler = g_ComponentScheduler.Get()) {
        // The first sweep comes one full period from now: a rate of 10000 ms adds 100,000,000
        // steps.
        const FILETIME due =
            UInt64ToFileTime(FileTimeToUInt64(Now()) + ULONGLONG(m_dormantCollectionRate) * kTicksPerMs);
        std::scoped_lock lock(m_lock);
        scheduler->AddTask(&COPCScanner::DormantCallback, this, &due, m_dormantCollectionRate, &m_dormantTaskId,
                           GetUnknown());
    }
    // Polled tags may be there already; this picks up the period they left in m_pollPeriod, and
    // makes no task if that is kNoScanRate.
    ArmPollTask();
    return S_OK;
}

STDMETHODIMP COPCScanner::Stop()
{
    const std::shared_ptr<Scheduler> scheduler = g_ComponentScheduler.Get();
    DWORD dormantTask;
    {
        std::scoped_lock lock(m_lock);
        // Taken and zeroed under the lock, so a second Stop finds no task to remove. The removal
        // itself runs without m_lock, which the sweep needs.
        dormantTask = std::exchange(m_dormantTaskId, 0);
    }
    if (scheduler && dormantTask) scheduler->RemoveTask(dormantTask, false);
    {
        // Lock order for polling: m_pollTaskLock first, then m_pollLock.
        std::scoped_lock lock(m_pollTaskLock);
        if (scheduler && m_pollTaskId) scheduler->RemoveTask(m_pollTaskId, false);
        m_pollTaskId = 0;
        std::scoped_lock pollLock(m_pollLock);
        m_pollPeriod = kNoScanRate;
    }
    HRESULT result = S_OK;
    if (m_alwaysActive) result = RemoveClient();
    {
        std::scoped_lock lock(m_activationLock);
        // RemoveClient may only have queued a delayed stop. It is carried out here and now and its
        // task removed, so that the device layer does not wait out the delay after Stop.
        if (m_stopPending) {
            if (scheduler && m_stopTaskId) scheduler->RemoveTask(m_stopTaskId, false);
            RunDeactivationLocked();
        }
    }
    // Every tag leaves, also shut-down ones: nothing can reach them any more.
    TagMap tags;
    // The maps are swapped into these locals, which are destroyed after the lock is let go, so the
    // references to tags and channels are released unlocked.
    std::map<std::u16string, std::vector<CComPtr<IOPCTKChannel>>> channels;
    {
        std::scoped_lock lock(m_lock);
        for (auto& [itemId, tag] : m_tags) OnTagRemoved(tag->ItemIDText(), tag);
        tags.swap(m_tags);
        m_dormantCount = 0;
        m_dormantQueue.clear();
        m_dormantExpiry.clear();
        channels.swap(m_channels);
    }
    return result;
}

// ---- Subscriptions and activation ------------------------------------------------------

STDMETHODIMP COPCScanner::AddSubscription(IOPCTKGroup* group, IOPCTKSubscription** engine)
{
    if (engine == nullptr) return E_POINTER;
    *engine = nullptr;
    std::scoped_lock lock(m_lock);
    CComPtr<IOPCTKSubscription> made;
    HRESULT hr = CreateSubscription(&made);
    if (FAILED(hr)) return hr;
    // The engine is set up in full before a client is counted or the map is touched; an error on
    // the way just releases it.
    if (FAILED(hr = made->SetComponent(m_component))) return hr;
    if (FAILED(hr = made->SetScanner(this))) return hr;
    if (FAILED(hr = made->SetGroup(group))) return hr;
    if (!m_alwaysActive && FAILED(hr = AddClient())) return hr;
    // The map takes its own reference; Detach then gives the first one to the caller.
    m_subscriptions.emplace(made.p, made);
    *engine = made.Detach();
    return S_OK;
}

STDMETHODIMP COPCScanner::RemoveSubscription(IOPCTKSubscription* engine)
{
    // Locals are destroyed in reverse order, so this must stand before the lock to outlive it.
    CComPtr<IOPCTKSubscription> removed; // released unlocked
    std::scoped_lock lock(m_lock);
    auto found = m_subscriptions.find(engine);
    if (found == m_subscriptions.end()) return E_INVALIDARG;
    removed = std::move(found->second);
    m_subscriptions.erase(found);
    return m_alwaysActive ? S_OK : RemoveClient();
}

// Counts the client only once Activate has succeeded, so a failure leaves the count at 0 and the
// next client tries again.
STDMETHODIMP COPCScanner::AddClient()
{
    std::scoped_lock lock(m_activationLock);
    if (m_clientCount == 0) {
        HRESULT hr = Activate();
        if (FAILED(hr)) return hr;
    }
    ++m_clientCount;
    return S_OK;
}

// The last client is taken off only if Deactivate succeeds. A call without a matching AddClient is
// refused when the count is 0.
STDMETHODIMP COPCScanner::RemoveClient()
{
    std::scoped_lock lock(m_activationLock);
    if (m_clientCount == 0) return E_UNEXPECTED;
    if (m_clientCount == 1) {
        HRESULT hr = Deactivate();
        if (FAILED(hr)) return hr;
    }
    --m_clientCount;
    return S_OK;
}

HRESULT COPCScanner::Activate()
{
    std::scoped_lock lock(m_activationLock);
    if (m_stopPending) {
        // A stop task still queued is removed; one already waiting for this
        // lock finds nothing pending and leaves the device layer on.
        m_stopPending = false;
        if (const std::shared_ptr<Scheduler> scheduler = g_ComponentScheduler.Get(); scheduler && m_stopTaskId)
            scheduler->RemoveTask(m_stopTaskId, false);
        m_stopTaskId = 0;
        // m_active stayed set through the delay: with a delay of 5000 ms and a new client after
        // 2000 ms, OnActivate is not called again.
        if (m_active) return S_OK;
    }
    HRESULT hr = OnActivate();
    if (SUCCEEDED(hr)) m_active = 1;
    return hr;
}

// Queues the delayed stop. Without a delay, a scheduler or a task the layer goes off at once,
// since nothing would do it later. While the stop is pending m_active is still set, so IsActive
// answers true.
HRESULT COPCScanner::Deactivate()
{
    std::scoped_lock lock(m_activationLock);
    if (m_scannerStopDelay == 0) return RunDeactivationLocked();
    const std::shared_ptr<Scheduler> scheduler = g_ComponentScheduler.Get();
    if (!scheduler) return RunDeactivationLocked();
    const FILETIME due = UInt64ToFileTime(FileTimeToUInt64(Now()) + ULONGLONG(m_scannerStopDelay) * kTicksPerMs);
    if (!scheduler->AddTask(&COPCScanner::StopCallback, this, &due, 0, &m_stopTaskId, GetUnknown()))
        return RunDeactivationLocked();
    m_stopPending = true;
    return S_OK;
}

// The caller holds m_activationLock. The pending mark goes first, so a failed OnDeactivate is not
// tried again by a queued task; m_active then stays set.
HRESULT COPCScanner::RunDeactivationLocked()
{
    m_stopPending = false;
    m_stopTaskId = 0;
    HRESULT hr = OnDeactivate();
    if (SUCCEEDED(hr)) m_active = 0;
    return hr;
}

DWORD WINAPI COPCScanner::StopCallback(void* context)
{
    auto* scanner = static_cast<COPCScanner*>(context);
    std::scoped_lock lock(scanner->m_activationLock);
    // Asked again under the lock: Activate or Stop may have settled the matter while this task
    // waited for it.
    if (scanner->m_stopPending) scanner->RunDeactivationLocked();
    return 0;
}

bool COPCScanner::IsActive()
{
    std::scoped_lock lock(m_activationLock);
    return m_active != 0;
}

// ---- Tags -----------------------------------------------------------------------------

HRESULT COPCScanner::FindLiveTag(LPCWSTR, LPCWSTR itemId, IOPCTKTag** tag)
{
    if (tag == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    // Several tags can share one ID, such as a shut-down one beside its successor, so the matches
    // are tried in turn. The access path plays no part.
    auto [first, last] = m_tags.equal_range(std::u16string_view(itemId ? itemId : u""));
    for (auto it = first; it != last; ++it) {
        BOOL shutDown = 0;
        it->second->IsShutDown(&shutDown);
        if (shutDown) continue;
        // A tag whose leaf or branch a reload removed or replaced (the ID may
        // name a new node now) is never handed out. A tag in use is shut down
        // by its next read; a dormant one has no item to tell, so it is shut
        // down here and the next collection drops it.
        if (it->second->IsConfigurationCurrent() != S_OK) {
            // Adding 0 reads the usage count without changing it; a count of 0 means that the tag
            // is dormant.
            LONG count = 0;
            it->second->AddUsage(0, &count);
            if (count == 0) it->second->CheckConfiguration();
            continue;
        }
        // *tag must come in as null or as an owned reference, since it is released before being
        // replaced.
        if (*tag) (*tag)->Release();
        return it->second.CopyTo(tag);
    }
    if (*tag) (*tag)->Release();
    *tag = nullptr;
    return S_FALSE;
}

// Gives out a reference but adds no usage, so a dormant tag found this way stays dormant and can
// still be swept.
STDMETHODIMP COPCScanner::FindTag(LPCWSTR accessPath, LPCWSTR itemId, IOPCTKTag** tag)
{
    if (tag == nullptr) return E_POINTER;
    *tag = nullptr;
    return FindLiveTag(accessPath, itemId, tag);
}

STDMETHODIMP COPCScanner::RequestTag(LPCWSTR accessPath, LPCWSTR itemId, IUnknown*, IOPCTKTag** tag)
{
    if (tag == nullptr) return E_POINTER;
    *tag = nullptr;
    // Held from search to insertion, so two requests for the same ID cannot both create a tag.
    std::scoped_lock lock(m_lock);
    HRESULT hr = FindLiveTag(accessPath, itemId, tag);
    if (FAILED(hr)) return hr;
    const bool found = hr == S_OK;
    if (!found) {
        if (FAILED(hr = CreateTag(accessPath, itemId, tag))) return hr;
        // Filed under the text the tag itself reports, not the caller's string; ReleaseTag and
        // DormantSweep look it up by that same text.
        m_tags.emplace((*tag)->ItemIDText(), *tag);
        (*tag)->OnRegistered();
    }
    LONG count = 0;
    (*tag)->AddUsage(1, &count);
    // Three cases: a found tag that has other users needs nothing more; a found one whose count
    // has just become 1 was dormant and leaves the dormant books; a new one goes straight to
    // activation.
    if (found && count != 1) return S_OK;
    if (found) {
        --m_dormantCount;
        ForgetDormantLocked(*tag);
    }
    OnTagActivated(itemId, *tag);
    return S_OK;
}

STDMETHODIMP COPCScanner::ReleaseTag(IUnknown*, IOPCTKTag* tag)
{
    if (tag == nullptr) return E_INVALIDARG;
    const LPCWSTR itemId = tag->ItemIDText();
    CComPtr<IOPCTKTag> dropped; // released unlocked
    std::scoped_lock lock(m_lock);
    auto [first, last] = m_tags.equal_range(itemId);
    // Matched by pointer, as the ID may be shared. E_FAIL tells that the scanner does not hold
    // this tag, and its usage is then left alone.
    auto entry = std::find_if(first, last, [tag](const auto& e) { return e.second.p == tag; });
    if (entry == last) return E_FAIL;
    LONG count = 0;
    tag->AddUsage(-1, &count);
    if (count != 0) return S_OK;
    OnTagReleased(itemId, tag);
    DWORD dormantTime = 0;
    GetTagDormantTime(tag, &dormantTime);
    BOOL shutDown = 0;
    tag->IsShutDown(&shutDown);
    // A shut-down tag is never found again: it leaves at once.
    if (dormantTime < m_dormantCollectionRate || shutDown) {
        // A dormant time of 500 ms with a sweep every 10000 ms lands here; one of 60000 ms is
        // queued instead, unless the tag is shut down.
        OnTagRemoved(itemId, tag);
        dropped = std::move(entry->second);
        m_tags.erase(entry);
    } else {
        ++m_dormantCount;
        QueueDormantLocked(tag);
    }
    return S_OK;
}

// Needs m_lock. Two structures go together: m_dormantQueue is ordered by expiry for the sweep, and
// m_dormantExpiry tells under which expiry the queue holds a tag. A dormant time of 60000 ms puts
// the expiry 600,000,000 steps after the time since which the tag is unused.
void COPCScanner::QueueDormantLocked(IOPCTKTag* tag)
{
    FILETIME unused{};
    tag->GetUnusedSince(&unused);
    DWORD dormantTime = 0;
    GetTagDormantTime(tag, &dormantTime);
    const ULONGLONG expiry = FileTimeToUInt64(unused) + ULONGLONG(dormantTime) * kTicksPerMs;
    try {
        const auto [at, added] = m_dormantExpiry.try_emplace(tag, expiry);
        if (!added) {
            // The old pair has to go before its expiry is overwritten, or the queue would keep an
            // entry that could no longer be looked up.
            m_dormantQueue.erase({at->second, tag});
            at->second = expiry;
        }
        m_dormantQueue.emplace(expiry, tag);
    } catch (const std::bad_alloc&) {
        // Not queued: the tag stays dormant until the scanner stops.
        m_dormantExpiry.erase(tag);
        CountOutOfMemory(E_OUTOFMEMORY);
    }
}

// Needs m_lock. Takes the tag out of both structures; one that could not be queued for want of
// memory is in neither, and nothing happens.
void COPCScanner::ForgetDormantLocked(IOPCTKTag* tag)
{
    if (auto at = m_dormantExpiry.find(tag); at != m_dormantExpiry.end()) {
        m_dormantQueue.erase({at->second, tag});
        m_dormantExpiry.erase(at);
    }
}

void COPCScanner::DormantSweep()
{
    std::vector<CComPtr<IOPCTKTag>> dropped; // released unlocked
    {
        std::scoped_lock lock(m_lock);
        if (m_dormantCount == 0) return;
        const ULONGLONG now = FileTimeToUInt64(Now());
        // A dormant tag shut down by a reload goes at once and no longer
        // counts as dormant: looked for only when some tag was shut down.
        std::vector<IOPCTKTag*> due;
        if (const ULONGLONG shutdowns = COPCTag::ShutdownCount(); shutdowns != m_sweptShutdowns) {
            m_sweptShutdowns = shutdowns;
            for (const auto& [tag, expiry] : m_dormantExpiry) {
                BOOL shutDown = 0;
                tag->IsShutDown(&shutDown);
                if (shutDown) due.push_back(tag);
            }
        }
        // The queue is in order of expiry, so the walk ends at the first tag that still has time
        // left.
        for (auto it = m_dormantQueue.begin(); it != m_dormantQueue.end() && it->first <= now; ++it)
            due.push_back(it->second);
        // Tags are gathered first and dropped only now, since ForgetDormantLocked erases from both
        // containers that the loops above walk.
        for (IOPCTKTag* tag : due) {
            if (!m_dormantExpiry.contains(tag)) continue; // met twice
            ForgetDormantLocked(tag);
            LONG count = 0;
            tag->AddUsage(0, &count);
            if (count != 0) continue;
            auto [first, last] = m_tags.equal_range(tag->ItemIDText());
            auto entry = std::find_if(first, last, [tag](const auto& e) { return e.second.p == tag; });
            if (entry == last) continue;
            OnTagRemoved(tag->ItemIDText(), tag);
            // Moved out, so that erasing the entry does not release the tag while m_lock is held.
            dropped.push_back(std::move(entry->second));
            m_tags.erase(entry);
            --m_dormantCount;
        }
    }
    // What many tags took goes back to the system, not only to the heap.
    constexpr std::size_t kTrimAfterTags = 1000;
    // The size is taken before clear empties the vector. The trim has to follow the clear, since
    // the tags' memory is given up only there.
    const bool trim = dropped.size() >= kTrimAfterTags;
    dropped.clear();
    if (trim) win::GiveBackFreeHeap();
}

DWORD WINAPI COPCScanner::DormantCallback(void* context)
{
    static_cast<COPCScanner*>(context)->DormantSweep();
    return 0;
}

// Needs an address space, so it fails with E_UNEXPECTED until a configuration has brought one.
// Other success codes are folded into S_OK. Filing the tag in m_tags is left to RequestTag.
HRESULT COPCScanner::CreateTag(LPCWSTR accessPath, LPCWSTR itemId, IOPCTKTag** tag)
{
    if (tag == nullptr) return E_POINTER;
    *tag = nullptr;
    std::scoped_lock lock(m_lock);
    if (!m_addressSpace) return E_UNEXPECTED;
    HRESULT hr = m_addressSpace->CreateTagForItemID(this, accessPath ? accessPath : u"", itemId ? itemId : u"", tag);
    return FAILED(hr) ? hr : S_OK;
}

// Runs just before a tag leaves m_tags, with m_lock held, from ReleaseTag, DormantSweep and Stop.
HRESULT COPCScanner::OnTagRemoved(LPCWSTR, IOPCTKTag* tag)
{
    return tag->OnUnregistered();
}
HRESULT COPCScanner::OnTagActivated(LPCWSTR, IOPCTKTag* tag)
{
    return tag->CountRequest();
}
HRESULT COPCScanner::OnTagReleased(LPCWSTR, IOPCTKTag* tag)
{
    return tag->CountRelease();
}

// Gives the same time whatever the tag. ReleaseTag and QueueDormantLocked both ask here, so the
// choice to queue and the expiry rest on one answer.
HRESULT COPCScanner::GetTagDormantTime(IOPCTKTag*, DWORD* ms)
{
    if (ms == nullptr) return E_POINTER;
    *ms = m_dormantTime;
    return S_OK;
}

STDMETHODIMP COPCScanner::QueryTagReserved(IOPCTKTag* tag, LONG* value)
{
    if (tag == nullptr) return E_INVALIDARG;
    return tag->GetReserved(value);
}

// Takes references under the lock and hands back a copy, so that callers can question the tags
// without holding m_lock while others come and go.
std::vector<CComPtr<IOPCTKTag>> COPCScanner::TagsSnapshot()
{
    std::scoped_lock lock(m_lock);
    std::vector<CComPtr<IOPCTKTag>> tags;
    tags.reserve(m_tags.size());
    for (const auto& [itemId, tag] : m_tags) tags.push_back(tag);
    return tags;
}

// Asks each tag of a snapshot, so the count is that of a moment: a tag added meanwhile is not in
// it, and one dropped meanwhile still is.
template <class Predicate> HRESULT COPCScanner::CountTags(LONG* count, Predicate predicate)
{
    if (count == nullptr) return E_POINTER;
    *count = 0;
    for (const auto& tag : TagsSnapshot())
        if (predicate(tag.p)) ++*count;
    return S_OK;
}

namespace {

bool Foreground(IOPCTKTag* tag)
{
    BOOL has = 0;
    tag->HasForegroundUsers(0, &has);
    return has != 0;
}

bool Background(IOPCTKTag* tag)
{
    BOOL has = 0;
    tag->HasBackgroundUsers(0, &has);
    return has != 0;
}

bool Expired(IOPCTKTag* tag)
{
    BOOL expired = 0;
    tag->IsExpired(&expired);
    return expired != 0;
}

} // namespace

STDMETHODIMP COPCScanner::GetDormantTagCount(LONG* count)
{
    if (count == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *count = m_dormantCount;
    return S_OK;
}

// All tags less the dormant ones: 10 held with 3 dormant give 7. Both numbers are read under one
// lock, so they belong together.
STDMETHODIMP COPCScanner::GetRequestedTagCount(LONG* count)
{
    if (count == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *count = LONG(m_tags.size()) - m_dormantCount;
    return S_OK;
}

STDMETHODIMP COPCScanner::GetTagCount(LONG* count)
{
    if (count == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *count = LONG(m_tags.size());
    return S_OK;
}

STDMETHODIMP COPCScanner::GetExpiredTagCount(LONG* count)
{
    return CountTags(count, Expired);
}
STDMETHODIMP COPCScanner::GetGoodTagCount(LONG* count)
{
    return CountTags(count, [](IOPCTKTag* t) { return t->IsSampleGood(0) == S_OK; });
}
STDMETHODIMP COPCScanner::GetBadTagCount(LONG* count)
{
    return CountTags(count, [](IOPCTKTag* t) { return t->IsSampleBad(0) == S_OK; });
}
// Counts expired tags whose users are all in the background; one foreground user takes a tag out
// of this count.
STDMETHODIMP COPCScanner::GetBackgroundExpiredTagCount(LONG* count)
{
    return CountTags(count, [](IOPCTKTag* t) { return Background(t) && !Foreground(t) && Expired(t); });
}
STDMETHODIMP COPCScanner::GetForegroundTagCount(LONG* count)
{
    return CountTags(count, Foreground);
}
STDMETHODIMP COPCScanner::GetBackgroundTagCount(LONG* count)
{
    return CountTags(count, Background);
}
STDMETHODIMP COPCScanner::GetBackgroundOnlyTagCount(LONG* count)
{
    return CountTags(count, [](IOPCTKTag* t) { return Background(t) && !Foreground(t); });
}
STDMETHODIMP COPCScanner::GetForegroundOnlyTagCount(LONG* count)
{
    return CountTags(count, [](IOPCTKTag* t) { return Foreground(t) && !Background(t); });
}

// Records without a live tag are passed over and the answer is still S_OK, so it does not tell how
// many were taken.
STDMETHODIMP COPCScanner::UpdateTagValues(DWORD count, OPCTKTAGVALUE* records)
{
    if (count == 0 || records == nullptr) return E_INVALIDARG;
    for (DWORD i = 0; i < count; ++i) {
        const OPCTKTAGVALUE& record = records[i];
        CComPtr<IOPCTKTag> tag;
        if (FindLiveTag(record.szAccessPath, record.szItemID, &tag) == S_OK && tag)
            tag->UpdateValue(record.dwSubItemID, &record.ftLastReadTime, &record.ftSampleTime, record.wQuality,
                             &record.vValue, record.hrResult);
    }
    return S_OK;
}

// ---- Channels -------------------------------------------------------------------------

STDMETHODIMP COPCScanner::FindOrCreateChannel(LPCWSTR name, DWORD rateMs, IOPCTKChannel** channel)
{
    if (channel == nullptr) return E_POINTER;
    *channel = nullptr;
    const std::u16string key = Text(name);
    // Channels are asked and set up outside the main lock: a tick that stops
    // its channel removes it here holding the channel's own locks. The
    // newest first: it is the one that a bulk add is still filling, so a
    // tag does not ask every full channel before it.
    for (size_t back = 0;; ++back) {
        CComPtr<IOPCTKChannel> candidate;
        {
            std::scoped_lock lock(m_lock);
            auto found = m_channels.find(key);
            if (found == m_channels.end() || back >= found->second.size()) break;
            // Counts from the end: of three channels, back 0, 1 and 2 give index 2, 1 and 0, and
            // back 3 breaks off above. The lock is taken anew for each step and the list may have
            // changed, so key and size are checked each time.
            candidate = found->second[found->second.size() - 1 - back];
        }
        DWORD count = 0;
        HRESULT hr = candidate->GetTagCount(&count);
        if (FAILED(hr)) return hr;
        // With a limit of 100, a channel holding 99 tags is taken and one holding 100 is not. One
        // that answers a success code other than S_OK is passed over too.
        if (hr == S_OK && count < m_channelMaxTags) return candidate.CopyTo(channel);
    }
    CComPtr<IOPCTKChannel> made;
    HRESULT hr = CreateChannel(&made);
    if (FAILED(hr)) return hr;
    // Only while the scanner is active is the new channel set up and started; after a step that
    // fails, the later ones are skipped.
    if (IsActive()) {
        if (SUCCEEDED(hr)) hr = made->SetScanner(this);
        if (SUCCEEDED(hr)) hr = made->SetRate(rateMs);
        if (SUCCEEDED(hr)) hr = made->SetName(key.c_str());
        if (SUCCEEDED(hr)) hr = made->Start();
    }
    {
        std::scoped_lock lock(m_lock);
        m_channels[key].push_back(made);
    }
    *channel = made.Detach();
    return hr;
}

STDMETHODIMP COPCScanner::RemoveChannel(LPCWSTR name, IOPCTKChannel* channel)
{
    CComPtr<IOPCTKChannel> removed; // released unlocked
    std::scoped_lock lock(m_lock);
    auto list = m_channels.find(Text(name));
    if (list == m_channels.end()) return E_INVALIDARG;
    auto found =
        std::find_if(list->second.begin(), list->second.end(), [channel](const auto& c) { return c.p == channel; });
    if (found == list->second.end()) return E_INVALIDARG;
    // Moved out before the erase, so that the reference is not given up under m_lock.
    removed = std::move(*found);
    list->second.erase(found);
    // A name without channels is not kept, so a list found in the map holds at least one.
    if (list->second.empty()) m_channels.erase(list);
    return S_OK;
}

// ---- Gate -----------------------------------------------------------------------------

STDMETHODIMP COPCScanner::CloseGate()
{
    // Holds back WaitForGate calls from now until OpenGate; threads already through are not
    // affected.
    ResetEvent(m_gate);
    return S_OK;
}

STDMETHODIMP COPCScanner::OpenGate()
{
    SetEvent(m_gate);
    return S_OK;
}

STDMETHODIMP COPCScanner::WaitForGate()
{
    // There is no time limit: whoever closes the gate has to open it again, or the waiters stay
    // here.
    WaitForSingleObject(m_gate, INFINITE);
    return S_OK;
}

// ---- Factories ------------------------------------------------------------------------

HRESULT COPCScanner::CreateReadOperation(IOPCTKReadOperation** operation)
{
    return NewObject<IOPCTKReadOperation, COPCReadOperation>(operation);
}

HRESULT COPCScanner::CreateWriteOperation(IOPCTKWriteOperation** operation)
{
    return NewObject<IOPCTKWriteOperation, COPCWriteOperation>(operation);
}

HRESULT COPCScanner::CreateChannel(IOPCTKChannel** channel)
{
    return NewObject<IOPCTKChannel, COPCChannel>(channel);
}

HRESULT COPCScanner::CreateSubscription(IOPCTKSubscription** engine)
{
    if (engine == nullptr) return E_POINTER;
    *engine = nullptr;
    // Loaded once, so the test and the call use the same pointer even if the factory is being
    // replaced.
    SubscriptionFactory factory = g_subscriptionFactory.load();
    return factory ? factory(engine) : E_NOTIMPL;
}

void COPCScanner::SetSubscriptionFactory(SubscriptionFactory factory)
{
    g_subscriptionFactory.store(factory);
}

// Whatever success code the factory gives comes back as plain S_OK.
STDMETHODIMP COPCScanner::NewReadOperation(IOPCTKReadOperation** operation)
{
    HRESULT hr = CreateReadOperation(operation);
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP COPCScanner::NewWriteOperation(IOPCTKWriteOperation** operation)
{
    HRESULT hr = CreateWriteOperation(operation);
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP COPCScanner::GetAddressSpace(IOPCTKAddressSpace** addressSpace)
{
    if (addressSpace == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    return m_addressSpace.CopyTo(addressSpace);
}

STDMETHODIMP COPCScanner::GetConfiguration(IOPCTKConfiguration** configuration)
{
    if (configuration == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    return m_configuration.CopyTo(configuration);
}

STDMETHODIMP COPCScanner::GetComponent(IOPCComponentInternal** component)
{
    if (component == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    return m_component.CopyTo(component);
}

// ---- Poll map ---------------------------------------------------------------------------

void COPCScanner::ArmPollTask()
{
    const std::shared_ptr<Scheduler> scheduler = g_ComponentScheduler.Get();
    if (!scheduler) return;
    DWORD period;
    {
        std::scoped_lock lock(m_pollLock);
        // Copied out, and the lock let go, before m_pollTaskLock is taken: Stop holds
        // m_pollTaskLock while it takes m_pollLock, so holding them here in the other order could
        // deadlock.
        period = m_pollPeriod;
    }
    std::scoped_lock lock(m_pollTaskLock);
    // Nothing to poll: no task (it would only wake up to do nothing).
    if (period == kNoScanRate) {
        // The id is zeroed as the task goes, so a later call adds a new task instead of
        // rescheduling this one.
        if (m_pollTaskId != 0) scheduler->RemoveTask(std::exchange(m_pollTaskId, 0), false);
        return;
    }
    // An existing task gets the new period. If there is none, or it cannot be rescheduled, one is
    // added below and m_pollTaskId takes its id.
    if (m_pollTaskId != 0 && scheduler->Reschedule(m_pollTaskId, &g_ZeroFileTime, period)) return;
    scheduler->AddTask(&COPCScanner::PollCallback, this, &g_ZeroFileTime, period, &m_pollTaskId, GetUnknown());
}

DWORD WINAPI COPCScanner::PollCallback(void* context)
{
    static_cast<COPCScanner*>(context)->OnPollTick();
    return 0;
}

// m_pollPeriod follows the lowest rate: with 500 in force, a tag at 250 makes it 250 and re-arms
// the task, while one at 2000 changes nothing. A tag already listed keeps its first rate in the
// map; SetPolledTagRate is the way to change it.
STDMETHODIMP COPCScanner::AddPolledTag(IOPCTKTag* tag, DWORD rateMs)
{
    bool arm;
    {
        std::scoped_lock lock(m_pollLock);
        const bool first = m_polledTags.empty();
        m_polledTags.emplace(tag, rateMs);
        arm = rateMs < m_pollPeriod || first;
        if (arm) m_pollPeriod = rateMs;
    }
    // Stands after the block because ArmPollTask takes m_pollLock itself and then m_pollTaskLock,
    // and must not be called with m_pollLock held.
    if (arm) ArmPollTask();
    return S_OK;
}

STDMETHODIMP COPCScanner::RemovePolledTag(IOPCTKTag* tag)
{
    bool arm = false;
    {
        std::scoped_lock lock(m_pollLock);
        auto found = m_polledTags.find(tag);
        if (found == m_polledTags.end()) return E_INVALIDARG;
        const DWORD rate = found->second;
        m_polledTags.erase(found);
        DWORD lowest = kNoScanRate;
        for (const auto& [t, r] : m_polledTags) lowest = std::min(lowest, r);
        // Only a changed minimum re-arms. With tags at 500, 500 and 1000, removing one 500 keeps
        // the period, and removing the second moves it to 1000. Taking out the last tag leaves
        // kNoScanRate, on which ArmPollTask removes the task.
        if (m_polledTags.empty() || (rate == m_pollPeriod && lowest != m_pollPeriod)) {
            m_pollPeriod = lowest;
            arm = true;
        }
    }
    if (arm) ArmPollTask();
    return S_OK;
}

STDMETHODIMP COPCScanner::SetPolledTagRate(IOPCTKTag* tag, DWORD rateMs)
{
    bool arm = false;
    {
        std::scoped_lock lock(m_pollLock);
        auto found = m_polledTags.find(tag);
        if (found == m_polledTags.end()) return E_INVALIDARG;
        const DWORD old = found->second;
        found->second = rateMs;
        DWORD lowest = kNoScanRate;
        for (const auto& [t, r] : m_polledTags) lowest = std::min(lowest, r);
        // With tags at 500 and 1000 and a period of 500: moving 1000 to 200 gives 200, moving 500
        // to 2000 gives 1000, and moving 1000 to 700 changes nothing.
        if (rateMs < m_pollPeriod || (old == m_pollPeriod && lowest != m_pollPeriod)) {
            m_pollPeriod = lowest;
            arm = true;
        }
    }
    if (arm) ArmPollTask();
    return S_OK;
}
