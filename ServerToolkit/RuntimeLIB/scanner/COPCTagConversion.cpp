// COPCTag: data types, conversions between the device's, the canonical and a
// requested type, engineering units, and the address space's answers about
// the tag's leaf.
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"

#include <algorithm>
#include <mutex>

#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"

namespace {

bool InList(VARTYPE vt, std::initializer_list<VARTYPE> list)
{
    return std::find(list.begin(), list.end(), vt) != list.end();
}

// Arrays match nothing but their own exact type: the equality test comes first, and the array test
// then refuses everything else, VT_BSTR included. The switch sees scalars alone. It lists the
// widenings allowed for each type; a canonical VT_R8 lands in the default and so converts to
// nothing but itself and VT_BSTR.
bool BaseRuleAllows(VARTYPE canonical, VARTYPE vt)
{
    if (canonical == vt) return true;
    if (canonical & VT_ARRAY) return false;
    if (vt == VT_BSTR) return true;
    switch (canonical) {
    case VT_I1: return InList(vt, {VT_I2, VT_I4, VT_R4, VT_R8, VT_CY});
    case VT_I2: return InList(vt, {VT_I4, VT_R4, VT_R8, VT_CY});
    // VT_R4 is left out because a float has 24 bits of precision and cannot hold every 32-bit
    // integer: 16777217 would become 16777216. StrictnessAllows adds that pair back at level 2.
    case VT_I4:
    case VT_UI4: return InList(vt, {VT_R8, VT_CY});
    case VT_R4:
    case VT_CY: return vt == VT_R8;
    case VT_BOOL: return InList(vt, {VT_I2, VT_I4, VT_R4, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_R8});
    case VT_UI1: return InList(vt, {VT_I2, VT_UI2, VT_I4, VT_R4, VT_R8, VT_UI4, VT_CY});
    case VT_UI2: return InList(vt, {VT_I4, VT_R4, VT_R8, VT_UI4, VT_CY});
    default: return false;
    }
}

} // namespace

// ---- Conversions ------------------------------------------------------------------

bool COPCTag::StrictnessAllows(DWORD level, VARTYPE canonical, VARTYPE vt)
{
    // VT_BOOL and VT_BSTR are not in this list, so at level 1 they get no more than the base rule
    // gives them.
    static constexpr std::initializer_list<VARTYPE> kNumbers = {VT_I2, VT_I4,  VT_R4,  VT_R8, VT_CY,
                                                                VT_I1, VT_UI1, VT_UI2, VT_UI4};
    switch (level) {
    case 0:
    case 5: return true;
    case 4: return canonical == vt;
    case 3: return BaseRuleAllows(canonical, vt);
    case 2: return BaseRuleAllows(canonical, vt) || (InList(canonical, {VT_I4, VT_CY, VT_UI4}) && vt == VT_R4);
    case 1: return BaseRuleAllows(canonical, vt) || (InList(canonical, kNumbers) && InList(vt, kNumbers));
    default: return false;
    }
}

HRESULT COPCTag::IsConvertibleTo(DWORD subItemId, VARTYPE vt)
{
    VARTYPE canonical = VT_EMPTY;
    HRESULT hr = GetCanonicalDataType(subItemId, &canonical);
    if (FAILED(hr)) return hr;
    // An address space that reports no type leaves nothing to check against, so any request
    // passes, whatever the strictness level.
    if (canonical == VT_EMPTY) return S_OK;
    return BoolToHResult(StrictnessAllows(m_conversionStrictness, canonical, vt));
}

STDMETHODIMP COPCTag::CheckRequestedType(DWORD subItemId, VARTYPE vt)
{
    return IsConvertibleTo(subItemId, vt);
}

HRESULT COPCTag::ChangeType(VARIANT* destination, const VARIANT* source, DWORD flags, VARTYPE vt)
{
    return ConvertVariant(destination, source, flags, vt);
}

// Converts in place, with source and destination the same variant. VT_EMPTY means no type was
// requested and leaves the value as it is.
STDMETHODIMP COPCTag::ConvertToRequestedType(VARIANT* value, VARTYPE vt, LCID)
{
    if (value == nullptr) return E_POINTER;
    if (vt == VT_EMPTY) return S_OK;
    HRESULT hr = ChangeType(value, value, 0, vt);
    if (FAILED(hr)) return hr;
    // Success from the conversion is not enough here: the caller is promised exactly the requested
    // type. ConvertToCanonicalType does without this test.
    return value->vt == vt ? S_OK : E_FAIL;
}

STDMETHODIMP COPCTag::ConvertToCanonicalType(VARIANT* value, VARTYPE vt, LCID)
{
    if (value == nullptr) return E_POINTER;
    if (vt == VT_EMPTY) return S_OK;
    return ChangeType(value, value, 0, vt);
}

// Takes a snapshot under the value lock, so that the caller can run a conversion without holding
// the lock. The conversion itself is filled in just when asked for, enabled and not simulated;
// hasConversion reports its presence in every case that gets past the early return.
COPCTag::CDeviceSetup COPCTag::GetDeviceSetup(bool withConversion)
{
    CDeviceSetup setup;
    // The flag lets a tag with a plain setup skip the value lock; the caller then works with a
    // default-constructed setup.
    if (m_plainSetup.load(std::memory_order_acquire)) return setup;
    std::scoped_lock lock(m_valueLock);
    setup.conversionEnabled = m_conversionEnabled;
    setup.hasConversion = m_conversion != nullptr;
    setup.simulated = m_simulated;
    if (withConversion && m_conversionEnabled && !m_simulated) setup.conversion = m_conversion;
    if (m_simulated) setup.simulationSignal = m_simulationSignal;
    return setup;
}

// The conversion of the data item when it is on (value only, never while
// simulated), else a copy; then the type of that side.
HRESULT COPCTag::ConvertBetween(DWORD subItemId, const VARIANT* source, VARIANT* destination, bool toDevice)
{
    if (source == nullptr || destination == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    // Only sub-item 0, the value, can have a conversion, so properties do not ask for one.
    const CDeviceSetup setup = GetDeviceSetup(subItemId == 0);
    if (setup.conversionEnabled && subItemId == 0 && !setup.simulated) {
        // Enabled without a conversion object is an error; passing the value through would hand
        // out an unconverted number as if it were converted.
        if (!setup.conversion) return E_FAIL;
        // The destination is emptied before the source is read, so the two must not be the same
        // variant when a conversion applies.
        VariantClear(destination);
        hr = toDevice ? setup.conversion->ConvertToRaw(source, destination)
                      : setup.conversion->ConvertToEU(source, destination);
        if (FAILED(hr)) return hr;
    } else if (FAILED(hr = VariantCopy(destination, source))) {
        return hr;
    }
    VARTYPE vt = VT_EMPTY;
    // Properties get VT_EMPTY from both calls and therefore keep the type they came with. For the
    // value, a VT_R8 going to a device type of VT_I2 is first converted or copied and then changed
    // to VT_I2.
    hr = toDevice ? GetDeviceDataType(subItemId, &vt) : GetValueType(subItemId, &vt);
    if (FAILED(hr)) return hr;
    if (vt == VT_EMPTY || destination->vt == vt) return S_OK;
    // The type change works on a copy, so if it fails the destination still holds the value from
    // the step before.
    CComVariant copy(*destination);
    if (FAILED(hr = ChangeType(&copy, &copy, 0, vt))) return hr;
    return VariantCopy(destination, &copy);
}

STDMETHODIMP COPCTag::ConvertFromDevice(DWORD subItemId, const VARIANT* source, VARIANT* destination)
{
    return ConvertBetween(subItemId, source, destination, false);
}

STDMETHODIMP COPCTag::ConvertToDevice(DWORD subItemId, const VARIANT* source, VARIANT* destination)
{
    return ConvertBetween(subItemId, source, destination, true);
}

STDMETHODIMP COPCTag::SetAnalogEURange(double low, double high)
{
    // Written as a negated comparison so that NaN is refused too, since every comparison with NaN
    // is false. The range 0 to 100 passes with a span of 100; 10 to 10 is refused.
    if (!(high - low > 0)) return E_INVALIDARG;
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 2);
    if (array == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
    LONG index = 0;
    SafeArrayPutElement(array, &index, &low);
    index = 1;
    SafeArrayPutElement(array, &index, &high);
    if (!m_engineeringUnits) m_engineeringUnits.reset(new (std::nothrow) CEngineeringUnits);
    if (!m_engineeringUnits) {
        // Nothing owns the array until it is put into the info variant, so this exit has to free
        // it.
        SafeArrayDestroy(array);
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    // Clearing first frees the array of an earlier range. After the assignment below, the variant
    // owns the new one.
    m_engineeringUnits->info.Clear();
    m_engineeringUnits->info.vt = VT_ARRAY | VT_R8;
    m_engineeringUnits->info.parray = array;
    m_engineeringUnits->span = high - low;
    m_engineeringUnits->type = 1;
    return S_OK;
}

STDMETHODIMP COPCTag::ClearEUInfo()
{
    m_engineeringUnits.reset();
    return S_OK;
}

STDMETHODIMP COPCTag::GetEUInfo(VARIANT* info)
{
    if (info == nullptr) return E_POINTER;
    // The variant is initialised, not cleared, so whatever it held is not freed: callers should
    // pass an empty one. Without engineering units it stays VT_EMPTY and the call still succeeds.
    VariantInit(info);
    return m_engineeringUnits ? VariantCopy(info, &m_engineeringUnits->info) : S_OK;
}

STDMETHODIMP COPCTag::GetEUSpan(double* span)
{
    if (span == nullptr) return E_POINTER;
    *span = m_engineeringUnits ? m_engineeringUnits->span : 0;
    return S_OK;
}

STDMETHODIMP COPCTag::GetEUType(DWORD* type)
{
    if (type == nullptr) return E_POINTER;
    *type = m_engineeringUnits ? m_engineeringUnits->type : 0;
    return S_OK;
}

// ---- Address-space queries ------------------------------------------------------------

STDMETHODIMP COPCTag::GetAccessRights(DWORD subItemId, DWORD* rights)
{
    if (rights == nullptr) return E_POINTER;
    *rights = 0;
    if (!m_addressSpace) return E_FAIL;
    DWORD leafRights = 0;
    HRESULT hr = m_addressSpace->GetLeafAccessRights(m_leafPosition, &leafRights);
    if (FAILED(hr)) return hr;
    if (subItemId == 0) {
        *rights = leafRights;
        return hr;
    }
    DWORD propertyRights = 0;
    hr = m_addressSpace->GetPropertyAccessRights(m_leafPosition, subItemId, &propertyRights);
    if (FAILED(hr)) return hr;
    *rights = subItemId >= 2 && subItemId <= 4 ? propertyRights & leafRights : propertyRights;
    return hr;
}

STDMETHODIMP COPCTag::GetCanonicalDataType(DWORD subItemId, VARTYPE* vt)
{
    if (vt == nullptr) return E_POINTER;
    *vt = VT_EMPTY;
    if (!m_addressSpace) return E_FAIL;
    return subItemId == 0 ? m_addressSpace->GetLeafDataType(m_leafPosition, 0, vt)
                          : m_addressSpace->GetPropertyDataType(m_leafPosition, subItemId, vt);
}

STDMETHODIMP COPCTag::GetValueType(DWORD subItemId, VARTYPE* vt)
{
    if (vt == nullptr) return E_POINTER;
    *vt = VT_EMPTY;
    // A property succeeds with VT_EMPTY, which ConvertBetween reads as no conversion needed.
    // GetCanonicalDataType differs: it asks the address space for the property's own type.
    if (subItemId != 0) return S_OK;
    if (!m_addressSpace) return E_FAIL;
    return m_addressSpace->GetLeafDataType(m_leafPosition, 0, vt);
}

STDMETHODIMP COPCTag::GetDeviceDataType(DWORD subItemId, VARTYPE* vt)
{
    if (vt == nullptr) return E_POINTER;
    *vt = VT_EMPTY;
    if (subItemId != 0) return S_OK;
    if (!m_addressSpace) return E_FAIL;
    // The second argument is 1 here and 0 in GetValueType; that is what separates the device's
    // side from the value's side.
    return m_addressSpace->GetLeafDataType(m_leafPosition, 1, vt);
}

STDMETHODIMP COPCTag::GetServerScanRate(DWORD subItemId, FLOAT* rate)
{
    if (rate == nullptr) return E_POINTER;
    *rate = 0;
    if (!m_addressSpace) return E_FAIL;
    return subItemId == 0 ? m_addressSpace->GetLeafScanRate(m_leafPosition, rate)
                          : m_addressSpace->GetPropertyScanRate(m_leafPosition, subItemId, rate);
}
