/*
 * Moves lists of strings between automation SAFEARRAYs and UTF-8 vectors. Failures, including lack
 * of memory, come back as HRESULTs.
 */
#include "configurator/io/automation/AutomationArrays.h"

#include "platform/com/oleaut/ComVariant.h"
#include "platform/win/WinString.h"

namespace configio {

// dim counts from 1. Bounds 1 and 3 give 3; a null array, a missing dimension or an empty one
// gives 0.
LONG ArrayDimSize(SAFEARRAY* array, UINT dim)
{
    LONG lower = 0;
    LONG upper = -1;
    if (array == nullptr || dim > SafeArrayGetDim(array)) return 0;
    if (FAILED(SafeArrayGetLBound(array, dim, &lower)) || FAILED(SafeArrayGetUBound(array, dim, &upper))) return 0;
    return upper < lower ? 0 : upper - lower + 1;
}

HRESULT ReadTextArray(const VARIANT& value, EBadText bad, std::vector<std::string>& texts)
{
    texts.clear();
    const VARIANT* v = &value;
    // Unwraps one level of reference, as when a caller passes a variable that holds the array.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
    const VARTYPE element = VARTYPE(v->vt & ~(VT_ARRAY | VT_BYREF));
    if ((v->vt & VT_ARRAY) == 0 || (element != VT_BSTR && element != VT_VARIANT)) return E_INVALIDARG;
    SAFEARRAY* array = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
    if (array == nullptr) return E_INVALIDARG;
    const UINT dims = SafeArrayGetDim(array);
    std::vector<LONG> index(dims, 0);
    // Every index starts at its lower bound and only the first one moves, so an array of more
    // dimensions is read along its first alone.
    for (UINT d = 0; d < dims; ++d) SafeArrayGetLBound(array, d + 1, &index[d]);
    const LONG first = index.empty() ? 0 : index[0];
    const LONG count = ArrayDimSize(array, 1);
    try {
        texts.reserve(size_t(count));
        for (LONG i = 0; i < count; ++i) {
            index[0] = first + i;
            CComVariant text;
            HRESULT hr = S_OK;
            if (element == VT_BSTR) {
                BSTR s = nullptr;
                hr = SafeArrayGetElement(array, index.data(), &s);
                if (SUCCEEDED(hr) && s != nullptr) text = s;
                // SafeArrayGetElement hands out a copy of the string, which has to be freed here;
                // a null is accepted.
                SysFreeString(s);
            } else {
                CComVariant item;
                hr = SafeArrayGetElement(array, index.data(), &item);
                if (SUCCEEDED(hr)) hr = VariantChangeType(&text, &item, 0, VT_BSTR);
            }
            if (hr == E_OUTOFMEMORY) return E_OUTOFMEMORY;
            const bool usable = SUCCEEDED(hr) && text.vt == VT_BSTR && text.bstrVal != nullptr;
            // Skip shortens the result; otherwise an empty string takes the place, so positions
            // still match the array's.
            if (!usable && bad == EBadText::Skip) continue;
            texts.push_back(usable ? win::Utf16ToUtf8(text.bstrVal) : std::string());
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// out must be an initialised VARIANT, since its old content is cleared. That happens only once the
// array is complete, so a failure leaves it as it was.
HRESULT MakeTextVector(const std::vector<std::string>& texts, VARIANT* out)
{
    CSafeArrayOwner array(SafeArrayCreateVector(VT_BSTR, 0, ULONG(texts.size())));
    if (array.Get() == nullptr) return E_OUTOFMEMORY;
    for (LONG i = 0; i < LONG(texts.size()); ++i) {
        CComBSTR text(win::Utf8ToUtf16(texts[size_t(i)]));
        if (!text && !texts[size_t(i)].empty()) return E_OUTOFMEMORY;
        // The array stores its own copy of the string, and text frees this one.
        const HRESULT hr = SafeArrayPutElement(array.Get(), &i, text.m_str);
        if (FAILED(hr)) return hr;
    }
    VariantClear(out);
    out->vt = VT_ARRAY | VT_BSTR;
    // Detach passes ownership to out; until then the owner destroys the array on an early return.
    out->parray = array.Detach();
    return S_OK;
}

} // namespace configio
