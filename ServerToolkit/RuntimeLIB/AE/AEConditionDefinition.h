// A condition definition ("ALARM_ACTIVE", "DIGITAL_EXCEPTION",
// "LIMIT_EXCEEDED") with its sub-conditions. Built by the AE component
// manager, then shared read-only by every condition of that name; it takes
// no lock.
#pragma once

#include <map>
#include <string>

#include "ServerToolkit/RuntimeLIB/interfaces/IAEConditionDefinition.h"
#include "platform/com/Atl.h"

class AEConditionDefinition : public CComObjectRootEx<CComMultiThreadModel>, public IAEConditionDefinition {
public:
    BEGIN_COM_MAP(AEConditionDefinition)
    COM_INTERFACE_ENTRY(IAEConditionDefinition)
    END_COM_MAP()

    STDMETHOD(AddSubCondition)(LPCWSTR name) override;
    STDMETHOD(GetName)(LPWSTR* name) override;
    STDMETHOD(GetSubCondition)(LPCWSTR name, LPWSTR* definition, DWORD* severity, LPWSTR* description) override;
    STDMETHOD(GetSubConditionNames)(DWORD* count, LPWSTR** names) override;
    STDMETHOD(SetName)(LPCWSTR name) override;
    STDMETHOD(SetSubCondition)(LPCWSTR name, LPCWSTR definition, DWORD severity, LPCWSTR description) override;

private:
    struct SubCondition {
        std::u16string definition;
        DWORD severity = 0;
        std::u16string description;
    };

    std::u16string m_name;
    std::map<std::u16string, SubCondition> m_subConditions; // code-unit order
};
