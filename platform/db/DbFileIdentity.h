// Which file a database path names at one moment: its device and inode.
// Changes made through the database keep them; a file moved over the name
// has others. Reentrant.
#pragma once

#include <string_view>

#include "platform/win/WinTypes.h"

namespace db {

struct CDbFileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const CDbFileIdentity&) const = default;
};

// The identity of the file at path; STG_E_FILENOTFOUND when there is none,
// STG_E_ACCESSDENIED when it can't be looked at, STG_E_INVALIDHEADER when it
// is no regular file, E_INVALIDARG for an empty name.
HRESULT GetDbFileIdentity(std::u16string_view path, CDbFileIdentity& identity);

} // namespace db
