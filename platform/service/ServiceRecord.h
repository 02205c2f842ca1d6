// The record of one service in the machine hive, under
// SYSTEM\CurrentControlSet\Services\<name>, with the values Windows keeps:
// Type, Start, ErrorControl (REG_DWORD), ImagePath (REG_EXPAND_SZ, program
// path quoted, kept as written: no variables are expanded), DisplayName and
// ObjectName (REG_SZ), Group (REG_SZ) and DependOnService (REG_MULTI_SZ) when
// given. The registry compares key names case-insensitively, and so do
// service names.
#pragma once

#include <string>
#include <vector>

#include "platform/service/WinSvc.h"

namespace svc {

struct CServiceRecord {
    std::string name;
    std::string displayName;
    std::string imagePath;
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD start = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    std::string group;
    std::vector<std::string> dependencies;
    std::string objectName;

    // Reads the record of a service (ERROR_SERVICE_DOES_NOT_EXIST when none).
    static DWORD Load(const std::string& name, CServiceRecord& record);
    // ERROR_SUCCESS when a service of that name is recorded,
    // ERROR_SERVICE_DOES_NOT_EXIST when none is, else why the registry
    // could not tell (ERROR_BADDB for a corrupt hive).
    static DWORD Find(const std::string& name);
    // Writes this record as a new one (ERROR_SERVICE_EXISTS when a service of
    // that name is recorded); a record that cannot be written whole is
    // removed again.
    DWORD Create() const;
    // Writes the values of this record that differ from those recorded as
    // before (a record Load gave); when one cannot be written, those already
    // written are put back. ERROR_SERVICE_DOES_NOT_EXIST when none is
    // recorded.
    DWORD Update(const CServiceRecord& before) const;
    static DWORD Delete(const std::string& name);
};

// 1 to 256 characters, none of them '/', '\' or a control character.
bool IsValidServiceName(const std::string& name);

// The account that a service installed now is recorded with: the effective
// user's name, "LocalSystem" for root.
std::string InstallingAccount();

// The account to record for a requested one (empty: InstallingAccount()). A
// leading ".\" is dropped. Root may name "LocalSystem" or any existing user;
// another user only itself. ERROR_INVALID_SERVICE_ACCOUNT otherwise.
DWORD ResolveAccount(const std::string& requested, std::string& account);

// Splits a command line into program and arguments, without a shell: blanks
// separate, double quotes group and are removed, \" is a quote. false for an
// unbalanced quote or an empty command line.
bool SplitCommandLine(const std::string& commandLine, std::vector<std::string>& args);

// The service's program: the first word of its ImagePath ("" when it does
// not split).
std::string ServiceProgram(const CServiceRecord& record);

// The ImagePath to record for a binary path: the program path quoted, its
// arguments as given. An unquoted path is taken whole when it names a file,
// else its first blank-separated word is the program. ERROR_INVALID_PARAMETER
// when the text does not split or the program path is not absolute.
DWORD QuoteImagePath(const std::string& binaryPath, std::string& imagePath);

} // namespace svc
