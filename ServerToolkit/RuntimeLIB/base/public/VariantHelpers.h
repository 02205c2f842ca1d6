// Conversion of item values between VARIANT types, with overflow checks and
// one-dimensional arrays; element access of SAFEARRAYs; VARIANT equality;
// VARTYPE names and small predicates. Reentrant.
#pragma once

#include <string>

#include "platform/com/oleaut/OleAuto.h"

// ConvertVariant flag: a VT_BOOL source counts as the VT_I4 value 0 or 1
// (instead of 0 or -1) before it is converted.
inline constexpr DWORD kConvertBoolAsOne = 0x10000;

// Converts source (or, when it is null, the destination itself) to vt. The
// low 16 bits of flags are VariantChangeType flags.
HRESULT ConvertVariant(VARIANT* destination, const VARIANT* source, DWORD flags, VARTYPE vt);
// Converts by shape: array to array element by element, array to scalar
// (the first element), scalar to a one-element vector, scalar to scalar.
// Only one-dimensional arrays (DISP_E_BADVARTYPE otherwise). destination may
// be source; a conversion that involves an array replaces the destination
// only when it succeeded as a whole.
HRESULT ConvertVariantShape(VARIANT* destination, const VARIANT* source, DWORD flags, VARTYPE vt);
// DISP_E_OVERFLOW for a negative signed value to an unsigned type and for an
// unsigned value too large for a signed type, else VariantChangeType.
HRESULT ChangeTypeChecked(VARIANT* destination, const VARIANT* source, DWORD flags, VARTYPE vt);

// The element at indices of the array that arrayValue holds, as a VARIANT of
// the element type; an element of a VARIANT array comes out as that VARIANT
// itself. *element is initialised first; the caller clears it.
HRESULT SafeArrayGetVariantElement(const VARIANT* arrayValue, const LONG* indices, VARIANT* element);
// Puts value at indices: a VARIANT array takes the VARIANT, any other array
// the value converted (in place) to its element type.
HRESULT SafeArrayPutVariantElement(SAFEARRAY* array, const LONG* indices, VARIANT* value);

// Same type and same value; arrays compare by shape and elements.
bool VariantEqual(const VARIANT& a, const VARIANT& b);

// A type an item may have: the base types 0 to 14, 16 to 19, 22, 23 and
// VT_RECORD, with or without VT_ARRAY and VT_BYREF; never VT_VECTOR.
bool IsValidVarType(VARTYPE vt);
bool IsNumericVarType(VARTYPE vt);
// "VT_I4", "VT_BYREF | VT_ARRAY | VT_I4", "VT_ILLEGAL", "(Invalid type)".
std::u16string VarTypeName(VARTYPE vt);

inline HRESULT BoolToHResult(bool flag)
{
    return flag ? S_OK : S_FALSE;
}
inline bool VariantBoolToBool(VARIANT_BOOL value)
{
    return value != 0;
}
// Bit 0 becomes bit 15 and so on.
WORD ReverseBits16(WORD value);
