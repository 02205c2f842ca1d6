/*
 * Runs a command's text as a SQLite statement on the session's connection. Execute first asks the
 * connection for a statement kept under the same text and prepares a new one only when there is
 * none. A statement with result columns moves into a CRowset without being stepped, so errors in
 * fetching rows surface there. Others are stepped to their end here and, unless they are procedure
 * calls, handed back to the connection for reuse. Failures are added to the command's own error
 * records.
 */
#include "platform/db/CCommand.h"

#include <cctype>

#include "platform/db/CRowset.h"
#include "platform/db/CSession.h"
#include "platform/db/CSqliteConnection.h"
#include "platform/db/CStoredProcedure.h"
#include "platform/win/WinString.h"

namespace db {

CCommand::CCommand(CSession& session) : m_connection(session.m_connection) {}

CCommand::~CCommand() = default;

HRESULT CCommand::Prepare(sqlite::CSqliteStatement& stmt, const std::string& sql)
{
    if (CStoredProcedure::IsCall(sql)) {
        if (!m_parameters.empty())
            return AddError(DB_E_ERRORSINCOMMAND,
                            u"EXECUTE takes its arguments in the command text, not as parameters");
        std::string statement, error;
        int nativeError = 0;
        HRESULT hr = CStoredProcedure::PrepareCall(*m_connection, sql, stmt, statement, error, nativeError);
        return FAILED(hr) ? AddError(hr, error, nativeError) : S_OK;
    }

    const char* tail = nullptr;
    int rc = stmt.Prepare(m_connection->Handle(), sql, &tail);
    if (rc != SQLITE_OK) return AddSqliteError(m_connection->Handle(), rc);
    // Blank text or a lone comment compiles without an error but yields no statement.
    if (!stmt.Handle()) return AddError(DB_E_NOCOMMAND, u"the command text holds no statement");
    // SQLite compiles just the first statement and points tail behind it: "SELECT 1; SELECT 2"
    // leaves " SELECT 2" and is refused, while white space after the semicolon passes.
    for (; *tail; ++tail)
        if (!std::isspace(static_cast<unsigned char>(*tail)))
            return AddError(DB_E_MULTIPLESTATEMENTS, u"the command text holds more than one statement");
    return BindParameters(stmt);
}

HRESULT CCommand::BindParameters(sqlite::CSqliteStatement& stmt)
{
    int markers = sqlite3_bind_parameter_count(stmt.Handle());
    if (markers != int(m_parameters.size()))
        return AddError(DB_E_PARAMNOTOPTIONAL, "the statement has " + std::to_string(markers) + " parameter(s), " +
                                                   std::to_string(m_parameters.size()) + " given");
    for (int i = 0; i < markers; ++i) {
        // SQLite numbers parameters from 1, the vector from 0.
        int rc = BindValue(stmt.Handle(), i + 1, m_parameters[i]);
        if (rc != SQLITE_OK) return AddSqliteError(m_connection->Handle(), rc);
    }
    return S_OK;
}

HRESULT CCommand::Execute(LONG* pRowsAffected)
{
    std::unique_ptr<CRowset> rowset;
    HRESULT hr = Execute(rowset, pRowsAffected);
    if (SUCCEEDED(hr) && rowset) {
        // A query run for its effect only: read it to its end.
        while ((hr = rowset->MoveNext()) == S_OK) {}
        // The end of the rows is a success code other than S_OK, turned into S_OK for the caller.
        // The rowset dies on return, so its error records are copied first.
        if (FAILED(hr))
            CopyErrorsFrom(*rowset);
        else
            hr = S_OK;
    }
    return hr;
}

HRESULT CCommand::Execute(std::unique_ptr<CRowset>& rowset, LONG* pRowsAffected)
{
    ClearErrorRecords();
    rowset.reset();
    if (pRowsAffected) *pRowsAffected = DB_COUNTUNAVAILABLE;
    if (m_text.empty()) return AddError(DB_E_NOCOMMAND, u"no command text was set");

    const std::string sql = win::Utf16ToUtf8(m_text);
    auto stmt = m_connection->TakeStatement(sql);
    HRESULT hr = stmt ? BindParameters(*stmt) : Prepare(*(stmt = std::make_unique<sqlite::CSqliteStatement>()), sql);
    if (FAILED(hr)) return hr;
    if (sqlite3_column_count(stmt->Handle()) > 0) {
        rowset.reset(new CRowset(m_connection, std::move(stmt)));
        return S_OK;
    }
    int rc;
    while ((rc = m_connection->Step(stmt->Handle())) == SQLITE_ROW) {}
    if (rc != SQLITE_DONE) return AddSqliteError(m_connection->Handle(), rc);
    // sqlite3_changes keeps the count of the last row-changing statement, so after a CREATE TABLE
    // it would report an older statement's rows.
    if (pRowsAffected && IsRowChangingStatement(sqlite3_sql(stmt->Handle())))
        *pRowsAffected = LONG(sqlite3_changes(m_connection->Handle()));
    // A stored procedure's call carries its arguments in the text it was
    // prepared from: it is prepared anew each time.
    if (!CStoredProcedure::IsCall(sql)) m_connection->KeepStatement(sql, std::move(stmt));
    return S_OK;
}

} // namespace db
