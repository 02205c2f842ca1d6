// A configuration database made from the template in a fresh folder and
// changed with SQL the way the configurator changes it: rows stamped with
// the next change sequence, deletions recorded in DeletedObjects. For the
// driver's tests and for clients that run the runtime on a database.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "dbformat/template/ConfigDbTemplate.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/win/WinString.h"

namespace drvtest {

inline std::u16string Text(LONGLONG n)
{
    return win::Utf8ToUtf16(std::to_string(n));
}

// A configuration database copied from the template.
class CFixtureDatabase {
public:
    CFixtureDatabase(test::CTempDir& dir, const std::string& name) : m_path(dir.WFile(name))
    {
        auto bytes = dbformat::TemplateDatabase();
        std::ofstream(dir.File(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    const std::u16string& Path() const { return m_path; }

    db::CSession& Session()
    {
        if (!m_session) m_session = dbtest::OpenSession(m_source, m_path, db::DbAccess::ReadWrite);
        return *m_session;
    }
    void Exec(const std::u16string& sql)
    {
        ASSERT_EQ(Session().Execute(sql), S_OK) << win::Utf16ToUtf8(sql) << ": " << dbtest::FirstError(Session());
    }
    LONG Value(const std::u16string& sql) { return LONG(dbtest::QueryInteger(Session(), sql)); }
    LONG Sequence(const std::u16string& name)
    {
        return Value(u"SELECT ID FROM IDSequences WHERE SeqName = '" + name + u"'");
    }

    // As the configurator writes a row: stamped with the next change
    // sequence of its table, then the sequence advanced.
    void Stamp(const std::u16string& table, LONG id)
    {
        const LONG next = Sequence(u"$" + table);
        Exec(u"UPDATE [" + table + u"] SET Sequence = " + Text(next) + u" WHERE ID = " + Text(id));
        Exec(u"UPDATE IDSequences SET ID = " + Text(next + 1) + u" WHERE SeqName = '$" + table + u"'");
    }
    // Inserts a row (columns and values as SQL lists) and stamps it.
    void Insert(const std::u16string& table, LONG id, const std::u16string& columns, const std::u16string& values)
    {
        Exec(u"INSERT INTO [" + table + u"] (ID, " + columns + u") VALUES (" + Text(id) + u", " + values + u")");
        Stamp(table, id);
    }
    void Update(const std::u16string& table, LONG id, const std::u16string& assignments)
    {
        Exec(u"UPDATE [" + table + u"] SET " + assignments + u" WHERE ID = " + Text(id));
        Stamp(table, id);
    }
    // Records the deletion of a row (the row itself is deleted when it
    // still exists), then advances the table's deletion sequence.
    void Delete(const std::u16string& table, LONG id)
    {
        Exec(u"DELETE FROM [" + table + u"] WHERE ID = " + Text(id));
        const LONG tableId = Value(u"SELECT ID FROM TableIDs WHERE TableName = '" + table + u"'");
        Exec(u"INSERT INTO DeletedObjects (TableID, ID) VALUES (" + Text(tableId) + u", " + Text(id) + u")");
        const LONG highest = Value(u"SELECT MAX(Sequence) FROM DeletedObjects");
        Exec(u"UPDATE IDSequences SET ID = " + Text(highest + 1) + u" WHERE SeqName = '$Del$" + table + u"'");
    }

    // As "Make Active" does: the runtime's configuration setting names
    // this file (in the test's own registry state).
    bool MakeActive() const
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE\\Configuration", 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        const bool set = RegSetValueExW(key, u"FileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_path.c_str()),
                                        DWORD((m_path.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
        RegCloseKey(key);
        return set;
    }

private:
    std::u16string m_path;
    db::CDataSource m_source;
    std::unique_ptr<db::CSession> m_session;
};

} // namespace drvtest
