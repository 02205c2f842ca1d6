// What the DA tests and benchmarks in a client process share: a
// configuration database made from the template with rows of the test's
// own, made the runtime's active database; runtime settings; groups with
// items and a recording data callback.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/tests/support/CRecordingSink.h"
#include "dbformat/template/ConfigDbTemplate.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/db/CDataSource.h"
#include "platform/db/CSession.h"
#include "platform/opc/Opc.h"
#include "platform/registry/Registry.h"
#include "platform/win/WinString.h"

namespace daclient {

inline constexpr char16_t kProductKey[] = u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE";

// A runtime setting of the product, read when the runtime starts.
inline bool WriteSetting(LPCWSTR name, DWORD value, LPCWSTR subkey = nullptr)
{
    std::u16string path = kProductKey;
    if (subkey) path += std::u16string(u"\\") + subkey;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool written =
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

// Makes the database the runtime's active one.
inline bool MakeActive(const std::u16string& path)
{
    HKEY key = nullptr;
    const std::u16string name = std::u16string(kProductKey) + u"\\Configuration";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool written = RegSetValueExW(key, u"FileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                        DWORD((path.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

// A copy of the template with the rows of script; every row of the named
// tables gets its ID as change sequence and the tables' next ID and next
// sequence move past them, as the configurator leaves them.
inline HRESULT MakeDatabase(const std::string& path, const std::u16string& script,
                            std::initializer_list<const char16_t*> tables)
{
    auto bytes = dbformat::TemplateDatabase();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    db::CDataSource source;
    HRESULT hr = source.Open(win::Utf8ToUtf16(path), db::DbAccess::ReadWrite);
    std::unique_ptr<db::CSession> session;
    if (SUCCEEDED(hr)) hr = source.CreateSession(session);
    if (SUCCEEDED(hr)) hr = session->ExecuteScript(script);
    for (const char16_t* table : tables) {
        const std::u16string name(table);
        if (SUCCEEDED(hr))
            hr = session->Execute(u"UPDATE [" + name + u"] SET Sequence = ID WHERE Sequence = 0 AND ID > 1");
        if (SUCCEEDED(hr))
            hr = session->Execute(u"UPDATE IDSequences SET ID = (SELECT MAX(ID) + 1 FROM [" + name +
                                  u"]) WHERE SeqName IN ('" + name + u"', '$" + name + u"')");
    }
    return hr;
}

// Adds active items with client handles 1, 2, ...; false when any failed.
inline bool AddItems(IUnknown* group, const std::vector<std::u16string>& ids)
{
    CComQIPtr<IOPCItemMgt> items(group);
    if (!items) return false;
    std::vector<OPCITEMDEF> defs(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        defs[i].szItemID = const_cast<LPWSTR>(ids[i].c_str());
        defs[i].bActive = TRUE;
        defs[i].hClient = OPCHANDLE(i + 1);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = items->AddItems(DWORD(defs.size()), defs.data(), &results, &errors);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return hr == S_OK;
}

} // namespace daclient
