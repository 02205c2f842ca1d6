/*
 * Probes each top-level class key by opening its OPC subkey; a key that cannot be opened is
 * skipped.
 */
#include "testclient/document/ServerList.h"

#include "platform/registry/CRegKey.h"
#include "platform/win/WinString.h"

namespace testclient {

std::vector<std::string> ListOpcServers()
{
    std::vector<std::string> servers;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        // Set again in each round, since RegEnumKeyEx overwrites it with the length of the name it
        // found.
        DWORD length = DWORD(std::size(name));
        if (RegEnumKeyEx(HKEY_CLASSES_ROOT, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        CRegKey key;
        if (key.Open(HKEY_CLASSES_ROOT, name, KEY_READ) != ERROR_SUCCESS) continue;
        CRegKey opc;
        if (opc.Open(key, u"OPC", KEY_READ) == ERROR_SUCCESS) servers.push_back(win::Utf16ToUtf8(name));
    }
    return servers;
}

} // namespace testclient
