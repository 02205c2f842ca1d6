// A configurator document on a fresh copy of the template database in a
// temporary folder, with a recording user interface and a state directory
// of its own. WriteLog() lists the writes to the tree tables and the
// bookkeeping rows, in the order they reached the database (triggers).
#pragma once

#include <fstream>

#include "RecordingUI.h"
#include "configurator/database/COPCDocument.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/template/ConfigDbTemplate.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/testsupport/CTestStateDir.h"

namespace configdbtest {

// Binary mode keeps the database bytes unchanged on platforms that translate line ends. A file
// already at the path is replaced.
inline void WriteTemplate(const std::string& path)
{
    auto bytes = configdb::TemplateDatabase();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a script on a database file (closed again afterwards).
inline void RunScript(const std::string& path, const std::u16string& script)
{
    // The session is declared after the source, so it is destroyed first. A failing ASSERT leaves
    // only this function: the test is marked failed, but the caller carries on.
    db::CDataSource source;
    ASSERT_EQ(source.Open(win::Utf8ToUtf16(path), db::DbAccess::ReadWrite), S_OK) << dbtest::FirstError(source);
    std::unique_ptr<db::CSession> session;
    ASSERT_EQ(source.CreateSession(session), S_OK);
    ASSERT_EQ(session->ExecuteScript(script), S_OK) << dbtest::FirstError(*session);
}

// Each logged row becomes one text, for example 'insert Devices 7 #3' for ID 7 with Sequence 3.
// AUTOINCREMENT never reuses a number, so ordering by N stays right after the log has been
// emptied.
inline std::u16string WriteLogScript()
{
    std::u16string script = u"CREATE TABLE WriteLog (N INTEGER PRIMARY KEY AUTOINCREMENT, What TEXT);";
    for (const char16_t* t : {u"Devices", u"Folders", u"DataItems", u"DataItemsRoot"}) {
        const std::u16string table(t);
        script += u"CREATE TRIGGER Log_i_" + table + u" AFTER INSERT ON " + table +
                  u" BEGIN INSERT INTO WriteLog (What) VALUES ('insert " + table + u" ' || NEW.ID || ' #' || NEW.Sequence); END;";
        script += u"CREATE TRIGGER Log_u_" + table + u" AFTER UPDATE ON " + table +
                  u" BEGIN INSERT INTO WriteLog (What) VALUES ('update " + table + u" ' || NEW.ID || ' #' || NEW.Sequence); END;";
        // A delete trigger has only the OLD row, and its text carries no sequence number.
        script += u"CREATE TRIGGER Log_d_" + table + u" AFTER DELETE ON " + table +
                  u" BEGIN INSERT INTO WriteLog (What) VALUES ('delete " + table + u" ' || OLD.ID); END;";
    }
    // Insert and update of a sequence give the same text, such as 'seq Devices=2'. A deletion
    // record is logged with the table's name looked up in TableIDs: TableID 6 and ID 1 give
    // 'deleted Devices 1'.
    script += u"CREATE TRIGGER Log_u_Seq AFTER UPDATE ON IDSequences BEGIN INSERT INTO WriteLog (What) VALUES "
              u"('seq ' || NEW.SeqName || '=' || NEW.ID); END;"
              u"CREATE TRIGGER Log_i_Seq AFTER INSERT ON IDSequences BEGIN INSERT INTO WriteLog (What) VALUES "
              u"('seq ' || NEW.SeqName || '=' || NEW.ID); END;"
              u"CREATE TRIGGER Log_i_Del AFTER INSERT ON DeletedObjects BEGIN INSERT INTO WriteLog (What) VALUES "
              u"('deleted ' || (SELECT TableName FROM TableIDs WHERE ID = NEW.TableID) || ' ' || NEW.ID); END;";
    return script;
}

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        configdb::SetRegistryCompanyKey("Veltrix");
        m_path = m_dir.File("config.mdb");
        WriteTemplate(m_path);
    }
    // The triggers go in over a separate connection before the document opens, so writes made
    // while opening are logged too and then cleared. Without the log there is no WriteLog table,
    // and WriteLog() and ClearLog() fail.
    void OpenDocument(bool withLog = true)
    {
        if (withLog) RunScript(m_path, WriteLogScript());
        ASSERT_TRUE(m_doc.OpenDatabase(m_path)) << m_doc.GetLastErrorText();
        if (withLog) ClearLog();
    }
    // Needs an open document, as the session pointer is dereferenced unchecked.
    db::CSession& Session() { return *m_doc.GetDatabase().GetSession(); }
    // Reading does not empty the log: a second call returns the same lines plus newer ones until
    // ClearLog().
    std::vector<std::string> WriteLog()
    {
        std::vector<std::string> lines;
        for (auto& row : dbtest::Query(Session(), u"SELECT What FROM WriteLog ORDER BY N"))
            lines.push_back(win::Utf16ToUtf8(row[0].GetText()));
        return lines;
    }
    void ClearLog() { ASSERT_EQ(Session().Execute(u"DELETE FROM WriteLog"), S_OK); }
    LONGLONG Sequence(const char16_t* name)
    {
        auto rows = dbtest::Query(Session(), u"SELECT ID FROM IDSequences WHERE SeqName = ?", {db::CDbValue::Text(name)});
        // -1 stands for a sequence that has no row.
        return rows.empty() ? -1 : rows[0][0].GetInteger();
    }
    // The first level below the root of the table, loaded.
    configdb::CTagLevel* RootLevel(const char* table)
    {
        configdb::CRootLevel* root = m_doc.GetRootLevel();
        if (!root || !m_doc.LoadLevelChildren(root)) return nullptr;
        for (const auto& level : root->GetLevels())
            if (level->GetTable()->GetOwnName() == table) return level->AsLevel();
        return nullptr;
    }
    // Inserts and saves a child of the type with a name.
    configdb::CTagItem* Add(configdb::CTagItem* parent, UINT type, const char* name)
    {
        // A refused insert returns null without recording a failure, so the caller can test for
        // it. A failed save is recorded with ADD_FAILURE, because ASSERT macros can't be used in a
        // function that returns a value.
        configdb::CTagItem* item = m_doc.InsertItem(parent, type);
        if (!item) return nullptr;
        EXPECT_TRUE(m_doc.SetItemValue(item, "Name", CComVariant(name)));
        if (!m_doc.SaveItem(item)) {
            ADD_FAILURE() << "save failed: " << m_doc.GetLastErrorText();
            return nullptr;
        }
        return item;
    }

    // Members are destroyed in reverse order, so the document goes before the temporary folder,
    // the user interface and the state directory.
    test::CTestStateDir m_state;
    CRecordingUI m_ui;
    test::CTempDir m_dir;
    std::string m_path;
    configdb::COPCDocument m_doc;
};

} // namespace configdbtest
