/*
 * Keeps the ordered column names of a descriptor and lets a client read or replace them as an
 * array. FinalConstruct enters the object's IDispatch pointer in a map, through which
 * FromIDispatch later turns a client's pointer back into the object. Names are added through
 * AddColumn alone, which keeps the list and its index in step.
 */
#include "configurator/io/automation/CAutoDescriptor.h"

#include "configurator/io/automation/AutomationArrays.h"
#include "configurator/io/automation/CAutoObjectMap.h"

namespace configio {

using CDescriptorMap = CAutoObjectMap<CAutoDescriptor>;

HRESULT CAutoDescriptor::Create(CComPtr<IDispatch>& dispatch, CAutoDescriptor** object)
{
    CComObject<CAutoDescriptor>* created = nullptr;
    const HRESULT hr = CComObject<CAutoDescriptor>::CreateInstance(&created);
    if (FAILED(hr)) return hr;
    dispatch = static_cast<IDispatch*>(created);
    if (object) *object = created;
    return S_OK;
}

CAutoDescriptor* CAutoDescriptor::FromIDispatch(IDispatch* dispatch)
{
    return CDescriptorMap::Find(dispatch);
}

HRESULT CAutoDescriptor::FinalConstruct()
{
    CDescriptorMap::Add(static_cast<IDispatch*>(this), this);
    return S_OK;
}

void CAutoDescriptor::FinalRelease()
{
    // Removed before the object is freed, so that FromIDispatch cannot return a dead object for
    // this pointer.
    CDescriptorMap::Remove(static_cast<IDispatch*>(this));
}

bool CAutoDescriptor::AddColumn(const std::string& name)
{
    try {
        if (!m_index.emplace(name, DWORD(m_names.size())).second) return false;
        m_names.push_back(name);
    } catch (const std::bad_alloc&) {
        // When push_back runs out of memory, the index entry just made for the name is taken out
        // again.
        m_index.erase(name);
        return false;
    }
    return true;
}

void CAutoDescriptor::AddColumnDesc(const configdb::DAB_COLUMN_INFO& column)
{
    if (!column.name.empty()) AddColumn(column.name);
}

void CAutoDescriptor::Clear()
{
    m_index.clear();
    m_names.clear();
}

HRESULT CAutoDescriptor::GetColumnNames(VARIANT* names)
{
    VariantClear(names);
    if (m_names.empty()) return S_OK;
    return MakeTextVector(m_names, names);
}

HRESULT CAutoDescriptor::SetColumnNames(const VARIANT& names)
{
    if (names.vt == VT_EMPTY) {
        Clear();
        return S_OK;
    }
    std::vector<std::string> texts;
    // Read into a separate list first, so that a failure leaves the old names. From A, B, A the
    // new list is A at 0 and B at 1.
    const HRESULT hr = ReadTextArray(names, EBadText::Skip, texts);
    if (FAILED(hr)) return hr;
    Clear();
    for (const std::string& text : texts) AddColumn(text);
    return S_OK;
}

} // namespace configio
