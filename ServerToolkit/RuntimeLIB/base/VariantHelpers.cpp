/*
 * Converts VARIANT values between types and shapes, moves single elements in and out of
 * SAFEARRAYs, and compares and names VARIANTs. ConvertVariant settles the source and the Boolean
 * rule, then ConvertVariantShape chooses a path by whether source and target are arrays. Scalars,
 * and elements bound for a typed array, go through ChangeTypeChecked, which puts range checks in
 * front of VariantChangeType. The array paths build their result aside and touch the destination
 * last, so source and destination may be the same variable.
 */
#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"

#include <cstring>

#include "ServerToolkit/RuntimeLIB/base/SafeArrayHolder.h"

namespace {

// Converts one array element in place to the array's element type; elements
// of a VARIANT array keep their own type.
HRESULT ConvertElement(VARIANT* element, DWORD flags, VARTYPE elementType)
{
    if (elementType == VT_VARIANT) return S_OK;
    return ChangeTypeChecked(element, element, flags, elementType);
}

// Replaces the destination by an array of type vt.
void AttachArray(VARIANT* destination, VARTYPE vt, SafeArrayHolder& array)
{
    // When the destination is also the source this frees the source array, so it must come after
    // the last element has been read.
    VariantClear(destination);
    destination->vt = vt;
    // The destination owns the array from here on.
    destination->parray = array.Detach();
}

HRESULT ArrayToArray(VARIANT* destination, const VARIANT* source, DWORD flags, VARTYPE vt)
{
    // Only the in-place case can be skipped; a separate destination still needs its own copy, even
    // of the same type.
    if (destination == source && source->vt == vt) return S_OK;
    LONG lower = 0, upper = -1;
    HRESULT hr = SafeArrayGetLBound(source->parray, 1, &lower);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(source->parray, 1, &upper);
    if (FAILED(hr)) return hr;

    const VARTYPE elementType = vt & ~VT_ARRAY;
    SafeArrayHolder result;
    // The lower bound is kept, so one index serves both arrays: bounds 1 to 3 ask for 3 elements.
    // Bounds 0 to -1 ask for 0, and the loop does not run.
    if (!result.CreateVector(elementType, lower, static_cast<ULONG>(upper - lower + 1))) return DISP_E_BADVARTYPE;
    for (LONG i = lower; i <= upper; ++i) {
        VARIANT element;
        // With these arguments the element is initialised even when the call fails, which makes
        // the VariantClear below valid on each path.
        hr = SafeArrayGetVariantElement(source, &i, &element);
        if (SUCCEEDED(hr)) hr = ConvertElement(&element, flags, elementType);
        if (SUCCEEDED(hr)) hr = SafeArrayPutVariantElement(result.Get(), &i, &element);
        // Comes before the test of hr, so that the string or interface of a failing element is
        // released too.
        VariantClear(&element);
        if (FAILED(hr)) return hr;
    }
    AttachArray(destination, vt, result);
    return S_OK;
}

HRESULT ArrayToScalar(VARIANT* destination, const VARIANT* source, DWORD flags, VARTYPE vt)
{
    LONG lower = 0;
    HRESULT hr = SafeArrayGetLBound(source->parray, 1, &lower);
    if (FAILED(hr)) return hr;
    VARIANT element;
    // An empty array has no element at its lower bound: the read fails and the destination stays
    // as it was.
    hr = SafeArrayGetVariantElement(source, &lower, &element);
    if (FAILED(hr)) return hr;
    // A separate result keeps the destination intact if the conversion fails.
    VARIANT converted;
    VariantInit(&converted);
    hr = ChangeTypeChecked(&converted, &element, flags, vt);
    VariantClear(&element);
    if (FAILED(hr)) return hr;
    // Frees the old value, then the plain assignment moves ownership of any string or interface;
    // converted must therefore not be cleared.
    VariantClear(destination);
    *destination = converted;
    return S_OK;
}

HRESULT ScalarToArray(VARIANT* destination, const VARIANT* source, DWORD flags, VARTYPE vt)
{
    const VARTYPE elementType = vt & ~VT_ARRAY;
    VARIANT element;
    VariantInit(&element);
    // A copy, because the conversion and the put both work in place and the source is const.
    HRESULT hr = VariantCopy(&element, source);
    if (SUCCEEDED(hr)) hr = ConvertElement(&element, flags, elementType);
    SafeArrayHolder result;
    if (SUCCEEDED(hr) && !result.CreateVector(elementType, 0, 1)) hr = DISP_E_BADVARTYPE;
    LONG first = 0;
    if (SUCCEEDED(hr)) hr = SafeArrayPutVariantElement(result.Get(), &first, &element);
    // SafeArrayPutElement stored its own copy or reference, so the local one is still to be
    // released.
    VariantClear(&element);
    if (FAILED(hr)) return hr;
    AttachArray(destination, vt, result);
    return S_OK;
}

} // namespace

HRESULT ConvertVariant(VARIANT* destination, const VARIANT* source, DWORD flags, VARTYPE vt)
{
    if (destination == nullptr) return E_INVALIDARG;
    if (source == nullptr) source = destination;
    // Matches a plain VT_BOOL only; Booleans in an array or behind VT_BYREF keep -1 for true. With
    // the flag, true converted to VT_I2 gives 1.
    if ((flags & kConvertBoolAsOne) && source->vt == VT_BOOL) {
        VARIANT asOne;
        VariantInit(&asOne);
        asOne.vt = VT_I4;
        asOne.lVal = source->boolVal ? 1 : 0;
        // The mask removes kConvertBoolAsOne, which is not a VariantChangeType flag.
        return ConvertVariantShape(destination, &asOne, flags & 0xFFFF, vt);
    }
    return ConvertVariantShape(destination, source, flags & 0xFFFF, vt);
}

HRESULT ConvertVariantShape(VARIANT* destination, const VARIANT* source, DWORD flags, VARTYPE vt)
{
    if (destination == nullptr || source == nullptr) return E_INVALIDARG;
    const bool sourceIsArray = (source->vt & VT_ARRAY) != 0;
    const bool targetIsArray = (vt & VT_ARRAY) != 0;
    // The order of the tests matters: with VT_BYREF the union holds a pointer to the array
    // pointer, so parray must not be read as an array, and SafeArrayGetDim needs a non-null one.
    if (sourceIsArray && ((source->vt & VT_BYREF) || source->parray == nullptr || SafeArrayGetDim(source->parray) != 1))
        return DISP_E_BADVARTYPE;
    if (sourceIsArray && targetIsArray) return ArrayToArray(destination, source, flags, vt);
    if (sourceIsArray) return ArrayToScalar(destination, source, flags, vt);
    if (targetIsArray) return ScalarToArray(destination, source, flags, vt);
    return ChangeTypeChecked(destination, source, flags, vt);
}

HRESULT ChangeTypeChecked(VARIANT* destination, const VARIANT* source, DWORD flags, VARTYPE vt)
{
    if (destination == nullptr || source == nullptr) return E_INVALIDARG;
    // Drops the array and by-reference bits so that the comparisons see the base type.
    const VARTYPE target = vt & VT_TYPEMASK;
    const bool toUnsigned = target == VT_UI1 || target == VT_UI2 || target == VT_UI4;
    bool overflow = false;
    // Matches plain values only; a VT_BYREF source has no case and is left to VariantChangeType.
    switch (source->vt) {
    case VT_I2: overflow = toUnsigned && source->iVal < 0; break;
    case VT_I4: overflow = toUnsigned && source->lVal < 0; break;
    // Whether char is signed depends on the platform; the cast makes the byte 0xFF read as -1
    // everywhere.
    case VT_I1: overflow = toUnsigned && static_cast<signed char>(source->cVal) < 0; break;
    case VT_UI1: overflow = target == VT_I1 && source->bVal > 127; break;
    case VT_UI2:
        // 40000 overflows VT_I2, whose largest value is 32767, but passes for VT_I4.
        overflow = (target == VT_I2 && source->uiVal > 32767) || (target == VT_I1 && source->uiVal > 127);
        break;
    case VT_UI4:
        overflow = (target == VT_I2 && source->ulVal > 32767) || (target == VT_I4 && source->ulVal > 0x7FFFFFFFu) ||
                   (target == VT_I1 && source->ulVal > 127);
        break;
    // Other range errors are left to VariantChangeType, as are those of VT_I4 300 to VT_UI1, which
    // is not negative and so passes the test above.
    default: break;
    }
    if (overflow) return DISP_E_OVERFLOW;
    return VariantChangeType(destination, source, static_cast<USHORT>(flags & 0xFFFF), vt);
}

HRESULT SafeArrayGetVariantElement(const VARIANT* arrayValue, const LONG* indices, VARIANT* element)
{
    // An element that is the array's own VARIANT is refused, since VariantInit would wipe the
    // array pointer before it is read.
    if (arrayValue == nullptr || indices == nullptr || element == nullptr || element == arrayValue) return E_INVALIDARG;
    VariantInit(element);
    if (!(arrayValue->vt & VT_ARRAY) || (arrayValue->vt & VT_BYREF) || arrayValue->parray == nullptr)
        return E_INVALIDARG;
    SAFEARRAY* array = arrayValue->parray;
    const VARTYPE elementType = arrayValue->vt & ~VT_ARRAY;
    const VARTYPE actualType = SafeArrayHolder::GetVarType(array);
    // VT_EMPTY means the array does not tell its type; the type in the VARIANT then decides.
    if (actualType != VT_EMPTY && actualType != elementType) return DISP_E_BADVARTYPE;

    // A VARIANT element is copied into the out VARIANT itself: nothing is
    // allocated beside it, so VariantClear releases all of it.
    if (elementType == VT_VARIANT) return SafeArrayGetElement(array, indices, element);
    if (elementType == VT_DECIMAL) {
        DECIMAL value;
        HRESULT hr = SafeArrayGetElement(array, indices, &value);
        if (SUCCEEDED(hr)) {
            element->decVal = value;
            // Set after decVal, because a DECIMAL covers the whole VARIANT and its first two bytes
            // overlie vt.
            element->vt = VT_DECIMAL;
        }
        return hr;
    }
    // The union members share one address, so llVal can receive a number, a string pointer or an
    // interface pointer alike, up to 8 bytes. Larger elements would overrun it.
    if (SafeArrayGetElemsize(array) > sizeof element->llVal) return DISP_E_BADVARTYPE;
    HRESULT hr = SafeArrayGetElement(array, indices, &element->llVal);
    // Set only on success: after a failed read the element stays VT_EMPTY and clearing it frees
    // nothing.
    if (SUCCEEDED(hr)) element->vt = elementType;
    return hr;
}

HRESULT SafeArrayPutVariantElement(SAFEARRAY* array, const LONG* indices, VARIANT* value)
{
    if (array == nullptr || indices == nullptr || value == nullptr) return E_INVALIDARG;
    // Tested before the array type, so a VARIANT array does not take nested arrays either.
    if (value->vt & VT_ARRAY) return DISP_E_BADVARTYPE;
    const VARTYPE arrayType = SafeArrayHolder::GetVarType(array);
    if (arrayType == VT_VARIANT) return SafeArrayPutElement(array, indices, value);

    // Values of these types go in as they are; any other is put as a string
    // unless the array says which type it holds.
    VARTYPE wanted = arrayType;
    if (wanted == VT_EMPTY) {
        switch (value->vt) {
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_BOOL:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_BSTR: wanted = value->vt; break;
        default: wanted = VT_BSTR; break;
        }
    }
    if (value->vt != wanted) {
        // Changes the caller's VARIANT, which has the new type afterwards.
        HRESULT hr = VariantChangeType(value, value, 0, wanted);
        if (FAILED(hr)) return hr;
    }
    switch (wanted) {
    // SafeArrayPutElement takes strings and interfaces as the pointer itself, but other types by
    // address.
    case VT_BSTR: return SafeArrayPutElement(array, indices, value->bstrVal);
    case VT_UNKNOWN:
    case VT_DISPATCH: return SafeArrayPutElement(array, indices, value->punkVal);
    case VT_DECIMAL: return SafeArrayPutElement(array, indices, &value->decVal);
    default:
        if (SafeArrayGetElemsize(array) > sizeof value->llVal) return DISP_E_BADVARTYPE;
        return SafeArrayPutElement(array, indices, &value->llVal);
    }
}

bool VariantEqual(const VARIANT& a, const VARIANT& b)
{
    // An object equals itself even where the comparison below would say no, as for a NaN.
    if (&a == &b) return true;
    // No conversion is tried: VT_I2 5 and VT_I4 5 differ.
    if (a.vt != b.vt) return false;
    if (a.vt & VT_ARRAY) return !(a.vt & VT_BYREF) && SafeArrayHolder::Equals(a.parray, b.parray);
    switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_I2:
    case VT_BOOL:
    // Equality depends on the bits alone, so signed and unsigned types of one width share a
    // member.
    case VT_UI2: return a.uiVal == b.uiVal;
    case VT_I4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: return a.ulVal == b.ulVal;
    case VT_I8:
    case VT_UI8: return a.ullVal == b.ullVal;
    case VT_R4: return a.fltVal == b.fltVal;
    case VT_R8:
    case VT_DATE: return a.dblVal == b.dblVal;
    case VT_CY: return a.cyVal.Lo == b.cyVal.Lo && a.cyVal.Hi == b.cyVal.Hi;
    case VT_BSTR: {
        const UINT bytes = SysStringByteLen(a.bstrVal);
        // Null and empty strings both have length 0 and are equal; the test for 0 also keeps null
        // from memcmp. Comparing bytes includes embedded nulls.
        return bytes == SysStringByteLen(b.bstrVal) && (bytes == 0 || std::memcmp(a.bstrVal, b.bstrVal, bytes) == 0);
    }
    case VT_DISPATCH:
    // Identity of the pointers, not of what the objects contain.
    case VT_UNKNOWN: return a.punkVal == b.punkVal;
    case VT_I1:
    case VT_UI1: return a.bVal == b.bVal;
    case VT_VARIANT | VT_BYREF: {
        if (a.pvarVal == nullptr || b.pvarVal == nullptr) return a.pvarVal == b.pvarVal;
        // None of the listed types is by reference, so the recursion goes one level deep. The
        // inner call compares the type of b.
        switch (a.pvarVal->vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_BSTR:
        case VT_ERROR:
        case VT_BOOL:
        case VT_DISPATCH:
        case VT_UNKNOWN:
        case VT_UI1: return VariantEqual(*a.pvarVal, *b.pvarVal);
        default: return false;
        }
    }
    default: return false;
    }
}

bool IsValidVarType(VARTYPE vt)
{
    if (vt & VT_VECTOR) return false;
    const VARTYPE base = vt & ~(VT_ARRAY | VT_BYREF);
    // VT_ARRAY | VT_I4 is tested as 3 and accepted. VT_RESERVED is not stripped, so a type with
    // that bit falls outside the ranges.
    return base <= VT_DECIMAL || (base >= VT_I1 && base <= VT_UI4) || base == VT_INT || base == VT_UINT ||
           base == VT_RECORD;
}

bool IsNumericVarType(VARTYPE vt)
{
    // Compares the whole type, so VT_ARRAY | VT_I4 is not numeric; nor are VT_BOOL and VT_DATE.
    switch (vt) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
    }
}

std::u16string VarTypeName(VARTYPE vt)
{
    // Must come first: VT_ILLEGAL has all bits set and would otherwise get each prefix below.
    if (vt == VT_ILLEGAL) return u"VT_ILLEGAL";
    static constexpr struct {
        VARTYPE vt;
        const char16_t* name;
    } kNames[] = {
        {VT_EMPTY, u"VT_EMPTY"},
        {VT_NULL, u"VT_NULL"},
        {VT_I2, u"VT_I2"},
        {VT_I4, u"VT_I4"},
        {VT_R4, u"VT_R4"},
        {VT_R8, u"VT_R8"},
        {VT_CY, u"VT_CY"},
        {VT_DATE, u"VT_DATE"},
        {VT_BSTR, u"VT_BSTR"},
        {VT_DISPATCH, u"VT_DISPATCH"},
        {VT_ERROR, u"VT_ERROR"},
        {VT_BOOL, u"VT_BOOL"},
        {VT_VARIANT, u"VT_VARIANT"},
        {VT_UNKNOWN, u"VT_UNKNOWN"},
        {VT_DECIMAL, u"VT_DECIMAL"},
        {VT_I1, u"VT_I1"},
        {VT_UI1, u"VT_UI1"},
        {VT_UI2, u"VT_UI2"},
        {VT_UI4, u"VT_UI4"},
        {VT_I8, u"VT_I8"},
        {VT_UI8, u"VT_UI8"},
        {VT_INT, u"VT_INT"},
        {VT_UINT, u"VT_UINT"},
        {VT_VOID, u"VT_VOID"},
        {VT_HRESULT, u"VT_HRESULT"},
        {VT_PTR, u"VT_PTR"},
        {VT_SAFEARRAY, u"VT_SAFEARRAY"},
        {VT_CARRAY, u"VT_CARRAY"},
        {VT_USERDEFINED, u"VT_USERDEFINED"},
        {VT_LPSTR, u"VT_LPSTR"},
        {VT_LPWSTR, u"VT_LPWSTR"},
        {VT_RECORD, u"VT_RECORD"},
        {VT_FILETIME, u"VT_FILETIME"},
        {VT_BLOB, u"VT_BLOB"},
        {VT_STREAM, u"VT_STREAM"},
        {VT_STORAGE, u"VT_STORAGE"},
        {VT_STREAMED_OBJECT, u"VT_STREAMED_OBJECT"},
        {VT_STORED_OBJECT, u"VT_STORED_OBJECT"},
        {VT_BLOB_OBJECT, u"VT_BLOB_OBJECT"},
        {VT_CF, u"VT_CF"},
        {VT_CLSID, u"VT_CLSID"},
        {VT_BSTR_BLOB, u"VT_BSTR_BLOB"},
    };
    std::u16string name = u"(Invalid type)";
    for (const auto& entry : kNames)
        if (entry.vt == (vt & VT_TYPEMASK)) name = entry.name;
    // Each prefix goes in front of the last, so the final test ends up leftmost: 0x6003 becomes
    // "VT_ARRAY | VT_I4", then "VT_BYREF | VT_ARRAY | VT_I4".
    if (vt & VT_VECTOR) name = u"VT_VECTOR | " + name;
    if (vt & VT_ARRAY) name = u"VT_ARRAY | " + name;
    if (vt & VT_BYREF) name = u"VT_BYREF | " + name;
    if (vt & VT_RESERVED) name = u"VT_RESERVED | " + name;
    return name;
}

WORD ReverseBits16(WORD value)
{
    WORD reversed = 0;
    // 0x0003 has bits 0 and 1 set, which become bits 15 and 14: 0xC000. Reversing twice gives the
    // value back.
    for (int bit = 0; bit < 16; ++bit)
        if (value & (1u << bit)) reversed |= WORD(1u << (15 - bit));
    return reversed;
}
