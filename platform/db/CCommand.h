// A text command on a session: one SQL statement with "?" parameters, or
// "EXECUTE name arguments" that runs a stored procedure of the database.
// Parameters travel as values, never as text pasted into the statement.
// Not thread-safe: one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/CDbErrorInfo.h"
#include "platform/db/CDbValue.h"
#include "platform/db/OleDb.h"

namespace sqlite {
class CSqliteStatement;
}

namespace db {

class CRowset;
class CSession;
class CSqliteConnection;

class CCommand : public CDbErrorInfo {
public:
    explicit CCommand(CSession& session);
    ~CCommand();
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    void SetCommandText(std::u16string_view text) { m_text = text; }
    // Values for the "?" markers, in their order.
    void SetParameters(std::vector<CDbValue> parameters) { m_parameters = std::move(parameters); }
    void AddParameter(CDbValue value) { m_parameters.push_back(std::move(value)); }

    // Runs the command to its end. The rows affected are those an INSERT,
    // UPDATE or DELETE changed itself (cascades not counted), else
    // DB_COUNTUNAVAILABLE.
    HRESULT Execute(LONG* pRowsAffected);
    // Runs the command; a statement that returns rows hands them out as a
    // rowset positioned before its first row, other statements run to their
    // end and give no rowset.
    HRESULT Execute(std::unique_ptr<CRowset>& rowset, LONG* pRowsAffected = nullptr);

private:
    HRESULT Prepare(sqlite::CSqliteStatement& stmt, const std::string& sql);
    HRESULT BindParameters(sqlite::CSqliteStatement& stmt);

    std::shared_ptr<CSqliteConnection> m_connection;
    std::u16string m_text;
    std::vector<CDbValue> m_parameters;
};

} // namespace db
