/*
 * Maps values to VARIANTs and back by a switch on the type tag. The way out hands memory to the
 * caller's VARIANT, which owns the string or array from then on; the way in copies out of the
 * VARIANT and leaves it as it was. A round trip is not possible for every type: a blob goes out as
 * an array, which the way in refuses.
 */
#include "platform/db/DbVariant.h"

#include <cstring>
#include <limits>

namespace db {

HRESULT DbValueToVariant(const CDbValue& value, VARIANT* pOut)
{
    if (!pOut) return E_POINTER;
    // Frees what *pOut held, so it must be an initialised VARIANT; it is VT_EMPTY from here, also
    // after a later failure.
    HRESULT hr = VariantClear(pOut);
    if (FAILED(hr)) return hr;
    switch (value.Type()) {
    case DbValueType::Null: pOut->vt = VT_NULL; break;
    case DbValueType::Integer:
        if (value.GetInteger() >= std::numeric_limits<LONG>::min() &&
            value.GetInteger() <= std::numeric_limits<LONG>::max()) {
            // 2147483647 still goes out as VT_I4, 2147483648 as VT_I8.
            pOut->vt = VT_I4;
            pOut->lVal = LONG(value.GetInteger());
        } else {
            pOut->vt = VT_I8;
            pOut->llVal = value.GetInteger();
        }
        break;
    case DbValueType::Double:
        pOut->vt = VT_R8;
        pOut->dblVal = value.GetDouble();
        break;
    case DbValueType::Date:
        pOut->vt = VT_DATE;
        pOut->date = value.GetDouble();
        break;
    case DbValueType::Text:
        pOut->bstrVal = SysAllocStringLen(value.GetText().data(), UINT(value.GetText().size()));
        if (!pOut->bstrVal) return E_OUTOFMEMORY;
        pOut->vt = VT_BSTR;
        break;
    case DbValueType::Blob: {
        const std::vector<BYTE>& bytes = value.GetBytes();
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
        if (!array) return E_OUTOFMEMORY;
        // An empty blob still gives an array, of no elements, with nothing to copy.
        if (!bytes.empty()) {
            void* data = nullptr;
            if (HRESULT hr = SafeArrayAccessData(array, &data); FAILED(hr)) {
                // Not yet in *pOut, so nobody else would free it.
                SafeArrayDestroy(array);
                return hr;
            }
            std::memcpy(data, bytes.data(), bytes.size());
            SafeArrayUnaccessData(array);
        }
        pOut->vt = VT_ARRAY | VT_UI1;
        pOut->parray = array;
        break;
    }
    }
    return S_OK;
}

HRESULT VariantToDbValue(const VARIANT& in, CDbValue& value)
{
    switch (in.vt) {
    case VT_EMPTY:
    case VT_NULL: value = CDbValue::Null(); return S_OK;
    case VT_I1: value = CDbValue::Integer(in.cVal); return S_OK;
    case VT_UI1: value = CDbValue::Integer(in.bVal); return S_OK;
    case VT_I2: value = CDbValue::Integer(in.iVal); return S_OK;
    case VT_UI2: value = CDbValue::Integer(in.uiVal); return S_OK;
    case VT_I4: value = CDbValue::Integer(in.lVal); return S_OK;
    case VT_UI4: value = CDbValue::Integer(in.ulVal); return S_OK;
    case VT_INT: value = CDbValue::Integer(in.intVal); return S_OK;
    case VT_UINT: value = CDbValue::Integer(in.uintVal); return S_OK;
    case VT_I8: value = CDbValue::Integer(in.llVal); return S_OK;
    // Any non-zero boolVal becomes -1, so 1 is stored as -1 too.
    case VT_BOOL: value = CDbValue::Integer(in.boolVal ? -1 : 0); return S_OK;
    case VT_R4: value = CDbValue::Double(in.fltVal); return S_OK;
    case VT_R8: value = CDbValue::Double(in.dblVal); return S_OK;
    // Currency is a whole number of ten-thousandths: 12345 becomes 1.2345.
    case VT_CY: value = CDbValue::Double(double(in.cyVal.int64) / 10000.0); return S_OK;
    case VT_DATE: value = CDbValue::Date(in.date); return S_OK;
    case VT_BSTR:
        // A null BSTR is an empty text; SysStringLen keeps zeros inside the string.
        value = CDbValue::Text(in.bstrVal ? std::u16string(in.bstrVal, SysStringLen(in.bstrVal)) : std::u16string());
        return S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

} // namespace db
