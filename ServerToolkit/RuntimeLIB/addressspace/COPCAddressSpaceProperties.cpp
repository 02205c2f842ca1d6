/*
 * Keeps a registry of item properties, found by id or by name, and answers questions about one
 * property of one leaf. Rows from a fixed table are registered first, since the lookups read the
 * two maps that registration fills. The calls that take a position check that the property is
 * available there, then pass the position's leaf handle to a handle-level method. Access rights,
 * descriptions and most types come from the registry and are the same for every leaf, while
 * property values and the type of the Value property are asked of the leaf itself.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCAddressSpace.h"

#include <new>

#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchPos.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafPos.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "platform/opc/OpcError.h"
#include "platform/opc/OpcProps.h"

// The item property table and the property operations per leaf handle and
// per position.

namespace {

struct PropertyRow {
    const char16_t* name;
    DWORD id;
    VARTYPE type;
    const char16_t* description;
};

// Ids and names must both be unique, because a duplicate makes FillPropertyTable stop at that row.
// Value has VT_EMPTY since its type depends on the item; GetLeafPropertyDataType asks the leaf
// instead of reading this row.
constexpr PropertyRow kProperties[] = {
    {u"DataType", 1, VT_I2, u"Item Canonical Data Type"},
    {u"Value", 2, VT_EMPTY, u"Item Value"},
    {u"Quality", 3, VT_I2, u"Item Quality"},
    {u"Timestamp", 4, VT_DATE, u"Item Timestamp"},
    {u"AccessRights", 5, VT_I4, u"Item Access Rights"},
    {u"ScanRate", 6, VT_R4, u"Server Scan Rate"},
    {u"ItemEUType", 7, VT_I4, u"Item EU Type"},
    {u"ItemEUInfo", 8, VT_ARRAY | VT_BSTR, u"Item EU Info"},
    {u"EUUnits", 100, VT_BSTR, u"EU Units"},
    {u"Description", 101, VT_BSTR, u"Item Description"},
    {u"HighEU", 102, VT_R8, u"High EU"},
    {u"LowEU", 103, VT_R8, u"Low EU"},
    {u"HighIR", 104, VT_R8, u"High Instrument Range"},
    {u"LowIR", 105, VT_R8, u"Low Instrument Range"},
    {u"CloseLabel", 106, VT_BSTR, u"Contact Close Label"},
    {u"OpenLabel", 107, VT_BSTR, u"Contact Open Label"},
    {u"TimeZone", 108, VT_I4, u"Item Timezone"},
    {u"DefDisplay", 200, VT_BSTR, u"Default Display"},
    {u"FgColor", 201, VT_I4, u"Current Foreground Color"},
    {u"BkColor", 202, VT_I4, u"Current background Color"},
    {u"Blink", 203, VT_BOOL, u"Current Blink"},
    {u"BMPFile", 204, VT_BSTR, u"BMP File"},
    {u"SoundFile", 205, VT_BSTR, u"Sound File"},
    {u"HTMLFile", 206, VT_BSTR, u"HTML File"},
    {u"AVIFile", 207, VT_BSTR, u"AVI File"},
    {u"CondStatus", 300, VT_BSTR, u"Condition Status"},
    {u"AlQuickHelp", 301, VT_BSTR, u"Alarm Quick Help"},
    {u"AlAreaList", 302, VT_ARRAY | VT_BSTR, u"Alarm Area List"},
    {u"AlPrimArea", 303, VT_BSTR, u"Primary Alarm Area"},
    {u"CondLogic", 304, VT_BSTR, u"Condition Logic"},
    {u"LimExceeded", 305, VT_BSTR, u"Limit Exceeded"},
    {u"Deadband", 306, VT_R8, u"Deadband"},
    {u"HiHiLimit", 307, VT_R8, u"HiHi Limit"},
    {u"HiLimit", 308, VT_R8, u"Hi Limit"},
    {u"LoLimit", 309, VT_R8, u"Lo Limit"},
    {u"LoLoLimit", 310, VT_R8, u"LoLo Limit"},
    {u"ROCLimit", 311, VT_R8, u"Rate of Change Limit"},
    {u"DevLimit", 312, VT_R8, u"Deviation Limit"},
    {u"ItemID", 5000, VT_BSTR, u"Item ID"},
    {u"Name", 5001, VT_BSTR, u"Item Name"},
    {u"UsageCnt", 5002, VT_I4, u"Tag Usage Count"},
    {u"DataTypeStr", 5003, VT_BSTR, u"Data Type as String"},
    {u"BackgroundPoll", 5006, VT_BOOL, u"Background Poll"},
    {u"BackgroundPollRate", 5007, VT_I4, u"Background Poll Rate"},
    {u"DataExpired", 5008, VT_BOOL, u"Data Expired"},
};

} // namespace

// ---- Item properties -----------------------------------------------------------------

const COPCProperty* COPCAddressSpace::FindProperty(DWORD id) const
{
    const auto found = m_propertiesById.find(id);
    return found == m_propertiesById.end() ? nullptr : found->second.get();
}

// Registers one property under both keys, or fails with E_FAIL and changes nothing if either the
// name or the id is taken. A null name is stored as the empty string, so only one nameless
// property can exist.
HRESULT COPCAddressSpace::AddPropertyWithRights(LPCWSTR name, DWORD id, VARTYPE type, LPCWSTR description,
                                                DWORD accessRights)
{
    const std::u16string key = name ? name : u"";
    if (m_propertiesByName.count(key) != 0 || m_propertiesById.count(id) != 0) return E_FAIL;
    std::unique_ptr<COPCProperty> record(
        new (std::nothrow) COPCProperty(key, id, type, description ? description : u"", accessRights));
    if (!record) return CountOutOfMemory(E_OUTOFMEMORY);
    // The id map owns the record and the name map only points at it. The plain pointer must be
    // taken before the move below empties record, and an entry removed from the id map must leave
    // the name map too.
    m_propertiesByName.emplace(key, record.get());
    m_propertiesById.emplace(id, std::move(record));
    return S_OK;
}

HRESULT COPCAddressSpace::AddProperty(LPCWSTR name, DWORD id, VARTYPE type, LPCWSTR description)
{
    return AddPropertyWithRights(name, id, type, description, OPC_READABLE);
}

// Stops at the first failure and keeps the rows already added. A second call on the same object
// returns E_FAIL at the first row, as its id is then registered.
HRESULT COPCAddressSpace::FillPropertyTable()
{
    for (const PropertyRow& row : kProperties) {
        const HRESULT hr = AddProperty(row.name, row.id, row.type, row.description);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// A null name is looked up as the empty string, matching how AddPropertyWithRights stores it. On
// E_FAIL the id is left unwritten.
HRESULT COPCAddressSpace::FindPropertyID(LPCWSTR name, DWORD* id)
{
    if (id == nullptr) return E_POINTER;
    const auto found = m_propertiesByName.find(name ? name : u"");
    if (found == m_propertiesByName.end()) return E_FAIL;
    *id = found->second->m_id;
    return S_OK;
}

HRESULT COPCAddressSpace::GetPropertyName(DWORD id, std::u16string& name)
{
    const COPCProperty* record = FindProperty(id);
    if (record == nullptr) return OPC_E_INVALID_PID;
    name = record->m_name;
    return S_OK;
}

// Counts every registered property, whether or not a given leaf offers it;
// CountAvailableProperties gives the number per leaf.
STDMETHODIMP COPCAddressSpace::GetPropertyCount(DWORD* count)
{
    if (count == nullptr) return E_POINTER;
    *count = DWORD(m_propertiesById.size());
    return S_OK;
}

// Read the result against the name: S_OK means the property is available and S_FALSE that it is
// not. Id 6 gives S_OK, while 100 and 5006 give S_FALSE although both are in the table. S_FALSE
// passes SUCCEEDED, so callers must compare with S_OK.
HRESULT COPCAddressSpace::IsLeafPropertyUnavailable(COPCLeafHandle*, DWORD propertyId)
{
    const bool granted =
        (propertyId >= 1 && propertyId <= 6) || (propertyId >= 5000 && propertyId <= 5003) || propertyId == 5008;
    return granted ? S_OK : S_FALSE;
}

// A position that is not a leaf has no available properties, hence S_FALSE rather than an error.
HRESULT COPCAddressSpace::IsPropertyUnavailable(COPCLeafPos* leaf, DWORD propertyId)
{
    if (leaf == nullptr) return E_INVALIDARG;
    return leaf->m_isLeaf ? IsLeafPropertyUnavailable(leaf->m_leafHandle, propertyId) : S_FALSE;
}

// Steps through the id map, starting at its beginning for a previousId of 0 and otherwise just
// after previousId, and stops at the first property available on the leaf. A previousId that is
// not registered gives E_INVALIDARG.
HRESULT COPCAddressSpace::GetNextAvailablePropertyID(COPCLeafHandle* leaf, DWORD previousId, DWORD* id)
{
    if (id == nullptr) return E_POINTER;
    auto next = m_propertiesById.begin();
    if (previousId != 0) {
        next = m_propertiesById.find(previousId);
        if (next == m_propertiesById.end()) return E_INVALIDARG;
        ++next;
    }
    for (; next != m_propertiesById.end(); ++next) {
        *id = next->first;
        const HRESULT hr = IsLeafPropertyUnavailable(leaf, next->first);
        if (FAILED(hr)) return hr;
        if (hr == S_OK) return S_OK;
    }
    // Serves here as the end-of-list mark, which CountAvailableProperties relies on to finish its
    // loop.
    return OPC_E_NOBUFFERING;
}

STDMETHODIMP COPCAddressSpace::GetNextPropertyID(COPCLeafPos* leaf, DWORD previousId, DWORD* id)
{
    if (id == nullptr) return E_POINTER;
    if (leaf == nullptr) return E_INVALIDARG;
    // Reports the end of the list at once, so a walk over a non-leaf position is empty instead of
    // failing.
    if (!leaf->m_isLeaf) return OPC_E_NOBUFFERING;
    return GetNextAvailablePropertyID(leaf->m_leafHandle, previousId, id);
}

// Counts by walking GetNextPropertyID until its end mark. With just the table above registered, a
// leaf gives 11: ids 1 to 6, 5000 to 5003, and 5008. A non-leaf position gives 0.
HRESULT COPCAddressSpace::CountAvailableProperties(COPCLeafPos* leaf, DWORD* count)
{
    if (count == nullptr) return E_POINTER;
    *count = 0;
    DWORD id = 0;
    for (;;) {
        // The same variable can be start and result because previousId is passed by value, so it
        // is read before id is overwritten.
        const HRESULT hr = GetNextPropertyID(leaf, id, &id);
        if (hr == OPC_E_NOBUFFERING) return S_OK;
        if (FAILED(hr)) return hr;
        ++*count;
    }
}

HRESULT COPCAddressSpace::GetLeafPropertyAccessRights(COPCLeafHandle*, DWORD propertyId, DWORD* accessRights)
{
    return GetPropertyAccessRightsByID(nullptr, propertyId, accessRights);
}

HRESULT COPCAddressSpace::GetPropertyAccessRightsByID(COPCLeafPos*, DWORD propertyId, DWORD* accessRights)
{
    if (accessRights == nullptr) return E_POINTER;
    const COPCProperty* record = FindProperty(propertyId);
    if (record == nullptr) return OPC_E_INVALID_PID;
    *accessRights = record->m_accessRights;
    return S_OK;
}

// The Value property has the type of the item itself; the other ids take the fixed type from their
// record.
HRESULT COPCAddressSpace::GetLeafPropertyDataType(COPCLeafHandle* leaf, DWORD propertyId, VARTYPE* type)
{
    if (type == nullptr) return E_POINTER;
    if (propertyId == OPC_PROPERTY_VALUE) return GetLeafHandleDataType(leaf, 0, type);
    const COPCProperty* record = FindProperty(propertyId);
    if (record == nullptr) return OPC_E_INVALID_PID;
    *type = record->m_type;
    return S_OK;
}

// Here the position stands for a property below an item, so the item's handle is taken from the
// parent position. Without a parent a null handle is passed on, which matters only for the Value
// property.
HRESULT COPCAddressSpace::GetPropertyLeafDataTypeByID(COPCLeafPos* leaf, DWORD propertyId, VARTYPE* type)
{
    COPCLeafHandle* above = (leaf && leaf->m_parent) ? leaf->m_parent->m_leafHandle : nullptr;
    return GetLeafPropertyDataType(above, propertyId, type);
}

HRESULT COPCAddressSpace::GetLeafPropertyDescription(COPCLeafHandle*, DWORD propertyId, LPWSTR* description)
{
    if (description == nullptr) return E_POINTER;
    *description = nullptr;
    const COPCProperty* record = FindProperty(propertyId);
    if (record == nullptr) return OPC_E_INVALID_PID;
    return StringToCoTaskMem(record->m_description, description);
}

// The rate is the same constant for every registered id; the leaf's own rate is what
// GetLeafPropertyValue returns for the scan rate property.
HRESULT COPCAddressSpace::GetLeafPropertyScanRate(COPCLeafHandle*, DWORD propertyId, FLOAT* rate)
{
    if (rate == nullptr) return E_POINTER;
    if (FindProperty(propertyId) == nullptr) return OPC_E_INVALID_PID;
    *rate = kMinimumUpdateRate;
    return S_OK;
}

// Builds the value from the leaf's handle. Numeric cases fill the variant and return directly,
// while text cases set text and share the BSTR code at the end. The variant must be initialised on
// entry, because VariantClear is called on it.
HRESULT COPCAddressSpace::GetLeafPropertyValue(COPCLeafHandle* leaf, DWORD propertyId, LCID, VARIANT* value)
{
    if (value == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    std::u16string text;
    switch (propertyId) {
    case OPC_PROPERTY_DATATYPE: {
        VARTYPE type = VT_EMPTY;
        hr = GetLeafHandleDataType(leaf, 0, &type);
        if (FAILED(hr)) return hr;
        VariantClear(value);
        value->vt = VT_I2;
        value->iVal = SHORT(type);
        return S_OK;
    }
    case OPC_PROPERTY_ACCESS_RIGHTS: {
        DWORD rights = 0;
        // If the rights can't be read the call still succeeds and leaves the variant as it was,
        // which GetPropertyValue passes on as VT_EMPTY. The scan rate case does the same.
        if (SUCCEEDED(GetLeafHandleAccessRights(leaf, &rights))) {
            VariantClear(value);
            value->vt = VT_I4;
            value->lVal = LONG(rights);
        }
        return S_OK;
    }
    case OPC_PROPERTY_SCAN_RATE: {
        FLOAT rate = 0;
        if (SUCCEEDED(GetLeafHandleScanRate(leaf, &rate))) {
            VariantClear(value);
            value->vt = VT_R4;
            value->fltVal = rate;
        }
        return S_OK;
    }
    case 5000: {
        COPCBranchHandle* root = nullptr;
        if (FAILED(GetRootBranchHandle(&root))) return S_OK;
        LPWSTR itemId = nullptr;
        hr = GetLeafHandleItemID(root, leaf, &itemId);
        // Released before the result is tested, so the root handle is given back on failure as
        // well.
        ReleaseBranchHandle(root);
        if (FAILED(hr)) return hr;
        text = StringFromCoTaskMem(itemId);
        break;
    }
    case 5001: {
        LPWSTR name = nullptr;
        hr = GetLeafHandleName(leaf, &name);
        if (FAILED(hr)) return hr;
        text = StringFromCoTaskMem(name);
        break;
    }
    case 5003: {
        VARTYPE type = VT_EMPTY;
        hr = GetLeafHandleDataType(leaf, 0, &type);
        if (FAILED(hr)) return hr;
        text = VarTypeName(type);
        break;
    }
    default: return OPC_E_INVALID_PID;
    }
    // Allocated before the variant is cleared, so running out of memory leaves the old value
    // intact. Empty text still yields a non-null BSTR, so null means only a failed allocation.
    BSTR copy = SysAllocStringLen(text.data(), UINT(text.size()));
    if (copy == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
    VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = copy;
    return S_OK;
}

STDMETHODIMP COPCAddressSpace::GetPropertyAccessRights(COPCLeafPos* leaf, DWORD propertyId, DWORD* accessRights)
{
    if (ClearOut(accessRights) != S_OK) return E_POINTER;
    const HRESULT hr = IsPropertyUnavailable(leaf, propertyId);
    // Turns S_FALSE into OPC_E_INVALID_PID and passes real errors through. It also stops a null
    // leaf before the dereference below; the sibling methods use the same check.
    if (hr != S_OK) return FAILED(hr) ? hr : OPC_E_INVALID_PID;
    return GetLeafPropertyAccessRights(leaf->m_leafHandle, propertyId, accessRights);
}

STDMETHODIMP COPCAddressSpace::GetPropertyDataType(COPCLeafPos* leaf, DWORD propertyId, VARTYPE* type)
{
    if (ClearOut(type) != S_OK) return E_POINTER;
    const HRESULT hr = IsPropertyUnavailable(leaf, propertyId);
    if (hr != S_OK) return FAILED(hr) ? hr : OPC_E_INVALID_PID;
    return GetLeafPropertyDataType(leaf->m_leafHandle, propertyId, type);
}

STDMETHODIMP COPCAddressSpace::GetPropertyDescription(COPCLeafPos* leaf, DWORD propertyId, LPWSTR* description)
{
    if (ClearOut(description) != S_OK) return E_POINTER;
    const HRESULT hr = IsPropertyUnavailable(leaf, propertyId);
    if (hr != S_OK) return FAILED(hr) ? hr : OPC_E_INVALID_PID;
    return GetLeafPropertyDescription(leaf->m_leafHandle, propertyId, description);
}

STDMETHODIMP COPCAddressSpace::GetPropertyScanRate(COPCLeafPos* leaf, DWORD propertyId, FLOAT* rate)
{
    if (ClearOut(rate) != S_OK) return E_POINTER;
    const HRESULT hr = IsPropertyUnavailable(leaf, propertyId);
    if (hr != S_OK) return FAILED(hr) ? hr : OPC_E_INVALID_PID;
    return GetLeafPropertyScanRate(leaf->m_leafHandle, propertyId, rate);
}

// Fetches into a local variant and copies it out only on success, so a failed fetch leaves the
// caller with VT_EMPTY.
STDMETHODIMP COPCAddressSpace::GetPropertyValue(COPCLeafPos* leaf, DWORD propertyId, LCID locale, VARIANT* value)
{
    if (value == nullptr) return E_POINTER;
    HRESULT hr = IsPropertyUnavailable(leaf, propertyId);
    if (hr != S_OK) return FAILED(hr) ? hr : OPC_E_INVALID_PID;
    // VariantInit frees nothing, so the caller must not pass a variant that still owns data.
    VariantInit(value);
    VARIANT got;
    VariantInit(&got);
    hr = GetLeafPropertyValue(leaf->m_leafHandle, propertyId, locale, &got);
    if (SUCCEEDED(hr)) {
        const HRESULT copied = VariantCopy(value, &got);
        if (FAILED(copied)) hr = copied;
    }
    // Runs on success and failure alike, since VariantCopy made a separate copy and the local one
    // must be freed.
    VariantClear(&got);
    return hr;
}
