// Data link files (".udl"): UTF-16LE text with a byte-order mark, the line
// "[oledb]", comment lines beginning with ";" and one initialization string
// "Provider=...;Data Source=...". Only our provider is accepted. "User ID",
// "Password" and "Persist Security Info" are accepted and ignored; their
// values never appear in an error text.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

namespace db {

// The provider name that data links and the provider name property give.
inline constexpr char16_t kProviderName[] = u"Velmora.SQLite.1";
inline constexpr char16_t kProviderVersion[] = u"01.00.0000";

struct CDataLink {
    std::u16string provider;
    std::u16string dataSource; // as written in the file

    // Parses one initialization string. On failure error says why. Keywords
    // that our provider does not know are refused only when it is named: the
    // data source refuses any other provider as not available.
    HRESULT ParseInitString(std::u16string_view initString, std::string& error);
    // Reads a data link file; a relative Data Source is taken relative to the
    // file's folder.
    HRESULT Read(std::u16string_view udlPath, std::string& error);
    // Writes a data link file naming our provider and the database file
    // (E_INVALIDARG for a name with a control character), under a temporary
    // name first, so that a failure leaves any former file as it was.
    static HRESULT Write(std::u16string_view udlPath, std::u16string_view dataSource);
};

} // namespace db
