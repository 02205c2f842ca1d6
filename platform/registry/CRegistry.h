// The process's registry: the table of open key handles and one CHiveDb per
// hive file. Names are UTF-8 here; the W and A entry points convert text
// and apply the callers' buffer protocols. Internal to platform/registry.
//
// Any thread may call. Lock order: the handle table or the hive cache (each
// held only to copy out), then one hive's mutex for the rest of the call.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry/CHiveDb.h"
#include "platform/registry/Registry.h"

namespace reg {

class CRegistry {
public:
    static CRegistry& Instance();

    // Opens (or with create, creates) subKey below parent; empty subKey
    // opens parent again.
    LONG OpenKey(HKEY parent, std::string_view subKey, REGSAM sam, bool create, HKEY* result, DWORD* disposition);
    LONG CloseKey(HKEY key);
    // ERROR_SUCCESS while the key exists.
    LONG CheckKey(HKEY key);
    // tree: with all sub-keys; empty subKey and tree: empties key itself.
    LONG DeleteKey(HKEY key, std::string_view subKey, bool tree);

    LONG QueryValue(HKEY key, std::string_view name, DWORD& type, std::vector<BYTE>& data);
    LONG SetValue(HKEY key, std::string_view name, DWORD type, std::vector<BYTE> data);
    LONG DeleteValue(HKEY key, std::string_view name);
    LONG EnumKey(HKEY key, DWORD index, std::string& name, FILETIME* written);
    LONG EnumValue(HKEY key, DWORD index, CValueRow& value);
    LONG QueryInfo(HKEY key, CKeyInfo& info);
    LONG ListValues(HKEY key, std::vector<CValueRow>& values);
    LONG ListSubKeys(HKEY key, std::vector<std::string>& names);
    // ExitProcess is near: hives not in use are closed.
    void CloseHivesAtExit();

private:
    // What a handle stands for. classesRoot: the key is the hive's
    // Software\Classes, looked up (or created) at each use.
    struct CKeyRef {
        std::string hivePath;
        KeyId key = kRootKey;
        REGSAM sam = KEY_ALL_ACCESS;
        bool predefined = false;
        bool classesRoot = false;
        bool machine = true; // the machine hive, else the user's
    };

    template <class Fn>
    LONG Run(HKEY key, REGSAM need, bool write, Fn&& fn);
    LONG Resolve(HKEY key, CKeyRef& ref);
    CHiveDb& Hive(const CKeyRef& ref);
    std::string HivePath(bool machine);

    std::mutex m_handlesLock;
    std::unordered_map<ULONG_PTR, CKeyRef> m_handles;
    ULONG_PTR m_nextHandle = 0x1000;

    std::mutex m_hivesLock;
    std::map<std::string, std::unique_ptr<CHiveDb>> m_hives;
    int m_pid = 0;
    std::string m_stateDirEnv;
    std::string m_stateDir;
};

} // namespace reg
