// Alarm condition definitions: the runtime objects of the rows of
// DigitalAlarmDefinitions and LimitAlarmDefinitions, the parameters of the
// OPC AE conditions that data items with alarm generation refer to by ID.
// They hold data and make the AE server's monitor of their kind; evaluation
// belongs to the AE server.
//
// The table load updates a definition in place on the general pool while
// the AE server reads it on its own pool: m_lock guards every field, string
// getters hand out copies made under it, and ApplyRow takes a whole row in
// one step.
#pragma once

#include <array>
#include <mutex>
#include <string>

#include "ServerToolkit/RuntimeLIB/configuration/public/DefinitionRows.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDigitalAlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKLimitAlarmDefinition.h"
#include "platform/com/Atl.h"

class AlarmDefinition : public CComObjectRootEx<CComMultiThreadModel>,
                        public IOPCTKAlarmDefinition,
                        public IOPCTKAlarmDefinitionFlags {
public:
    // IOPCTKAlarmDefinition
    STDMETHOD(SetName)(LPCWSTR name) override;
    STDMETHOD(SetUpdateRate)(double rate) override;
    STDMETHOD(GetDeadband)(double* deadband) override;
    STDMETHOD(GetUpdateRate)(double* rate) override;
    STDMETHOD(GetName)(LPWSTR* name) override;
    STDMETHOD(GetId)(LONG* id) override;
    STDMETHOD(SetDeadband)(double deadband) override;
    STDMETHOD(SetId)(LONG id) override;
    // Only the two kinds make a monitor: E_FAIL here.
    STDMETHOD(CreateMonitor)(IUnknown** monitor) override;
    STDMETHOD(GetConditionName)(LPWSTR* name) override;

    // IOPCTKAlarmDefinitionFlags
    STDMETHOD(SetReturnToNormalEnable)(LONG enable) override;
    STDMETHOD(GetReturnToNormalEnable)(LONG* enable) override;
    STDMETHOD(SetReturnToNormalMessage)(LPCWSTR message) override;
    STDMETHOD(GetReturnToNormalMessage)(LPWSTR* message) override;

protected:
    virtual LPCWSTR ConditionName() const { return u""; }
    // The columns every definition row has; under the lock.
    void ApplyCommonLocked(const WCHAR* name, double updateRate, SHORT returnToNormalEnable,
                           const WCHAR* returnToNormalMessage);
    HRESULT GetTextLocked(const std::u16string& text, LPWSTR* out);

    std::mutex m_lock;
    LONG m_id = 0;
    std::u16string m_name;
    double m_updateRate = 0.0;
    double m_deadband = 0.0;
    LONG m_returnToNormalEnable = 0;
    std::u16string m_returnToNormalMessage;
};

class DigitalAlarmDefinition : public AlarmDefinition, public IOPCTKDigitalAlarmDefinition {
public:
    BEGIN_COM_MAP(DigitalAlarmDefinition)
    COM_INTERFACE_ENTRY(IOPCTKAlarmDefinition)
    COM_INTERFACE_ENTRY(IOPCTKAlarmDefinitionFlags)
    COM_INTERFACE_ENTRY(IOPCTKDigitalAlarmDefinition)
    END_COM_MAP()

    STDMETHOD(CreateMonitor)(IUnknown** monitor) override;

    STDMETHOD(GetAckRequired)(LONG* ackRequired) override;
    STDMETHOD(GetAlarmValue)(LONG* alarmValue) override;
    STDMETHOD(GetEnable)(LONG* enable) override;
    STDMETHOD(GetMessage)(LPWSTR* message) override;
    STDMETHOD(GetSeverity)(LONG* severity) override;
    STDMETHOD(SetAckRequired)(LONG ackRequired) override;
    STDMETHOD(SetAlarmValue)(LONG alarmValue) override;
    STDMETHOD(SetEnable)(LONG enable) override;
    STDMETHOD(SetMessage)(LPCWSTR message) override;
    STDMETHOD(SetSeverity)(LONG severity) override;

    void ApplyRow(const CDigitalAlarmDefinitionRow& row);

protected:
    LPCWSTR ConditionName() const override { return u"DIGITAL_EXCEPTION"; }

private:
    LONG m_enable = 0;
    LONG m_alarmValue = 0;
    std::u16string m_message;
    LONG m_severity = 0;
    LONG m_ackRequired = 0;
};

class LimitAlarmDefinition : public AlarmDefinition, public IOPCTKLimitAlarmDefinition {
public:
    BEGIN_COM_MAP(LimitAlarmDefinition)
    COM_INTERFACE_ENTRY(IOPCTKAlarmDefinition)
    COM_INTERFACE_ENTRY(IOPCTKAlarmDefinitionFlags)
    COM_INTERFACE_ENTRY(IOPCTKLimitAlarmDefinition)
    END_COM_MAP()

    STDMETHOD(CreateMonitor)(IUnknown** monitor) override;

    STDMETHOD(GetAckRequired)(LONG index, LONG* ackRequired) override;
    STDMETHOD(GetMessage)(LONG index, LPWSTR* message) override;
    STDMETHOD(GetSeverity)(LONG index, LONG* severity) override;
    STDMETHOD(GetValue)(LONG index, double* value) override;
    STDMETHOD(GetEnable)(LONG index, LONG* enable) override;
    STDMETHOD(SetAckRequired)(LONG index, LONG ackRequired) override;
    STDMETHOD(SetEnable)(LONG index, LONG enable) override;
    STDMETHOD(SetMessage)(LONG index, LPCWSTR message) override;
    STDMETHOD(SetSeverity)(LONG index, LONG severity) override;
    STDMETHOD(SetValue)(LONG index, double value) override;

    void ApplyRow(const CLimitAlarmDefinitionRow& row);

protected:
    LPCWSTR ConditionName() const override { return u"LIMIT_EXCEEDED"; }

private:
    struct SubCondition {
        LONG enable = 0;
        double value = 0.0;
        std::u16string message;
        LONG severity = 0;
        LONG ackRequired = 0;
    };
    // The sub-condition of index, or null outside 0..3.
    SubCondition* At(LONG index);
    template <class T> HRESULT GetSub(LONG index, T SubCondition::*field, T* out);
    template <class T> HRESULT SetSub(LONG index, T SubCondition::*field, T value);

    std::array<SubCondition, 4> m_subConditions;
};

// Build a definition from its row with the row's ID, or, when *definition
// already holds one, update it in place (its ID stays).
HRESULT CreateDigitalAlarmDefinition(const CDigitalAlarmDefinitionRow& row, IOPCTKDigitalAlarmDefinition** definition);
HRESULT CreateLimitAlarmDefinition(const CLimitAlarmDefinitionRow& row, IOPCTKLimitAlarmDefinition** definition);

// The alarm side makes the monitors of the two kinds of definition and
// registers its factories here before it asks for a monitor; until then
// CreateMonitor answers E_NOTIMPL.
using AlarmMonitorFactory = HRESULT (*)(IUnknown** monitor);
void SetAlarmMonitorFactories(AlarmMonitorFactory digital, AlarmMonitorFactory limit);
