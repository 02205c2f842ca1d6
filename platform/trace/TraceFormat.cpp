/*
 * Expands a wide format into UTF-16 in a single pass, parsing each conversion into flags, width,
 * precision and size before taking its argument. Numbers go to snprintf through a spec rebuilt
 * from those parts; strings and characters are cut and padded here. Arguments are read strictly in
 * format order, so one taken with the wrong type would upset those after it.
 */
#include "platform/trace/TraceFormat.h"

#include <algorithm>
#include <cstdio>

#include "platform/win/WinString.h"

namespace trace {

namespace {

// The size of an integer argument as its prefix gives it. Default and Long32 are read alike, as 32
// bits.
enum class Size { Default, Char, Short, Long32, Long64, Pointer };

void AppendAscii(std::u16string& out, const char* text, int length)
{
    // Going through unsigned char keeps a byte above 127 from being sign-extended into a different
    // code unit.
    for (int i = 0; i < length; ++i) out.push_back(static_cast<unsigned char>(text[i]));
}

// Pads a converted string or character to the field width.
void AppendPadded(std::u16string& out, std::u16string_view text, int width, bool leftAlign)
{
    // Width counts UTF-16 units, and -1 means none. Testing for a positive width first keeps -1
    // from turning into a huge size_t.
    size_t pad = width > 0 && static_cast<size_t>(width) > text.size() ? width - text.size() : 0;
    if (!leftAlign) out.append(pad, u' ');
    out.append(text);
    if (leftAlign) out.append(pad, u' ');
}

// Formats one numeric conversion with the C library, from a spec that we built
// ourselves out of validated flags, width and precision.
template <class T>
void AppendNumber(std::u16string& out, const std::string& flags, int width, int precision, const char* length,
                  char conversion, T value)
{
    // Flags "0", width 8, length "ll" and conversion 'x' give "%08llx".
    std::string spec = "%" + flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    spec += length;
    spec += conversion;
    char buffer[8192]; // widest field: 4096 wide with up to 4096 digits of precision
    int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
    if (n < 0) return;
    // snprintf returns the length the full text would have had, so the cap keeps the copy within
    // what was really written.
    AppendAscii(out, buffer, std::min(n, static_cast<int>(sizeof buffer) - 1));
}

// Reads a decimal width or precision, capped so that no field can be huge.
int ReadCount(LPCWSTR& p)
{
    int n = 0;
    // Capping at every digit keeps the product at 40969 or less, so int cannot overflow, while the
    // loop still consumes all the digits.
    for (; *p >= u'0' && *p <= u'9'; ++p) n = std::min(n * 10 + (*p - u'0'), 4096);
    return n;
}

} // namespace

std::u16string FormatTextV(LPCWSTR format, va_list args)
{
    std::u16string out;
    if (format == nullptr) return out;
    // Copy so that va_arg may be used from here on whatever va_list is.
    va_list ap;
    va_copy(ap, args);
    for (LPCWSTR p = format; *p;) {
        if (*p != u'%') {
            out.push_back(*p++);
            continue;
        }
        // Remembers the percent sign, so that an unfinished or unknown conversion can be copied
        // whole.
        LPCWSTR start = p++;
        if (*p == u'%') {
            out.push_back(u'%');
            ++p;
            continue;
        }
        std::string flags;
        bool leftAlign = false;
        // Repeated flags are stored once, which bounds the length of the spec. A leading 0 is
        // taken here as a flag, not as part of the width.
        for (; *p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0'; ++p) {
            if (flags.find(char(*p)) == std::string::npos) flags.push_back(char(*p));
            if (*p == u'-') leftAlign = true;
        }
        int width = -1;
        if (*p == u'*') {
            width = va_arg(ap, int);
            if (width < 0) {
                // A negative "*" width means left alignment: -3 becomes 3 with the '-' flag.
                // Comparing before negating avoids overflow for the smallest int.
                width = width < -4096 ? 4096 : -width;
                leftAlign = true;
                // Numbers are aligned by this flag in the spec, strings and characters by
                // leftAlign, so both must be set.
                if (flags.find('-') == std::string::npos) flags.push_back('-');
            }
            width = std::min(width, 4096);
            ++p;
        } else if (*p >= u'0' && *p <= u'9') {
            width = ReadCount(p);
        }
        int precision = -1;
        if (*p == u'.') {
            ++p;
            // A dot without digits means precision 0, so "%.s" prints nothing.
            precision = 0;
            if (*p == u'*') {
                precision = std::min(va_arg(ap, int), 4096); // negative: as if none was given
                if (precision < 0) precision = -1;
                ++p;
            } else {
                precision = ReadCount(p);
            }
        }
        Size size = Size::Default;
        bool narrow = false; // h on s/c
        bool wide = false;   // l or w on s/c
        if (p[0] == u'h' && p[1] == u'h') {
            size = Size::Char;
            p += 2;
        } else if (p[0] == u'h') {
            size = Size::Short;
            narrow = true;
            ++p;
        } else if (p[0] == u'l' && p[1] == u'l') {
            size = Size::Long64;
            p += 2;
        } else if (p[0] == u'l' || p[0] == u'w') {
            // One prefix serves two purposes: size is used by the integer conversions, wide by the
            // string and character ones.
            size = Size::Long32;
            wide = true;
            ++p;
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            size = Size::Long64;
            p += 3;
        } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
            size = Size::Long32;
            p += 3;
        } else if (p[0] == u'I' || p[0] == u'z' || p[0] == u'j' || p[0] == u't') {
            size = Size::Pointer;
            ++p;
        } else if (p[0] == u'L') {
            ++p;
        }

        const char16_t conversion = *p;
        // The format ended inside a conversion. What was read of it is kept as text, and the loop
        // must stop because p is at the terminator.
        if (conversion == 0) {
            out.append(start, p);
            break;
        }
        ++p;
        switch (conversion) {
        case u'd':
        case u'i': {
            long long value;
            switch (size) {
            // Small integers arrive promoted to int, so an int is taken and then cut down: 300 as
            // a signed char gives 300 - 256 = 44.
            case Size::Char: value = static_cast<signed char>(va_arg(ap, int)); break;
            case Size::Short: value = static_cast<short>(va_arg(ap, int)); break;
            case Size::Long64:
            case Size::Pointer: value = va_arg(ap, long long); break;
            default: value = va_arg(ap, int); break; // long is 32 bits in this format
            }
            // The value is already widened, so one "ll" spec serves all sizes.
            AppendNumber(out, flags, width, precision, "ll", 'd', value);
            break;
        }
        case u'u':
        case u'o':
        case u'x':
        case u'X': {
            // Unsigned throughout: 0x80070057 taken as a signed int would widen to
            // ffffffff80070057.
            unsigned long long value;
            switch (size) {
            case Size::Char: value = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
            case Size::Short: value = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
            case Size::Long64:
            case Size::Pointer: value = va_arg(ap, unsigned long long); break;
            default: value = va_arg(ap, unsigned); break;
            }
            AppendNumber(out, flags, width, precision, "ll", char(conversion), value);
            break;
        }
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A': AppendNumber(out, flags, width, precision, "", char(conversion), va_arg(ap, double)); break;
        case u'p':
            // The flags, width and precision of the format are ignored here. A pointer is 16
            // uppercase digits, so 0x1234 prints as 0000000000001234.
            AppendNumber(out, "0", 16, -1, "ll", 'X',
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(ap, void*))));
            break;
        case u'c':
        case u'C': {
            int value = va_arg(ap, int);
            // %c is wide unless h is given, and %C is narrow unless l or w is given; the strings
            // below follow the same rule.
            bool narrowChar = narrow || (conversion == u'C' && !wide);
            char16_t c = narrowChar ? static_cast<unsigned char>(value) : static_cast<char16_t>(value);
            AppendPadded(out, std::u16string_view(&c, 1), width, leftAlign);
            break;
        }
        case u's':
        case u'S': {
            bool narrowString = narrow || (conversion == u'S' && !wide);
            std::u16string text;
            if (narrowString) {
                const char* s = va_arg(ap, const char*);
                text = s ? win::Utf8ToUtf16(s) : u"(null)";
            } else {
                LPCWSTR s = va_arg(ap, LPCWSTR);
                text = s ? std::u16string(s) : u"(null)";
            }
            // The cut comes after conversion, so precision counts UTF-16 units even for a UTF-8
            // argument.
            if (precision >= 0 && text.size() > static_cast<size_t>(precision)) text.resize(precision);
            AppendPadded(out, text, width, leftAlign);
            break;
        }
        default:
            // Unknown (or %n): kept as text, no argument taken.
            out.append(start, p);
            break;
        }
    }
    va_end(ap);
    return out;
}

std::u16string FormatText(LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string text = FormatTextV(format, args);
    va_end(args);
    return text;
}

} // namespace trace
