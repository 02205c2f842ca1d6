/*
 * Converts text between UTF-16 and UTF-8 and compares it with ASCII case folded. AppendUtf8 and
 * AppendUtf16 do the decoding and replace what is ill-formed; the functions returning a string
 * reserve room and delegate to them.
 */
#include "platform/win/WinString.h"

#include "platform/win/TextAppend.h"

namespace win {

// The conversions replace what is ill-formed, so a round trip shows it.
bool IsWellFormed(std::u16string_view text)
{
    // A lone 0xD800 comes back as U+FFFD and so differs; a genuine U+FFFD in the text survives the
    // trip and counts as well-formed.
    return Utf8ToUtf16(Utf16ToUtf8(text)) == text;
}
bool IsWellFormed(std::string_view text)
{
    return Utf16ToUtf8(Utf8ToUtf16(text)) == text;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendUtf8(out, text);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // Each UTF-16 unit written uses up at least one byte, so this reservation is never exceeded.
    out.reserve(text.size());
    AppendUtf16(out, text);
    return out;
}

void AppendUtf8(std::string& out, std::u16string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        // A run of ASCII in one step: most texts are nothing else.
        size_t end = i;
        while (end < text.size() && text[end] < 0x80) ++end;
        if (end > i) {
            const size_t at = out.size();
            out.resize(at + (end - i));
            for (size_t k = i; k < end; ++k) out[at + (k - i)] = char(text[k]);
            i = end;
            if (i == text.size()) break;
        }
        // The unit here is not ASCII: the run above stopped at it.
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
                // written below as F0 9F 98 80.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                // Only the lone half is replaced; the next unit is decoded on its own.
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
}

void AppendUtf16(std::u16string& out, std::string_view text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        char32_t c;
        size_t len;
        // Smallest code point that needs this length; a lower one is an overlong form, such as C0
        // 80 for 0.
        char32_t min;
        if (b < 0x80) {
            c = b;
            len = 1;
            min = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            len = 2;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            len = 3;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            len = 4;
            min = 0x10000;
        } else {
            // A continuation byte without a lead, or a byte from F8 up, costs one U+FFFD.
            out += char16_t(0xFFFD);
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (s[i + k] & 0x3F);
        if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // Skips only the bytes that fitted the sequence, so E2 82 41 gives one U+FFFD and then
            // 'A'.
            out += char16_t(0xFFFD);
            i += k;
            continue;
        }
        i += len;
        if (c >= 0x10000) {
            // 0x1F600 leaves 0xF600 here, which splits into D83D and DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
}

// The first differing character decides; if there is none, the shorter text sorts first, so "ab"
// comes before "ABC".
template <class S> static int CompareNoCaseImpl(S a, S b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        auto ca = AsciiLower(a[i]);
        auto cb = AsciiLower(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareNoCase(std::u16string_view a, std::u16string_view b)
{
    return CompareNoCaseImpl(a, b);
}
int CompareNoCase(std::string_view a, std::string_view b)
{
    return CompareNoCaseImpl(a, b);
}

} // namespace win
