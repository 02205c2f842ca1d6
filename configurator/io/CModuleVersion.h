// The version data of the program: the fixed file information and the named
// version strings ("CompanyName", "ProductName", "FileVersion",
// "ProductVersion", "ResourceVersion"). Programs here carry no version
// resource; the values are fixed at build time and are the ones the
// database layer's upgrade records, so both say the same.
// Immutable after ReadVersionInfo; any thread.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

namespace configio {

// The fixed version record: thirteen 32-bit fields.
struct CFixedFileInfo {
    DWORD dwSignature = 0;
    DWORD dwStrucVersion = 0;
    DWORD dwFileVersionMS = 0;
    DWORD dwFileVersionLS = 0;
    DWORD dwProductVersionMS = 0;
    DWORD dwProductVersionLS = 0;
    DWORD dwFileFlagsMask = 0;
    DWORD dwFileFlags = 0;
    DWORD dwFileOS = 0;
    DWORD dwFileType = 0;
    DWORD dwFileSubtype = 0;
    DWORD dwFileDateMS = 0;
    DWORD dwFileDateLS = 0;
};

inline constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BD;

class CModuleVersion : public CFixedFileInfo {
public:
    CModuleVersion() = default;
    virtual ~CModuleVersion() = default;

    // Fills the fixed fields; TRUE when the signature is the record's.
    BOOL ReadVersionInfo();
    // The named string; empty before ReadVersionInfo or for an unknown name.
    std::string GetStringValue(const std::string& name) const;

private:
    bool m_read = false;
};

} // namespace configio
