/*
 * Tracks one condition's state and turns changes to it into condition event records. The setters
 * compare before they write and collect a bit per kind of change in m_changeMask. BeginUpdate
 * clears that mask at the outermost level, and EndUpdate builds a record and hands it to the AE
 * component once the nesting is back at zero and a bit is set. Acknowledging takes two passes:
 * Acknowledge validates and forwards the request, and SetAcknowledged records the result. Helpers
 * whose names end in Locked expect the caller to hold m_lock.
 */
#include "ServerToolkit/RuntimeLIB/AE/AECondition.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "ServerToolkit/RuntimeLIB/AE/AEEvent.h"
#include "ServerToolkit/RuntimeLIB/AE/AERecords.h"
#include "ServerToolkit/RuntimeLIB/AE/EventCategory.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

// Cookies count up from 1 for the life of the process and skip 0.
DWORD NextCookie()
{
    static std::atomic<DWORD> next{1};
    DWORD cookie;
    // After 0xFFFFFFFF the counter wraps, the next fetch returns 0, and the loop takes 1 instead.
    // Relaxed order is enough because callers need distinct numbers, not ordering with other
    // memory.
    do cookie = next.fetch_add(1, std::memory_order_relaxed);
    while (cookie == 0);
    return cookie;
}

bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Whether a new attribute value differs from the stored one: equal types
// compare by content for the types events carry; every other type counts as
// changed.
bool AttributeChanged(const VARIANT& stored, const VARIANT& value)
{
    if (stored.vt != value.vt) return true;
    switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL: return false;
    // VT_BOOL shares the 16-bit storage of iVal, and VT_ERROR below shares the 32-bit storage of
    // lVal, so one comparison serves both types of each pair.
    case VT_I2:
    case VT_BOOL: return stored.iVal != value.iVal;
    case VT_I4:
    case VT_ERROR: return stored.lVal != value.lVal;
    // Objects compare by pointer: a different object with equal content counts as a change.
    case VT_DISPATCH:
    case VT_UNKNOWN: return stored.punkVal != value.punkVal;
    case VT_UI1: return stored.bVal != value.bVal;
    case VT_R4: return stored.fltVal < value.fltVal || stored.fltVal > value.fltVal;
    case VT_R8: return stored.dblVal < value.dblVal || stored.dblVal > value.dblVal;
    // The byte length is compared first, so embedded nulls are covered. A null BSTR has length 0
    // and equals an empty one, and the a != 0 test keeps memcmp away from null pointers.
    case VT_BSTR: {
        const UINT a = SysStringByteLen(stored.bstrVal);
        return a != SysStringByteLen(value.bstrVal) || (a != 0 && std::memcmp(stored.bstrVal, value.bstrVal, a) != 0);
    }
    default: return true;
    }
}

} // namespace

AECondition::AECondition() : m_cookie(NextCookie()) {}

// Combines the state bits: active and unacknowledged gives 1 | 2 = 3, inactive and acknowledged
// gives 1 | 4 = 5, which is also the state of a new condition. The enabled bit is set
// unconditionally.
WORD AECondition::NewStateLocked() const
{
    return WORD(kConditionEnabled | (m_active ? kConditionActive : 0) | (m_acked ? kConditionAcked : 0));
}

// Acknowledging stamps the current time as both the acknowledge time and the event time.
// Withdrawing an acknowledgement leaves both times as they were.
void AECondition::SetAckedLocked(bool acked)
{
    if (acked == m_acked) return;
    m_changeMask |= kChangeAckState;
    m_acked = acked;
    if (acked) {
        OsFileTimeNow(&m_lastAckTime);
        m_eventTime = m_lastAckTime;
    }
}

// Does nothing unless the state flips, so activating an already active condition keeps its first
// activation time and its comment. Deactivation clears the active sub-condition but leaves
// m_subConditionLastActive, so a client can still acknowledge the activation after the condition
// has gone inactive.
void AECondition::SetActiveLocked(bool active, const FILETIME& time)
{
    if (active == m_active) return;
    m_changeMask |= kChangeActiveState;
    m_active = active;
    if (active) {
        m_conditionLastActive = time;
        m_comment.clear();
    } else {
        m_subConditionName.clear();
        m_subConditionDefinition.clear();
        m_subConditionDescription.clear();
        m_subConditionSeverity = 0;
        m_conditionLastInactive = time;
    }
}

void AECondition::SetMessageLocked(std::u16string_view message)
{
    if (message == m_message) return;
    m_message = message;
    m_changeMask |= kChangeMessage;
}

void AECondition::SetSeverityLocked(DWORD severity)
{
    // Must precede the equality test. Example: a condition at severity 500 is deactivated with no
    // inactive severity, so m_severity stays 500 while m_subConditionSeverity drops to 0.
    // Reactivating at 500 changes nothing in m_severity, yet the sub-condition severity has to
    // return to 500.
    if (m_active) m_subConditionSeverity = severity;
    if (severity == m_severity) return;
    m_severity = severity;
    m_changeMask |= kChangeSeverity;
}

// Reads the shared definition first, then replaces each part for which this condition has an
// override. The definition must know the name: if its lookup fails, the overrides are not
// consulted.
HRESULT AECondition::SubConditionInfoLocked(const std::u16string& name, std::u16string& definition, DWORD& severity,
                                            std::u16string& description)
{
    if (!m_definition) return E_FAIL;
    LPWSTR definitionText = nullptr;
    LPWSTR descriptionText = nullptr;
    HRESULT hr = m_definition->GetSubCondition(name.c_str(), &definitionText, &severity, &descriptionText);
    if (FAILED(hr)) return hr;
    definition = StringFromCoTaskMem(definitionText);
    description = StringFromCoTaskMem(descriptionText);
    if (auto it = m_definitionOverrides.find(name); it != m_definitionOverrides.end()) definition = it->second;
    // Presence in the map decides, not the value, so an override of 0 is honoured.
    if (auto it = m_severityOverrides.find(name); it != m_severityOverrides.end()) severity = it->second;
    if (auto it = m_descriptionOverrides.find(name); it != m_descriptionOverrides.end()) description = it->second;
    return S_OK;
}

// Validates a client's acknowledgement without changing any state. An already acknowledged
// condition answers OPC_S_ALREADYACKED before the time and cookie are looked at, so repeating a
// request is not an error.
STDMETHODIMP AECondition::Acknowledge(LPCWSTR acknowledgerId, LPCWSTR comment, const FILETIME* activeTime, DWORD cookie)
{
    if (activeTime == nullptr) return E_INVALIDARG;
    {
        std::scoped_lock lock(m_lock);
        if (m_acked) return OPC_S_ALREADYACKED;
        // The time must equal the latest sub-condition activation exactly. A client that answers
        // an event from an earlier activation is refused and cannot acknowledge one it has not
        // seen.
        if (!SameTime(*activeTime, m_subConditionLastActive)) return OPC_E_INVALIDTIME;
        if (cookie != m_cookie) return E_INVALIDARG;
    }
    return RequestAcknowledge(acknowledgerId, comment);
}

// Serves both the step from inactive to active and a move between sub-conditions while active.
// Changes are gathered in m_changeMask; no event leaves from here, so callers bracket it with
// BeginUpdate and EndUpdate.
STDMETHODIMP AECondition::ActivateSubCondition(LPCWSTR name, const FILETIME* time)
{
    if (time == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    // When acknowledgement is configured, each activation reopens it, including one of an already
    // active condition. Otherwise m_acked keeps its value, which starts as true.
    if (m_ackRequiredConfigured) SetAckedLocked(false);
    SetActiveLocked(true, *time);
    const std::u16string subCondition = TextOrEmpty(name);
    std::u16string definition, description;
    DWORD severity = 0;
    HRESULT hr = SubConditionInfoLocked(subCondition, definition, severity, description);
    if (FAILED(hr)) return hr;
    // Deactivation clears the name, so reactivating the same named sub-condition sets this bit
    // again, while repeating it during one active period does not.
    if (subCondition != m_subConditionName) {
        m_subConditionName = subCondition;
        m_changeMask |= kChangeSubCondition;
    }
    m_subConditionDescription = description;
    m_subConditionDefinition = definition;
    m_subConditionLastActive = *time;
    SetMessageLocked(description);
    // Relies on SetActiveLocked(true) having run above: while m_active is set, this call also
    // stores the severity as that of the sub-condition.
    SetSeverityLocked(severity);
    m_eventTime = *time;
    return S_OK;
}

STDMETHODIMP AECondition::GetActive(BOOL* active)
{
    if (active == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *active = m_active;
    return S_OK;
}

STDMETHODIMP AECondition::GetName(LPWSTR* name)
{
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    CComPtr<IAEConditionDefinition> definition;
    {
        std::scoped_lock lock(m_lock);
        // Taking a counted reference under the lock keeps the definition alive for the call below,
        // even if SetConditionDefinition replaces it meanwhile.
        definition = m_definition;
    }
    return definition ? definition->GetName(name) : E_FAIL;
}

// Expects a state already prepared by InitConditionState. On failure it returns with the structure
// partly filled, and GetConditionState releases what was allocated.
HRESULT AECondition::FillConditionStateLocked(DWORD count, const DWORD* ids, OPCCONDITIONSTATE& state)
{
    state.wState = NewStateLocked();
    HRESULT hr = StringToCoTaskMem(m_subConditionName, &state.szActiveSubCondition, true);
    if (SUCCEEDED(hr)) hr = StringToCoTaskMem(m_subConditionDefinition, &state.szASCDefinition, true);
    if (SUCCEEDED(hr)) hr = StringToCoTaskMem(m_subConditionDescription, &state.szASCDescription, true);
    state.dwASCSeverity = m_subConditionSeverity;
    state.wQuality = m_quality;
    state.ftLastAckTime = m_lastAckTime;
    state.ftSubCondLastActive = m_subConditionLastActive;
    state.ftCondLastActive = m_conditionLastActive;
    state.ftCondLastInactive = m_conditionLastInactive;
    if (SUCCEEDED(hr)) hr = StringToCoTaskMem(m_acknowledgerId, &state.szAcknowledgerID, true);
    // A comment is shown only with an acknowledger; an empty one as " ".
    if (SUCCEEDED(hr) && !m_acknowledgerId.empty())
        hr = StringToCoTaskMem(m_comment.empty() ? u" " : m_comment, &state.szComment);
    if (FAILED(hr)) return hr;

    if (!m_definition) return E_FAIL;
    DWORD subConditions = 0;
    hr = m_definition->GetSubConditionNames(&subConditions, &state.pszSCNames);
    if (FAILED(hr)) return hr;
    state.dwNumSCs = subConditions;
    if (subConditions != 0) {
        CCoTaskArray<LPWSTR> definitions(subConditions);
        CCoTaskArray<DWORD> severities(subConditions);
        CCoTaskArray<LPWSTR> descriptions(subConditions);
        state.pszSCDefinitions = definitions.Detach();
        state.pdwSCSeverities = severities.Detach();
        state.pszSCDescriptions = descriptions.Detach();
        if (!state.pszSCDefinitions || !state.pdwSCSeverities || !state.pszSCDescriptions)
            return CountOutOfMemory(E_OUTOFMEMORY);
    }
    // Lists every sub-condition of the definition, active or not, with this condition's overrides
    // applied. The arrays run parallel: index i refers to the same sub-condition in each.
    for (DWORD i = 0; i < subConditions; ++i) {
        std::u16string definition, description;
        hr =
            SubConditionInfoLocked(TextOrEmpty(state.pszSCNames[i]), definition, state.pdwSCSeverities[i], description);
        if (SUCCEEDED(hr)) hr = StringToCoTaskMem(definition, &state.pszSCDefinitions[i]);
        if (SUCCEEDED(hr)) hr = StringToCoTaskMem(description, &state.pszSCDescriptions[i]);
        if (FAILED(hr)) return hr;
    }

    if (count == 0) return S_OK;
    state.pEventAttributes = static_cast<VARIANT*>(CoTaskMemAlloc(count * sizeof(VARIANT)));
    state.pErrors = static_cast<HRESULT*>(CoTaskMemAlloc(count * sizeof(HRESULT)));
    if (state.pEventAttributes == nullptr || state.pErrors == nullptr) {
        // The VARIANTs are still uninitialised here, so the block is released as raw memory and
        // the pointer cleared before the caller's cleanup sees the structure.
        CoTaskMemFree(std::exchange(state.pEventAttributes, nullptr));
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    state.dwNumEventAttrs = count;
    for (DWORD i = 0; i < count; ++i) {
        VariantInit(&state.pEventAttributes[i]);
        // Errors are reported per attribute and do not fail the call. With ids {7, 9} and a value
        // stored for 7 alone, a successful copy gives pErrors {S_OK, E_FAIL}, and the second
        // VARIANT stays VT_EMPTY.
        state.pErrors[i] = E_FAIL;
        auto it = m_attributes.find(ids[i]);
        if (it != m_attributes.end()) state.pErrors[i] = VariantCopy(&state.pEventAttributes[i], &it->second);
    }
    return S_OK;
}

STDMETHODIMP AECondition::GetConditionState(DWORD count, const DWORD* ids, OPCCONDITIONSTATE* state)
{
    if (state == nullptr || (count != 0 && ids == nullptr)) return E_INVALIDARG;
    InitConditionState(*state);
    std::scoped_lock lock(m_lock);
    HRESULT hr = FillConditionStateLocked(count, ids, *state);
    if (FAILED(hr)) FreeConditionState(*state);
    return hr;
}

// Applies the inactive severity and message, if configured, then drops the active state. The
// acknowledged flag is untouched: an unacknowledged condition goes from state 3 to state 1 and
// still awaits its acknowledgement.
STDMETHODIMP AECondition::Deactivate(const FILETIME* time)
{
    if (time == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    if (m_inactiveSeverity != 0) SetSeverityLocked(m_inactiveSeverity);
    if (m_useInactiveMessage) SetMessageLocked(m_inactiveMessage);
    m_eventTime = *time;
    SetActiveLocked(false, *time);
    return S_OK;
}

STDMETHODIMP AECondition::BeginUpdate()
{
    std::scoped_lock lock(m_lock);
    // Bits set outside a bracket are discarded here, so the coming event reports just the changes
    // made since the outermost BeginUpdate.
    if (m_nesting == 0) m_changeMask = 0;
    ++m_nesting;
    return S_OK;
}

// Copies the current state into a new record. The caller's pointer is written only on full
// success; on earlier returns the smart pointers release the partial record.
HRESULT AECondition::BuildEventLocked(IAEEventRecord** record)
{
    CComPtr<IAEEventRecord> event;
    HRESULT hr = CreateEventRecord(kConditionEvent, &event);
    if (FAILED(hr)) return hr;
    hr = event->SetSource(m_source.c_str());
    if (SUCCEEDED(hr)) hr = event->SetArea(m_area.c_str());
    if (SUCCEEDED(hr)) hr = event->SetTime(&m_eventTime);
    if (SUCCEEDED(hr)) hr = event->SetMessage(m_message.c_str());
    // The category has to be set before the attributes: AEEvent::SetAttribute refuses values
    // without one, since it looks up each declared type there.
    if (SUCCEEDED(hr)) hr = m_category ? event->SetCategory(m_category) : E_FAIL;
    if (SUCCEEDED(hr)) hr = event->SetSeverity(m_severity);
    for (auto it = m_attributes.begin(); SUCCEEDED(hr) && it != m_attributes.end(); ++it)
        hr = event->SetAttribute(it->first, &it->second);
    if (FAILED(hr)) return hr;

    // The common fields go through IAEEventRecord, while the condition fields need this second
    // interface of the same object.
    CComQIPtr<IAEConditionEventRecord> condition(event);
    if (!condition) return E_NOINTERFACE;
    LPWSTR name = nullptr;
    hr = m_definition ? m_definition->GetName(&name) : E_FAIL;
    if (FAILED(hr)) return hr;
    hr = condition->SetConditionName(name);
    CoTaskMemFree(name);
    if (SUCCEEDED(hr)) hr = condition->SetSubConditionName(m_subConditionName.c_str());
    if (SUCCEEDED(hr)) hr = condition->SetActorID(m_acknowledgerId.c_str());
    if (SUCCEEDED(hr)) hr = condition->SetChangeMask(m_changeMask);
    if (SUCCEEDED(hr)) hr = condition->SetNewState(NewStateLocked());
    if (SUCCEEDED(hr)) hr = condition->SetQuality(m_quality);
    if (SUCCEEDED(hr)) hr = condition->SetAckRequired(m_ackRequired);
    // The activation time and the cookie are the pair a client must send back, and Acknowledge
    // compares them with the same two fields.
    if (SUCCEEDED(hr)) hr = condition->SetActiveTime(&m_subConditionLastActive);
    if (SUCCEEDED(hr)) hr = condition->SetCookie(m_cookie);
    if (FAILED(hr)) return hr;

    CComVariant comment;
    comment.vt = VT_BSTR;
    comment.bstrVal = SysAllocStringLen(m_comment.data(), UINT(m_comment.size()));
    if (comment.bstrVal == nullptr) {
        comment.vt = VT_ERROR;
        comment.scode = E_OUTOFMEMORY;
    }
    // Set after the loop above so that the current comment replaces any value held in m_attributes
    // under this id.
    hr = event->SetAttribute(kAttributeAckComment, &comment);
    if (FAILED(hr)) return hr;
    *record = event.Detach();
    return S_OK;
}

// Gives a snapshot without touching the nesting or the mask. Outside a bracket the record
// therefore carries the change bits gathered since the last outermost BeginUpdate.
STDMETHODIMP AECondition::BuildEvent(IAEEventRecord** record)
{
    if (record == nullptr) return E_POINTER;
    *record = nullptr;
    std::scoped_lock lock(m_lock);
    return BuildEventLocked(record);
}

STDMETHODIMP AECondition::SetAckRequired(BOOL required)
{
    std::scoped_lock lock(m_lock);
    // m_ackRequiredConfigured decides whether an activation reopens the acknowledgement;
    // m_ackRequired is the value that events report.
    m_ackRequiredConfigured = m_ackRequired = required != FALSE;
    return S_OK;
}

STDMETHODIMP AECondition::SetAEComponent(IAEComponent* component)
{
    std::scoped_lock lock(m_lock);
    // With a null component, RequestAcknowledge fails with E_FAIL, and so does EndUpdate when it
    // has an event to send.
    m_component = component;
    return S_OK;
}

STDMETHODIMP AECondition::SetArea(LPCWSTR area)
{
    std::scoped_lock lock(m_lock);
    m_area = TextOrEmpty(area);
    return S_OK;
}

// Stores a value and marks a change only if it differs after conversion. Example: for an attribute
// declared VT_R8, a VT_I4 of 5 is stored as 5.0, and sending the same 5 again converts to 5.0 and
// sets no bit.
STDMETHODIMP AECondition::SetAttributeValue(DWORD id, const VARIANT* value)
{
    if (value == nullptr) return E_INVALIDARG;
    CComVariant copy;
    CopyVariantOrError(copy, *value);
    std::scoped_lock lock(m_lock);
    // Values are kept in the type the category declares, so that condition
    // states and events report one type; VT_EMPTY stays "no value".
    if (auto declared = m_attributeTypes.find(id); declared != m_attributeTypes.end() && copy.vt != declared->second &&
                                                   copy.vt != VT_ERROR && copy.vt != VT_EMPTY) {
        CComVariant converted;
        // If the conversion fails, the value is kept in the type it arrived in. Attach moves the
        // converted content, so it is not freed twice.
        if (SUCCEEDED(VariantChangeType(&converted, &copy, 0, declared->second))) copy.Attach(&converted);
    }
    // An id seen for the first time gets a VT_EMPTY entry here, so a first value of VT_EMPTY
    // counts as no change.
    CComVariant& stored = m_attributes[id];
    if (AttributeChanged(stored, copy)) {
        stored.Clear();
        CopyVariantOrError(stored, copy);
        m_changeMask |= kChangeAttribute;
    }
    return S_OK;
}

STDMETHODIMP AECondition::SetCategory(IAEEventCategory* category)
{
    if (category == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    m_category = category;
    DWORD count = 0;
    DWORD* ids = nullptr;
    LPWSTR* names = nullptr;
    VARTYPE* types = nullptr;
    HRESULT hr = category->QueryEventAttributes(&count, &ids, &names, &types);
    if (FAILED(hr)) return hr;
    m_attributeTypes.clear();
    for (DWORD i = 0; i < count; ++i) {
        // Resets each declared attribute to an empty value without marking a change, so set the
        // category before the values. The entry also lets GetAttributeValue return VT_EMPTY rather
        // than E_FAIL for an attribute not yet set.
        m_attributes[ids[i]].Clear();
        m_attributeTypes[ids[i]] = types[i];
    }
    FreeCoTaskMemStrings(count, names);
    CoTaskMemFree(ids);
    CoTaskMemFree(types);
    return S_OK;
}

STDMETHODIMP AECondition::SetConditionDefinition(IAEConditionDefinition* definition)
{
    std::scoped_lock lock(m_lock);
    m_definition = definition;
    return S_OK;
}

STDMETHODIMP AECondition::SetMessage(LPCWSTR message)
{
    std::scoped_lock lock(m_lock);
    SetMessageLocked(TextOrEmpty(message));
    return S_OK;
}

STDMETHODIMP AECondition::SetQuality(WORD quality)
{
    std::scoped_lock lock(m_lock);
    if (quality != m_quality) {
        m_quality = quality;
        m_changeMask |= kChangeQuality;
    }
    return S_OK;
}

STDMETHODIMP AECondition::SetSeverity(DWORD severity)
{
    std::scoped_lock lock(m_lock);
    SetSeverityLocked(severity);
    return S_OK;
}

STDMETHODIMP AECondition::SetSource(LPCWSTR source)
{
    std::scoped_lock lock(m_lock);
    m_source = TextOrEmpty(source);
    return S_OK;
}

// Sets the time the next event carries. It marks no change, so it does not cause an event by
// itself, and a later acknowledgement, activation or deactivation replaces it.
STDMETHODIMP AECondition::SetTime(const FILETIME* time)
{
    if (time == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    m_eventTime = *time;
    return S_OK;
}

STDMETHODIMP AECondition::EndUpdate()
{
    CComPtr<IAEEventRecord> event;
    IAEComponent* component = nullptr;
    {
        std::scoped_lock lock(m_lock);
        // The test keeps an unmatched EndUpdate from driving the count below zero, which would
        // upset later brackets.
        if (m_nesting > 0) --m_nesting;
        if (m_nesting != 0 || m_changeMask == 0) return S_OK;
        HRESULT hr = BuildEventLocked(&event);
        if (FAILED(hr)) return hr;
        component = m_component;
    }
    // Broadcast with no lock held: subscriptions may call back into the
    // condition (a client acknowledging from its event sink).
    return component ? component->BroadcastEvents(event) : E_FAIL;
}

// If the condition was already acknowledged, the ID and comment are still replaced, but no change
// bit is set, so this call alone sends no event. Inside an outer bracket the event waits for that
// bracket to close.
STDMETHODIMP AECondition::SetAcknowledged(LPCWSTR acknowledgerId, LPCWSTR comment)
{
    {
        std::scoped_lock lock(m_lock);
        // BeginUpdate takes m_lock again, which works because the mutex is recursive. EndUpdate is
        // called after this scope so that the broadcast runs unlocked.
        BeginUpdate();
        SetAckedLocked(true);
        m_ackRequired = false;
        m_acknowledgerId = TextOrEmpty(acknowledgerId);
        m_comment = TextOrEmpty(comment);
    }
    return EndUpdate();
}

// A severity of 0 means the severity is left alone on deactivation. An inactive condition takes
// the new values at once; an active one takes them in Deactivate.
STDMETHODIMP AECondition::SetInactiveState(DWORD severity, BOOL useMessage, LPCWSTR message)
{
    std::scoped_lock lock(m_lock);
    m_inactiveSeverity = severity;
    m_useInactiveMessage = useMessage != FALSE;
    m_inactiveMessage = TextOrEmpty(message);
    if (!m_active) {
        if (severity != 0) SetSeverityLocked(severity);
        if (m_useInactiveMessage) SetMessageLocked(m_inactiveMessage);
    }
    return S_OK;
}

// Overrides stay with this condition, as the definition is shared. The active sub-condition keeps
// the definition text copied at its activation until it is activated again.
STDMETHODIMP AECondition::SetSubConditionDefinition(LPCWSTR name, LPCWSTR definition)
{
    std::scoped_lock lock(m_lock);
    m_definitionOverrides[TextOrEmpty(name)] = TextOrEmpty(definition);
    return S_OK;
}

STDMETHODIMP AECondition::SetSubConditionSeverity(LPCWSTR name, DWORD severity)
{
    std::scoped_lock lock(m_lock);
    m_severityOverrides[TextOrEmpty(name)] = severity;
    return S_OK;
}

STDMETHODIMP AECondition::SetSubConditionDescription(LPCWSTR name, LPCWSTR description)
{
    std::scoped_lock lock(m_lock);
    m_descriptionOverrides[TextOrEmpty(name)] = TextOrEmpty(description);
    return S_OK;
}

STDMETHODIMP AECondition::GetAttributeValue(DWORD id, VARIANT* value)
{
    if (value == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    auto it = m_attributes.find(id);
    if (it == m_attributes.end()) return E_FAIL;
    // Initialises without clearing, so the caller must not pass a VARIANT that still owns data.
    VariantInit(value);
    return VariantCopy(value, &it->second);
}

// Reopens the acknowledgement whether or not one is configured. The acknowledger, comment and last
// acknowledge time are kept.
STDMETHODIMP AECondition::ClearAcknowledged()
{
    {
        std::scoped_lock lock(m_lock);
        BeginUpdate();
        SetAckedLocked(false);
    }
    return EndUpdate();
}

STDMETHODIMP AECondition::GetSource(LPWSTR* source)
{
    std::scoped_lock lock(m_lock);
    return StringToCoTaskMem(m_source, source);
}

STDMETHODIMP AECondition::GetAcked(BOOL* acked)
{
    if (acked == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *acked = m_acked;
    return S_OK;
}

STDMETHODIMP AECondition::Activate(const FILETIME* time)
{
    std::u16string name;
    {
        std::scoped_lock lock(m_lock);
        name = m_defaultSubCondition;
    }
    // Works only if the definition has a sub-condition of the default name; otherwise the lookup's
    // error is returned.
    return ActivateSubCondition(name.c_str(), time);
}

STDMETHODIMP AECondition::RequestAcknowledge(LPCWSTR acknowledgerId, LPCWSTR comment)
{
    IAEComponent* component = nullptr;
    {
        std::scoped_lock lock(m_lock);
        component = m_component;
    }
    if (component == nullptr) return E_FAIL;
    return component->AcknowledgeCondition(this, acknowledgerId ? acknowledgerId : u"", comment ? comment : u"");
}

STDMETHODIMP AECondition::GetSubConditionInfo(LPCWSTR name, LPWSTR* definition, DWORD* severity, LPWSTR* description)
{
    if (definition == nullptr || severity == nullptr || description == nullptr) return E_POINTER;
    *definition = *description = nullptr;
    std::u16string definitionText, descriptionText;
    std::scoped_lock lock(m_lock);
    HRESULT hr = SubConditionInfoLocked(TextOrEmpty(name), definitionText, *severity, descriptionText);
    if (SUCCEEDED(hr)) hr = StringToCoTaskMem(definitionText, definition);
    if (SUCCEEDED(hr)) hr = StringToCoTaskMem(descriptionText, description);
    // A failure after the first copy must not hand out half a result: both strings are freed and
    // both pointers return to null.
    if (FAILED(hr)) {
        CoTaskMemFree(std::exchange(*definition, nullptr));
        CoTaskMemFree(std::exchange(*description, nullptr));
    }
    return hr;
}
