/*
 * Keeps the alarm side's shared tables and answers queries against them. FinalConstruct fills the
 * category and definition maps; CreateSourceCondition later adds conditions, keyed by source, and
 * FindCondition, QuerySourceConditions and the cursor methods read them back. An event record goes
 * from BroadcastEvents to every registered subscription. Subscriptions and servers are held as
 * bare pointers and have to be unregistered before they are destroyed, whereas categories,
 * definitions and conditions are counted and handed out with a reference of the caller's own.
 */
#include "ServerToolkit/RuntimeLIB/AE/AEComponentManager.h"

#include <vector>

#include "ServerToolkit/RuntimeLIB/AE/AEEvent.h"
#include "ServerToolkit/RuntimeLIB/AE/AECondition.h"
#include "ServerToolkit/RuntimeLIB/AE/AEConditionDefinition.h"
#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventSubscription.h"
#include "ServerToolkit/RuntimeLIB/AE/EventCategory.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/TaskMem.h"

// A walk's place in the condition map. Inserting into a std::multimap leaves iterators valid, so
// conditions created during a walk do not disturb it. Removing the entry at position does, so a
// cursor must not be used once Halt has emptied the map.
struct AEConditionCursor {
    AEComponentManager::ConditionMap::iterator position;
    AEComponentManager::ConditionMap::iterator end;
};

namespace {

template <class Category> HRESULT NewCategory(CComPtr<IAEEventCategory>& category)
{
    CComObject<Category>* object = nullptr;
    HRESULT hr = CComObject<Category>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    // CreateInstance leaves the reference count at zero. This pointer raises it to one, so a
    // failure below destroys the object on return; on success the reference from QueryInterface
    // keeps it alive.
    CComPtr<IUnknown> hold(object->GetUnknown());
    hr = object->SetupAttributes();
    if (FAILED(hr)) return hr;
    return object->QueryInterface(IID_IAEEventCategory, reinterpret_cast<void**>(&category));
}

} // namespace

// ATL calls this after the constructors have finished, so the two virtual Create methods reach a
// derived class's overrides. A failure in either, a duplicate ID or name included, makes the
// creation of the manager fail.
HRESULT AEComponentManager::FinalConstruct()
{
    HRESULT hr = CreateEventCategories();
    if (SUCCEEDED(hr)) hr = CreateConditionDefinitions();
    return CountOutOfMemory(hr);
}

HRESULT AEComponentManager::CreateEventCategories()
{
    using Factory = HRESULT (*)(CComPtr<IAEEventCategory>&);
    for (Factory make : {&NewCategory<AlarmActiveCategory>, &NewCategory<LimitCategory>, &NewCategory<DigitalCategory>,
                         &NewCategory<OperatorProcessChangeCategory>, &NewCategory<SystemConfigurationCategory>,
                         &NewCategory<AdvancedControlCategory>, &NewCategory<SystemMessageCategory>,
                         &NewCategory<BatchStatusCategory>, &NewCategory<DeviceFailureCategory>}) {
        CComPtr<IAEEventCategory> category;
        HRESULT hr = make(category);
        if (SUCCEEDED(hr)) hr = RegisterCategory(category);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT AEComponentManager::CreateConditionDefinitions()
{
    // The names are lookup keys: CreateTagCondition asks for DIGITAL_EXCEPTION and LIMIT_EXCEEDED
    // by exact spelling. A name changed only here would make that lookup return E_FAIL and stop
    // the start of the alarm side.
    const struct {
        const char16_t* name;
        std::vector<const char16_t*> subConditions;
    } definitions[] = {
        {u"ALARM_ACTIVE", {u"Default"}},
        {u"DIGITAL_EXCEPTION", {u"Default"}},
        {u"LIMIT_EXCEEDED", {u"LO_LO", u"LO", u"HI", u"HI_HI"}},
    };
    for (const auto& entry : definitions) {
        CComObject<AEConditionDefinition>* object = nullptr;
        HRESULT hr = CComObject<AEConditionDefinition>::CreateInstance(&object);
        if (FAILED(hr)) return CountOutOfMemory(hr);
        CComPtr<IAEConditionDefinition> definition(object);
        definition->SetName(entry.name);
        for (const char16_t* subCondition : entry.subConditions) definition->AddSubCondition(subCondition);
        hr = RegisterConditionDefinition(definition);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Files the category under the ID it reports itself. try_emplace leaves an existing entry alone,
// so a second category with the same ID is refused with E_FAIL and the first one stays.
HRESULT AEComponentManager::RegisterCategory(IAEEventCategory* category)
{
    if (category == nullptr) return E_INVALIDARG;
    DWORD id = 0;
    HRESULT hr = category->GetID(&id);
    if (FAILED(hr)) return hr;
    std::scoped_lock lock(m_categoryLock);
    return m_categories.try_emplace(id, category).second ? S_OK : E_FAIL;
}

HRESULT AEComponentManager::RegisterConditionDefinition(IAEConditionDefinition* definition)
{
    if (definition == nullptr) return E_INVALIDARG;
    LPWSTR name = nullptr;
    HRESULT hr = definition->GetName(&name);
    if (FAILED(hr)) return hr;
    std::u16string key = StringFromCoTaskMem(name);
    std::scoped_lock lock(m_categoryLock);
    return m_definitions.try_emplace(std::move(key), definition).second ? S_OK : E_FAIL;
}

HRESULT AEComponentManager::CreateConditionObject(IAECondition** condition)
{
    CComObject<AECondition>* object = nullptr;
    HRESULT hr = CComObject<AECondition>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    CComPtr<IUnknown> hold(object->GetUnknown());
    return CountOutOfMemory(object->QueryInterface(IID_IAECondition, reinterpret_cast<void**>(condition)));
}

HRESULT AEComponentManager::OnRun()
{
    return S_OK;
}

// OnRun is virtual: AEComponentManagerObject::SetupAlarms calls this base version by name, and
// control comes back to the derived OnRun, which creates the conditions.
HRESULT AEComponentManager::Run()
{
    return OnRun();
}

HRESULT AEComponentManager::Halt()
{
    {
        std::scoped_lock lock(m_lock);
        m_subscriptions.clear();
    }
    ConditionMap released;
    {
        std::scoped_lock lock(m_categoryLock);
        released.swap(m_conditions);
    }
    return S_OK; // the conditions go with released, outside the lock
}

STDMETHODIMP AEComponentManager::ShutdownServers(LPCWSTR reason)
{
    return ForEachServer(m_servers, [&](IAEServerInternal* server) { return server->ShutdownRequest(reason); });
}

STDMETHODIMP AEComponentManager::DisconnectServers()
{
    // CoDisconnectObject cuts remote clients' connections to an object. The subscriptions are
    // worked through whatever the servers report; any result but S_OK from them makes the total
    // S_FALSE, otherwise the servers' result stands.
    HRESULT result = ForEachServer(m_servers, [](IAEServerInternal* server) { return CoDisconnectObject(server, 0); });
    if (ForEachServer(m_subscriptions,
                      [](IAEEventSubscription* subscription) { return CoDisconnectObject(subscription, 0); }) != S_OK)
        result = S_FALSE;
    return result;
}

STDMETHODIMP AEComponentManager::QueryEventCategories(DWORD eventTypeMask, DWORD* count, DWORD** ids,
                                                      LPWSTR** descriptions)
{
    if (count == nullptr || ids == nullptr || descriptions == nullptr) return E_POINTER;
    // At least one of the low three bits must be set: 0x08 is refused, 0x0C passes because of
    // 0x04. Higher bits then still take part in the match below.
    if ((eventTypeMask & 0x07) == 0) return E_INVALIDARG;
    *count = 0;
    *ids = nullptr;
    *descriptions = nullptr;

    std::vector<DWORD> idList;
    std::vector<std::u16string> descriptionList;
    std::scoped_lock lock(m_categoryLock);
    for (const auto& [id, category] : m_categories) {
        DWORD eventType = 0;
        // A category that cannot tell its type is left out, whereas a failed description below
        // ends the whole query.
        if (FAILED(category->GetEventType(&eventType)) || (eventType & eventTypeMask) == 0) continue;
        LPWSTR description = nullptr;
        HRESULT hr = category->GetDescription(&description);
        if (FAILED(hr)) return hr;
        idList.push_back(id);
        descriptionList.push_back(StringFromCoTaskMem(description));
    }
    if (idList.empty()) return S_OK;
    CCoTaskArray<DWORD> idArray(idList.size());
    if (!idArray) return CountOutOfMemory(E_OUTOFMEMORY);
    // The last step that can fail, so the ID array and the count are set only after it. Both lists
    // were filled in the same pass: ids[i] belongs to descriptions[i], in ascending ID order.
    HRESULT hr = StringsToCoTaskMem(descriptionList, descriptions);
    if (FAILED(hr)) return hr;
    std::copy(idList.begin(), idList.end(), idArray.Get());
    *ids = idArray.Detach();
    *count = DWORD(idList.size());
    return S_OK;
}

STDMETHODIMP AEComponentManager::GetCategory(DWORD id, IAEEventCategory** category)
{
    if (category == nullptr) return E_POINTER;
    *category = nullptr;
    std::scoped_lock lock(m_categoryLock);
    auto it = m_categories.find(id);
    return it == m_categories.end() ? E_INVALIDARG : it->second.CopyTo(category);
}

STDMETHODIMP AEComponentManager::GetConditionDefinition(LPCWSTR name, IAEConditionDefinition** definition)
{
    if (definition == nullptr) return E_POINTER;
    *definition = nullptr;
    std::scoped_lock lock(m_categoryLock);
    auto it = m_definitions.find(TextOrEmpty(name));
    return it == m_definitions.end() ? E_FAIL : it->second.CopyTo(definition);
}

// The pointer goes into the set uncounted. UnregisterSubscription, RemoveServerSubscriptions or
// Halt has to take it out before the subscription is destroyed, or the next broadcast would call a
// dead object.
STDMETHODIMP AEComponentManager::RegisterSubscription(IAEEventSubscription* subscription)
{
    return AddServer(m_subscriptions, subscription);
}

STDMETHODIMP AEComponentManager::CreateEventRecord(DWORD eventType, IAEEventRecord** record)
{
    // The leading :: selects the free function; without it the call would resolve to this method
    // and recurse without end.
    return ::CreateEventRecord(eventType, record);
}

STDMETHODIMP AEComponentManager::BroadcastEvents(IAEEventRecord* record)
{
    if (record == nullptr) return E_INVALIDARG;
    // Subscriptions only filter and buffer here; none calls a client.
    std::scoped_lock lock(m_lock);
    // One failing subscription does not keep the record from the rest: with three subscriptions
    // and the second failing, the third is still served and the result is S_FALSE. With none
    // registered the result is S_OK.
    HRESULT result = S_OK;
    for (IAEEventSubscription* subscription : m_subscriptions)
        if (FAILED(subscription->OnNewEvents(record))) result = S_FALSE;
    return result;
}

STDMETHODIMP AEComponentManager::GetServerState(DWORD* state)
{
    return ComponentServerState(state);
}

STDMETHODIMP AEComponentManager::UnregisterSubscription(IAEEventSubscription* subscription)
{
    std::scoped_lock lock(m_lock);
    // The pointer serves only as a key until it is found, so one that was never registered, or was
    // already removed, is refused without being called.
    if (!m_subscriptions.contains(subscription)) return E_INVALIDARG;
    subscription->SetActive(FALSE);
    m_subscriptions.erase(subscription);
    return S_OK;
}

STDMETHODIMP AEComponentManager::CreateSubscriptionObject(IAEEventSubscription** subscription)
{
    return COPCEventSubscription::Create(subscription);
}

STDMETHODIMP AEComponentManager::FindCondition(LPCWSTR source, LPCWSTR conditionName, IAECondition** condition)
{
    if (condition == nullptr) return E_POINTER;
    *condition = nullptr;
    const std::u16string wanted = TextOrEmpty(conditionName);
    std::scoped_lock lock(m_categoryLock);
    // One source can have several conditions, hence the multimap: the range holds them all and the
    // loop picks by name, case included. Equal keys keep their insertion order, so of two
    // conditions with the same name the one created first is found.
    auto [first, last] = m_conditions.equal_range(TextOrEmpty(source));
    for (auto it = first; it != last; ++it) {
        LPWSTR name = nullptr;
        HRESULT hr = it->second->GetName(&name);
        if (FAILED(hr)) return hr;
        if (StringFromCoTaskMem(name) == wanted) return it->second.CopyTo(condition);
    }
    return E_INVALIDARG;
}

STDMETHODIMP AEComponentManager::QuerySourceConditions(LPCWSTR source, DWORD* count, LPWSTR** names)
{
    if (count == nullptr || names == nullptr) return E_POINTER;
    *count = 0;
    std::vector<std::u16string> list;
    {
        std::scoped_lock lock(m_categoryLock);
        auto [first, last] = m_conditions.equal_range(TextOrEmpty(source));
        // A source without conditions is an error here, not an empty list.
        if (first == last) return E_INVALIDARG;
        for (auto it = first; it != last; ++it) {
            LPWSTR name = nullptr;
            HRESULT hr = it->second->GetName(&name);
            if (FAILED(hr)) {
                *names = nullptr;
                return hr;
            }
            list.push_back(StringFromCoTaskMem(name));
        }
    }
    // The names were copied under the lock, so the caller's array is allocated after its release.
    // The count stays zero if that fails.
    HRESULT hr = StringsToCoTaskMem(list, names);
    if (SUCCEEDED(hr)) *count = DWORD(list.size());
    return hr;
}

// The caller owns the cursor and gives it back with CloseConditionEnumeration. A walk runs: open;
// while IsEnumerationDone does not return S_OK, GetEnumeratedCondition and NextCondition; then
// close.
STDMETHODIMP AEComponentManager::OpenConditionEnumeration(AEConditionCursor** cursor)
{
    if (cursor == nullptr) return E_POINTER;
    *cursor = new (std::nothrow) AEConditionCursor{m_conditions.begin(), m_conditions.end()};
    return *cursor ? S_OK : CountOutOfMemory(E_OUTOFMEMORY);
}

STDMETHODIMP AEComponentManager::CloseConditionEnumeration(AEConditionCursor* cursor)
{
    delete cursor;
    return S_OK;
}

STDMETHODIMP AEComponentManager::GetEnumeratedCondition(AEConditionCursor* cursor, IAECondition** condition)
{
    if (cursor == nullptr || condition == nullptr || cursor->position == cursor->end) return E_INVALIDARG;
    return cursor->position->second.CopyTo(condition);
}

STDMETHODIMP AEComponentManager::NextCondition(AEConditionCursor* cursor)
{
    if (cursor == nullptr || cursor->position == cursor->end) return E_INVALIDARG;
    ++cursor->position;
    return S_OK;
}

STDMETHODIMP AEComponentManager::IsEnumerationDone(AEConditionCursor* cursor)
{
    if (cursor == nullptr) return E_INVALIDARG;
    // S_FALSE also counts as success, so callers must compare with S_OK; SUCCEEDED would be true
    // in both cases.
    return cursor->position == cursor->end ? S_OK : S_FALSE;
}

STDMETHODIMP AEComponentManager::CreateSourceCondition(IAEConditionDefinition* definition, LPCWSTR area, LPCWSTR source,
                                                       IAECondition** condition)
{
    if (condition == nullptr) return E_POINTER;
    *condition = nullptr;
    CComPtr<IAECondition> created;
    HRESULT hr = CreateConditionObject(&created);
    if (SUCCEEDED(hr)) hr = created->SetConditionDefinition(definition);
    if (SUCCEEDED(hr)) hr = created->SetArea(area);
    if (SUCCEEDED(hr)) hr = created->SetSource(source);
    if (SUCCEEDED(hr)) hr = created->SetAEComponent(this);
    if (FAILED(hr)) return hr;
    {
        std::scoped_lock lock(m_categoryLock);
        // Entered only when every setter has succeeded, so no lookup meets a half-configured
        // condition. The map takes its own reference; Detach passes the other to the caller.
        m_conditions.emplace(TextOrEmpty(source), created);
    }
    *condition = created.Detach();
    return S_OK;
}

STDMETHODIMP AEComponentManager::GetDefaultAlarmMessageFormat(LPWSTR* format)
{
    IOPCComponentInternal* component = Component();
    return component ? component->GetDefaultAlarmMessageFormat(format) : E_FAIL;
}

STDMETHODIMP AEComponentManager::AcknowledgeCondition(IAECondition* condition, LPCWSTR acknowledgerId, LPCWSTR comment)
{
    if (condition == nullptr) return E_INVALIDARG;
    return condition->SetAcknowledged(acknowledgerId, comment);
}

STDMETHODIMP AEComponentManager::RemoveServerSubscriptions(IAEServerInternal* server)
{
    std::scoped_lock lock(m_lock);
    std::vector<IAEEventSubscription*> owned;
    for (IAEEventSubscription* subscription : m_subscriptions) {
        CComPtr<IAEServerInternal> owner;
        subscription->GetServer(&owner);
        // The null test keeps a null argument from matching subscriptions that have no server.
        if (owner != nullptr && owner == server) owned.push_back(subscription);
    }
    // Deactivating may call back into this manager: work on the copy.
    for (IAEEventSubscription* subscription : owned) {
        subscription->SetActive(FALSE);
        m_subscriptions.erase(subscription);
    }
    return S_OK;
}

STDMETHODIMP AEComponentManager::RegisterServer(IAEServerInternal* server)
{
    return AddServer(m_servers, server);
}

STDMETHODIMP AEComponentManager::UnregisterServer(IAEServerInternal* server)
{
    // Servers are uncounted too: one left in the set after its destruction would still be called
    // by ShutdownServers or DisconnectServers.
    return RemoveServer(m_servers, server);
}
