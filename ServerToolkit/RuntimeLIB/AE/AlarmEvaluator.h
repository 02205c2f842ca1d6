// Alarm evaluators: one per watched data item and alarm definition. The
// monitor of the definition hands every data change of the item to its
// evaluator, which drives the item's AE condition inside update brackets.
//
// AlarmEvaluator keeps the item, its condition and the quality bracket;
// ConditionAlarmEvaluator adds the definition's return-to-normal settings
// and the alarm messages; the digital and limit evaluators derive from it.
//
// Threads: set-up from the thread that starts the AE side, data changes
// from DA workers (under the monitor's lock). m_lock, the evaluator lock,
// guards every field; it is taken after the monitor's lock and before the
// condition's.
#pragma once

#include <mutex>
#include <string>

#include "ServerToolkit/RuntimeLIB/interfaces/IAEComponent.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IAlarmMonitor.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItemConfiguration.h"
#include "platform/com/Atl.h"

// Event attributes the evaluators set on their conditions.
inline constexpr DWORD kAttributeCV = 0xEA000002;
inline constexpr DWORD kAttributeLimitExceeded = 0xEA000003;
inline constexpr DWORD kAttributeNextLimit = 0xEA000004;
inline constexpr DWORD kAttributePreviousLimit = 0xEA000005;
inline constexpr DWORD kAttributeDeadband = 0xEA000006;
inline constexpr DWORD kAttributeLoopDescription = 0xEA000007;
inline constexpr DWORD kAttributeNormalState = 0xEA000008;

class AlarmEvaluator : public CComObjectRootEx<CComMultiThreadModel>, public IAlarmEvaluator {
public:
    // IAlarmEvaluator
    STDMETHOD(GetItemID)(LPWSTR* itemId) override;
    STDMETHOD(GetSourceName)(LPWSTR* sourceName) override;
    STDMETHOD(OnValueChange)(VARIANT* value, WORD quality, FILETIME* timeStamp, HRESULT itemError) override;
    STDMETHOD(SetMonitor)(IOPCTKAlarmMonitor* monitor) override;
    STDMETHOD(SetItemConfiguration)(IOPCTKItemConfiguration* configuration) override;
    STDMETHOD(SetCondition)(IAECondition* condition) override;
    STDMETHOD(SetSourceName)(LPCWSTR sourceName) override;
    STDMETHOD(SetServerHandle)(OPCHANDLE handle) override;
    STDMETHOD(GetServerHandle)(OPCHANDLE* handle) override;
    STDMETHOD(SetItemID)(LPCWSTR itemId) override;

protected:
    // Steps behind the interface, all with m_lock held. Each subclass runs
    // its base's step first.
    virtual HRESULT OnMonitorLocked() { return S_OK; }
    virtual HRESULT OnConditionLocked() { return S_OK; }
    virtual HRESULT OnQualityChangeLocked(WORD, const FILETIME&) { return S_OK; }
    // The value of a good-quality change: evaluates it inside a bracket.
    virtual HRESULT EvaluateLocked(const VARIANT&, const FILETIME&) { return S_OK; }

    std::recursive_mutex m_lock;
    CComPtr<IOPCTKAlarmMonitor> m_monitor;
    CComPtr<IOPCTKAlarmDefinition> m_definition;
    IAEComponent* m_component = nullptr; // the AE component manager outlives its evaluators
    CComPtr<IOPCTKItemConfiguration> m_configuration;
    std::u16string m_itemId;
    std::u16string m_sourceName;
    CComPtr<IAECondition> m_condition;
    OPCHANDLE m_serverHandle = 0;
    WORD m_lastQuality = 0;
};

class ConditionAlarmEvaluator : public AlarmEvaluator, public IConditionAlarmEvaluator {
public:
    BEGIN_COM_MAP(ConditionAlarmEvaluator)
    COM_INTERFACE_ENTRY(IAlarmEvaluator)
    COM_INTERFACE_ENTRY(IConditionAlarmEvaluator)
    END_COM_MAP()

    // IConditionAlarmEvaluator
    STDMETHOD(SetArea)(LPCWSTR area) override;
    STDMETHOD(SetMessageFormat)(LPCWSTR format) override;

protected:
    HRESULT OnMonitorLocked() override;
    HRESULT OnConditionLocked() override;
    HRESULT OnQualityChangeLocked(WORD quality, const FILETIME& timeStamp) override;

    // The message of text: the item's message prefix and text through the
    // message format.
    HRESULT BuildMessageLocked(const std::u16string& text, std::u16string& message);
    // "LOOP DESC": the item's description (property 101).
    HRESULT SetLoopDescriptionLocked();
    // A brackets-closing helper: runs transition inside BeginUpdate and
    // EndUpdate and answers EndUpdate's result.
    template <class Transition> HRESULT InBracketLocked(Transition transition)
    {
        HRESULT hr = m_condition->BeginUpdate();
        if (FAILED(hr)) return hr;
        transition();
        return m_condition->EndUpdate();
    }

    CComPtr<IOPCTKAlarmDefinitionFlags> m_flags;
    std::u16string m_messageFormat;
    std::u16string m_area;
};
