// What the tests of a client in another process set up for the runtime
// program: a configuration database made from the template with the rows a
// test names (stamped with change sequences as the configurator writes
// them), the runtime's settings pointing at it, and readers of enumerators.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dbformat/template/ConfigDbTemplate.h"
#include "platform/com/ObjIdl.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/registry/Registry.h"
#include "platform/win/WinString.h"

namespace clienttest {

inline constexpr char16_t kRuntimeKey[] = u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE";

inline std::u16string Text(long long n)
{
    return win::Utf8ToUtf16(std::to_string(n));
}

inline void WriteDword(const std::u16string& path, LPCWSTR name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A runtime setting (a DWORD under the runtime's key).
inline void WriteSetting(LPCWSTR name, DWORD value)
{
    WriteDword(kRuntimeKey, name, value);
}

// A configuration database in folder, copied from the template, that the
// runtime loads at its start.
class CRuntimeDatabase {
public:
    explicit CRuntimeDatabase(const std::string& folder) : m_path(win::Utf8ToUtf16(folder + "/config.mdb"))
    {
        auto bytes = dbformat::TemplateDatabase();
        std::ofstream(win::Utf16ToUtf8(m_path), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    void Exec(const std::u16string& sql)
    {
        if (!m_session) m_session = dbtest::OpenSession(m_source, m_path, db::DbAccess::ReadWrite);
        ASSERT_TRUE(m_session);
        ASSERT_EQ(m_session->Execute(sql), S_OK) << win::Utf16ToUtf8(sql) << ": " << dbtest::FirstError(*m_session);
    }
    // Inserts a row and stamps it with its table's next change sequence.
    void Insert(const std::u16string& table, long id, const std::u16string& columns, const std::u16string& values)
    {
        Exec(u"INSERT INTO [" + table + u"] (ID, " + columns + u") VALUES (" + Text(id) + u", " + values + u")");
        const std::u16string sequence = u"(SELECT ID FROM IDSequences WHERE SeqName = '$" + table + u"')";
        Exec(u"UPDATE [" + table + u"] SET Sequence = " + sequence + u" WHERE ID = " + Text(id));
        Exec(u"UPDATE IDSequences SET ID = ID + 1 WHERE SeqName = '$" + table + u"'");
    }
    // A device at 127.0.0.1:port.
    void AddDevice(long id, const std::u16string& name, std::uint16_t port)
    {
        Insert(u"Devices", id, u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, WriteTimeout",
               u"1, '" + name + u"', '127.0.0.1', " + Text(port) + u", 1, 10, 2000, 2000");
    }
    // A data item of a device (table DataItemsRoot) or of a folder
    // (DataItems): location type, address and Modbus type as the table codes.
    void AddItem(const std::u16string& table, long id, long parent, const std::u16string& name, int location,
                 int address, int modbusType, bool alarms = false)
    {
        Insert(table, id, u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion, GenerateAlarms",
               Text(parent) + u", '" + name + u"', " + Text(location) + u", " + Text(address) + u", " +
                   Text(modbusType) + u", 0, " + (alarms ? u"-1" : u"0"));
    }
    // Closes the file and makes it the runtime's configuration.
    void Activate()
    {
        m_session.reset();
        m_source.Close();
        HKEY key = nullptr;
        const std::u16string path = std::u16string(kRuntimeKey) + u"\\Configuration";
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, u"FileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_path.c_str()),
                                 DWORD((m_path.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

private:
    std::u16string m_path;
    db::CDataSource m_source;
    std::unique_ptr<db::CSession> m_session;
};

// Item codes of the configuration tables.
enum : int { kCoil = 0, kInputRegister = 3, kHoldingRegister = 4 };
enum : int { kBool = 1, kInt = 3, kDint = 4 };

// The tree of the client tests, Plant's device at 127.0.0.1:port, Spare's
// on a port where nothing listens:
//   Plant   Level (alarms), Pump;  Area: Temp (alarms), Flow (read only)
//   Spare   Count (DINT)
inline void AddPlant(CRuntimeDatabase& db, std::uint16_t port)
{
    db.AddDevice(1, u"Plant", port);
    db.AddDevice(2, u"Spare", 1);
    db.Insert(u"Folders", 1, u"ParentID, Name", u"1, 'Area'");
    db.AddItem(u"DataItemsRoot", 1, 1, u"Level", kHoldingRegister, 1, kInt, true);
    db.AddItem(u"DataItemsRoot", 2, 1, u"Pump", kCoil, 5, kBool);
    db.AddItem(u"DataItemsRoot", 3, 2, u"Count", kHoldingRegister, 10, kDint);
    db.AddItem(u"DataItems", 4, 1, u"Temp", kHoldingRegister, 2, kInt, true);
    db.AddItem(u"DataItems", 5, 1, u"Flow", kInputRegister, 3, kInt);
    db.Activate();
}

// Every name an enumerator still has, asking for step names at a time.
inline std::vector<std::u16string> Names(IEnumString* enumerator, ULONG step = 4)
{
    std::vector<std::u16string> names;
    if (enumerator == nullptr) return names;
    std::vector<LPOLESTR> texts(step);
    for (;;) {
        ULONG fetched = 0;
        const HRESULT hr = enumerator->Next(step, texts.data(), &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            names.push_back(texts[i]);
            CoTaskMemFree(texts[i]);
        }
        if (hr != S_OK) return names;
    }
}

} // namespace clienttest
