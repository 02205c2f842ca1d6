// Copies of the template database for tests, scripts run on them, and the
// triggers of a write log (the writes to the tree tables and the
// bookkeeping rows, in the order they reach the database).
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dbformat/template/ConfigDbTemplate.h"
#include "platform/db/CDataSource.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/win/WinString.h"

namespace configdbtest {

// Opens in binary mode so that no byte is changed as a line ending, and replaces a file already at
// the path. The stream is a temporary, so the file is closed when the statement ends and can be
// opened right away.
inline void WriteTemplate(const std::string& path)
{
    auto bytes = dbformat::TemplateDatabase();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a script on a database file (closed again afterwards).
inline void RunScript(const std::string& path, const std::u16string& script)
{
    db::CDataSource source;
    // A failed ASSERT leaves only this helper; the calling test runs on unless it checks for a
    // fatal failure itself.
    ASSERT_EQ(source.Open(win::Utf8ToUtf16(path), db::DbAccess::ReadWrite), S_OK) << dbtest::FirstError(source);
    // Declared after the source, so the session is destroyed before it.
    std::unique_ptr<db::CSession> session;
    ASSERT_EQ(source.CreateSession(session), S_OK);
    ASSERT_EQ(session->ExecuteScript(script), S_OK) << dbtest::FirstError(*session);
}

// Meant to run once per database, since a second run fails on the existing WriteLog table.
inline std::u16string WriteLogScript()
{
    // N rises with each insert, so ordering by N gives the order of the writes.
    std::u16string script = u"CREATE TABLE WriteLog (N INTEGER PRIMARY KEY AUTOINCREMENT, What TEXT);";
    for (const char16_t* t : {u"Devices", u"Folders", u"DataItems", u"DataItemsRoot"}) {
        const std::u16string table(t);
        // Inserting row 5 with Sequence 2 into Devices logs "insert Devices 5 #2". In SQL a NULL
        // operand makes the whole text NULL.
        script += u"CREATE TRIGGER Log_i_" + table + u" AFTER INSERT ON " + table +
                  u" BEGIN INSERT INTO WriteLog (What) VALUES ('insert " + table +
                  u" ' || NEW.ID || ' #' || NEW.Sequence); END;";
        script += u"CREATE TRIGGER Log_u_" + table + u" AFTER UPDATE ON " + table +
                  u" BEGIN INSERT INTO WriteLog (What) VALUES ('update " + table +
                  u" ' || NEW.ID || ' #' || NEW.Sequence); END;";
        // A deleted row has only OLD values, and its Sequence is not logged.
        script += u"CREATE TRIGGER Log_d_" + table + u" AFTER DELETE ON " + table +
                  u" BEGIN INSERT INTO WriteLog (What) VALUES ('delete " + table + u" ' || OLD.ID); END;";
    }
    script += u"CREATE TRIGGER Log_u_Seq AFTER UPDATE ON IDSequences BEGIN INSERT INTO WriteLog (What) VALUES "
              u"('seq ' || NEW.SeqName || '=' || NEW.ID); END;"
              u"CREATE TRIGGER Log_i_Seq AFTER INSERT ON IDSequences BEGIN INSERT INTO WriteLog (What) VALUES "
              u"('seq ' || NEW.SeqName || '=' || NEW.ID); END;"
              u"CREATE TRIGGER Log_i_Del AFTER INSERT ON DeletedObjects BEGIN INSERT INTO WriteLog (What) VALUES "
              u"('deleted ' || (SELECT TableName FROM TableIDs WHERE ID = NEW.TableID) || ' ' || NEW.ID); END;";
    return script;
}

} // namespace configdbtest
