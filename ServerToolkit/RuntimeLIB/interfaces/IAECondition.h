// A condition instance: one condition of one event source. Evaluators drive
// it inside update brackets; the event server reads its state and
// acknowledges it; subscription refreshes ask it for fresh events. Every
// operation takes the condition's own lock, and none calls out under it.
#pragma once

#include "ServerToolkit/RuntimeLIB/interfaces/IAEConditionDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IAEEventRecord.h"

DEFINE_GUID(IID_IAECondition, 0x44119911, 0xFBD1, 0x11D2, 0xB0, 0x78, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IAEComponent;

struct IAECondition : IUnknown {
    // The client acknowledgement: OPC_S_ALREADYACKED, OPC_E_INVALIDTIME,
    // E_INVALIDARG for a wrong cookie, else routed through the AE component.
    STDMETHOD(Acknowledge)(LPCWSTR acknowledgerId, LPCWSTR comment, const FILETIME* activeTime, DWORD cookie) PURE;
    STDMETHOD(ActivateSubCondition)(LPCWSTR name, const FILETIME* time) PURE;
    STDMETHOD(GetActive)(BOOL* active) PURE;
    STDMETHOD(GetName)(LPWSTR* name) PURE;
    STDMETHOD(GetConditionState)(DWORD count, const DWORD* ids, OPCCONDITIONSTATE* state) PURE;
    STDMETHOD(Deactivate)(const FILETIME* time) PURE;
    STDMETHOD(BeginUpdate)() PURE;
    STDMETHOD(BuildEvent)(IAEEventRecord** record) PURE;
    STDMETHOD(SetAckRequired)(BOOL required) PURE;
    STDMETHOD(SetAEComponent)(IAEComponent* component) PURE;
    STDMETHOD(SetArea)(LPCWSTR area) PURE;
    STDMETHOD(SetAttributeValue)(DWORD id, const VARIANT* value) PURE;
    STDMETHOD(SetCategory)(IAEEventCategory* category) PURE;
    STDMETHOD(SetConditionDefinition)(IAEConditionDefinition* definition) PURE;
    STDMETHOD(SetMessage)(LPCWSTR message) PURE;
    STDMETHOD(SetQuality)(WORD quality) PURE;
    STDMETHOD(SetSeverity)(DWORD severity) PURE;
    STDMETHOD(SetSource)(LPCWSTR source) PURE;
    STDMETHOD(SetTime)(const FILETIME* time) PURE;
    // Sends the event of the outermost bracket when something changed.
    STDMETHOD(EndUpdate)() PURE;
    STDMETHOD(SetAcknowledged)(LPCWSTR acknowledgerId, LPCWSTR comment) PURE;
    STDMETHOD(SetInactiveState)(DWORD severity, BOOL useMessage, LPCWSTR message) PURE;
    STDMETHOD(SetSubConditionDefinition)(LPCWSTR name, LPCWSTR definition) PURE;
    STDMETHOD(SetSubConditionSeverity)(LPCWSTR name, DWORD severity) PURE;
    STDMETHOD(SetSubConditionDescription)(LPCWSTR name, LPCWSTR description) PURE;
    STDMETHOD(GetAttributeValue)(DWORD id, VARIANT* value) PURE;
    STDMETHOD(ClearAcknowledged)() PURE;
    STDMETHOD(GetSource)(LPWSTR* source) PURE;
    STDMETHOD(GetAcked)(BOOL* acked) PURE;
    STDMETHOD(Activate)(const FILETIME* time) PURE;
    STDMETHOD(RequestAcknowledge)(LPCWSTR acknowledgerId, LPCWSTR comment) PURE;
    STDMETHOD(GetSubConditionInfo)(LPCWSTR name, LPWSTR* definition, DWORD* severity, LPWSTR* description) PURE;
};
DECLARE_INTERFACE_IID(IAECondition, IID_IAECondition);
