// The .reg text format ("Windows Registry Editor Version 5.00"): writing a
// key with its sub-keys, and reading a file into the changes it describes.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/reg/RegToolCommon.h"

namespace regtool {

// One change a .reg file asks for, in file order.
struct CRegChange {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = CreateKey;
    CKeyPath key;
    CRegValue value; // SetValue, DeleteValue (name only)
};

// Writes the file text (CRLF line ends) of path, open as key, and
// everything below it.
void ExportKey(const CKeyPath& path, HKEY key, CTextOutput& out);

// Parses a whole file (UTF-8, or UTF-16LE with its byte-order mark) before
// anything is applied. Throws CToolError naming the line of the first fault.
std::vector<CRegChange> ParseRegFile(const std::string& bytes, const std::string& fileName);

void ApplyChanges(const std::vector<CRegChange>& changes);

} // namespace regtool
