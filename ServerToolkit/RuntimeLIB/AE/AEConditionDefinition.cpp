/*
 * Keeps a condition's name and a map from sub-condition name to definition text, severity and
 * description. The setters fill it, and the getters return copies in COM task memory that the
 * caller frees. AECondition reads it for its defaults and for the list of names.
 */
#include "ServerToolkit/RuntimeLIB/AE/AEConditionDefinition.h"

#include <vector>

#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "platform/com/oleaut/TaskMem.h"

STDMETHODIMP AEConditionDefinition::AddSubCondition(LPCWSTR name)
{
    return SetSubCondition(name, u"", 0, u"");
}

STDMETHODIMP AEConditionDefinition::GetName(LPWSTR* name)
{
    return StringToCoTaskMem(m_name, name);
}

STDMETHODIMP AEConditionDefinition::GetSubCondition(LPCWSTR name, LPWSTR* definition, DWORD* severity,
                                                    LPWSTR* description)
{
    if (definition == nullptr || severity == nullptr || description == nullptr) return E_POINTER;
    auto it = m_subConditions.find(TextOrEmpty(name));
    if (it == m_subConditions.end()) return E_FAIL;
    *severity = it->second.severity;
    HRESULT hr = StringToCoTaskMem(it->second.definition, definition);
    if (FAILED(hr)) return hr;
    hr = StringToCoTaskMem(it->second.description, description);
    // Frees the first string when the second cannot be copied, so the caller gets both or neither.
    if (FAILED(hr)) {
        CoTaskMemFree(*definition);
        *definition = nullptr;
    }
    return hr;
}

STDMETHODIMP AEConditionDefinition::GetSubConditionNames(DWORD* count, LPWSTR** names)
{
    if (count == nullptr || names == nullptr) return E_POINTER;
    std::vector<std::u16string> list;
    list.reserve(m_subConditions.size());
    for (const auto& entry : m_subConditions) list.push_back(entry.first);
    // Names come out in map order, and the count is 0 on failure.
    HRESULT hr = StringsToCoTaskMem(list, names);
    *count = SUCCEEDED(hr) ? DWORD(list.size()) : 0;
    return hr;
}

STDMETHODIMP AEConditionDefinition::SetName(LPCWSTR name)
{
    m_name = TextOrEmpty(name);
    return S_OK;
}

STDMETHODIMP AEConditionDefinition::SetSubCondition(LPCWSTR name, LPCWSTR definition, DWORD severity,
                                                    LPCWSTR description)
{
    // Replaces the whole entry, so AddSubCondition on an existing name resets its texts and
    // severity.
    m_subConditions[TextOrEmpty(name)] = SubCondition{TextOrEmpty(definition), severity, TextOrEmpty(description)};
    return S_OK;
}
