// COPCScanner's AE events: a record of the category's type, filled and handed
// to the AE component for delivery.
#include "ServerToolkit/RuntimeLIB/interfaces/IAEEventCategory.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentManagerInternal.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCScanner.h"

// Turns one call that carries the fields of three kinds of event into an AE event. The eventType
// argument picks the raiser, and an unknown one is refused with E_INVALIDARG. Each raiser has
// NewEventRecord find the AE component and build a record with the common fields, sets the fields
// of its own kind and ends in DeliverEvent, which adds the attributes and broadcasts. The record
// is made for the type its category reports, not for eventType, so the two can differ. A step that
// fails ends the call before the broadcast.
STDMETHODIMP COPCScanner::RaiseEvent(LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message,
                                     DWORD eventType, DWORD categoryId, DWORD severity, LPCWSTR actorId,
                                     LPCWSTR conditionName, LPCWSTR subConditionName, WORD changeMask, WORD newState,
                                     WORD quality, BOOL ackRequired, const FILETIME* activeTime, DWORD cookie,
                                     DWORD attributeCount, DWORD* attributeIds, VARIANT* attributeValues)
{
    switch (eventType) {
    case kEventTypeSimple:
        return RaiseSimpleEvent(source, area, time, message, categoryId, severity, attributeCount, attributeIds,
                                attributeValues);
    case kEventTypeTracking:
        return RaiseTrackingEvent(source, area, time, message, categoryId, severity, actorId, attributeCount,
                                  attributeIds, attributeValues);
    case kEventTypeCondition:
        return RaiseConditionEvent(source, area, time, message, categoryId, severity, actorId, conditionName,
                                   subConditionName, changeMask, newState, quality, ackRequired, activeTime, cookie,
                                   attributeCount, attributeIds, attributeValues);
    default: return E_INVALIDARG;
    }
}

// A record of the category's event type with the common fields set, and the
// AE component that delivers it.
HRESULT COPCScanner::NewEventRecord(LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message,
                                    DWORD categoryId, DWORD severity, CComPtr<IAEComponent>& delivery,
                                    CComPtr<IAEEventRecord>& record)
{
    // The component is copied under m_lock and called after the lock is let go. The local
    // reference keeps it alive meanwhile, even if another thread replaces m_component.
    CComPtr<IOPCComponentInternal> component;
    {
        std::scoped_lock lock(m_lock);
        component = m_component;
    }
    if (!component) return E_UNEXPECTED;
    CComPtr<IOPCComponentManagerInternal> manager;
    HRESULT hr = component->GetComponentManager(kConnectionTypeAE, &manager);
    if (FAILED(hr)) return hr;
    // The manager is asked for the AE interface. From here on delivery may be set although the
    // call still fails, so callers go by the result and not by the pointers.
    delivery = CComQIPtr<IAEComponent>(manager.p);
    if (!delivery) return E_NOINTERFACE;
    CComPtr<IAEEventCategory> category;
    if (FAILED(hr = delivery->GetCategory(categoryId, &category))) return hr;
    // The category decides which record is created. RaiseConditionEvent and RaiseTrackingEvent
    // therefore ask the finished record what it supports instead of assuming it.
    DWORD eventType = 0;
    if (FAILED(hr = category->GetEventType(&eventType))) return hr;
    if (FAILED(hr = delivery->CreateEventRecord(eventType, &record))) return hr;
    // Null strings are sent as empty ones, while time is passed on as it came. The chain stops at
    // the first setter that fails and hr keeps that failure.
    if (FAILED(hr = record->SetSource(source ? source : u"")) || FAILED(hr = record->SetArea(area ? area : u"")) ||
        FAILED(hr = record->SetTime(time)) || FAILED(hr = record->SetMessage(message ? message : u"")) ||
        FAILED(hr = record->SetCategory(category)) || FAILED(hr = record->SetSeverity(severity)))
        return hr;
    return S_OK;
}

HRESULT COPCScanner::DeliverEvent(IAEComponent* delivery, IAEEventRecord* record, DWORD attributeCount,
                                  DWORD* attributeIds, VARIANT* attributeValues)
{
    // Null arrays are accepted only when there are no attributes to read from them.
    if (attributeCount != 0 && (attributeIds == nullptr || attributeValues == nullptr)) return E_INVALIDARG;
    // Ids and values are paired by index. If the second of three attributes is refused, the first
    // is already on the record, but the event is not broadcast.
    for (DWORD i = 0; i < attributeCount; ++i)
        if (HRESULT hr = record->SetAttribute(attributeIds[i], &attributeValues[i]); FAILED(hr)) return hr;
    return delivery->BroadcastEvents(record);
}

STDMETHODIMP COPCScanner::RaiseConditionEvent(LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message,
                                              DWORD categoryId, DWORD severity, LPCWSTR actorId, LPCWSTR conditionName,
                                              LPCWSTR subConditionName, WORD changeMask, WORD newState, WORD quality,
                                              BOOL ackRequired, const FILETIME* activeTime, DWORD cookie,
                                              DWORD attributeCount, DWORD* attributeIds, VARIANT* attributeValues)
{
    CComPtr<IAEComponent> delivery;
    CComPtr<IAEEventRecord> record;
    HRESULT hr = NewEventRecord(source, area, time, message, categoryId, severity, delivery, record);
    if (FAILED(hr)) return hr;
    // This is a second interface of the same record, so what is set through it goes out when
    // record is delivered.
    CComQIPtr<IAEConditionEventRecord> condition(record.p);
    if (!condition) return E_INVALIDARG; // not a condition category
    if (FAILED(hr = condition->SetActorID(actorId ? actorId : u"")) || FAILED(hr = condition->SetCookie(cookie)) ||
        FAILED(hr = condition->SetActiveTime(activeTime)) || FAILED(hr = condition->SetAckRequired(ackRequired)) ||
        FAILED(hr = condition->SetQuality(quality)) || FAILED(hr = condition->SetNewState(newState)) ||
        FAILED(hr = condition->SetChangeMask(changeMask)) ||
        FAILED(hr = condition->SetSubConditionName(subConditionName ? subConditionName : u"")) ||
        FAILED(hr = condition->SetConditionName(conditionName ? conditionName : u"")))
        return hr;
    return DeliverEvent(delivery, record, attributeCount, attributeIds, attributeValues);
}

STDMETHODIMP COPCScanner::RaiseSimpleEvent(LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message,
                                           DWORD categoryId, DWORD severity, DWORD attributeCount, DWORD* attributeIds,
                                           VARIANT* attributeValues)
{
    // Simple events add no fields and do not check the category: one of another type still goes
    // out, with the common fields and the attributes alone.
    CComPtr<IAEComponent> delivery;
    CComPtr<IAEEventRecord> record;
    HRESULT hr = NewEventRecord(source, area, time, message, categoryId, severity, delivery, record);
    if (FAILED(hr)) return hr;
    return DeliverEvent(delivery, record, attributeCount, attributeIds, attributeValues);
}

STDMETHODIMP COPCScanner::RaiseTrackingEvent(LPCWSTR source, LPCWSTR area, const FILETIME* time, LPCWSTR message,
                                             DWORD categoryId, DWORD severity, LPCWSTR actorId, DWORD attributeCount,
                                             DWORD* attributeIds, VARIANT* attributeValues)
{
    CComPtr<IAEComponent> delivery;
    CComPtr<IAEEventRecord> record;
    HRESULT hr = NewEventRecord(source, area, time, message, categoryId, severity, delivery, record);
    if (FAILED(hr)) return hr;
    // A record without the tracking interface is not an error here, unlike in RaiseConditionEvent:
    // it is delivered without the actor. Only a failing SetActorID stops the event.
    if (CComQIPtr<IAETrackingEventRecord> tracking(record.p); tracking) {
        if (FAILED(hr = tracking->SetActorID(actorId ? actorId : u""))) return hr;
    }
    return DeliverEvent(delivery, record, attributeCount, attributeIds, attributeValues);
}
