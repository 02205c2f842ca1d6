// AECondition: one condition of one event source, with its OPC state
// (enabled, active, acknowledged), the active sub-condition, quality, time
// stamps, acknowledger and comment, and the values of its category's event
// attributes. Changes made inside an update bracket send one event when the
// outermost bracket closes.
//
// Threads: evaluators (DA workers), event servers (client threads) and
// refreshes (AE workers). m_lock, re-entrant, guards every field; no
// operation calls out while it holds it: the event is built under the lock
// and broadcast after, and an acknowledgement is checked under it and routed
// to the AE component after.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "ServerToolkit/RuntimeLIB/interfaces/IAEComponent.h"
#include "platform/com/Atl.h"
#include "platform/com/oleaut/ComVariant.h"

// Change bits of a condition event.
inline constexpr WORD kChangeActiveState = 0x0001;
inline constexpr WORD kChangeAckState = 0x0002;
inline constexpr WORD kChangeQuality = 0x0008;
inline constexpr WORD kChangeSeverity = 0x0010;
inline constexpr WORD kChangeSubCondition = 0x0020;
inline constexpr WORD kChangeMessage = 0x0040;
inline constexpr WORD kChangeAttribute = 0x0080;

// Condition state bits.
inline constexpr WORD kConditionEnabled = 0x0001;
inline constexpr WORD kConditionActive = 0x0002;
inline constexpr WORD kConditionAcked = 0x0004;

class AECondition : public CComObjectRootEx<CComMultiThreadModel>, public IAECondition {
public:
    AECondition();

    BEGIN_COM_MAP(AECondition)
    COM_INTERFACE_ENTRY(IAECondition)
    END_COM_MAP()

    STDMETHOD(Acknowledge)(LPCWSTR acknowledgerId, LPCWSTR comment, const FILETIME* activeTime, DWORD cookie) override;
    STDMETHOD(ActivateSubCondition)(LPCWSTR name, const FILETIME* time) override;
    STDMETHOD(GetActive)(BOOL* active) override;
    STDMETHOD(GetName)(LPWSTR* name) override;
    STDMETHOD(GetConditionState)(DWORD count, const DWORD* ids, OPCCONDITIONSTATE* state) override;
    STDMETHOD(Deactivate)(const FILETIME* time) override;
    STDMETHOD(BeginUpdate)() override;
    STDMETHOD(BuildEvent)(IAEEventRecord** record) override;
    STDMETHOD(SetAckRequired)(BOOL required) override;
    STDMETHOD(SetAEComponent)(IAEComponent* component) override;
    STDMETHOD(SetArea)(LPCWSTR area) override;
    STDMETHOD(SetAttributeValue)(DWORD id, const VARIANT* value) override;
    STDMETHOD(SetCategory)(IAEEventCategory* category) override;
    STDMETHOD(SetConditionDefinition)(IAEConditionDefinition* definition) override;
    STDMETHOD(SetMessage)(LPCWSTR message) override;
    STDMETHOD(SetQuality)(WORD quality) override;
    STDMETHOD(SetSeverity)(DWORD severity) override;
    STDMETHOD(SetSource)(LPCWSTR source) override;
    STDMETHOD(SetTime)(const FILETIME* time) override;
    STDMETHOD(EndUpdate)() override;
    STDMETHOD(SetAcknowledged)(LPCWSTR acknowledgerId, LPCWSTR comment) override;
    STDMETHOD(SetInactiveState)(DWORD severity, BOOL useMessage, LPCWSTR message) override;
    STDMETHOD(SetSubConditionDefinition)(LPCWSTR name, LPCWSTR definition) override;
    STDMETHOD(SetSubConditionSeverity)(LPCWSTR name, DWORD severity) override;
    STDMETHOD(SetSubConditionDescription)(LPCWSTR name, LPCWSTR description) override;
    STDMETHOD(GetAttributeValue)(DWORD id, VARIANT* value) override;
    STDMETHOD(ClearAcknowledged)() override;
    STDMETHOD(GetSource)(LPWSTR* source) override;
    STDMETHOD(GetAcked)(BOOL* acked) override;
    STDMETHOD(Activate)(const FILETIME* time) override;
    STDMETHOD(RequestAcknowledge)(LPCWSTR acknowledgerId, LPCWSTR comment) override;
    STDMETHOD(GetSubConditionInfo)(LPCWSTR name, LPWSTR* definition, DWORD* severity, LPWSTR* description) override;

private:
    WORD NewStateLocked() const;
    void SetAckedLocked(bool acked);
    void SetActiveLocked(bool active, const FILETIME& time);
    void SetMessageLocked(std::u16string_view message);
    void SetSeverityLocked(DWORD severity);
    HRESULT SubConditionInfoLocked(const std::u16string& name, std::u16string& definition, DWORD& severity,
                                   std::u16string& description);
    HRESULT BuildEventLocked(IAEEventRecord** record);
    HRESULT FillConditionStateLocked(DWORD count, const DWORD* ids, OPCCONDITIONSTATE& state);

    std::recursive_mutex m_lock;
    IAEComponent* m_component = nullptr; // not counted: the AE component owns the condition
    CComPtr<IAEConditionDefinition> m_definition;
    CComPtr<IAEEventCategory> m_category;
    std::map<DWORD, VARTYPE> m_attributeTypes; // of the category
    std::u16string m_source;
    std::u16string m_area;
    std::u16string m_defaultSubCondition = u"Default";
    DWORD m_inactiveSeverity = 0;
    bool m_useInactiveMessage = false;
    std::u16string m_inactiveMessage;
    std::map<std::u16string, std::u16string> m_definitionOverrides;
    std::map<std::u16string, std::u16string> m_descriptionOverrides;
    std::map<std::u16string, DWORD> m_severityOverrides;
    const DWORD m_cookie;
    bool m_active = false;
    bool m_acked = true;
    std::u16string m_subConditionName;
    std::u16string m_subConditionDefinition;
    DWORD m_subConditionSeverity = 0;
    std::u16string m_subConditionDescription;
    WORD m_quality = 192;
    FILETIME m_lastAckTime{};
    FILETIME m_subConditionLastActive{};
    FILETIME m_conditionLastActive{};
    FILETIME m_conditionLastInactive{};
    std::u16string m_acknowledgerId;
    std::u16string m_comment;
    std::map<DWORD, CComVariant> m_attributes;
    LONG m_nesting = 0;
    WORD m_changeMask = 0;
    FILETIME m_eventTime{};
    std::u16string m_message;
    DWORD m_severity = 0;
    bool m_ackRequiredConfigured = false;
    bool m_ackRequired = false;
};
