/*
 * Implements the event records that carry an occurrence from its source to the structures clients
 * receive. CreateEventRecord picks the class for an event type, setters fill the record, and
 * FillEventStruct copies it into an ONEVENTSTRUCT with its own allocations. The tracking and
 * condition records let the base version fill the common part, then put their own fields over its
 * empty defaults. The category must be set before attributes are added or the structure is filled.
 */
#include "ServerToolkit/RuntimeLIB/AE/AEEvent.h"

#include "ServerToolkit/RuntimeLIB/AE/AERecords.h"
#include "ServerToolkit/RuntimeLIB/AE/EventCategory.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/TaskMem.h"

namespace {

template <class Record> HRESULT MakeRecord(IAEEventRecord** record)
{
    CComObject<Record>* object = nullptr;
    HRESULT hr = CComObject<Record>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    // A new CComObject starts with a reference count of zero. This reference destroys the object
    // if QueryInterface fails; on success the caller's reference outlives it.
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IAEEventRecord, reinterpret_cast<void**>(record));
}

} // namespace

HRESULT CreateEventRecord(DWORD eventType, IAEEventRecord** record)
{
    if (record == nullptr) return E_POINTER;
    *record = nullptr;
    switch (eventType) {
    case kSimpleEvent: return MakeRecord<AEEvent>(record);
    case kTrackingEvent: return MakeRecord<AETrackingEvent>(record);
    case kConditionEvent: return MakeRecord<AEConditionEvent>(record);
    default: return E_INVALIDARG;
    }
}

STDMETHODIMP AEEvent::GetArea(LPWSTR* area)
{
    std::scoped_lock lock(m_lock);
    return StringToCoTaskMem(m_area, area);
}

STDMETHODIMP AEEvent::GetCategory(IAEEventCategory** category)
{
    if (category == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    return m_category.CopyTo(category);
}

// Copies the record for one client, with attributes in the order of the ids requested. An id
// without a value leaves its slot VT_EMPTY and is not an error. On failure everything allocated so
// far is released.
STDMETHODIMP AEEvent::FillEventStruct(DWORD count, const DWORD* ids, ONEVENTSTRUCT* out)
{
    if (out == nullptr || (count != 0 && ids == nullptr)) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    ClearEventStruct(*out);
    if (!m_category) return E_FAIL;
    HRESULT hr = StringToCoTaskMem(m_source, &out->szSource);
    out->ftTime = m_time;
    if (SUCCEEDED(hr)) hr = StringToCoTaskMem(m_message, &out->szMessage);
    out->dwEventType = m_eventType;
    if (SUCCEEDED(hr)) hr = m_category->GetID(&out->dwEventCategory);
    out->dwSeverity = m_severity;
    // These strings are allocated as empty rather than left null; the derived records replace the
    // ones they own.
    for (LPWSTR* empty : {&out->szConditionName, &out->szSubconditionName, &out->szActorID})
        if (SUCCEEDED(hr)) hr = StringToCoTaskMem(u"", empty);
    if (SUCCEEDED(hr) && count != 0) {
        out->pEventAttributes = static_cast<VARIANT*>(CoTaskMemAlloc(count * sizeof(VARIANT)));
        if (out->pEventAttributes == nullptr) hr = CountOutOfMemory(E_OUTOFMEMORY);
        for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
            VARIANT& slot = out->pEventAttributes[i];
            VariantInit(&slot);
            auto it = m_attributes.find(ids[i]);
            if (it != m_attributes.end()) CopyVariantOrError(slot, it->second);
            // The count grows with each initialised slot, so cleanup after a failure does not
            // reach VARIANTs that were never set up.
            out->dwNumEventAttrs = i + 1;
        }
    }
    if (FAILED(hr)) FreeEventStruct(*out);
    return hr;
}

STDMETHODIMP AEEvent::SetArea(LPCWSTR area)
{
    std::scoped_lock lock(m_lock);
    m_area = TextOrEmpty(area);
    return S_OK;
}

// Stores a value in the type the category declares for the id. Example: a VT_I4 of 5 for an
// attribute declared VT_R8 becomes 5.0. An id the category rejects is refused before the map is
// touched.
STDMETHODIMP AEEvent::SetAttribute(DWORD id, const VARIANT* value)
{
    if (value == nullptr) return E_POINTER;
    if (!m_category) return E_NOINTERFACE;
    VARTYPE declared = VT_EMPTY;
    HRESULT hr = m_category->GetAttributeType(id, &declared);
    if (FAILED(hr)) return hr;
    CComVariant& entry = m_attributes[id];
    entry.Clear();
    CopyVariantOrError(entry, *value);
    // VT_EMPTY stays "no value" whatever the declared type.
    if (value->vt == declared || value->vt == VT_EMPTY) return S_OK;
    // Converts in place, which VariantChangeType permits when source and destination are the same.
    return VariantChangeType(&entry, &entry, 0, declared);
}

// The event type follows the category and overwrites an earlier SetEventType. It is read first, so
// a failing category leaves the record unchanged.
STDMETHODIMP AEEvent::SetCategory(IAEEventCategory* category)
{
    if (category == nullptr) return E_INVALIDARG;
    DWORD eventType = 0;
    HRESULT hr = category->GetEventType(&eventType);
    if (FAILED(hr)) return hr;
    std::scoped_lock lock(m_lock);
    m_category = category;
    m_eventType = eventType;
    return S_OK;
}

STDMETHODIMP AEEvent::SetEventType(DWORD eventType)
{
    std::scoped_lock lock(m_lock);
    m_eventType = eventType;
    return S_OK;
}

STDMETHODIMP AEEvent::SetMessage(LPCWSTR message)
{
    std::scoped_lock lock(m_lock);
    m_message = TextOrEmpty(message);
    return S_OK;
}

STDMETHODIMP AEEvent::SetSeverity(DWORD severity)
{
    std::scoped_lock lock(m_lock);
    m_severity = severity;
    return S_OK;
}

STDMETHODIMP AEEvent::SetSource(LPCWSTR source)
{
    std::scoped_lock lock(m_lock);
    m_source = TextOrEmpty(source);
    return S_OK;
}

STDMETHODIMP AEEvent::SetTime(const FILETIME* time)
{
    if (time == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    m_time = *time;
    return S_OK;
}

STDMETHODIMP AETrackingEvent::FillEventStruct(DWORD count, const DWORD* ids, ONEVENTSTRUCT* out)
{
    std::scoped_lock lock(m_lock);
    // The base version locks m_lock again, so that lock has to be re-entrant. It also rejects a
    // null out before it is used here.
    HRESULT hr = AEEvent::FillEventStruct(count, ids, out);
    if (FAILED(hr)) return hr;
    hr = ReplaceCoTaskMemString(m_actorId, &out->szActorID);
    if (FAILED(hr)) FreeEventStruct(*out);
    return hr;
}

STDMETHODIMP AETrackingEvent::SetActorID(LPCWSTR actorId)
{
    std::scoped_lock lock(m_lock);
    m_actorId = TextOrEmpty(actorId);
    return S_OK;
}

STDMETHODIMP AEConditionEvent::FillEventStruct(DWORD count, const DWORD* ids, ONEVENTSTRUCT* out)
{
    std::scoped_lock lock(m_lock);
    HRESULT hr = AEEvent::FillEventStruct(count, ids, out);
    if (FAILED(hr)) return hr;
    // The strings go first because their allocation can fail; the plain fields below are copied
    // once nothing can fail any more.
    hr = ReplaceCoTaskMemString(m_conditionName, &out->szConditionName);
    if (SUCCEEDED(hr)) hr = ReplaceCoTaskMemString(m_subConditionName, &out->szSubconditionName);
    if (SUCCEEDED(hr)) hr = ReplaceCoTaskMemString(m_actorId, &out->szActorID);
    if (FAILED(hr)) {
        FreeEventStruct(*out);
        return hr;
    }
    out->wChangeMask = m_changeMask;
    out->wNewState = m_newState;
    out->wQuality = m_quality;
    out->bAckRequired = m_ackRequired;
    out->ftActiveTime = m_activeTime;
    out->dwCookie = m_cookie;
    return S_OK;
}

STDMETHODIMP AEConditionEvent::SetConditionName(LPCWSTR name)
{
    m_conditionName = TextOrEmpty(name);
    return S_OK;
}

STDMETHODIMP AEConditionEvent::SetSubConditionName(LPCWSTR name)
{
    m_subConditionName = TextOrEmpty(name);
    return S_OK;
}

// Takes the kChange bits that AECondition gathered during the update.
STDMETHODIMP AEConditionEvent::SetChangeMask(WORD mask)
{
    m_changeMask = mask;
    return S_OK;
}

// Takes the kCondition bits: 3, for example, means enabled and active but not acknowledged.
STDMETHODIMP AEConditionEvent::SetNewState(WORD state)
{
    m_newState = state;
    return S_OK;
}

STDMETHODIMP AEConditionEvent::SetQuality(WORD quality)
{
    m_quality = quality;
    return S_OK;
}

STDMETHODIMP AEConditionEvent::SetAckRequired(BOOL required)
{
    m_ackRequired = required;
    return S_OK;
}

// AECondition passes the activation time of the sub-condition, not of the whole condition;
// Acknowledge expects exactly this value back.
STDMETHODIMP AEConditionEvent::SetActiveTime(const FILETIME* time)
{
    if (time == nullptr) return E_POINTER;
    m_activeTime = *time;
    return S_OK;
}

// The cookie identifies the condition object, not the single event: successive events of one
// condition carry the same number.
STDMETHODIMP AEConditionEvent::SetCookie(DWORD cookie)
{
    m_cookie = cookie;
    return S_OK;
}

// For condition events the actor is the acknowledger, whose ID AECondition passes in; it is empty
// until someone has acknowledged.
STDMETHODIMP AEConditionEvent::SetActorID(LPCWSTR actorId)
{
    std::scoped_lock lock(m_lock);
    m_actorId = TextOrEmpty(actorId);
    return S_OK;
}
