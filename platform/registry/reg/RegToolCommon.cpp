#include "platform/registry/reg/RegToolCommon.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/win/WinError.h"
#include "platform/win/WinString.h"

namespace regtool {

namespace {

struct CRootName {
    const char* shortName;
    const char* fullName;
    HKEY key;
};

const CRootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
};

struct CTypeName {
    DWORD type;
    const char* name;
};

const CTypeName kTypes[] = {
    {REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},         {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},           {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

// Stored UTF-16 read unit by unit: stored data need not be aligned.
char16_t UnitAt(const BYTE* data, size_t index)
{
    return char16_t(data[2 * index] | data[2 * index + 1] << 8);
}

void WriteData(CTextOutput& out, const reg::CValueView& value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const size_t units = value.size / 2;
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: out.Utf16Bytes(value.data, units, true); return;
    case REG_MULTI_SZ:
        // The strings up to the first empty one.
        for (size_t pos = 0; pos < units;) {
            size_t end = pos;
            while (end < units && UnitAt(value.data, end) != 0) ++end;
            if (end == pos) break;
            if (pos > 0) out << "\\0";
            out.Utf16Bytes(value.data + 2 * pos, end - pos, false);
            pos = end + 1;
        }
        return;
    case REG_DWORD:
    case REG_QWORD:
        if (value.size == (value.type == REG_DWORD ? 4u : 8u)) {
            std::uint64_t v = 0;
            for (size_t i = value.size; i-- > 0;) v = (v << 8) | value.data[i];
            char number[24] = "0x";
            char* end = std::to_chars(number + 2, number + sizeof number, v, 16).ptr;
            out << std::string_view(number, size_t(end - number));
            return;
        }
        break;
    default: break;
    }
    for (size_t i = 0; i < value.size; ++i) out << kDigits[value.data[i] >> 4] << kDigits[value.data[i] & 15];
}

} // namespace

bool ParseKeyPath(std::string_view text, CKeyPath& path)
{
    std::string_view root = text.substr(0, text.find('\\'));
    for (const CRootName& r : kRoots) {
        if (win::EqualNoCase(root, r.shortName) || win::EqualNoCase(root, r.fullName)) {
            std::string_view sub = text.substr(root.size());
            while (!sub.empty() && sub.front() == '\\') sub.remove_prefix(1);
            while (!sub.empty() && sub.back() == '\\') sub.remove_suffix(1);
            path = CKeyPath{r.key, r.fullName, std::string(sub)};
            return true;
        }
    }
    return false;
}

CKeyPath CKeyPath::Child(const std::string& name) const
{
    return CKeyPath{root, rootName, subKey.empty() ? name : subKey + "\\" + name};
}

// Buffers are never empty, so that the calls below always receive the data
// and not only its size; ERROR_MORE_DATA grows them to the size reported.
LONG QueryValue(HKEY key, const std::string& name, CRegValue& value)
{
    std::u16string wideName = win::Utf8ToUtf16(name);
    value.data.assign(256, 0);
    LONG rc;
    DWORD size;
    do {
        size = DWORD(value.data.size());
        rc = RegQueryValueExW(key, wideName.c_str(), nullptr, &value.type, value.data.data(), &size);
        if (rc == ERROR_MORE_DATA) value.data.resize(size);
    } while (rc == ERROR_MORE_DATA);
    value.data.resize(rc == ERROR_SUCCESS ? size : 0);
    value.name = name;
    return rc;
}

LONG SetValue(HKEY key, const CRegValue& value)
{
    return RegSetValueExW(key, win::Utf8ToUtf16(value.name).c_str(), 0, value.type, value.data.data(),
                          DWORD(value.data.size()));
}

std::vector<CRegValue> ReadValues(HKEY key)
{
    std::vector<CRegValue> values;
    Check(reg::ListValues(key, values));
    return values;
}

std::vector<std::string> ReadSubKeys(HKEY key)
{
    std::vector<std::string> names;
    Check(reg::ListSubKeys(key, names));
    return names;
}

void ForEachKey(const CKeyPath& path, HKEY key, const std::function<void(const CKeyPath&, HKEY)>& visit)
{
    // One entry per open level: its key (none for the caller's), the names
    // of its sub-keys, the next one to visit and the length of its path.
    struct CLevel {
        CRegKey key;
        std::vector<std::string> subKeys;
        size_t next = 0;
        size_t pathLength = 0;
    };
    // One path, extended and cut back as the walk goes down and up.
    CKeyPath current = path;
    visit(current, key);
    std::vector<CLevel> stack;
    stack.push_back(CLevel{CRegKey(), ReadSubKeys(key), 0, current.subKey.size()});
    while (!stack.empty()) {
        CLevel& level = stack.back();
        if (level.next == level.subKeys.size()) {
            stack.pop_back();
            continue;
        }
        const std::string& name = level.subKeys[level.next++];
        CRegKey child;
        LONG rc = child.Open(stack.size() == 1 ? key : HKEY(level.key), name, KEY_READ);
        if (rc == ERROR_FILE_NOT_FOUND) continue; // deleted meanwhile
        Check(rc);
        current.subKey.resize(level.pathLength);
        current.subKey += (current.subKey.empty() ? "" : "\\") + name;
        visit(current, child);
        std::vector<std::string> subKeys = ReadSubKeys(child);
        stack.push_back(CLevel{std::move(child), std::move(subKeys), 0, current.subKey.size()});
    }
}

std::string TypeName(DWORD type)
{
    for (const CTypeName& t : kTypes)
        if (t.type == type) return t.name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", type);
    return text;
}

bool ParseTypeName(std::string_view name, DWORD& type)
{
    if (win::EqualNoCase(name, "REG_DWORD_LITTLE_ENDIAN")) {
        type = REG_DWORD;
        return true;
    }
    for (const CTypeName& t : kTypes) {
        if (t.type != REG_LINK && t.type != REG_DWORD_BIG_ENDIAN && win::EqualNoCase(name, t.name)) {
            type = t.type;
            return true;
        }
    }
    return false;
}

std::u16string DataAsUtf16(const std::vector<BYTE>& data)
{
    std::u16string text(data.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
    return text;
}

std::vector<BYTE> Utf16AsData(std::u16string_view text)
{
    auto p = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(p, p + text.size() * 2);
}

reg::CValueView View(const CRegValue& value)
{
    return reg::CValueView{value.name, value.type, value.data.data(), value.data.size()};
}

void WriteQueryLine(CTextOutput& out, const reg::CValueView& value)
{
    out << "    " << (value.name.empty() ? std::string_view("(Default)") : value.name) << "    " << TypeName(value.type)
        << "    ";
    WriteData(out, value);
    out << '\n';
}

void Check(LONG rc)
{
    if (rc == ERROR_SUCCESS) return;
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED) throw CToolError{kNotFound};
    if (rc == ERROR_BADDB) throw CToolError{"The registry database is corrupt."};
    if (rc == ERROR_REGISTRY_IO_FAILED) throw CToolError{"The registry database could not be read or written."};
    std::string text = win::SystemMessageText(DWORD(rc));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    throw CToolError{text};
}

bool Confirm(const std::string& question, bool force)
{
    if (force) return true;
    std::cout << question << " " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::cout << "\n";
        return false;
    }
    return win::EqualNoCase(answer, "y") || win::EqualNoCase(answer, "yes");
}

} // namespace regtool
