// VARIANT lifetime (init, clear, copy) and VariantChangeType: by-reference
// sources are read through, objects give their value property, arrays
// convert element by element, and every scalar pair goes through the
// numeric and text rules of VarConvert.h.
#include <array>
#include <cstring>
#include <vector>

#include "platform/com/oleaut/AutoTypes.h"
#include "platform/com/oleaut/PlacedBstr.h"
#include "platform/com/oleaut/VarConvert.h"
#include "platform/win/WinString.h"

namespace {

using oleaut::IsValidVariantType;

// A VARIANT that shares the value a VT_BYREF variant points at; the source
// itself when it is not by reference. Nothing in the view is to be cleared.
HRESULT ReadThrough(const VARIANT* src, VARIANT* view)
{
    // The plain copy shares strings, arrays and objects with src, so the view is valid only as
    // long as src keeps them.
    if (!(src->vt & VT_BYREF)) {
        *view = *src;
        return S_OK;
    }
    const VARTYPE vt = src->vt & ~VT_BYREF;
    if (src->byref == nullptr) return E_INVALIDARG;
    if (vt == VT_VARIANT) {
        const VARIANT* inner = src->pvarVal;
        // One level only: a reference to a reference to a VARIANT is not a value.
        if (inner->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
        if (!oleaut::IsValidVariantType(inner->vt)) return DISP_E_BADVARTYPE;
        // Recurses at most once: the inner variant is either a value or a reference to something
        // other than a VARIANT, as the check above has ruled that out.
        return ReadThrough(inner, view);
    }
    std::memset(view, 0, sizeof *view);
    if (vt & VT_ARRAY)
        view->parray = *src->pparray;
    else if (vt == VT_DECIMAL)
        view->decVal = *src->pdecVal;
    else
        std::memcpy(&view->llVal, src->byref, oleaut::ElementSize(vt));
    // Set last because copying a DECIMAL into the view overwrites the storage of vt.
    view->vt = vt;
    return S_OK;
}

HRESULT Convert(VARIANT* out, const VARIANT& src, LCID lcid, USHORT flags, VARTYPE vt);

// The value property of an object: DISPID_VALUE fetched with no arguments.
HRESULT ValueOf(IDispatch* disp, LCID lcid, VARIANT* value)
{
    if (disp == nullptr) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // Invoke receives an initialised result, so clearing it is well defined even if the call fails
    // without touching it.
    VariantInit(value);
    const HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
    // The object's own error is replaced: to the caller, an object that cannot give a value is
    // simply of the wrong type. On success the caller has to clear value.
    if (FAILED(hr)) {
        VariantClear(value);
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// A null object converts to a null pointer of the requested type and succeeds. Otherwise
// QueryInterface supplies the reference that out then owns, so no AddRef follows.
HRESULT ConvertObject(VARIANT* out, IUnknown* unk, VARTYPE vt)
{
    void* itf = nullptr;
    if (unk != nullptr) {
        const HRESULT hr = unk->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &itf);
        if (FAILED(hr)) return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
    }
    out->vt = vt;
    out->byref = itf;
    return S_OK;
}

// The returned string belongs to the caller. VT_EMPTY leaves the text empty, and a boolean gives
// its numeric form unless a flag asks for the word.
HRESULT ToText(const VARIANT& src, USHORT flags, BSTR* out)
{
    std::u16string text;
    switch (src.vt) {
    case VT_EMPTY: break;
    case VT_BOOL:
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            text = src.boolVal ? u"True" : u"False";
        else
            text = src.boolVal ? u"-1" : u"0";
        break;
    case VT_DATE:
        if (!oleaut::IsValidDate(src.date)) return DISP_E_OVERFLOW;
        text = oleaut::FormatDate(src.date, 0);
        break;
    default: text = oleaut::FormatNumber(src); break;
    }
    *out = oleaut::AllocBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT FromText(VARIANT* out, BSTR text, VARTYPE vt)
{
    // SysStringLen gives 0 for a null BSTR, so null is treated as the empty string. Taking the
    // length from the BSTR also keeps embedded null characters in view.
    const std::u16string_view s(text ? text : u"", SysStringLen(text));
    VARIANT v;
    std::memset(&v, 0, sizeof v);
    HRESULT hr;
    if (vt == VT_BOOL) {
        hr = oleaut::ParseBool(s, &v.boolVal);
    } else if (vt == VT_DATE) {
        hr = oleaut::ParseDate(s, &v.date);
    } else {
        oleaut::Number n;
        hr = oleaut::ParseNumber(s, &n);
        // StoreNumber checks the range and writes out itself. The boolean and date branches fill v
        // instead and reach the shared ending below.
        if (SUCCEEDED(hr)) return oleaut::StoreNumber(n, vt, out);
    }
    if (FAILED(hr)) return hr;
    v.vt = vt;
    *out = v;
    return S_OK;
}

// Converts the elements of src into a new array of element type elemVt.
HRESULT ConvertArray(VARIANT* out, SAFEARRAY* src, VARTYPE srcElemVt, LCID lcid, USHORT flags, VARTYPE elemVt)
{
    // The tag goes in before any work, paired with a null array pointer, so a failure further down
    // still leaves out with nothing to free.
    out->vt = VT_ARRAY | elemVt;
    out->parray = nullptr;
    if (src == nullptr) return S_OK;
    if (srcElemVt == elemVt) return SafeArrayCopy(src, &out->parray);
    if (src->pvData == nullptr) return E_INVALIDARG;

    std::vector<SAFEARRAYBOUND> bounds(src->cDims);
    size_t count = 1;
    for (UINT i = 0; i < src->cDims; ++i) {
        // A SAFEARRAY stores its bounds with the rightmost dimension first, but SafeArrayCreate
        // expects the leftmost first. For a 2 by 3 array rgsabound holds {3, 2}, bounds becomes
        // {2, 3} and count is 6.
        bounds[i] = src->rgsabound[src->cDims - 1 - i];
        count *= bounds[i].cElements;
    }
    SAFEARRAY* dst = SafeArrayCreate(elemVt, src->cDims, bounds.data());
    if (dst == nullptr) return E_OUTOFMEMORY;
    void* from = nullptr;
    HRESULT hr = SafeArrayAccessData(src, &from);
    if (FAILED(hr)) {
        SafeArrayDestroy(dst);
        return hr;
    }
    const UINT srcSize = src->cbElements;
    // Source and target have the same shape, so one flat index addresses matching elements in both
    // and only the element size differs. The loop stops at the first element that fails.
    for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        const VARIANT element = oleaut::ElementView(static_cast<BYTE*>(from) + i * srcSize, srcElemVt);
        VARIANT converted;
        VariantInit(&converted);
        // An array of VARIANT takes each element with the type it already has, so nothing is
        // converted, just copied.
        if (elemVt == VT_VARIANT) {
            hr = VariantCopy(&converted, &element);
        } else {
            // An element may itself be a by-reference VARIANT, and Convert expects a value, so it
            // is read through first.
            VARIANT view;
            hr = ReadThrough(&element, &view);
            if (SUCCEEDED(hr)) hr = Convert(&converted, view, lcid, flags, elemVt);
        }
        if (SUCCEEDED(hr))
            oleaut::StoreElement(static_cast<BYTE*>(dst->pvData) + i * dst->cbElements, elemVt, converted);
    }
    // Comes before the error check so that the source is unlocked on both paths.
    SafeArrayUnaccessData(src);
    if (FAILED(hr)) {
        SafeArrayDestroy(dst);
        return hr;
    }
    out->parray = dst;
    return S_OK;
}

// Converts a value that is not by reference into out (uninitialised); out
// owns its own copy of everything on success and holds nothing on failure.
HRESULT Convert(VARIANT* out, const VARIANT& src, LCID lcid, USHORT flags, VARTYPE vt)
{
    // Initialising first means an early return leaves an empty variant, whatever memory out had.
    VariantInit(out);
    if (vt & VT_ARRAY) {
        if (!(src.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
        return ConvertArray(out, src.parray, src.vt & VT_TYPEMASK, lcid, flags, vt & VT_TYPEMASK);
    }
    if (src.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
    // Equal types are copied before the rules below apply, so VT_NULL or VT_ERROR can convert to
    // itself though not to other scalar types.
    if (src.vt == vt) return VariantCopy(out, &src);
    switch (vt) {
    // Any value that is not an array may be turned into VT_EMPTY; its content is simply dropped.
    case VT_EMPTY: return S_OK;
    case VT_NULL:
        if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        out->vt = VT_NULL;
        return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        // Object targets are settled before the value property comes into play, so converting one
        // interface to the other never calls Invoke.
        if (src.vt != VT_DISPATCH && src.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        return ConvertObject(out, src.punkVal, vt);
    default: break;
    }
    if (src.vt == VT_DISPATCH) {
        if (flags & VARIANT_NOVALUEPROP) return DISP_E_TYPEMISMATCH;
        VARIANT value;
        HRESULT hr = ValueOf(src.pdispVal, lcid, &value);
        if (FAILED(hr)) return hr;
        VARIANT view;
        hr = ReadThrough(&value, &view);
        // The value of a value is not asked for: no endless chain of objects.
        if (SUCCEEDED(hr)) hr = Convert(out, view, lcid, flags | VARIANT_NOVALUEPROP, vt);
        // The view borrows from value, so value is cleared only after Convert has made its own
        // copy in out.
        VariantClear(&value);
        return hr;
    }
    // VT_UNKNOWN has no value property to ask for, and VT_NULL and VT_ERROR have no text or
    // numeric form, so these end here.
    if (src.vt == VT_NULL || src.vt == VT_UNKNOWN || src.vt == VT_ERROR || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR) {
        BSTR text = nullptr;
        const HRESULT hr = ToText(src, flags, &text);
        if (FAILED(hr)) return hr;
        out->vt = VT_BSTR;
        out->bstrVal = text;
        return S_OK;
    }
    if (src.vt == VT_BSTR) return FromText(out, src.bstrVal, vt);
    // What is left is one numeric type to another, by way of Number: a VT_R8 of 2.5 converted to
    // VT_I4 gives 2.
    oleaut::Number n;
    const HRESULT hr = oleaut::ReadNumber(src, &n);
    if (FAILED(hr)) return hr;
    return oleaut::StoreNumber(n, vt, out);
}

} // namespace

namespace {

// Whether a VARIANT of type vt holds its whole value in itself (a number,
// date, currency, error, boolean, decimal, or nothing): nothing to free
// when it is cleared or to allocate when it is copied. Looked up in a
// table: arrays of such values are cleared and copied element by element.
constexpr bool HoldsPlainValue(VARTYPE vt)
{
    // The bound matches the table size below. The VT_ARRAY and VT_BYREF flags lie above it, so a
    // flagged type is not plain.
    return vt < 32 && oleaut::IsVariantScalarType(vt) && vt != VT_BSTR && vt != VT_DISPATCH && vt != VT_UNKNOWN;
}

constexpr auto kPlainValue = [] {
    std::array<bool, 32> table{};
    for (VARTYPE vt = 0; vt < table.size(); ++vt) table[vt] = HoldsPlainValue(vt);
    return table;
}();

bool IsPlainValue(VARTYPE vt)
{
    // The size test comes first because vt may be any 16-bit value, flags included, and would
    // otherwise index past the table.
    return vt < kPlainValue.size() && kPlainValue[vt];
}

} // namespace

// Releases nothing, so it is meant for raw memory; on a variant that owns a string, array or
// object it would leak. The value bytes stay as they were.
STDAPI_(void) VariantInit(VARIANTARG* pvarg)
{
    if (pvarg == nullptr) return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

STDAPI VariantClear(VARIANTARG* pvarg)
{
    if (pvarg == nullptr) return E_INVALIDARG;
    // The usual values first: plain ones, then strings.
    if (IsPlainValue(pvarg->vt)) {
        // Resetting the tag is enough, as there is nothing to free.
        pvarg->vt = VT_EMPTY;
        return S_OK;
    }
    if (pvarg->vt == VT_BSTR) {
        SysFreeString(pvarg->bstrVal);
        pvarg->vt = VT_EMPTY;
        return S_OK;
    }
    if (!IsValidVariantType(pvarg->vt)) return DISP_E_BADVARTYPE;
    // A by-reference variant does not own what it points at, so just the tag is reset and the
    // target stays untouched.
    if (!(pvarg->vt & VT_BYREF)) {
        if (pvarg->vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayDestroy(pvarg->parray);
            // If the array cannot be destroyed, for example because it is locked, the variant
            // keeps its tag and still owns the array.
            if (FAILED(hr)) return hr;
        } else if ((pvarg->vt == VT_DISPATCH || pvarg->vt == VT_UNKNOWN) && pvarg->punkVal != nullptr) {
            pvarg->punkVal->Release();
        }
    }
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

void oleaut::ClearVariants(VARIANT* p, size_t n)
{
    // Does the work of VariantClear without a call for the common cases: strings are freed here,
    // plain values just get a new tag, and the rest goes through VariantClear.
    for (size_t i = 0; i < n; ++i) {
        VARIANT& v = p[i];
        if (v.vt == VT_BSTR)
            SysFreeString(v.bstrVal);
        else if (!IsPlainValue(v.vt))
            VariantClear(&v);
        v.vt = VT_EMPTY;
    }
}

STDAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
    // Copying a variant onto itself must stop here, since the value would otherwise be duplicated
    // and the original cleared for nothing.
    if (pvargDest == pvargSrc) return S_OK;
    // The old tag of the destination decides what gets freed, so the destination must be
    // initialised before the call.
    if (IsPlainValue(pvargDest->vt)) {
        // The usual copies need nothing cleared first: plain values, then strings.
        if (IsPlainValue(pvargSrc->vt)) {
            *pvargDest = *pvargSrc;
            return S_OK;
        }
        if (pvargSrc->vt == VT_BSTR) {
            // The string is duplicated before the destination is written, so running out of memory
            // leaves the destination as it was.
            BSTR s = pvargSrc->bstrVal ? oleaut::CopyBstr(pvargSrc->bstrVal) : nullptr;
            if (s == nullptr && pvargSrc->bstrVal != nullptr) return E_OUTOFMEMORY;
            *pvargDest = *pvargSrc;
            pvargDest->bstrVal = s;
            return S_OK;
        }
    }
    if (!IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    // At first this shares the source's pointers, and the branches below give it its own array,
    // string or reference. An early return must not clear it, because it would free what the
    // source still owns.
    VARIANT copy = *pvargSrc;
    if (!(copy.vt & VT_BYREF)) {
        if (copy.vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        } else if (copy.vt == VT_BSTR && copy.bstrVal != nullptr) {
            copy.bstrVal = oleaut::CopyBstr(pvargSrc->bstrVal);
            if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
        } else if ((copy.vt == VT_DISPATCH || copy.vt == VT_UNKNOWN) && copy.punkVal != nullptr) {
            copy.punkVal->AddRef();
        }
    }
    // The old value goes only after the copy is complete, because the source may live inside it,
    // such as an element of the array the destination holds. If clearing fails, the new copy is
    // released and the destination stays.
    const HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

STDAPI VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc)
{
    if (pvarDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
    // Checked before ReadThrough, which uses the tag to decide how many bytes to copy.
    if (!IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    VARIANT view;
    HRESULT hr = ReadThrough(pvargSrc, &view);
    if (FAILED(hr)) return hr;
    VARIANT copy;
    VariantInit(&copy);
    // Copying the borrowed view into a fresh variant gives an owned value. The destination is
    // cleared after that, since the source may refer to something it holds.
    hr = VariantCopy(&copy, &view);
    if (FAILED(hr)) return hr;
    hr = VariantClear(pvarDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *pvarDest = copy;
    return S_OK;
}

STDAPI VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt)
{
    if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
    if (!IsValidVariantType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
    // The result owns its value, so a by-reference target type makes no sense and is refused.
    if ((vt & VT_BYREF) || !IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
    VARIANT view;
    HRESULT hr = ReadThrough(pvarSrc, &view);
    if (FAILED(hr)) return hr;
    VARIANT result;
    // Failure up to this point leaves the destination unchanged. The locale is passed on for the
    // value property of objects; the text and number rules here do not take it.
    hr = Convert(&result, view, lcid, wFlags, vt);
    if (FAILED(hr)) return hr;
    // The source may be the destination: it is cleared only after the result exists.
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

STDAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

STDAPI VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID lcid, ULONG dwFlags)
{
    // A null BSTR compares equal to an empty one. Lengths come from the strings themselves, so
    // characters after an embedded null still count.
    const std::u16string_view left(bstrLeft ? bstrLeft : u"", SysStringLen(bstrLeft));
    const std::u16string_view right(bstrRight ? bstrRight : u"", SysStringLen(bstrRight));
    const int c = (dwFlags & NORM_IGNORECASE) ? win::CompareNoCase(left, right) : left.compare(right);
    // The order is returned as a success code, so a caller has to compare with the VARCMP values;
    // SUCCEEDED alone says nothing about it.
    return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ;
}

// Strings compare as strings, everything else numerically (VT_EMPTY is both
// "" and 0); a string against a number is a type mismatch.
STDAPI VarCmp(LPVARIANT pvarLeft, LPVARIANT pvarRight, LCID lcid, ULONG dwFlags)
{
    if (pvarLeft == nullptr || pvarRight == nullptr) return E_INVALIDARG;
    VARIANT left, right;
    HRESULT hr = ReadThrough(pvarLeft, &left);
    if (SUCCEEDED(hr)) hr = ReadThrough(pvarRight, &right);
    if (FAILED(hr)) return hr;
    // Null on either side decides the result before types are compared, so null against a string
    // is VARCMP_NULL and not a mismatch.
    if (left.vt == VT_NULL || right.vt == VT_NULL) return VARCMP_NULL;
    const bool leftText = left.vt == VT_BSTR || left.vt == VT_EMPTY;
    const bool rightText = right.vt == VT_BSTR || right.vt == VT_EMPTY;
    if (left.vt == VT_BSTR || right.vt == VT_BSTR) {
        if (!leftText || !rightText) return DISP_E_TYPEMISMATCH;
        // A VT_EMPTY side is passed as a null string, which VarBstrCmp treats as "". Two VT_EMPTY
        // values do not come here; they compare as 0 and 0 below.
        return VarBstrCmp(left.vt == VT_BSTR ? left.bstrVal : nullptr, right.vt == VT_BSTR ? right.bstrVal : nullptr,
                          lcid, dwFlags);
    }
    oleaut::Number a, b;
    // Arrays, objects and VT_ERROR have no numeric reading, so ReadNumber turns them into a type
    // mismatch.
    hr = oleaut::ReadNumber(left, &a);
    if (SUCCEEDED(hr)) hr = oleaut::ReadNumber(right, &b);
    if (FAILED(hr)) return hr;
    // CompareNumbers gives -1, 0 or 1, and VARCMP_LT, VARCMP_EQ and VARCMP_GT are 0, 1 and 2, so
    // adding VARCMP_EQ maps one onto the other.
    return oleaut::CompareNumbers(a, b) + VARCMP_EQ;
}
