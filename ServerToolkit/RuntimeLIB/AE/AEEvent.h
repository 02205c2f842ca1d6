// The event records: AEEvent (simple), AETrackingEvent (adds the actor) and
// AEConditionEvent (adds the condition fields). A builder fills a record on
// its own thread; afterwards subscriptions read it from the broadcasting
// thread through the operations that take m_lock (re-entrant: the condition
// fill runs the base fill inside it).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "ServerToolkit/RuntimeLIB/interfaces/IAEEventRecord.h"
#include "platform/com/Atl.h"
#include "platform/com/oleaut/ComVariant.h"

class AEEvent : public CComObjectRootEx<CComMultiThreadModel>, public IAEEventRecord {
public:
    BEGIN_COM_MAP(AEEvent)
    COM_INTERFACE_ENTRY(IAEEventRecord)
    END_COM_MAP()

    STDMETHOD(GetArea)(LPWSTR* area) override;
    STDMETHOD(GetCategory)(IAEEventCategory** category) override;
    STDMETHOD(FillEventStruct)(DWORD count, const DWORD* ids, ONEVENTSTRUCT* out) override;
    STDMETHOD(SetArea)(LPCWSTR area) override;
    STDMETHOD(SetAttribute)(DWORD id, const VARIANT* value) override;
    STDMETHOD(SetCategory)(IAEEventCategory* category) override;
    STDMETHOD(SetEventType)(DWORD eventType) override;
    STDMETHOD(SetMessage)(LPCWSTR message) override;
    STDMETHOD(SetSeverity)(DWORD severity) override;
    STDMETHOD(SetSource)(LPCWSTR source) override;
    STDMETHOD(SetTime)(const FILETIME* time) override;

protected:
    std::recursive_mutex m_lock;

private:
    std::u16string m_source;
    std::u16string m_area;
    FILETIME m_time{};
    std::u16string m_message;
    DWORD m_eventType = 0;
    CComPtr<IAEEventCategory> m_category;
    DWORD m_severity = 0;
    std::map<DWORD, CComVariant> m_attributes;
};

class AETrackingEvent : public AEEvent, public IAETrackingEventRecord {
public:
    BEGIN_COM_MAP(AETrackingEvent)
    COM_INTERFACE_ENTRY(IAETrackingEventRecord)
    COM_INTERFACE_ENTRY_CHAIN(AEEvent)
    END_COM_MAP()

    STDMETHOD(FillEventStruct)(DWORD count, const DWORD* ids, ONEVENTSTRUCT* out) override;
    STDMETHOD(SetActorID)(LPCWSTR actorId) override;

private:
    std::u16string m_actorId;
};

class AEConditionEvent : public AEEvent, public IAEConditionEventRecord {
public:
    BEGIN_COM_MAP(AEConditionEvent)
    COM_INTERFACE_ENTRY(IAEConditionEventRecord)
    COM_INTERFACE_ENTRY_CHAIN(AEEvent)
    END_COM_MAP()

    STDMETHOD(FillEventStruct)(DWORD count, const DWORD* ids, ONEVENTSTRUCT* out) override;
    STDMETHOD(SetConditionName)(LPCWSTR name) override;
    STDMETHOD(SetSubConditionName)(LPCWSTR name) override;
    STDMETHOD(SetChangeMask)(WORD mask) override;
    STDMETHOD(SetNewState)(WORD state) override;
    STDMETHOD(SetQuality)(WORD quality) override;
    STDMETHOD(SetAckRequired)(BOOL required) override;
    STDMETHOD(SetActiveTime)(const FILETIME* time) override;
    STDMETHOD(SetCookie)(DWORD cookie) override;
    STDMETHOD(SetActorID)(LPCWSTR actorId) override;

private:
    std::u16string m_conditionName;
    std::u16string m_subConditionName;
    std::u16string m_actorId;
    WORD m_changeMask = 0;
    WORD m_newState = 0;
    WORD m_quality = 0;
    BOOL m_ackRequired = FALSE;
    FILETIME m_activeTime{};
    DWORD m_cookie = 0;
};

// Makes the record class that fits the event type (1 simple, 2 tracking,
// 4 condition) with one reference for the caller.
HRESULT CreateEventRecord(DWORD eventType, IAEEventRecord** record);
