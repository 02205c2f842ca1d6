// The numeric core behind VariantChangeType: a scalar value read into one of
// three exact-enough forms, stored back into any scalar type with the
// automation rules (banker's rounding, DISP_E_OVERFLOW), and the US-English
// text forms of numbers and dates. Pure functions, no shared state.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/oleaut/OleAuto.h"

namespace oleaut {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// (neg ? -1 : 1) * mant / 10^scale with mant < 2^96 and scale 0..28: the
// value set of DECIMAL, which also holds every CY and 64-bit integer.
struct Exact {
    UInt128 mant = 0;
    int scale = 0;
    bool neg = false;
};

struct Number {
    enum class Kind { Integer, Real, Exact };
    Kind kind = Kind::Integer;
    Int128 i = 0;        // Integer: I1..UI8, INT, UINT, BOOL (-1/0), EMPTY (0)
    double r = 0;        // Real: R4, R8, DATE
    int realDigits = 15; // significant digits a Real carries (7 for R4)
    Exact x;             // Exact: CY, DECIMAL, text with up to 29 digits
};

// Reads a numeric, boolean, date or empty VARIANT (not by reference).
// DISP_E_TYPEMISMATCH for any other type.
HRESULT ReadNumber(const VARIANT& v, Number* n);

// Stores n as type vt (a numeric type, VT_BOOL or VT_DATE) into out, whose
// previous contents are overwritten without being cleared.
HRESULT StoreNumber(const Number& n, VARTYPE vt, VARIANT* out);

// Parses a number in the US-English form: blanks around it, a sign, digits
// with "," group separators, a "." fraction and an exponent.
// DISP_E_TYPEMISMATCH for anything else, DISP_E_OVERFLOW beyond a double.
HRESULT ParseNumber(std::u16string_view text, Number* n);

// -1, 0 or 1: integers compare exactly, other numbers as doubles.
int CompareNumbers(const Number& a, const Number& b);

// The text form of a numeric VARIANT (integers, R4, R8, CY, DECIMAL).
std::u16string FormatNumber(const VARIANT& v);

// "True"/"False" (any letter case) or a number: nonzero is true.
HRESULT ParseBool(std::u16string_view text, VARIANT_BOOL* out);

// Dates: see SystemTimeToVariantTime. Text as "M/D/YYYY h:mm:ss AM", the date
// alone when the time is midnight, the time alone on day 0; VAR_DATEVALUEONLY
// and VAR_TIMEVALUEONLY choose one part.
bool DateToParts(DATE date, SYSTEMTIME* st);
bool PartsToDate(const SYSTEMTIME& st, DATE* date);
bool IsValidDate(double date);
std::u16string FormatDate(DATE date, ULONG flags);
HRESULT ParseDate(std::u16string_view text, DATE* out);

// A BSTR copy of text; nullptr when out of memory.
BSTR AllocBstr(std::u16string_view text);

std::u16string_view TrimBlanks(std::u16string_view text);

} // namespace oleaut
