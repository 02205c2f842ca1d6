// Facts about VARTYPEs: which types a VARIANT or an array element may hold,
// and how big an element or a by-reference value is. The one table of
// VARTYPE sizes, for the automation values and the layers above them
// (IDispatch, marshaling).
#pragma once

#include "platform/com/oleaut/OleAuto.h"

namespace oleaut {

// A type that a VARIANT may hold by value, without VT_ARRAY or VT_BYREF.
constexpr bool IsVariantScalarType(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL: return true;
    default: return false;
    }
}

// Bytes of one array element of type vt; 0 when vt cannot be an element.
constexpr UINT ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_DISPATCH:
    case VT_UNKNOWN: return sizeof(IUnknown*);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// Bytes a VT_BYREF argument of type vt points at when the value fits the
// VARIANT's union (numbers, BSTR, interfaces, arrays); 0 for other types
// (a DECIMAL or VARIANT referent is a whole record).
constexpr UINT ByRefValueSize(VARTYPE vt)
{
    if (vt & VT_ARRAY) return sizeof(SAFEARRAY*);
    return vt == VT_DECIMAL || vt == VT_VARIANT ? 0 : ElementSize(vt);
}

// A whole VARIANT type: a scalar, VT_ARRAY of an element type, or VT_BYREF
// of either (VT_BYREF | VT_VARIANT included).
inline bool IsValidVariantType(VARTYPE vt)
{
    if (vt & (VT_VECTOR | VT_RESERVED)) return false;
    const VARTYPE base = vt & VT_TYPEMASK;
    if (vt & VT_ARRAY) return ElementSize(base) != 0;
    if (vt & VT_BYREF) return base == VT_VARIANT || (IsVariantScalarType(base) && base != VT_EMPTY && base != VT_NULL);
    return IsVariantScalarType(base) && (vt & ~VT_TYPEMASK) == 0;
}

// Reads an element stored at p as a VARIANT that shares its contents (no
// copy is made, nothing is to be cleared).
inline VARIANT ElementView(const void* p, VARTYPE vt)
{
    VARIANT v;
    if (vt == VT_VARIANT) {
        std::memcpy(&v, p, sizeof(VARIANT));
        return v;
    }
    std::memset(&v, 0, sizeof(v));
    if (vt == VT_DECIMAL)
        std::memcpy(&v.decVal, p, sizeof(DECIMAL));
    else
        std::memcpy(&v.llVal, p, ElementSize(vt));
    v.vt = vt;
    return v;
}

// Moves the contents of v (of type vt, or any type when vt is VT_VARIANT)
// into the element storage at p; v no longer owns them.
inline void StoreElement(void* p, VARTYPE vt, VARIANT& v)
{
    if (vt == VT_VARIANT) {
        std::memcpy(p, &v, sizeof(VARIANT));
    } else if (vt == VT_DECIMAL) {
        DECIMAL d = v.decVal;
        d.wReserved = 0;
        std::memcpy(p, &d, sizeof(DECIMAL));
    } else {
        std::memcpy(p, &v.llVal, ElementSize(vt));
    }
    v.vt = VT_EMPTY;
}

} // namespace oleaut
