// Helpers of the configuration database's tests: a new database made from
// the template in a temporary folder, with a read-write session on it.
#pragma once

#include <fstream>

#include "dbformat/template/ConfigDbTemplate.h"
#include "platform/db/tests/DbTestSupport.h"

namespace configdbtest {

using dbtest::FirstError;
using dbtest::Query;
using dbtest::QueryInteger;

class ConfigDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stream is a temporary that is destroyed at the end of its statement, which flushes
        // and closes the file before OpenSession reads it.
        auto bytes = dbformat::TemplateDatabase();
        std::ofstream(m_dir.File("config.mdb"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        m_session = dbtest::OpenSession(m_source, m_dir.WFile("config.mdb"), db::DbAccess::ReadWrite);
        ASSERT_TRUE(m_session);
    }
    HRESULT Run(const std::u16string& sql, std::vector<db::CDbValue> parameters = {}, LONG* rows = nullptr)
    {
        db::CCommand command(*m_session);
        command.SetCommandText(sql);
        command.SetParameters(std::move(parameters));
        HRESULT hr = command.Execute(rows);
        // The error text is copied while the command still exists, so that a test can print it
        // after Run returns.
        m_lastError = FirstError(command);
        return hr;
    }
    LONGLONG Count(const std::u16string& table, const std::u16string& where = u"1")
    {
        // The default condition 1 is true for any row, so Count(table) counts the whole table.
        return QueryInteger(*m_session, u"SELECT count(*) FROM [" + table + u"] WHERE " + where);
    }

    // Members are destroyed from last to first: the session goes before its source, and both
    // before the folder with the file.
    test::CTempDir m_dir;
    db::CDataSource m_source;
    std::unique_ptr<db::CSession> m_session;
    std::string m_lastError;
};

} // namespace configdbtest
