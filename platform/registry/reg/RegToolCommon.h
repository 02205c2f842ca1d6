// Pieces shared by the reg tool's commands: key names as typed on the
// command line, value types, reading keys, the messages reg.exe prints and
// the overwrite/delete prompt.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/CRegKey.h"
#include "platform/registry/RegistryListing.h"
#include "platform/registry/reg/CTextOutput.h"

namespace regtool {

// A command's failure: its message (without "ERROR: ") goes to standard
// error and the tool exits with 1.
struct CToolError {
    std::string message;
};

inline constexpr const char* kNotFound = "The system was unable to find the specified registry key or value.";
inline constexpr const char* kDone = "The operation completed successfully.";

// HKLM\..., HKCU\..., HKCR\... or the full root names, any case.
struct CKeyPath {
    HKEY root = nullptr;
    std::string rootName; // HKEY_LOCAL_MACHINE ...
    std::string subKey;   // without leading or trailing backslashes
    std::string Full() const { return subKey.empty() ? rootName : rootName + "\\" + subKey; }
    CKeyPath Child(const std::string& name) const;
};
// False for an unknown root or a remote (\\machine\...) name.
bool ParseKeyPath(std::string_view text, CKeyPath& path);

// A value: name in UTF-8 (empty for the default value), data as stored.
using CRegValue = reg::CValueRow;

// A key's values and sub-key names, each read in one go.
std::vector<CRegValue> ReadValues(HKEY key);
std::vector<std::string> ReadSubKeys(HKEY key);

// Calls visit for path (open as key) and every key below it, each before
// its sub-keys, sub-keys in name order. The walk keeps its own stack, so a
// hive of any depth cannot exhaust the call stack; a sub-key deleted
// meanwhile is skipped.
void ForEachKey(const CKeyPath& path, HKEY key, const std::function<void(const CKeyPath&, HKEY)>& visit);
LONG QueryValue(HKEY key, const std::string& name, CRegValue& value);
LONG SetValue(HKEY key, const CRegValue& value);

// "REG_SZ" ... ; unknown codes as "0x<hex>".
std::string TypeName(DWORD type);
// False for a name reg add does not take.
bool ParseTypeName(std::string_view name, DWORD& type);

std::u16string DataAsUtf16(const std::vector<BYTE>& data);
std::vector<BYTE> Utf16AsData(std::u16string_view text);

// A stored value seen without a copy.
reg::CValueView View(const CRegValue& value);

// The line reg query shows for a value: name ("(Default)" for the unnamed
// one), type and data, the data as text: strings as they are, REG_MULTI_SZ
// joined with \0, REG_DWORD and REG_QWORD as 0x.., the rest as hex digits.
void WriteQueryLine(CTextOutput& out, const reg::CValueView& value);

// Throws CToolError for a failed registry call: kNotFound for a missing key
// or value, the system's text for anything else.
void Check(LONG rc);

// Asks question on standard output and reads the answer from standard input.
// force answers yes without asking; an answer other than y/yes, or the end
// of input, is no.
bool Confirm(const std::string& question, bool force);

} // namespace regtool
