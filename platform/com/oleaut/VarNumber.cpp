// Numbers of the automation types: reading, storing with range checks and
// banker's rounding, exact decimals for CY and DECIMAL, and their text forms.
#include "platform/com/oleaut/VarConvert.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/win/WinString.h"

namespace oleaut {
namespace {

// The same bound keeps powers of ten in range: 10^28 fits a UInt128 with room to spare, while
// 10^39 would not.
constexpr int kMaxScale = 28;
constexpr UInt128 kMantLimit = UInt128(1) << 96; // DECIMAL mantissas are below this
// A CY counts ten-thousandths in a 64-bit integer. The literal scale 4 in ReadNumber and
// ToCurrency is the same fact as a power of ten, so the three must agree.
constexpr LONGLONG kCyScale = 10000;

// Exact up to n = 38, the largest power of ten a UInt128 holds; a larger n would wrap. An n of
// zero or less gives 1.
UInt128 Pow10(int n)
{
    UInt128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// Round half to even of a / b for b > 0.
UInt128 DivRoundEven(UInt128 a, UInt128 b)
{
    UInt128 q = a / b;
    const UInt128 r = a % b;
    // A tie goes to the even quotient: 25 / 10 has q = 2, r = 5 and stays 2, while 35 / 10 has q =
    // 3 and becomes 4. Doubling r must not wrap, which holds for divisors up to 10^28.
    if (r * 2 > b || (r * 2 == b && (q & 1))) ++q;
    return q;
}

// Working from floor lets negative input take the same path: -1.5 has f = -2, which is even, and
// gives -2; -0.5 has f = -1, which is odd, and gives 0.
double RoundEven(double d)
{
    const double f = std::floor(d);
    const double diff = d - f;
    if (diff > 0.5) return f + 1;
    if (diff < 0.5) return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// Changes x to the given scale, rounding half to even when it shrinks.
// False when the mantissa would not fit.
bool Rescale(Exact& x, int scale)
{
    if (scale < x.scale) {
        // A smaller scale cannot enlarge the mantissa, so this branch needs no limit check. 12345
        // at scale 3 taken to scale 1 is divided by 100 and leaves 123, that is 12.3.
        x.mant = DivRoundEven(x.mant, Pow10(x.scale - scale));
    } else {
        // The limit is tested after each factor of ten, so the product is rejected long before it
        // could wrap 128 bits. On failure x is left partly scaled and must be discarded.
        for (int s = x.scale; s < scale; ++s) {
            x.mant *= 10;
            if (x.mant >= kMantLimit) return false;
        }
    }
    x.scale = scale;
    return true;
}

Exact ExactFromInteger(Int128 i)
{
    Exact x;
    x.neg = i < 0;
    // Negating the lowest Int128 directly would overflow, so one is added before the negation and
    // one after it, the second in unsigned arithmetic. For -5 this is 4 + 1.
    x.mant = x.neg ? UInt128(-(i + 1)) + 1 : UInt128(i);
    return x;
}

std::string Digits(UInt128 v)
{
    std::string s;
    // The body runs before the test so that zero yields "0" and not an empty string.
    do {
        s.insert(s.begin(), char('0' + int(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

// Exact from decimal digits times 10^exponent; false when it does not fit.
bool ExactFromDigits(std::string_view digits, int exponent, bool neg, Exact* out)
{
    size_t first = digits.find_first_not_of('0');
    // With no nonzero digit the result is plain zero, whatever the sign and exponent, so "0e500"
    // is accepted.
    if (first == std::string_view::npos) {
        *out = Exact{};
        return true;
    }
    digits.remove_prefix(first);
    // Trailing zeros move into the exponent so that "1.50" needs no more room than "1.5".
    while (digits.size() > 1 && digits.back() == '0' && exponent < 0) {
        digits.remove_suffix(1);
        ++exponent;
    }
    // 2^96 has 29 digits, so a longer number cannot fit; the cap also keeps the accumulation below
    // within 128 bits.
    if (digits.size() > 29) return false;
    UInt128 mant = 0;
    for (char c : digits) mant = mant * 10 + UInt128(c - '0');
    Exact x{mant, 0, neg};
    // A scale counts decimal places, so a positive exponent has to be multiplied into the
    // mantissa. Rescale does that and leaves the scale at exponent, hence the reset to 0: "12"
    // with exponent 2 becomes 1200 at scale 0.
    if (exponent >= 0) {
        if (exponent > 29 || !Rescale(x, exponent)) return false;
        x.scale = 0;
        // With exponent 0 Rescale multiplies nothing and so checks nothing; this catches a
        // 29-digit mantissa at or above the limit.
        if (x.mant >= kMantLimit) return false;
    } else {
        // Nothing is rounded here. A number with more than 28 places is refused, and ParseNumber
        // then falls back to a double.
        if (mant >= kMantLimit || -exponent > kMaxScale) return false;
        x.scale = -exponent;
    }
    *out = x;
    return true;
}

double ExactToDouble(const Exact& x)
{
    // A single strtod call rounds once, where converting mantissa and power of ten separately
    // could round twice. The text has no decimal point, so the locale's separator cannot matter:
    // 15 at scale 1 is read as "15e-1".
    const std::string text = Digits(x.mant) + "e-" + std::to_string(x.scale);
    const double d = std::strtod(text.c_str(), nullptr);
    return x.neg ? -d : d;
}

// The decimal nearest to d with the given number of significant digits.
HRESULT ExactFromDouble(double d, int digits, Exact* out)
{
    if (!std::isfinite(d) || std::fabs(d) >= 0x1p96) return DISP_E_OVERFLOW;
    if (d == 0) {
        *out = Exact{};
        return S_OK;
    }
    // to_chars, not printf: the decimal point must not follow the process locale.
    char buf[64];
    *std::to_chars(buf, buf + sizeof buf - 1, std::fabs(d), std::chars_format::scientific, digits - 1).ptr = '\0';
    // buf is "D.DDDDe±XX"
    std::string mantDigits;
    const char* p = buf;
    for (; *p != 'e'; ++p)
        if (*p != '.') mantDigits += *p;
    // Dropping the point moves digits - 1 places into the exponent. At 15 digits 0.1 prints as
    // "1.00000000000000e-01", giving exponent -15; ExactFromDigits then strips 14 zeros and leaves
    // 1 at scale 1.
    const int exponent = std::atoi(p + 1) - (digits - 1);
    Exact x;
    if (exponent < -kMaxScale) {
        // Too small for 28 places: round what is left at the last place. The
        // mantissa has `digits` digits, so dropping more rounds it to zero
        // (and a power of ten that large would not fit the division).
        const int dropped = -kMaxScale - exponent;
        // 1.5e-20 at 15 digits has exponent -34, so six digits are dropped and 150000000 at scale
        // 28 remains.
        x.mant = dropped > digits ? 0 : DivRoundEven(UInt128(std::stoull(mantDigits)), Pow10(dropped));
        x.scale = kMaxScale;
        x.neg = d < 0;
    } else if (!ExactFromDigits(mantDigits, exponent, d < 0, &x)) {
        return DISP_E_OVERFLOW;
    }
    // A small negative value may have been rounded away completely, and zero carries no sign.
    if (x.mant == 0) x.neg = false;
    *out = x;
    return S_OK;
}

std::u16string ExactToText(Exact x)
{
    // Zeros at the end of the fraction are not shown: 12500 at scale 4 prints as "1.25". A zero
    // mantissa runs down to scale 0 and prints as "0".
    while (x.scale > 0 && x.mant % 10 == 0) {
        x.mant /= 10;
        --x.scale;
    }
    std::string s = Digits(x.mant);
    if (x.scale > 0) {
        // Pads until one digit stands before the point: 5 at scale 3 becomes "0005" and then
        // "0.005".
        if (s.size() <= size_t(x.scale)) s.insert(0, size_t(x.scale) - s.size() + 1, '0');
        s.insert(s.size() - size_t(x.scale), 1, '.');
    }
    if (x.neg && x.mant != 0) s.insert(0, 1, '-');
    return std::u16string(s.begin(), s.end());
}

// The scale is taken as it is. ReadNumber and VarR8FromDec reject one above kMaxScale before they
// call this, which keeps later powers of ten in range.
Exact ExactFromDecimal(const DECIMAL& d)
{
    Exact x;
    x.mant = (UInt128(d.Hi32) << 64) | d.Lo64;
    x.scale = d.scale;
    x.neg = (d.sign & DECIMAL_NEG) != 0;
    return x;
}

// Expects a mantissa below kMantLimit, since the cast to Hi32 would drop higher bits.
DECIMAL DecimalFromExact(const Exact& x)
{
    DECIMAL d;
    d.wReserved = 0;
    d.scale = static_cast<BYTE>(x.scale);
    d.sign = (x.neg && x.mant != 0) ? DECIMAL_NEG : 0;
    d.Hi32 = static_cast<ULONG>(x.mant >> 64);
    d.Lo64 = static_cast<ULONGLONG>(x.mant);
    return d;
}

// The value rounded half to even to a whole number.
HRESULT ToInteger(const Number& n, Int128* out)
{
    switch (n.kind) {
    case Number::Kind::Integer: *out = n.i; return S_OK;
    case Number::Kind::Real: {
        // 1e30 lies well inside Int128, so the cast below is defined; StoreInteger checks the
        // narrower target range. NaN needs its own test because comparisons with it are false.
        if (std::isnan(n.r) || std::fabs(n.r) >= 1e30) return DISP_E_OVERFLOW;
        *out = static_cast<Int128>(RoundEven(n.r));
        return S_OK;
    }
    case Number::Kind::Exact: {
        const UInt128 whole = DivRoundEven(n.x.mant, Pow10(n.x.scale));
        *out = n.x.neg ? -Int128(whole) : Int128(whole);
        return S_OK;
    }
    }
    return E_UNEXPECTED;
}

double ToDouble(const Number& n)
{
    switch (n.kind) {
    case Number::Kind::Integer: return static_cast<double>(n.i);
    case Number::Kind::Real: return n.r;
    case Number::Kind::Exact: return ExactToDouble(n.x);
    }
    return 0;
}

// A real value goes through its decimal digits, realDigits of them, so a double 0.1 becomes
// exactly 0.1 and not its long binary expansion.
HRESULT ToExact(const Number& n, Exact* out)
{
    switch (n.kind) {
    case Number::Kind::Integer: {
        *out = ExactFromInteger(n.i);
        return out->mant < kMantLimit ? S_OK : DISP_E_OVERFLOW;
    }
    case Number::Kind::Real: return ExactFromDouble(n.r, n.realDigits, out);
    case Number::Kind::Exact: *out = n.x; return S_OK;
    }
    return E_UNEXPECTED;
}

HRESULT ToCurrency(const Number& n, CY* out)
{
    Int128 units;
    switch (n.kind) {
    // The product is formed in 128 bits, so even the largest VT_UI8 value times 10000 reaches the
    // range check below without wrapping.
    case Number::Kind::Integer: units = n.i * kCyScale; break;
    case Number::Kind::Real: {
        const double scaled = n.r * double(kCyScale);
        if (std::isnan(scaled) || std::fabs(scaled) >= 1e30) return DISP_E_OVERFLOW;
        units = static_cast<Int128>(RoundEven(scaled));
        break;
    }
    case Number::Kind::Exact: {
        // Rescale changes its argument, so it gets a copy. For 1.00005 the mantissa 100005 at
        // scale 5 is a tie at 10000.5 and goes to the even 10000, that is 1.0000.
        Exact x = n.x;
        if (!Rescale(x, 4)) return DISP_E_OVERFLOW;
        units = x.neg ? -Int128(x.mant) : Int128(x.mant);
        break;
    }
    default: return E_UNEXPECTED;
    }
    if (units < std::numeric_limits<LONGLONG>::min() || units > std::numeric_limits<LONGLONG>::max())
        return DISP_E_OVERFLOW;
    out->int64 = static_cast<LONGLONG>(units);
    return S_OK;
}

// Rounding comes before the range check: 255.4 fits a BYTE as 255, while 255.5 rounds to 256 and
// overflows. Likewise -0.5 rounds to 0 and is accepted by unsigned types.
template <class T> HRESULT StoreInteger(const Number& n, T* out)
{
    Int128 i;
    const HRESULT hr = ToInteger(n, &i);
    if (FAILED(hr)) return hr;
    if (i < Int128(std::numeric_limits<T>::min()) || i > Int128(std::numeric_limits<T>::max())) return DISP_E_OVERFLOW;
    *out = static_cast<T>(i);
    return S_OK;
}

// Tests the unrounded value, so 0.4 is not zero and becomes VARIANT_TRUE.
bool IsZero(const Number& n)
{
    switch (n.kind) {
    case Number::Kind::Integer: return n.i == 0;
    case Number::Kind::Real: return n.r == 0;
    case Number::Kind::Exact: return n.x.mant == 0;
    }
    return true;
}

std::u16string Ascii(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

std::u16string FormatReal(double d, int digits)
{
    // Negative zero also compares equal to 0 and would otherwise print as "-0".
    if (d == 0) return u"0";
    char buf[64];
    // The limited precision hides binary noise: 0.1 + 0.2 at 15 digits prints as "0.3".
    char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits).ptr;
    // printf's %G: capitals in the exponent and in INF and NAN.
    std::transform(buf, end, buf, [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return Ascii(std::string(buf, end));
}

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0;
}

} // namespace

std::u16string_view TrimBlanks(std::u16string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

BSTR AllocBstr(std::u16string_view text)
{
    // The explicit length keeps embedded null characters. The caller owns the returned string.
    return SysAllocStringLen(text.data() ? text.data() : u"", static_cast<UINT>(text.size()));
}

HRESULT ReadNumber(const VARIANT& v, Number* n)
{
    *n = Number{};
    using K = Number::Kind;
    // The integer cases set n->i alone and rely on the kind that Number{} starts with. Types
    // without a numeric reading, VT_NULL and VT_BSTR among them, end in the default case.
    switch (v.vt) {
    case VT_EMPTY: n->i = 0; break;
    // VARIANT_TRUE is -1, so a true value reads as -1 and not 1.
    case VT_BOOL: n->i = v.boolVal; break;
    case VT_I1: n->i = v.cVal; break;
    case VT_UI1: n->i = v.bVal; break;
    case VT_I2: n->i = v.iVal; break;
    case VT_UI2: n->i = v.uiVal; break;
    case VT_I4: n->i = v.lVal; break;
    case VT_UI4: n->i = v.ulVal; break;
    case VT_INT: n->i = v.intVal; break;
    case VT_UINT: n->i = v.uintVal; break;
    case VT_I8: n->i = v.llVal; break;
    case VT_UI8: n->i = v.ullVal; break;
    case VT_R4:
        n->kind = K::Real;
        n->r = v.fltVal;
        // A float carries about seven significant digits. With 15, the float nearest 0.1 would
        // turn into the decimal 0.100000001490116.
        n->realDigits = 7;
        break;
    case VT_R8:
        n->kind = K::Real;
        n->r = v.dblVal;
        break;
    case VT_DATE:
        n->kind = K::Real;
        n->r = v.date;
        break;
    case VT_CY:
        n->kind = K::Exact;
        // The raw count becomes the mantissa and scale 4 places the point: 12345 reads as 1.2345.
        n->x = ExactFromInteger(v.cyVal.int64);
        n->x.scale = 4;
        break;
    case VT_DECIMAL:
        if (v.decVal.scale > kMaxScale) return E_INVALIDARG;
        n->kind = K::Exact;
        n->x = ExactFromDecimal(v.decVal);
        break;
    default: return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

HRESULT StoreNumber(const Number& n, VARTYPE vt, VARIANT* out)
{
    HRESULT hr = S_OK;
    // The value is built in a local, so a failed conversion leaves out as it was. On success out
    // is overwritten without being cleared, so it must not own anything on entry.
    VARIANT v;
    std::memset(&v, 0, sizeof v);
    switch (vt) {
    case VT_I1: hr = StoreInteger(n, &v.cVal); break;
    case VT_UI1: hr = StoreInteger(n, &v.bVal); break;
    case VT_I2: hr = StoreInteger(n, &v.iVal); break;
    case VT_UI2: hr = StoreInteger(n, &v.uiVal); break;
    case VT_I4: hr = StoreInteger(n, &v.lVal); break;
    case VT_UI4: hr = StoreInteger(n, &v.ulVal); break;
    case VT_INT: hr = StoreInteger(n, &v.intVal); break;
    case VT_UINT: hr = StoreInteger(n, &v.uintVal); break;
    case VT_I8: hr = StoreInteger(n, &v.llVal); break;
    case VT_UI8: hr = StoreInteger(n, &v.ullVal); break;
    case VT_R8: v.dblVal = ToDouble(n); break;
    case VT_R4: {
        const double d = ToDouble(n);
        // Infinity is reported as overflow here, while NaN is let through to the float.
        if (std::fabs(d) > FLT_MAX && !std::isnan(d))
            hr = DISP_E_OVERFLOW;
        else
            v.fltVal = static_cast<float>(d);
        break;
    }
    case VT_DATE:
        v.date = ToDouble(n);
        if (!IsValidDate(v.date)) hr = DISP_E_OVERFLOW;
        break;
    case VT_CY: hr = ToCurrency(n, &v.cyVal); break;
    case VT_DECIMAL: {
        Exact x;
        hr = ToExact(n, &x);
        if (SUCCEEDED(hr)) v.decVal = DecimalFromExact(x);
        break;
    }
    case VT_BOOL: v.boolVal = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE; break;
    default: return DISP_E_TYPEMISMATCH;
    }
    if (FAILED(hr)) return hr;
    // The tag is set after the value because a DECIMAL covers the whole VARIANT and its wReserved
    // shares storage with vt.
    v.vt = vt;
    *out = v;
    return S_OK;
}

HRESULT ParseNumber(std::u16string_view text, Number* n)
{
    text = TrimBlanks(text);
    size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) neg = text[i++] == u'-';
    std::string digits;
    int exponent = 0;
    bool sawDigit = false;
    // Commas after the first digit are skipped wherever they stand in the whole part, without a
    // check of group sizes. "1,234.50" collects the digits 123450 and, after the fraction,
    // exponent -2.
    for (; i < text.size(); ++i) {
        if (text[i] >= u'0' && text[i] <= u'9') {
            digits += char(text[i]);
            sawDigit = true;
        } else if (text[i] != u',' || !sawDigit) {
            break;
        }
    }
    if (i < text.size() && text[i] == u'.') {
        for (++i; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            digits += char(text[i]);
            --exponent;
            sawDigit = true;
        }
    }
    if (!sawDigit) return DISP_E_TYPEMISMATCH;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool expNeg = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) expNeg = text[i++] == u'-';
        if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return DISP_E_TYPEMISMATCH;
        // The cap stops a long exponent from overflowing int: 100000 * 10 + 9 still fits.
        int e = 0;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
            e = std::min(e * 10 + (text[i] - u'0'), 100000);
        exponent += expNeg ? -e : e;
    }
    if (i != text.size()) return DISP_E_TYPEMISMATCH;

    *n = Number{};
    if (ExactFromDigits(digits, exponent, neg, &n->x)) {
        if (n->x.mant == 0) n->x.neg = false;
        n->kind = Number::Kind::Exact;
        return S_OK;
    }
    // Reached when the number does not fit an Exact. The text is rebuilt without commas or point,
    // so strtod does not depend on the locale: "1e30" becomes a real, while "1e400" gives infinity
    // and is reported as overflow.
    const std::string ascii = (neg ? "-" : "") + digits + "e" + std::to_string(exponent);
    n->kind = Number::Kind::Real;
    n->r = std::strtod(ascii.c_str(), nullptr);
    return std::isfinite(n->r) ? S_OK : DISP_E_OVERFLOW;
}

int CompareNumbers(const Number& a, const Number& b)
{
    // Two integers compare at full width, so 2^53 and 2^53 + 1 stay distinct, which they would not
    // as doubles.
    if (a.kind == Number::Kind::Integer && b.kind == Number::Kind::Integer) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    const double x = ToDouble(a);
    const double y = ToDouble(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

std::u16string FormatNumber(const VARIANT& v)
{
    switch (v.vt) {
    case VT_R4: return FormatReal(v.fltVal, 7);
    case VT_R8: return FormatReal(v.dblVal, 15);
    case VT_CY:
    case VT_DECIMAL: {
        Number n;
        ReadNumber(v, &n);
        return ExactToText(n.x);
    }
    // Prints n.i, so this case suits the integer types and VT_BOOL. ToText sends dates to
    // FormatDate before they could get here.
    default: {
        Number n;
        ReadNumber(v, &n);
        const Exact x = ExactFromInteger(n.i);
        return Ascii((x.neg ? "-" : "") + Digits(x.mant));
    }
    }
}

HRESULT ParseBool(std::u16string_view text, VARIANT_BOOL* out)
{
    const std::u16string_view word = TrimBlanks(text);
    if (win::EqualNoCase(word, u"True")) {
        *out = VARIANT_TRUE;
        return S_OK;
    }
    if (win::EqualNoCase(word, u"False")) {
        *out = VARIANT_FALSE;
        return S_OK;
    }
    // Text that is neither word must be a number, and a nonzero one is true, "0.4" included. Blank
    // text fails with a type mismatch.
    Number n;
    const HRESULT hr = ParseNumber(text, &n);
    if (FAILED(hr)) return hr;
    *out = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

} // namespace oleaut

using oleaut::Number;

STDAPI VarCyFromR8(DOUBLE dblIn, CY* pcyOut)
{
    if (pcyOut == nullptr) return E_INVALIDARG;
    Number n;
    n.kind = Number::Kind::Real;
    n.r = dblIn;
    return oleaut::ToCurrency(n, pcyOut);
}

STDAPI VarR8FromCy(CY cyIn, DOUBLE* pdblOut)
{
    if (pdblOut == nullptr) return E_INVALIDARG;
    *pdblOut = static_cast<double>(cyIn.int64) / double(oleaut::kCyScale);
    return S_OK;
}

STDAPI VarDecFromR8(DOUBLE dblIn, DECIMAL* pdecOut)
{
    if (pdecOut == nullptr) return E_INVALIDARG;
    oleaut::Exact x;
    // Fifteen digits are what a double holds reliably, so 0.1 is stored as 1 at scale 1.
    const HRESULT hr = oleaut::ExactFromDouble(dblIn, 15, &x);
    if (SUCCEEDED(hr)) *pdecOut = oleaut::DecimalFromExact(x);
    return hr;
}

STDAPI VarR8FromDec(const DECIMAL* pdecIn, DOUBLE* pdblOut)
{
    if (pdecIn == nullptr || pdblOut == nullptr) return E_INVALIDARG;
    if (pdecIn->scale > oleaut::kMaxScale) return E_INVALIDARG;
    *pdblOut = oleaut::ExactToDouble(oleaut::ExactFromDecimal(*pdecIn));
    return S_OK;
}

STDAPI VarR8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DOUBLE* pdblOut)
{
    if (strIn == nullptr || pdblOut == nullptr) return E_INVALIDARG;
    Number n;
    HRESULT hr = oleaut::ParseNumber(strIn, &n);
    if (FAILED(hr)) return hr;
    // Needs no clearing afterwards, since a VT_R8 owns nothing.
    VARIANT v;
    hr = oleaut::StoreNumber(n, VT_R8, &v);
    if (SUCCEEDED(hr)) *pdblOut = v.dblVal;
    return hr;
}

STDAPI VarBstrFromR8(DOUBLE dblIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    if (pbstrOut == nullptr) return E_INVALIDARG;
    *pbstrOut = oleaut::AllocBstr(oleaut::FormatReal(dblIn, 15));
    return *pbstrOut ? S_OK : E_OUTOFMEMORY;
}

STDAPI VarBoolFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, VARIANT_BOOL* pboolOut)
{
    if (strIn == nullptr || pboolOut == nullptr) return E_INVALIDARG;
    return oleaut::ParseBool(strIn, pboolOut);
}

// The words; VariantChangeType gives "-1"/"0" unless asked for them.
STDAPI VarBstrFromBool(VARIANT_BOOL boolIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    // The test below is for nonzero, so values other than VARIANT_TRUE also give "True".
    if (pbstrOut == nullptr) return E_INVALIDARG;
    *pbstrOut = oleaut::AllocBstr(boolIn ? u"True" : u"False");
    return *pbstrOut ? S_OK : E_OUTOFMEMORY;
}
