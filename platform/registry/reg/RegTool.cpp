// reg: shows and edits the registry from the command line, with the syntax
// and output of the Windows reg.exe.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>

#include "platform/registry/reg/RegFile.h"
#include "platform/registry/reg/RegToolCommon.h"
#include "platform/win/WinString.h"

using namespace regtool;

namespace {

constexpr const char* kUsage = R"(Usage:
  reg query KEY [/v NAME | /ve] [/s]
  reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEPARATOR] [/f]
  reg delete KEY [/v NAME | /ve | /va] [/f]
  reg export KEY FILE [/y]
  reg import FILE

KEY        HKLM\SubKey, HKCU\SubKey or HKCR\SubKey (or HKEY_LOCAL_MACHINE,
           HKEY_CURRENT_USER, HKEY_CLASSES_ROOT).
/v NAME    the value NAME; /ve the unnamed (Default) value; /va every value
           of the key.
/s         query: the key and all its sub-keys. add: the separator between
           the strings of REG_MULTI_SZ data (default \0).
/t TYPE    REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD,
           REG_QWORD, REG_BINARY, REG_NONE.
/d DATA    REG_DWORD and REG_QWORD: a decimal number or 0x and hex digits;
           REG_BINARY and REG_NONE: hex digits, two per byte.
/f, /y     replace or delete without asking.
FILE       a .reg file ("Windows Registry Editor Version 5.00"); export
           writes UTF-16LE with byte-order mark, import also reads UTF-8.

Without /f (or /y), replacing an existing value or file and every delete ask
for confirmation on standard output and read the answer (y or yes) from
standard input. Without a terminal the answer is read from the input all the
same (echo y | reg delete ...); at the end of input the answer is no. A
refused confirmation changes nothing, prints "The operation was canceled by
the user." and exits with 1.

Options may be written /v, /V or -v. The registry lives in the state
directory ($VELMORA_STATE_DIR when set). Exit status: 0 on success, 1 on
any error, with nothing changed when the arguments are wrong.
)";

constexpr const char* kCanceled = "The operation was canceled by the user.";

struct CSyntaxError {
    std::string detail;
};

struct CCanceled {};

// The parsed command line of one operation.
class CArgs {
public:
    // spec: option name -> whether it takes an argument.
    CArgs(const std::vector<std::string>& args, const std::map<std::string, bool>& spec)
    {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            std::string name = arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') ? arg.substr(1) : std::string();
            for (char& c : name) c = win::AsciiLower(c);
            if (name == "?" || name == "h" || name == "-help") {
                m_help = true;
                continue;
            }
            auto it = spec.find(name);
            if (it == spec.end()) {
                m_positional.push_back(arg);
                continue;
            }
            if (m_options.count(name)) throw CSyntaxError{"/" + name + " is given twice"};
            if (it->second && i + 1 >= args.size()) throw CSyntaxError{"/" + name + " needs an argument"};
            m_options[name] = it->second ? args[++i] : std::string();
        }
    }
    bool Help() const { return m_help; }
    bool Has(const std::string& name) const { return m_options.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& fallback = {}) const
    {
        auto it = m_options.find(name);
        return it == m_options.end() ? fallback : it->second;
    }
    const std::vector<std::string>& Positional() const { return m_positional; }
    void ExpectPositional(size_t count) const
    {
        if (m_positional.size() < count) throw CSyntaxError{"too few arguments"};
        if (m_positional.size() > count) throw CSyntaxError{"unexpected argument \"" + m_positional[count] + "\""};
    }

private:
    bool m_help = false;
    std::map<std::string, std::string> m_options;
    std::vector<std::string> m_positional;
};

CKeyPath KeyArgument(const std::string& text)
{
    CKeyPath path;
    if (!ParseKeyPath(text, path)) throw CToolError{"Invalid key name \"" + text + "\"."};
    return path;
}

// The value an operation names: /v NAME, /ve, or none.
bool ValueArgument(const CArgs& args, std::string& name)
{
    if (args.Has("v") && args.Has("ve")) throw CSyntaxError{"/v and /ve exclude each other"};
    name = args.Get("v");
    return args.Has("v") || args.Has("ve");
}

std::string DisplayName(const std::string& name)
{
    return name.empty() ? "(Default)" : name;
}

void Require(bool confirmed)
{
    if (!confirmed) throw CCanceled{};
}

// Calls fn for path and, with recurse, every key below it.
void VisitKeys(const CKeyPath& path, HKEY key, bool recurse, const std::function<void(const CKeyPath&, HKEY)>& fn)
{
    if (recurse)
        ForEachKey(path, key, fn);
    else
        fn(path, key);
}

int Query(const CArgs& args)
{
    args.ExpectPositional(1);
    CKeyPath path = KeyArgument(args.Positional()[0]);
    std::string valueName;
    bool oneValue = ValueArgument(args, valueName);
    bool recurse = args.Has("s");
    CRegKey key;
    Check(key.Open(path.root, path.subKey, KEY_READ));

    // Streamed through one buffer: a listing of any size costs no copy of its rows.
    CTextOutput out(STDOUT_FILENO, CTextOutput::Encoding::Utf8, "the output");
    out << '\n';
    size_t matches = 0;
    if (oneValue) {
        VisitKeys(path, key, recurse, [&](const CKeyPath& at, HKEY h) {
            // Found by enumeration, to show the name as it is stored.
            for (const CRegValue& value : ReadValues(h)) {
                if (win::EqualNoCase(value.name, valueName)) {
                    out << at.Full() << '\n';
                    WriteQueryLine(out, View(value));
                    out << '\n';
                    ++matches;
                    return;
                }
            }
            if (valueName.empty() && !recurse) {
                out << at.Full() << "\n    (Default)    REG_SZ    (value not set)\n\n";
                ++matches;
            }
        });
        if (matches == 0) Check(ERROR_FILE_NOT_FOUND);
    } else if (!recurse) {
        bool any = false;
        Check(reg::ForEachValue(key, [&](const reg::CValueView& value) {
            if (!any) out << path.Full() << '\n';
            any = true;
            WriteQueryLine(out, value);
        }));
        if (any) out << '\n';
        for (const std::string& name : ReadSubKeys(key)) out << path.Child(name).Full() << '\n';
    } else {
        ForEachKey(path, key, [&](const CKeyPath& at, HKEY h) {
            out << at.Full() << '\n';
            Check(reg::ForEachValue(h, [&](const reg::CValueView& value) {
                WriteQueryLine(out, value);
                ++matches;
            }));
            out << '\n';
            ++matches;
        });
    }
    if (recurse) out << "End of search: " << std::to_string(matches) << " match(es) found.\n";
    out.Flush();
    return 0;
}

int DigitValue(char c)
{
    c = win::AsciiLower(c);
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 16;
}

// A decimal number, or 0x and hex digits, no greater than max.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value)
{
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string_view digits = std::string_view(text).substr(hex ? 2 : 0);
    unsigned base = hex ? 16 : 10;
    if (digits.empty()) return false;
    value = 0;
    for (char c : digits) {
        unsigned d = unsigned(DigitValue(c));
        if (d >= base || value > (max - d) / base) return false;
        value = value * base + d;
    }
    return true;
}

// The bytes of /d DATA for type, or a CToolError saying why not.
std::vector<BYTE> ParseData(DWORD type, const std::string& data, const std::string& separator)
{
    auto invalid = [&](const std::string& expected) {
        return CToolError{"Invalid data \"" + data + "\" for " + TypeName(type) + ": " + expected + "."};
    };
    switch (type) {
    case REG_DWORD:
    case REG_QWORD: {
        std::uint64_t max = type == REG_DWORD ? 0xFFFFFFFFull : ~0ull;
        std::uint64_t v = 0;
        if (!data.empty() && !ParseNumber(data, max, v))
            throw invalid("expected a number from 0 to " + std::to_string(max) + " (decimal, or 0x and hex digits)");
        std::vector<BYTE> bytes(type == REG_DWORD ? 4 : 8);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(v >> (8 * i));
        return bytes;
    }
    case REG_BINARY:
    case REG_NONE: {
        if (data.size() % 2) throw invalid("expected an even number of hex digits");
        std::vector<BYTE> bytes;
        for (size_t i = 0; i < data.size(); i += 2) {
            std::uint64_t v = 0;
            if (!ParseNumber("0x" + data.substr(i, 2), 0xFF, v)) throw invalid("expected hex digits");
            bytes.push_back(BYTE(v));
        }
        return bytes;
    }
    case REG_MULTI_SZ: {
        if (separator.empty()) throw CToolError{"The separator given with /s must not be empty."};
        std::u16string text;
        for (size_t pos = 0; pos < data.size();) {
            size_t end = data.find(separator, pos);
            if (end == std::string::npos) end = data.size();
            if (end == pos) throw invalid("empty strings are not allowed in REG_MULTI_SZ data");
            text += win::Utf8ToUtf16(data.substr(pos, end - pos)) + u'\0';
            pos = end == data.size() ? end : end + separator.size();
        }
        return Utf16AsData(text + u'\0');
    }
    default: return Utf16AsData(win::Utf8ToUtf16(data) + u'\0');
    }
}

int Add(const CArgs& args)
{
    args.ExpectPositional(1);
    CKeyPath path = KeyArgument(args.Positional()[0]);
    CRegValue value;
    bool setValue = ValueArgument(args, value.name) || args.Has("t") || args.Has("d");
    std::string typeName = args.Get("t", "REG_SZ");
    if (!ParseTypeName(typeName, value.type))
        throw CToolError{"Invalid type \"" + typeName +
                         "\"; use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE."};
    value.data = ParseData(value.type, args.Get("d"), args.Get("s", "\\0"));

    CRegKey existing;
    LONG rc = existing.Open(path.root, path.subKey, KEY_READ);
    if (rc != ERROR_FILE_NOT_FOUND) Check(rc);
    if (rc == ERROR_SUCCESS && setValue) {
        CRegValue old;
        LONG found = QueryValue(existing, value.name, old);
        if (found != ERROR_FILE_NOT_FOUND) Check(found);
        if (found == ERROR_SUCCESS)
            Require(Confirm("Value " + DisplayName(value.name) + " exists, overwrite(Yes/No)?", args.Has("f")));
    }
    CRegKey key;
    Check(key.Create(path.root, path.subKey));
    if (setValue) Check(SetValue(key, value));
    std::cout << kDone << "\n";
    return 0;
}

int Delete(const CArgs& args)
{
    args.ExpectPositional(1);
    CKeyPath path = KeyArgument(args.Positional()[0]);
    std::string valueName;
    bool oneValue = ValueArgument(args, valueName);
    bool allValues = args.Has("va");
    if (allValues && oneValue) throw CSyntaxError{"/va excludes /v and /ve"};
    if (!oneValue && !allValues && path.subKey.empty()) throw CToolError{"A root key cannot be deleted."};
    bool force = args.Has("f");

    CRegKey key;
    Check(key.Open(path.root, path.subKey, KEY_ALL_ACCESS));
    if (oneValue) {
        CRegValue old;
        Check(QueryValue(key, valueName, old));
        Require(Confirm("Delete the registry value " + DisplayName(valueName) + " (Yes/No)?", force));
        Check(RegDeleteValueW(key, win::Utf8ToUtf16(valueName).c_str()));
    } else if (allValues) {
        Require(Confirm("Delete all values under the registry key " + path.Full() + " (Yes/No)?", force));
        for (const CRegValue& value : ReadValues(key)) {
            LONG rc = RegDeleteValueW(key, win::Utf8ToUtf16(value.name).c_str());
            if (rc != ERROR_FILE_NOT_FOUND) Check(rc);
        }
    } else {
        Require(Confirm("Permanently delete the registry key " + path.Full() + " (Yes/No)?", force));
        key.Close();
        Check(RegDeleteTreeA(path.root, path.subKey.c_str()));
    }
    std::cout << kDone << "\n";
    return 0;
}

int Export(const CArgs& args)
{
    args.ExpectPositional(2);
    CKeyPath path = KeyArgument(args.Positional()[0]);
    const std::string& file = args.Positional()[1];
    CRegKey key;
    Check(key.Open(path.root, path.subKey, KEY_READ));
    if (::access(file.c_str(), F_OK) == 0)
        Require(Confirm("File " + file + " already exists. Overwrite (Yes/No)?", args.Has("y")));

    // Written to a new file beside the target and renamed over it: a failed
    // export leaves any earlier file as it was.
    std::string temp = file + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) throw CToolError{"Cannot write the file " + file + ": " + std::strerror(errno) + "."};
    int error = 0;
    try {
        CTextOutput out(fd, CTextOutput::Encoding::Utf16Le, "the file " + file);
        out.Utf16(u"\xFEFF");
        ExportKey(path, key, out);
        out.Flush();
    } catch (...) {
        ::close(fd);
        std::remove(temp.c_str());
        throw;
    }
    if (::close(fd) != 0) error = errno;
    if (error == 0 && std::rename(temp.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) {
        std::remove(temp.c_str());
        throw CToolError{"Cannot write the file " + file + ": " + std::strerror(error) + "."};
    }
    std::cout << kDone << "\n";
    return 0;
}

int Import(const CArgs& args)
{
    args.ExpectPositional(1);
    const std::string& file = args.Positional()[0];
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CToolError{"Cannot open the file " + file + ": " + std::strerror(errno) + "."};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw CToolError{"Cannot read the file " + file + "."};
    ApplyChanges(ParseRegFile(bytes, file));
    std::cout << kDone << "\n";
    return 0;
}

struct COperation {
    const char* name;
    std::map<std::string, bool> options;
    int (*run)(const CArgs&);
};

const COperation kOperations[] = {
    {"query", {{"v", true}, {"ve", false}, {"s", false}}, Query},
    {"add", {{"v", true}, {"ve", false}, {"t", true}, {"d", true}, {"s", true}, {"f", false}}, Add},
    {"delete", {{"v", true}, {"ve", false}, {"va", false}, {"f", false}}, Delete},
    {"export", {{"y", false}}, Export},
    {"import", {}, Import},
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string operation = args.empty() ? std::string() : args.front();
    for (char& c : operation) c = win::AsciiLower(c);
    if (operation == "/?" || operation == "-?" || operation == "-h" || operation == "--help") {
        std::cout << kUsage;
        return 0;
    }
    std::string upper = operation;
    for (char& c : upper) c = win::AsciiUpper(c);
    for (const COperation& op : kOperations) {
        if (operation != op.name) continue;
        try {
            // Names and data are stored as given: text that would be
            // changed on the way in is refused.
            for (const std::string& arg : args)
                if (!win::IsWellFormed(arg)) throw CSyntaxError{"an argument is not valid UTF-8 text"};
            CArgs parsed(std::vector<std::string>(args.begin() + 1, args.end()), op.options);
            if (parsed.Help()) {
                std::cout << kUsage;
                return 0;
            }
            return op.run(parsed);
        } catch (const CSyntaxError& e) {
            std::cerr << "ERROR: Invalid syntax: " << e.detail << ".\nType \"REG " << upper << " /?\" for usage.\n";
        } catch (const CToolError& e) {
            std::cerr << "ERROR: " << e.message << "\n";
        } catch (const CCanceled&) {
            std::cout << kCanceled << "\n";
        } catch (const std::exception& e) {
            std::cerr << "ERROR: " << e.what() << "\n";
        }
        return 1;
    }
    std::cerr << "ERROR: Invalid syntax: "
              << (operation.empty() ? std::string("no operation given") : "unknown operation \"" + args.front() + "\"")
              << ".\nType \"REG /?\" for usage.\n";
    return 1;
}
