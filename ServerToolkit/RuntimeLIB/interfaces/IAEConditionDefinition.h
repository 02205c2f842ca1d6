// A condition definition: the name of a condition and its sub-conditions with
// their definition text, severity and description. Shared by every condition
// of that name; read-only once built.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IAEConditionDefinition, 0x9C9E1671, 0xF722, 0x11D2, 0xB0, 0x76, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IAEConditionDefinition : IUnknown {
    // A sub-condition with empty texts and severity 0.
    STDMETHOD(AddSubCondition)(LPCWSTR name) PURE;
    STDMETHOD(GetName)(LPWSTR* name) PURE;
    // E_FAIL for a name that is no sub-condition of the definition.
    STDMETHOD(GetSubCondition)(LPCWSTR name, LPWSTR* definition, DWORD* severity, LPWSTR* description) PURE;
    // The sub-condition names in code-unit order.
    STDMETHOD(GetSubConditionNames)(DWORD* count, LPWSTR** names) PURE;
    STDMETHOD(SetName)(LPCWSTR name) PURE;
    STDMETHOD(SetSubCondition)(LPCWSTR name, LPCWSTR definition, DWORD severity, LPCWSTR description) PURE;
};
DECLARE_INTERFACE_IID(IAEConditionDefinition, IID_IAEConditionDefinition);
