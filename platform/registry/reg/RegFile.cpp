#include "platform/registry/reg/RegFile.h"

#include <cstdio>

#include "platform/registry/RegistryBatch.h"
#include "platform/win/WinString.h"

namespace regtool {

namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
constexpr size_t kLineWidth = 80;

std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A REG_SZ that a quoted string reproduces exactly: one terminator at the
// end, no other zero and no line break inside.
bool IsPlainString(const CRegValue& value)
{
    if (value.type != REG_SZ) return false;
    std::u16string text = DataAsUtf16(value.data);
    if (value.data.size() % 2 || text.empty() || text.back() != u'\0') return false;
    text.pop_back();
    return text.find_first_of(std::u16string_view(u"\0\r\n", 3)) == std::u16string::npos;
}

std::string ValueLine(const CRegValue& value)
{
    std::string line = (value.name.empty() ? std::string("@") : Quote(value.name)) + "=";
    char text[32];
    if (IsPlainString(value)) return line + Quote(DataAsText(value.data));
    if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD v = DWORD(value.data[0]) | DWORD(value.data[1]) << 8 | DWORD(value.data[2]) << 16 |
                  DWORD(value.data[3]) << 24;
        std::snprintf(text, sizeof text, "dword:%08x", v);
        return line + text;
    }
    if (value.type == REG_BINARY)
        line += "hex:";
    else {
        std::snprintf(text, sizeof text, "hex(%x):", value.type);
        line += text;
    }
    // Long data wraps after a comma, continued on an indented line.
    std::string out;
    for (size_t i = 0; i < value.data.size(); ++i) {
        std::snprintf(text, sizeof text, i + 1 < value.data.size() ? "%02x," : "%02x", value.data[i]);
        if (line.size() + std::strlen(text) > kLineWidth - 1 && line.back() == ',') {
            out += line + "\\\r\n";
            line = "  ";
        }
        line += text;
    }
    return out + line;
}

void ExportInto(const CKeyPath& path, HKEY key, std::string& out)
{
    out += "[" + path.Full() + "]\r\n";
    for (const CRegValue& value : ReadValues(key)) out += ValueLine(value) + "\r\n";
    out += "\r\n";
    for (const std::string& name : ReadSubKeys(key)) {
        CRegKey child;
        LONG rc = child.Open(key, name, KEY_READ);
        if (rc == ERROR_FILE_NOT_FOUND) continue; // deleted meanwhile
        Check(rc);
        ExportInto(path.Child(name), child, out);
    }
}

std::string DecodeText(const std::string& bytes, const std::string& fileName)
{
    if (bytes.size() >= 2 && BYTE(bytes[0]) == 0xFF && BYTE(bytes[1]) == 0xFE) {
        std::vector<BYTE> data(bytes.begin() + 2, bytes.end());
        if (data.size() % 2) throw CToolError{fileName + ": the UTF-16 text ends in the middle of a character."};
        return win::Utf16ToUtf8(DataAsUtf16(data));
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
    return bytes;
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

// Reads the file line by line; value lines continued with a trailing
// backslash are joined.
class CRegFileParser {
public:
    CRegFileParser(std::string text, std::string fileName) : m_text(std::move(text)), m_fileName(std::move(fileName)) {}

    std::vector<CRegChange> Parse()
    {
        std::string line;
        bool headerSeen = false;
        bool haveKey = false;
        CKeyPath key;
        std::vector<CRegChange> changes;
        while (NextLine(line)) {
            std::string_view s = Trim(line);
            if (s.empty() || s.front() == ';') continue;
            if (!headerSeen) {
                if (s != kHeader) Fail("this is not a registry file (expected \"" + std::string(kHeader) + "\")");
                headerSeen = true;
                continue;
            }
            if (s.front() == '[') {
                if (s.back() != ']') Fail("a key line must end with ']'");
                s = s.substr(1, s.size() - 2);
                bool remove = !s.empty() && s.front() == '-';
                if (remove) s.remove_prefix(1);
                if (!ParseKeyPath(s, key) || key.subKey.empty()) Fail("invalid key name \"" + std::string(s) + "\"");
                changes.push_back(CRegChange{remove ? CRegChange::DeleteKey : CRegChange::CreateKey, key, {}});
                haveKey = !remove;
                continue;
            }
            if (!haveKey) Fail("a value must follow a key line");
            changes.push_back(ParseValue(s, key));
        }
        if (!headerSeen) Fail("this is not a registry file (expected \"" + std::string(kHeader) + "\")");
        return changes;
    }

private:
    bool NextLine(std::string& line)
    {
        if (m_pos >= m_text.size()) return false;
        line.clear();
        m_startLine = m_line + 1;
        for (bool first = true;; first = false) {
            size_t end = m_text.find('\n', m_pos);
            std::string_view part = std::string_view(m_text).substr(m_pos, end == std::string::npos ? end : end - m_pos);
            m_pos = end == std::string::npos ? m_text.size() : end + 1;
            ++m_line;
            std::string_view trimmed = Trim(part);
            bool continued = !trimmed.empty() && trimmed.back() == '\\' && m_pos < m_text.size() &&
                             !(first && (trimmed.front() == ';' || trimmed.front() == '['));
            if (continued) trimmed.remove_suffix(1);
            line += trimmed;
            if (!continued) return true;
        }
    }

    [[noreturn]] void Fail(const std::string& why) const
    {
        throw CToolError{m_fileName + ", line " + std::to_string(m_startLine) + ": " + why + "."};
    }

    // A quoted string at the front of s; s moves past it.
    std::string Unquote(std::string_view& s) const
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

    std::vector<BYTE> HexList(std::string_view s) const
    {
        std::vector<BYTE> bytes;
        if (Trim(s).empty()) return bytes;
        for (;;) {
            size_t comma = s.find(',');
            std::string_view item = Trim(s.substr(0, comma));
            int hi = item.size() == 2 ? HexDigit(item[0]) : 0;
            int lo = item.empty() || item.size() > 2 ? -1 : HexDigit(item.back());
            if (hi < 0 || lo < 0) Fail("\"" + std::string(item) + "\" is not a hexadecimal byte");
            bytes.push_back(BYTE(hi * 16 + lo));
            if (comma == std::string_view::npos) return bytes;
            s.remove_prefix(comma + 1);
        }
    }

    CRegChange ParseValue(std::string_view s, const CKeyPath& key) const
    {
        CRegChange change{CRegChange::SetValue, key, {}};
        CRegValue& value = change.value;
        if (s.front() == '@')
            s.remove_prefix(1);
        else if (s.front() == '"')
            value.name = Unquote(s);
        else
            Fail("a value line must start with a quoted name or @");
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
        Fail("unrecognised value data \"" + std::string(s) + "\"");
    }

    std::string m_text;
    std::string m_fileName;
    size_t m_pos = 0;
    int m_line = 0;
    int m_startLine = 0;
};

} // namespace

std::string ExportKey(const CKeyPath& path)
{
    CRegKey key;
    Check(key.Open(path.root, path.subKey, KEY_READ));
    std::string out = std::string(kHeader) + "\r\n\r\n";
    ExportInto(path, key, out);
    return out;
}

std::vector<CRegChange> ParseRegFile(const std::string& bytes, const std::string& fileName)
{
    return CRegFileParser(DecodeText(bytes, fileName), fileName).Parse();
}

void ApplyChanges(const std::vector<CRegChange>& changes)
{
    // All of the file or nothing: a failure halfway undoes what went before.
    reg::CRegistryBatch batch;
    CRegKey current;
    for (const CRegChange& change : changes) {
        switch (change.kind) {
        case CRegChange::CreateKey:
            Check(current.Create(change.key.root, change.key.subKey));
            break;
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
