// Shared helpers of the database layer's tests: small shortcuts over sessions
// and commands.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/CCommand.h"
#include "platform/db/CDataSource.h"
#include "platform/db/CRowset.h"
#include "platform/db/CSession.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/win/WinString.h"

namespace dbtest {

// The text of an object's first error record, for failure messages.
inline std::string FirstError(const db::CDbErrorInfo& object)
{
    return object.GetErrorRecords().empty() ? std::string("(no record)")
                                            : win::Utf16ToUtf8(object.GetErrorRecords().front().description);
}

// Creates a database at path, runs the script in it and closes it.
inline void MakeDatabase(const std::u16string& path, const std::u16string& script)
{
    db::CDataSource source;
    ASSERT_EQ(source.Create(path), S_OK) << FirstError(source);
    std::unique_ptr<db::CSession> session;
    ASSERT_EQ(source.CreateSession(session), S_OK) << FirstError(source);
    ASSERT_EQ(session->ExecuteScript(script), S_OK) << FirstError(*session);
}

inline std::unique_ptr<db::CSession> OpenSession(db::CDataSource& source, const std::u16string& path,
                                                 db::DbAccess access)
{
    std::unique_ptr<db::CSession> session;
    EXPECT_EQ(source.Open(path, access), S_OK) << FirstError(source);
    if (source.IsOpen()) { EXPECT_EQ(source.CreateSession(session), S_OK) << FirstError(source); }
    return session;
}

// Runs a query and returns its rows, each column by GetValue.
inline std::vector<std::vector<db::CDbValue>> Query(db::CSession& session, const std::u16string& sql,
                                                    std::vector<db::CDbValue> parameters = {})
{
    std::vector<std::vector<db::CDbValue>> rows;
    db::CCommand command(session);
    command.SetCommandText(sql);
    command.SetParameters(std::move(parameters));
    std::unique_ptr<db::CRowset> rowset;
    HRESULT hr = command.Execute(rowset);
    EXPECT_EQ(hr, S_OK) << FirstError(command);
    if (FAILED(hr) || !rowset) return rows;
    while ((hr = rowset->MoveNext()) == S_OK) {
        std::vector<db::CDbValue> row(rowset->GetColumnCount());
        for (DBORDINAL i = 0; i < row.size(); ++i) EXPECT_EQ(rowset->GetValue(i + 1, row[i]), S_OK);
        rows.push_back(std::move(row));
    }
    EXPECT_EQ(hr, DB_S_ENDOFROWSET) << FirstError(*rowset);
    return rows;
}

inline LONGLONG QueryInteger(db::CSession& session, const std::u16string& sql)
{
    auto rows = Query(session, sql);
    return rows.empty() || rows[0].empty() ? -999999 : rows[0][0].GetInteger();
}

} // namespace dbtest
