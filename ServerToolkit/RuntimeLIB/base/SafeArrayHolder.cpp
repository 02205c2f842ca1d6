/*
 * Holds one SAFEARRAY, reports its shape and compares arrays element by element. Ownership enters
 * through Attach or CreateVector and leaves through Detach or Destroy. The shape queries accept an
 * empty holder, and the static forms work on arrays that no holder owns.
 */
#include "ServerToolkit/RuntimeLIB/base/SafeArrayHolder.h"

#include <cstring>

#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"

void SafeArrayHolder::Attach(SAFEARRAY* array)
{
    Destroy();
    m_array = array;
}

SAFEARRAY* SafeArrayHolder::Detach()
{
    SAFEARRAY* array = m_array;
    m_array = nullptr;
    return array;
}

HRESULT SafeArrayHolder::Destroy()
{
    if (m_array == nullptr) return S_OK;
    HRESULT hr = SafeArrayDestroy(m_array);
    // SafeArrayDestroy can fail, for instance on a locked array; the pointer is then kept so that
    // a later call can try again.
    if (SUCCEEDED(hr)) m_array = nullptr;
    return hr;
}

bool SafeArrayHolder::CreateVector(VARTYPE elementType, LONG lowerBound, ULONG count)
{
    Attach(SafeArrayCreateVector(elementType, lowerBound, count));
    return m_array != nullptr;
}

UINT SafeArrayHolder::GetDim() const
{
    return m_array ? SafeArrayGetDim(m_array) : 0;
}

LONG SafeArrayHolder::GetLBound(UINT dimension) const
{
    LONG bound = 0;
    if (m_array) SafeArrayGetLBound(m_array, dimension, &bound);
    return bound;
}

LONG SafeArrayHolder::GetUBound(UINT dimension) const
{
    // An empty holder reports bounds 0 and -1, so that upper - lower + 1 gives 0 elements.
    LONG bound = -1;
    if (m_array) SafeArrayGetUBound(m_array, dimension, &bound);
    return bound;
}

ULONG SafeArrayHolder::GetElementCount() const
{
    if (m_array == nullptr || GetDim() == 0) return 0;
    ULONG count = 1;
    // Both bounds are inclusive: dimensions 0 to 2 and 1 to 4 give 3 * 4 = 12.
    for (UINT d = 1; d <= GetDim(); ++d) count *= static_cast<ULONG>(GetUBound(d) - GetLBound(d) + 1);
    return count;
}

VARTYPE SafeArrayHolder::GetVarType() const
{
    return GetVarType(m_array);
}

VARTYPE SafeArrayHolder::GetVarType(SAFEARRAY* array)
{
    if (array == nullptr) return VT_EMPTY;
    VARTYPE vt = VT_EMPTY;
    // The stored type comes first, as it is the most exact; without it only the three feature
    // flags below can tell the element type, and a plain numeric array ends as VT_EMPTY.
    if ((array->fFeatures & FADF_HAVEVARTYPE) && SUCCEEDED(SafeArrayGetVartype(array, &vt))) return vt;
    if (array->fFeatures & FADF_VARIANT) return VT_VARIANT;
    if (array->fFeatures & FADF_BSTR) return VT_BSTR;
    if (array->fFeatures & FADF_RECORD) return VT_RECORD;
    return VT_EMPTY;
}

bool SafeArrayHolder::Equals(SAFEARRAY* other) const
{
    return Equals(m_array, other);
}

bool SafeArrayHolder::Equals(SAFEARRAY* a, SAFEARRAY* b)
{
    // Two null arrays are equal; a null one never equals an array, even one without elements.
    if (a == nullptr || b == nullptr) return a == b;
    const VARTYPE vt = GetVarType(a);
    const UINT dims = SafeArrayGetDim(a);
    const UINT elemSize = SafeArrayGetElemsize(a);
    if (vt != GetVarType(b) || dims != SafeArrayGetDim(b) || elemSize != SafeArrayGetElemsize(b)) return false;
    size_t count = 1;
    for (UINT d = 1; d <= dims; ++d) {
        LONG lowerA = 0, upperA = -1, lowerB = 0, upperB = -1;
        SafeArrayGetLBound(a, d, &lowerA);
        SafeArrayGetUBound(a, d, &upperA);
        SafeArrayGetLBound(b, d, &lowerB);
        SafeArrayGetUBound(b, d, &upperB);
        if (lowerA != lowerB || upperA != upperB) return false;
        count *= size_t(upperA - lowerA + 1);
    }

    void* dataA = nullptr;
    void* dataB = nullptr;
    if (FAILED(SafeArrayAccessData(a, &dataA))) return false;
    // Each successful access locks its array, so the lock on a must be released on this exit too.
    if (FAILED(SafeArrayAccessData(b, &dataB))) {
        SafeArrayUnaccessData(a);
        return false;
    }
    bool equal = true;
    if (vt == VT_BSTR) {
        auto x = static_cast<BSTR*>(dataA);
        auto y = static_cast<BSTR*>(dataB);
        for (size_t i = 0; equal && i < count; ++i) {
            // The byte length decides before the text, so embedded zeros take part in the
            // comparison. A null BSTR has length 0 and equals an empty one.
            const UINT bytes = SysStringByteLen(x[i]);
            equal = bytes == SysStringByteLen(y[i]) && (bytes == 0 || std::memcmp(x[i], y[i], bytes) == 0);
        }
    } else if (vt == VT_VARIANT) {
        auto x = static_cast<const VARIANT*>(dataA);
        auto y = static_cast<const VARIANT*>(dataB);
        for (size_t i = 0; equal && i < count; ++i) equal = VariantEqual(x[i], y[i]);
    } else if (count > 0) {
        // Bytes are compared, not values: 0.0 and -0.0 differ, while NaNs with the same bits
        // match.
        equal = std::memcmp(dataA, dataB, count * elemSize) == 0;
    }
    SafeArrayUnaccessData(b);
    SafeArrayUnaccessData(a);
    return equal;
}
