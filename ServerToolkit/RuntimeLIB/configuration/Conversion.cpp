/*
 * Scales values between a raw range and an engineering-unit range, linearly or by square root,
 * with optional clamping on the way to engineering units. A conversion call copies the parameters
 * under the lock and then works on the copy, so a concurrent setter cannot mix old and new bounds
 * within one call. Scalars and arrays share the same rule functions and come out as doubles.
 * Single setters change one setting at a time, while a configuration row replaces the whole set in
 * one step, either on a new object or on an existing one.
 */
#include "ServerToolkit/RuntimeLIB/configuration/public/Conversion.h"

#include <cmath>

#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"

namespace {

// lo when v >= lo does not hold (a NaN too), else hi when v > hi, else v.
double Clamp(double v, double lo, double hi)
{
    // The negated test is what catches a NaN, such as the root of a negative number in ToEU: it
    // becomes lo instead of passing through.
    if (!(v >= lo)) return lo;
    if (v > hi) return hi;
    return v;
}

// A range whose bounds differ and are ordered (neither is NaN).
bool IsRange(double low, double high)
{
    return low < high || low > high;
}

using ScalarRule = double (*)(const Conversion::Parameters&, double);

// Converts one scalar input (null counts as VT_EMPTY) with rule into a VT_R8
// output; the output stays untouched when the input cannot be read.
HRESULT ConvertScalar(const Conversion::Parameters& p, ScalarRule rule, DWORD flags, const VARIANT* in, VARIANT* out)
{
    VARIANT empty;
    VariantInit(&empty);
    VARIANT number;
    VariantInit(&number);
    HRESULT hr = ConvertVariant(&number, in ? in : &empty, flags, VT_R8);
    if (FAILED(hr)) return hr;
    // The result is computed before out is cleared, so in and out may be the same VARIANT.
    const double result = rule(p, number.dblVal);
    VariantClear(out);
    out->vt = VT_R8;
    out->dblVal = result;
    return hr;
}

// The array rule: element by element over the first dimension into a new
// VT_R8 array with the same lower bound.
HRESULT ConvertArray(const Conversion::Parameters& p, ScalarRule rule, DWORD flags, const VARIANT* in, VARIANT* out)
{
    // The output may be the input: work from a copy.
    VARIANT source;
    VariantInit(&source);
    HRESULT hr = VariantCopy(&source, in);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    // With VT_BYREF the variant holds a pointer to the array pointer, hence the extra dereference.
    SAFEARRAY* array = (source.vt & VT_BYREF) ? *source.pparray : source.parray;
    LONG lower = 0, upper = -1;
    if (FAILED(hr = SafeArrayGetLBound(array, 1, &lower)) || FAILED(hr = SafeArrayGetUBound(array, 1, &upper))) {
        VariantClear(&source);
        return hr;
    }
    VariantClear(out);
    // The subtraction is widened so that it cannot overflow a LONG. Bounds 1 and 4 give 4
    // elements; an empty array with bounds 0 and -1 gives 0, and the loop is skipped.
    SAFEARRAY* result = SafeArrayCreateVector(VT_R8, lower, ULONG(LONGLONG(upper) - lower + 1));
    if (result == nullptr) {
        VariantClear(&source);
        return DISP_E_BADVARTYPE;
    }
    // From here out owns the new array, so the error paths below do not destroy it. If an element
    // fails, the loop stops and out keeps the elements converted so far, with zeros after them.
    out->vt = VT_ARRAY | VT_R8;
    out->parray = result;
    for (LONG i = lower; i <= upper && SUCCEEDED(hr); ++i) {
        VARIANT element, converted;
        VariantInit(&converted);
        hr = SafeArrayGetVariantElement(&source, &i, &element);
        if (SUCCEEDED(hr)) hr = ConvertScalar(p, rule, flags, &element, &converted);
        if (SUCCEEDED(hr)) hr = SafeArrayPutElement(result, &i, &converted.dblVal);
        VariantClear(&element);
    }
    VariantClear(&source);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT Convert(const Conversion::Parameters& p, ScalarRule rule, DWORD flags, const VARIANT* in, VARIANT* out)
{
    if (out == nullptr) return E_POINTER;
    if (in != nullptr && (in->vt & VT_ARRAY)) return ConvertArray(p, rule, flags, in, out);
    return ConvertScalar(p, rule, flags, in, out);
}

// The bounds come in as references, so the fields are not read until the guard is held and both
// belong to the same setting.
template <class T> HRESULT GetPair(std::mutex& lock, const T& low, const T& high, T* outLow, T* outHigh)
{
    if (outLow == nullptr || outHigh == nullptr) return E_POINTER;
    std::scoped_lock guard(lock);
    *outLow = low;
    *outHigh = high;
    return S_OK;
}

} // namespace

// With raw 4 to 20 and units 0 to 100, an x of 12 gives 50 linearly; by square root an x of 8
// gives sqrt(0.25) * 100 = 50. A type that is neither of the two leaves x unscaled, but clamping
// still applies.
double Conversion::ToEU(const Parameters& p, double x)
{
    double y = x;
    if (p.type == kConversionLinear)
        y = p.lowEU + (x - p.lowIR) / (p.highIR - p.lowIR) * (p.highEU - p.lowEU);
    else if (p.type == kConversionSquareRoot)
        y = p.lowEU + std::sqrt((x - p.lowIR) / (p.highIR - p.lowIR)) * (p.highEU - p.lowEU);
    if (p.clamping == kClampToEURange) return Clamp(y, p.lowEU, p.highEU);
    if (p.clamping == kClampToClampRange) return Clamp(y, p.lowClamp, p.highClamp);
    return y;
}

// The inverse of ToEU without its clamping. For the square root the fraction is squared: with raw
// 4 to 20 and units 0 to 100, a y of 50 gives 4 + 0.25 * 16 = 8.
double Conversion::ToRaw(const Parameters& p, double y)
{
    if (p.type == kConversionLinear) return p.lowIR + (y - p.lowEU) / (p.highEU - p.lowEU) * (p.highIR - p.lowIR);
    if (p.type == kConversionSquareRoot) {
        const double q = (y - p.lowEU) / (p.highEU - p.lowEU);
        return p.lowIR + q * q * (p.highIR - p.lowIR);
    }
    return y;
}

Conversion::Parameters Conversion::Snapshot()
{
    std::scoped_lock lock(m_lock);
    return m_parameters;
}

STDMETHODIMP Conversion::GetName(LPWSTR* name)
{
    if (name == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    return StringToCoTaskMem(m_name, name);
}

STDMETHODIMP Conversion::SetName(LPCWSTR name)
{
    std::scoped_lock lock(m_lock);
    // A null name is stored as the empty string.
    m_name = name ? name : u"";
    return S_OK;
}

STDMETHODIMP Conversion::ConvertToEU(const VARIANT* raw, VARIANT* value)
{
    // A VT_BOOL true is 1 towards engineering units.
    return Convert(Snapshot(), &ToEU, kConvertBoolAsOne, raw, value);
}

STDMETHODIMP Conversion::ConvertToRaw(const VARIANT* value, VARIANT* raw)
{
    return Convert(Snapshot(), &ToRaw, 0, value, raw);
}

STDMETHODIMP Conversion::GetValueType(VARTYPE* type)
{
    if (type == nullptr) return E_POINTER;
    *type = VT_R8;
    return S_OK;
}

STDMETHODIMP Conversion::SetClamping(LONG clamping)
{
    std::scoped_lock lock(m_lock);
    // The value is not checked; one that ToEU does not know means no clamping.
    m_parameters.clamping = clamping;
    return S_OK;
}

STDMETHODIMP Conversion::GetClamping(LONG* clamping)
{
    if (clamping == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *clamping = m_parameters.clamping;
    return S_OK;
}

STDMETHODIMP Conversion::SetType(LONG type)
{
    std::scoped_lock lock(m_lock);
    m_parameters.type = type;
    return S_OK;
}

STDMETHODIMP Conversion::GetType(LONG* type)
{
    if (type == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *type = m_parameters.type;
    return S_OK;
}

STDMETHODIMP Conversion::GetClampRange(double* low, double* high)
{
    return GetPair(m_lock, m_parameters.lowClamp, m_parameters.highClamp, low, high);
}

STDMETHODIMP Conversion::SetClampRange(double low, double high)
{
    // The order is strict here, unlike the two scaling ranges, which may run downwards. The
    // negated test also refuses a NaN.
    if (!(low < high)) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    m_parameters.lowClamp = low;
    m_parameters.highClamp = high;
    return S_OK;
}

STDMETHODIMP Conversion::GetEURange(double* low, double* high)
{
    return GetPair(m_lock, m_parameters.lowEU, m_parameters.highEU, low, high);
}

STDMETHODIMP Conversion::GetIRRange(double* low, double* high)
{
    return GetPair(m_lock, m_parameters.lowIR, m_parameters.highIR, low, high);
}

STDMETHODIMP Conversion::SetEURange(double low, double high)
{
    // Equal bounds would make ToRaw divide by zero. A reversed range such as 100 to 0 is accepted.
    if (!IsRange(low, high)) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    m_parameters.lowEU = low;
    m_parameters.highEU = high;
    return S_OK;
}

STDMETHODIMP Conversion::SetIRRange(double low, double high)
{
    // Equal bounds would make ToEU divide by zero.
    if (!IsRange(low, high)) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    m_parameters.lowIR = low;
    m_parameters.highIR = high;
    return S_OK;
}

HRESULT Conversion::ApplyRow(const CConversionRow& row)
{
    // All three ranges are checked before the first write, so a refused row leaves the object as
    // it was. Type and clamping are taken unchecked, as in their setters.
    if (!(row.LowClamp < row.HighClamp) || !IsRange(row.LowEU, row.HighEU) || !IsRange(row.LowIR, row.HighIR))
        return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    m_parameters.type = row.Type;
    m_parameters.clamping = row.Clamping;
    m_parameters.lowClamp = row.LowClamp;
    m_parameters.highClamp = row.HighClamp;
    m_parameters.lowEU = row.LowEU;
    m_parameters.highEU = row.HighEU;
    m_parameters.lowIR = row.LowIR;
    m_parameters.highIR = row.HighIR;
    return S_OK;
}

// The pointer behind conversion is input as well as output, so the caller must set it: null asks
// for a new object, anything else is updated in place and keeps its identity. On failure it is
// left unchanged.
HRESULT CreateConversion(const CConversionRow& row, IOPCTKConversion** conversion)
{
    if (conversion == nullptr) return E_POINTER;
    if (*conversion != nullptr) {
        // Objects of this class only: the row goes in as a whole.
        auto* existing = dynamic_cast<Conversion*>(*conversion);
        return existing ? existing->ApplyRow(row) : E_INVALIDARG;
    }
    CComObject<Conversion>* made = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<Conversion>::CreateInstance(&made));
    if (FAILED(hr)) return hr;
    // CreateInstance returns an object with a reference count of zero. This holder takes the first
    // reference, frees the object if the row is refused, and otherwise passes its reference to the
    // caller through Detach.
    CComPtr<IOPCTKConversion> hold(made);
    if (FAILED(hr = made->ApplyRow(row))) return hr;
    *conversion = hold.Detach();
    return S_OK;
}
