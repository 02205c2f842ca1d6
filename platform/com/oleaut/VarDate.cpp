// OLE automation dates: DATE <-> SYSTEMTIME and the US-English text forms
// ("1/31/2024 3:04:05 PM", "1/31/2024", "3:04:05 PM").
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/com/oleaut/VarConvert.h"
#include "platform/win/WinString.h"

namespace oleaut {
namespace {

// Converts between day-number dates, calendar fields and US-English text. A date counts days from
// 30 December 1899, and its fraction is the time of day, also for negative values. Calendar work
// goes through a day count from 1 January 1970, which kDayOfDate0 shifts to and from the
// automation count. Parsing splits the text into tokens, separates time from date numbers, decides
// which number is day, month or year, and leaves the final calendar check to PartsToDate. The
// exported functions at the end check pointers and call these helpers.
constexpr double kMinDate = -657435.0;   // exclusive: 1 January 100 is -657434
constexpr double kMaxDate = 2958466.0;   // exclusive: 31 December 9999 is 2958465
constexpr LONGLONG kDayOfDate0 = -25569; // 30 December 1899, counted from 1 January 1970
constexpr int kSecondsPerDay = 86400;

// Days since 1 January 1970 of a proleptic Gregorian date.
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day at the end of the year. January and
    // February therefore belong to the year before.
    y -= m <= 2;
    const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1 January 1970 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080. 4 * 146097 +
    // 135080 is 719468, so the result is 0.
    return era * 146097 + LONGLONG(doe) - 719468;
}

void CivilFromDays(LONGLONG z, LONGLONG* y, unsigned* m, unsigned* d)
{
    z += 719468;
    // Division truncates toward zero, so negative day counts are shifted first to land in the era
    // below. doe then stays within 0 to 146096.
    const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March: 0 is March, 10 is January. Day 306 of such a year gives mp 10,
    // which is 1 January, and the year is raised by one again.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = LONGLONG(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

std::u16string Ascii(const char* s)
{
    return std::u16string(s, s + std::strlen(s));
}

// ---- parsing ----

struct Token {
    enum Kind { Number, Word, Sep } kind = Sep;
    int value = 0;
    int digits = 0;
    std::u16string text;
    char16_t sep = 0;
};

bool Tokenize(std::u16string_view s, std::vector<Token>* out)
{
    for (size_t i = 0; i < s.size();) {
        const char16_t c = s[i];
        if (c >= u'0' && c <= u'9') {
            Token t;
            t.kind = Token::Number;
            for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
                // Five digits are the limit, so value stays at 99999 or less and cannot overflow.
                // Longer runs of digits make the whole text invalid.
                if (++t.digits > 5) return false;
                t.value = t.value * 10 + (s[i] - u'0');
            }
            out->push_back(t);
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            Token t;
            t.kind = Token::Word;
            for (; i < s.size() && ((s[i] >= u'a' && s[i] <= u'z') || (s[i] >= u'A' && s[i] <= u'Z')); ++i)
                t.text += s[i];
            out->push_back(t);
        } else if (c == u'/' || c == u'-' || c == u'.' || c == u':' || c == u',' || c == u' ' || c == u'\t') {
            // Runs of blanks are one separator; a blank next to another separator adds nothing.
            const char16_t sep = c == u'\t' ? u' ' : c;
            // In "1 / 31" the slash replaces the blank before it and the blank after it is
            // dropped, leaving one separator. Two real separators in a row, as in "1//31", are
            // rejected.
            if (!out->empty() && out->back().kind == Token::Sep) {
                if (sep == u' ') {
                    ++i;
                    continue;
                }
                if (out->back().sep != u' ') return false;
                out->back().sep = sep;
            } else {
                Token t;
                t.sep = sep;
                out->push_back(t);
            }
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

int MonthOf(std::u16string_view word)
{
    static const char16_t* const names[] = {u"january",   u"february", u"march",    u"april",
                                            u"may",       u"june",     u"july",     u"august",
                                            u"september", u"october",  u"november", u"december"};
    // Any prefix of at least three letters is accepted, so "Sept" gives 9. Three letters are
    // enough to tell all twelve names apart.
    if (word.size() < 3) return 0;
    for (int m = 0; m < 12; ++m) {
        const std::u16string_view name = names[m];
        if (word.size() <= name.size() && win::EqualNoCase(word, name.substr(0, word.size()))) return m + 1;
    }
    return 0;
}

bool IsWeekday(std::u16string_view word)
{
    static const char16_t* const names[] = {u"sunday",   u"monday", u"tuesday", u"wednesday",
                                            u"thursday", u"friday", u"saturday"};
    if (word.size() < 3) return false;
    for (const char16_t* n : names) {
        const std::u16string_view name = n;
        if (word.size() <= name.size() && win::EqualNoCase(word, name.substr(0, word.size()))) return true;
    }
    return false;
}

// 0 for AM, 12 for PM, nullopt for another word.
std::optional<int> MeridiemOf(std::u16string_view word)
{
    // AM yields 0 inside a filled optional, so callers must test whether a value is present and
    // not whether it is nonzero.
    if (win::EqualNoCase(word, u"AM") || win::EqualNoCase(word, u"A")) return 0;
    if (win::EqualNoCase(word, u"PM") || win::EqualNoCase(word, u"P")) return 12;
    return std::nullopt;
}

int FullYear(const Token& t)
{
    // Years of three or more digits are taken as written. Shorter ones fall between 1930 and 2029:
    // 29 gives 2029 and 30 gives 1930.
    if (t.digits > 2) return t.value;
    return t.value < 30 ? 2000 + t.value : 1900 + t.value;
}

int CurrentYear()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

bool DayFirst(const Token& t)
{
    // True when the number can be a day. "45" or "2024" cannot, so the parser takes it as a year.
    return t.digits <= 2 && t.value <= 31;
}

} // namespace

bool IsValidDate(double date)
{
    // The bounds lie a full day outside the range because the time of a negative date moves it
    // away from zero: 18:00 on 1 January 100 is -657434.75. NaN fails both comparisons.
    return date > kMinDate && date < kMaxDate;
}

bool DateToParts(DATE date, SYSTEMTIME* st)
{
    if (!IsValidDate(date)) return false;
    double whole;
    // The whole part carries the sign and the fraction is taken as positive: -1.25 is day -1 at
    // 06:00, that is 29 December 1899, 6 AM.
    const double frac = std::fabs(std::modf(date, &whole));
    LONGLONG day = static_cast<LONGLONG>(whole);
    LONGLONG seconds = std::llround(frac * kSecondsPerDay);
    // Rounding to whole seconds can reach 86400, which becomes midnight of the next day. This
    // holds for negative dates too, as the time runs forward within the day.
    if (seconds >= kSecondsPerDay) {
        seconds -= kSecondsPerDay;
        ++day;
    }
    const LONGLONG unixDay = day + kDayOfDate0;
    LONGLONG y;
    unsigned m, d;
    CivilFromDays(unixDay, &y, &m, &d);
    // That carry can push the last moment of 9999 into the year 10000, so the year is checked
    // again. st has not been written yet.
    if (y < 100 || y > 9999) return false;
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    // The remainder is negative for days before 1970, so 7 is added and the remainder taken again.
    // 30 December 1899 is -25569 and gives 6, a Saturday.
    st->wDayOfWeek = static_cast<WORD>(((unixDay + 4) % 7 + 7) % 7); // 1 January 1970 was a Thursday
    st->wHour = static_cast<WORD>(seconds / 3600);
    st->wMinute = static_cast<WORD>(seconds / 60 % 60);
    st->wSecond = static_cast<WORD>(seconds % 60);
    st->wMilliseconds = 0;
    return true;
}

bool PartsToDate(const SYSTEMTIME& st, DATE* date)
{
    // The month is checked before DaysInMonth uses it as a table index. Milliseconds are neither
    // checked nor included in the result.
    if (st.wYear < 100 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59)
        return false;
    const double day = double(DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDayOfDate0);
    const double time = (st.wHour * 3600.0 + st.wMinute * 60.0 + st.wSecond) / kSecondsPerDay;
    *date = day < 0 ? day - time : day + time;
    return true;
}

std::u16string FormatDate(DATE date, ULONG flags)
{
    SYSTEMTIME st;
    if (!DateToParts(date, &st)) return {};
    const bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
    const bool day0 = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
    // Day 0 is the null date: its text is the time alone, "12:00:00 AM" for 0.0.
    bool showDate = !day0;
    bool showTime = !midnight || day0;
    // The flags override the choice made above, so a date at midnight can still show its time. If
    // both flags are set, the date wins.
    if (flags & VAR_DATEVALUEONLY) {
        showDate = true;
        showTime = false;
    } else if (flags & VAR_TIMEVALUEONLY) {
        showDate = false;
        showTime = true;
    }
    char buf[64] = "";
    char* p = buf;
    if (showDate) p += std::snprintf(p, 24, "%u/%u/%04u", st.wMonth, st.wDay, st.wYear);
    if (showTime) {
        // Hours 0 and 12 both show as 12, and hour 15 shows as 3.
        const unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        std::snprintf(p, 32, "%s%u:%02u:%02u %s", showDate ? " " : "", hour12, st.wMinute, st.wSecond,
                      st.wHour < 12 ? "AM" : "PM");
    }
    return Ascii(buf);
}

HRESULT ParseDate(std::u16string_view text, DATE* out)
{
    std::vector<Token> tokens;
    if (!Tokenize(TrimBlanks(text), &tokens) || tokens.empty()) return DISP_E_TYPEMISMATCH;

    std::vector<Token> dateNumbers;
    int month = 0;
    bool haveTime = false;
    int hour = 0, minute = 0, second = 0;
    // Each number either starts a time, which is read to its end at once, or is kept for the date.
    // What the date numbers mean is decided after the loop, when their count is known.
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        auto nextIs = [&](size_t at, Token::Kind kind) { return at < tokens.size() && tokens[at].kind == kind; };
        auto skipBlank = [&](size_t at) {
            return at < tokens.size() && tokens[at].kind == Token::Sep && tokens[at].sep == u' ' ? at + 1 : at;
        };
        if (t.kind == Token::Sep) continue;
        if (t.kind == Token::Word) {
            // A second month name fails here, as does a stray AM or PM. A weekday name is accepted
            // and ignored, without being compared with the date.
            if (const int m = MonthOf(t.text); m != 0 && month == 0)
                month = m;
            else if (!IsWeekday(t.text))
                return DISP_E_TYPEMISMATCH;
            continue;
        }
        // A number: the start of a time when ":" or AM/PM follows it.
        const bool colon = nextIs(i + 1, Token::Sep) && tokens[i + 1].sep == u':';
        const size_t afterHour = skipBlank(i + 1);
        // This lets "5 PM" count as a time without a colon.
        const bool meridiemNext = nextIs(afterHour, Token::Word) && MeridiemOf(tokens[afterHour].text);
        if (!colon && !meridiemNext) {
            dateNumbers.push_back(t);
            continue;
        }
        if (haveTime) return DISP_E_TYPEMISMATCH;
        haveTime = true;
        int parts[3] = {t.value, 0, 0};
        size_t j = i;
        // Each step moves j over a colon and a number. For "3:04:05 PM" j goes from 0 to 2 to 4,
        // and parts becomes 3, 4 and 5. A colon left over, as in "3:" or "1:2:3:4", is rejected
        // below.
        for (int k = 1; k < 3 && j + 2 < tokens.size() && tokens[j + 1].kind == Token::Sep &&
                        tokens[j + 1].sep == u':' && tokens[j + 2].kind == Token::Number;
             ++k, j += 2)
            parts[k] = tokens[j + 2].value;
        if (j + 1 < tokens.size() && tokens[j + 1].kind == Token::Sep && tokens[j + 1].sep == u':')
            return DISP_E_TYPEMISMATCH;
        hour = parts[0];
        minute = parts[1];
        second = parts[2];
        const size_t after = skipBlank(j + 1);
        if (nextIs(after, Token::Word)) {
            if (const auto meridiem = MeridiemOf(tokens[after].text)) {
                if (hour < 1 || hour > 12) return DISP_E_TYPEMISMATCH;
                // 12 AM becomes 0, 12 PM becomes 12 and 3 PM becomes 15. Without AM or PM the hour
                // is kept as a 24-hour value.
                hour = hour % 12 + *meridiem;
                j = after;
            }
        }
        // Skips the tokens used by the time, including AM or PM, which would otherwise be refused
        // as an unknown word.
        i = j;
    }

    SYSTEMTIME st{};
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    // These defaults are day 0, so a time without a date yields just the fraction: "3:00 PM" gives
    // 0.625.
    int year = 1899, mon = 12, day = 30;
    const size_t n = dateNumbers.size();
    if (month != 0) {
        mon = month;
        if (n == 0 || n > 2) return DISP_E_TYPEMISMATCH;
        if (n == 1) {
            // "January 5" is that day in the current year, while "January 2024" or "January 45"
            // names a year and means the 1st.
            if (DayFirst(dateNumbers[0])) {
                day = dateNumbers[0].value;
                year = CurrentYear();
            } else {
                day = 1;
                year = FullYear(dateNumbers[0]);
            }
        } else if (DayFirst(dateNumbers[0])) {
            day = dateNumbers[0].value;
            year = FullYear(dateNumbers[1]);
        } else {
            year = FullYear(dateNumbers[0]);
            day = dateNumbers[1].value;
        }
    } else if (n == 3) {
        if (dateNumbers[0].digits > 2) { // year first: 2024-01-31
            year = dateNumbers[0].value;
            mon = dateNumbers[1].value;
            day = dateNumbers[2].value;
        } else { // US order: 1/31/2024
            mon = dateNumbers[0].value;
            day = dateNumbers[1].value;
            year = FullYear(dateNumbers[2]);
        }
    } else if (n == 2) {
        mon = dateNumbers[0].value;
        // "1/31" is 31 January of the current year, and "1/2024" is 1 January 2024.
        if (DayFirst(dateNumbers[1])) {
            day = dateNumbers[1].value;
            year = CurrentYear();
        } else {
            day = 1;
            year = FullYear(dateNumbers[1]);
        }
    } else if (n != 0 || !haveTime) {
        return DISP_E_TYPEMISMATCH;
    }
    // The checks use the int values because a cast to WORD could hide an error: an hour of 65537
    // would turn into 1.
    if (year < 0 || year > 9999 || mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59)
        return DISP_E_TYPEMISMATCH;
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(mon);
    st.wDay = static_cast<WORD>(day);
    // Catches days the month does not have, such as 31 April, and years below 100.
    return PartsToDate(st, out) ? S_OK : DISP_E_TYPEMISMATCH;
}

} // namespace oleaut

STDAPI_(INT) SystemTimeToVariantTime(const SYSTEMTIME* lpSystemTime, DOUBLE* pvtime)
{
    if (lpSystemTime == nullptr || pvtime == nullptr) return FALSE;
    // On failure *pvtime keeps its old value.
    return oleaut::PartsToDate(*lpSystemTime, pvtime) ? TRUE : FALSE;
}

STDAPI_(INT) VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* lpSystemTime)
{
    if (lpSystemTime == nullptr) return FALSE;
    // On failure *lpSystemTime is left unchanged.
    return oleaut::DateToParts(vtime, lpSystemTime) ? TRUE : FALSE;
}

STDAPI VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut)
{
    if (strIn == nullptr || pdateOut == nullptr) return E_INVALIDARG;
    return oleaut::ParseDate(strIn, pdateOut);
}

STDAPI VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    if (pbstrOut == nullptr) return E_INVALIDARG;
    *pbstrOut = nullptr;
    // Checked first because FormatDate answers an out-of-range date with empty text, not with an
    // error.
    if (!oleaut::IsValidDate(dateIn)) return E_INVALIDARG;
    *pbstrOut = oleaut::AllocBstr(oleaut::FormatDate(dateIn, dwFlags));
    return *pbstrOut ? S_OK : E_OUTOFMEMORY;
}
