#include "platform/registry/reg/RegFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/registry/RegistryBatch.h"
#include "platform/win/WinString.h"

namespace regtool {

namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
constexpr size_t kLineWidth = 80;

// A quoted name as the file shows it (backslashes and quotes escaped); its
// length in UTF-8 bytes is returned, as the lines' width counts it.
size_t WriteQuoted(CTextOutput& out, std::string_view text)
{
    out << '"';
    size_t length = text.size() + 2;
    for (size_t cut; (cut = text.find_first_of("\\\"")) != std::string_view::npos; ++length) {
        out << text.substr(0, cut) << '\\' << text[cut];
        text.remove_prefix(cut + 1);
    }
    out << text << '"';
    return length;
}

// A REG_SZ that a quoted string reproduces exactly: one terminator at the
// end, no other zero, no line break and no lone surrogate inside (text the
// file cannot carry goes as hex(1) bytes instead).
bool IsPlainString(const reg::CValueView& value)
{
    if (value.type != REG_SZ || value.size % 2 || value.size == 0) return false;
    const size_t units = value.size / 2;
    auto unitAt = [&](size_t i) { return char16_t(value.data[2 * i] | value.data[2 * i + 1] << 8); };
    auto isHigh = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    auto isLow = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    if (unitAt(units - 1) != u'\0') return false;
    for (size_t i = 0; i + 1 < units; ++i) {
        const char16_t c = unitAt(i);
        if (c == u'\0' || c == u'\r' || c == u'\n') return false;
        if (isHigh(c) && !isLow(unitAt(i + 1))) return false;
        if (isLow(c) && (i == 0 || !isHigh(unitAt(i - 1)))) return false;
    }
    return true;
}

// A plain string's text quoted, without its terminator.
void WriteQuotedUtf16(CTextOutput& out, const reg::CValueView& value)
{
    out << '"';
    const size_t units = value.size / 2 - 1;
    size_t start = 0;
    for (size_t i = 0; i < units; ++i) {
        const BYTE lo = value.data[2 * i], hi = value.data[2 * i + 1];
        if (hi != 0 || (lo != '\\' && lo != '"')) continue;
        out.Utf16Bytes(value.data + 2 * start, i - start, false);
        out << '\\';
        start = i;
    }
    out.Utf16Bytes(value.data + 2 * start, units - start, false);
    out << '"';
}

void WriteValueLine(CTextOutput& out, const reg::CValueView& value)
{
    size_t width = 1;
    if (value.name.empty())
        out << '@';
    else
        width = WriteQuoted(out, value.name);
    out << '=';
    ++width;
    if (IsPlainString(value)) {
        WriteQuotedUtf16(out, value);
        out << "\r\n";
        return;
    }
    char text[32];
    if (value.type == REG_DWORD && value.size == 4) {
        DWORD v =
            DWORD(value.data[0]) | DWORD(value.data[1]) << 8 | DWORD(value.data[2]) << 16 | DWORD(value.data[3]) << 24;
        std::snprintf(text, sizeof text, "dword:%08x\r\n", v);
        out << std::string_view(text);
        return;
    }
    if (value.type == REG_BINARY)
        std::snprintf(text, sizeof text, "hex:");
    else
        std::snprintf(text, sizeof text, "hex(%x):", value.type);
    out << std::string_view(text);
    width += std::strlen(text);
    // Long data wraps after a comma, continued on an indented line.
    static const char kDigits[] = "0123456789abcdef";
    bool afterComma = false;
    for (size_t i = 0; i < value.size; ++i) {
        const bool comma = i + 1 < value.size;
        const size_t length = comma ? 3 : 2;
        if (width + length > kLineWidth - 1 && afterComma) {
            out << "\\\r\n  ";
            width = 2;
        }
        out << kDigits[value.data[i] >> 4] << kDigits[value.data[i] & 15];
        if (comma) out << ',';
        width += length;
        afterComma = comma;
    }
    out << "\r\n";
}

// One line of the file, decoded to UTF-8. A line that is not well-formed
// text (invalid UTF-8, a lone surrogate, a NUL) would be stored changed, so
// it is marked and refused.
struct CLine {
    std::string text;
    bool wellFormed = true;
};

template <class Text> bool IsCleanLine(const Text& line)
{
    return line.find(typename Text::value_type(0)) == Text::npos && win::IsWellFormed(line);
}

std::vector<CLine> DecodeLines(const std::string& bytes, const std::string& fileName)
{
    std::vector<CLine> lines;
    if (bytes.size() >= 2 && BYTE(bytes[0]) == 0xFF && BYTE(bytes[1]) == 0xFE) {
        std::vector<BYTE> data(bytes.begin() + 2, bytes.end());
        if (data.size() % 2) throw CToolError{fileName + ": the UTF-16 text ends in the middle of a character."};
        const std::u16string text = DataAsUtf16(data);
        for (size_t pos = 0; pos <= text.size();) {
            size_t end = std::min(text.find(u'\n', pos), text.size());
            std::u16string_view line = std::u16string_view(text).substr(pos, end - pos);
            lines.push_back(CLine{win::Utf16ToUtf8(line), IsCleanLine(line)});
            pos = end + 1;
        }
        return lines;
    }
    std::string_view text = bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, end - pos);
        lines.push_back(CLine{std::string(line), IsCleanLine(line)});
        pos = end + 1;
    }
    return lines;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

size_t Utf16Length(std::string_view text)
{
    return win::Utf8ToUtf16(text).size();
}

// A name as an error message shows it: long ones cut after 40 characters.
std::string Shown(std::string_view name)
{
    constexpr size_t kShown = 40;
    if (name.size() <= kShown) return std::string(name);
    size_t cut = kShown;
    while (cut > 0 && (BYTE(name[cut]) & 0xC0) == 0x80) --cut; // not inside a character
    return std::string(name.substr(0, cut)) + "...";
}

// A line's fault, caught by the parser and reported with its line number.
struct CLineFault {
    std::string why;
};

[[noreturn]] void Fail(const std::string& why)
{
    throw CLineFault{why};
}

// Reads the whole file line by line (value lines continued with a trailing
// backslash are joined) and checks every line against the format and the
// registry's limits, so that a file is refused whole, with every bad line
// named, before anything is applied.
class CRegFileParser {
public:
    CRegFileParser(std::vector<CLine> lines, std::string fileName)
        : m_lines(std::move(lines)), m_fileName(std::move(fileName))
    {
    }

    std::vector<CRegChange> Parse()
    {
        std::string line;
        bool wellFormed = true;
        bool headerSeen = false;
        bool haveKey = false;
        CKeyPath key;
        std::vector<CRegChange> changes;
        std::vector<std::string> faults;
        while (NextLine(line, wellFormed)) {
            std::string_view s = Trim(line);
            if (s.empty() || s.front() == ';') continue;
            if (!headerSeen) {
                // Anything else is not a registry file: nothing more to say.
                if (s != kHeader)
                    throw CToolError{Where() + ": this is not a registry file (expected \"" + std::string(kHeader) +
                                     "\")."};
                headerSeen = true;
                continue;
            }
            try {
                // Values below a bad key line are still checked.
                if (s.front() == '[') haveKey = !(s.size() > 1 && s[1] == '-');
                if (!wellFormed) Fail("the line is not valid text (invalid UTF-8, a lone surrogate or a NUL)");
                if (s.front() == '[') {
                    changes.push_back(ParseKeyLine(s, key));
                } else {
                    if (!haveKey) Fail("a value must follow a key line");
                    changes.push_back(ParseValue(s, key));
                }
            } catch (const CLineFault& fault) {
                faults.push_back(Where() + ": " + fault.why + ".");
            }
        }
        if (!headerSeen)
            throw CToolError{m_fileName + ": this is not a registry file (expected \"" + std::string(kHeader) + "\")."};
        if (!faults.empty()) {
            std::string message = "Nothing was imported from " + m_fileName + ": " + std::to_string(faults.size()) +
                                  (faults.size() == 1 ? " line is" : " lines are") + " not valid.";
            for (const std::string& fault : faults) message += "\n" + fault;
            throw CToolError{message};
        }
        return changes;
    }

private:
    bool NextLine(std::string& line, bool& wellFormed)
    {
        if (m_next >= m_lines.size()) return false;
        line.clear();
        wellFormed = true;
        m_startLine = m_next + 1;
        for (bool first = true;; first = false) {
            const CLine& part = m_lines[m_next++];
            wellFormed = wellFormed && part.wellFormed;
            std::string_view trimmed = Trim(part.text);
            bool continued = !trimmed.empty() && trimmed.back() == '\\' && m_next < m_lines.size() &&
                             !(first && (trimmed.front() == ';' || trimmed.front() == '['));
            if (continued) trimmed.remove_suffix(1);
            line += trimmed;
            if (!continued) return true;
        }
    }

    std::string Where() const { return m_fileName + ", line " + std::to_string(m_startLine); }

    static CRegChange ParseKeyLine(std::string_view s, CKeyPath& key)
    {
        if (s.back() != ']') Fail("a key line must end with ']'");
        s = s.substr(1, s.size() - 2);
        bool remove = !s.empty() && s.front() == '-';
        if (remove) s.remove_prefix(1);
        if (!ParseKeyPath(s, key) || key.subKey.empty()) Fail("invalid key name \"" + Shown(s) + "\"");
        // HKEY_CLASSES_ROOT is two levels down its hive.
        size_t levels = key.root == HKEY_CLASSES_ROOT ? 2 : 0;
        for (std::string_view rest = key.subKey; !rest.empty();) {
            size_t cut = rest.find('\\');
            std::string_view part = rest.substr(0, cut);
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
            if (part.empty()) continue;
            ++levels;
            if (Utf16Length(part) > reg::kMaxKeyNameChars)
                Fail("the key name part \"" + Shown(part) + "\" is longer than " +
                     std::to_string(reg::kMaxKeyNameChars) + " characters");
        }
        if (levels > size_t(reg::kMaxKeyDepth))
            Fail("the key is " + std::to_string(levels) + " levels deep (at most " + std::to_string(reg::kMaxKeyDepth) +
                 ")");
        return CRegChange{remove ? CRegChange::DeleteKey : CRegChange::CreateKey, key, {}};
    }

    // A quoted string at the front of s; s moves past it.
    static std::string Unquote(std::string_view& s)
    {
        std::string text;
        for (size_t i = 1; i < s.size(); ++i) {
            if (s[i] == '"') {
                s.remove_prefix(i + 1);
                return text;
            }
            if (s[i] == '\\' && i + 1 < s.size()) ++i;
            text += s[i];
        }
        Fail("a quoted string has no closing quote");
    }

    static std::vector<BYTE> HexList(std::string_view s)
    {
        std::vector<BYTE> bytes;
        if (Trim(s).empty()) return bytes;
        for (;;) {
            size_t comma = s.find(',');
            std::string_view item = Trim(s.substr(0, comma));
            int hi = item.size() == 2 ? HexDigit(item[0]) : 0;
            int lo = item.empty() || item.size() > 2 ? -1 : HexDigit(item.back());
            if (hi < 0 || lo < 0) Fail("\"" + Shown(item) + "\" is not a hexadecimal byte");
            bytes.push_back(BYTE(hi * 16 + lo));
            if (comma == std::string_view::npos) return bytes;
            s.remove_prefix(comma + 1);
        }
    }

    static CRegChange ParseValue(std::string_view s, const CKeyPath& key)
    {
        CRegChange change{CRegChange::SetValue, key, {}};
        CRegValue& value = change.value;
        if (s.front() == '@')
            s.remove_prefix(1);
        else if (s.front() == '"')
            value.name = Unquote(s);
        else
            Fail("a value line must start with a quoted name or @");
        if (size_t length = Utf16Length(value.name); length > reg::kMaxValueNameChars)
            Fail("the value name \"" + Shown(value.name) + "\" has " + std::to_string(length) +
                 " characters (at most " + std::to_string(reg::kMaxValueNameChars) + ")");
        s = Trim(s);
        if (s.empty() || s.front() != '=') Fail("'=' expected after the value name");
        s = Trim(s.substr(1));
        if (s == "-") {
            change.kind = CRegChange::DeleteValue;
            return change;
        }
        if (!s.empty() && s.front() == '"') {
            std::string text = Unquote(s);
            if (!Trim(s).empty()) Fail("unexpected text after the string");
            value.type = REG_SZ;
            value.data = Utf16AsData(win::Utf8ToUtf16(text) + u'\0');
            return change;
        }
        if (s.substr(0, 6) == "dword:") {
            std::string_view digits = s.substr(6);
            DWORD v = 0;
            if (digits.empty() || digits.size() > 8) Fail("dword: needs 1 to 8 hexadecimal digits");
            for (char c : digits) {
                if (HexDigit(c) < 0) Fail("dword: needs 1 to 8 hexadecimal digits");
                v = v * 16 + DWORD(HexDigit(c));
            }
            value.type = REG_DWORD;
            value.data = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
            return change;
        }
        if (s.substr(0, 4) == "hex:") {
            value.type = REG_BINARY;
            value.data = HexList(s.substr(4));
            return change;
        }
        if (s.substr(0, 4) == "hex(") {
            size_t close = s.find("):");
            std::string_view digits = s.substr(4, close == std::string_view::npos ? 0 : close - 4);
            if (digits.empty() || digits.size() > 8) Fail("hex(type): needs a hexadecimal type");
            value.type = 0;
            for (char c : digits) {
                if (HexDigit(c) < 0) Fail("hex(type): needs a hexadecimal type");
                value.type = value.type * 16 + DWORD(HexDigit(c));
            }
            value.data = HexList(s.substr(close + 2));
            return change;
        }
        Fail("unrecognised value data \"" + Shown(s) + "\"");
    }

    std::vector<CLine> m_lines;
    std::string m_fileName;
    size_t m_next = 0;
    size_t m_startLine = 0;
};

} // namespace

void ExportKey(const CKeyPath& path, HKEY key, CTextOutput& out)
{
    out << kHeader << "\r\n\r\n";
    ForEachKey(path, key, [&](const CKeyPath& at, HKEY h) {
        out << '[' << at.Full() << "]\r\n";
        Check(reg::ForEachValue(h, [&](const reg::CValueView& value) { WriteValueLine(out, value); }));
        out << "\r\n";
    });
}

std::vector<CRegChange> ParseRegFile(const std::string& bytes, const std::string& fileName)
{
    return CRegFileParser(DecodeLines(bytes, fileName), fileName).Parse();
}

void ApplyChanges(const std::vector<CRegChange>& changes)
{
    // All of the file or nothing: a failure halfway undoes what went before.
    reg::CRegistryBatch batch;
    CRegKey current;
    for (const CRegChange& change : changes) {
        switch (change.kind) {
        case CRegChange::CreateKey: Check(current.Create(change.key.root, change.key.subKey)); break;
        case CRegChange::DeleteKey: {
            LONG rc = RegDeleteTreeA(change.key.root, change.key.subKey.c_str());
            if (rc != ERROR_FILE_NOT_FOUND) Check(rc);
            break;
        }
        case CRegChange::SetValue: Check(SetValue(current, change.value)); break;
        case CRegChange::DeleteValue: {
            LONG rc = RegDeleteValueW(current, win::Utf8ToUtf16(change.value.name).c_str());
            if (rc != ERROR_FILE_NOT_FOUND) Check(rc);
            break;
        }
        }
    }
    current.Close();
    Check(batch.Commit());
}

} // namespace regtool
