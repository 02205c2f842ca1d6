/*
 * Looks the path up with stat, which follows symbolic links, so a link and its target give the
 * same identity.
 */
#include "platform/db/DbFileIdentity.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/win/ComErrors.h"
#include "platform/win/WinString.h"

namespace db {

HRESULT GetDbFileIdentity(std::u16string_view path, CDbFileIdentity& identity)
{
    identity = {};
    const std::string file = win::Utf16ToUtf8(path);
    // c_str() would end at an embedded zero, and stat would look at another, shorter name.
    if (file.empty() || file.find('\0') != std::string::npos) return E_INVALIDARG;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? STG_E_FILENOTFOUND : STG_E_ACCESSDENIED;
    if (!S_ISREG(st.st_mode)) return STG_E_INVALIDHEADER;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    return S_OK;
}

} // namespace db
