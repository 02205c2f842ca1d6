/*
 * Gives the runtime its shared registry read under HKEY_CLASSES_ROOT and its GUID text; a failed
 * read returns the registry's error code, with the value emptied beforehand.
 */
#include "platform/com/runtime/RegKey.h"

#include <vector>

#include "platform/com/ObjBase.h"

namespace com {

LONG ReadClassesRootString(const std::u16string& path, std::u16string& value)
{
    value.clear();
    CRegKey key;
    LONG rc = key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ);
    if (rc != ERROR_SUCCESS) return rc;
    return key.QueryStringValue(nullptr, value);
}

std::u16string GuidText(REFGUID guid)
{
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

} // namespace com
