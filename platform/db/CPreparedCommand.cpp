/*
 * Runs one compiled statement again and again with fresh values. Prepare or PrepareShared supplies
 * the statement, the Bind methods fill its markers, and Execute runs it and makes it ready for the
 * next round. A failed bind is only noted in m_bindError, and Execute reports it. Release ends the
 * use of a statement: a shared one returns to the connection, another is finalized.
 */
#include "platform/db/CPreparedCommand.h"

#include <cctype>
#include <utility>

#include "platform/db/CSession.h"
#include "platform/db/CSqliteConnection.h"

namespace db {

CPreparedCommand::CPreparedCommand(CSession& session)
    : m_connection(session.m_connection), m_statement(std::make_unique<sqlite::CSqliteStatement>())
{
}

CPreparedCommand::~CPreparedCommand()
{
    Release();
}

void CPreparedCommand::Release()
{
    // The exchange leaves a new, empty statement object behind, so m_statement is never null and
    // the Finalize below and a later Prepare can use it.
    if (!m_sharedText.empty() && m_statement->Handle())
        m_connection->KeepStatement(std::move(m_sharedText),
                                    std::exchange(m_statement, std::make_unique<sqlite::CSqliteStatement>()));
    // A moved-from string has no guaranteed content; it must be empty, or the next statement would
    // pass for a shared one.
    m_sharedText.clear();
    m_statement->Finalize();
}

HRESULT CPreparedCommand::PrepareShared(std::string text)
{
    auto kept = m_connection->TakeStatement(text);
    if (!kept) {
        const HRESULT hr = Prepare(text);
        // Set only after Prepare, whose Release clears m_sharedText, and only on success.
        if (SUCCEEDED(hr)) m_sharedText = std::move(text);
        return hr;
    }
    ClearErrorRecords();
    Release();
    m_bindError = 0;
    // A kept statement did not pass through this class's Prepare, so the check for rows is made
    // again. A refused one goes back to the connection, still usable by others.
    if (sqlite3_column_count(kept->Handle()) > 0) {
        m_connection->KeepStatement(std::move(text), std::move(kept));
        return AddError(DB_E_ERRORSINCOMMAND, u"a prepared command returns no rows");
    }
    m_statement = std::move(kept);
    m_sharedText = std::move(text);
    return S_OK;
}

HRESULT CPreparedCommand::Prepare(std::string_view sql)
{
    ClearErrorRecords();
    m_bindError = 0;
    Release();
    const char* tail = nullptr;
    const int rc = m_statement->Prepare(m_connection->Handle(), sql, &tail, SQLITE_PREPARE_PERSISTENT);
    if (rc != SQLITE_OK) return AddSqliteError(m_connection->Handle(), rc);
    // A text that is empty or holds only comments compiles without an error but gives no
    // statement.
    if (!m_statement->Handle()) return AddError(DB_E_NOCOMMAND, u"the command text holds no statement");
    // SQLite compiles the first statement only and points tail behind it; nothing but white space
    // may follow.
    for (; *tail; ++tail) {
        if (!std::isspace(static_cast<unsigned char>(*tail))) {
            m_statement->Finalize();
            return AddError(DB_E_MULTIPLESTATEMENTS, u"the command text holds more than one statement");
        }
    }
    if (sqlite3_column_count(m_statement->Handle()) > 0) {
        m_statement->Finalize();
        return AddError(DB_E_ERRORSINCOMMAND, u"a prepared command returns no rows");
    }
    return S_OK;
}

bool CPreparedCommand::IsPrepared() const
{
    return m_statement->Handle() != nullptr;
}

int CPreparedCommand::GetParameterCount() const
{
    return IsPrepared() ? sqlite3_bind_parameter_count(m_statement->Handle()) : 0;
}

void CPreparedCommand::NoteBind(int rc)
{
    // The first failure of a round is kept, as later ones must not hide it.
    if (rc != SQLITE_OK && m_bindError == 0) m_bindError = rc;
}

void CPreparedCommand::BindInteger(int index, LONGLONG value)
{
    NoteBind(IsPrepared() ? sqlite3_bind_int64(m_statement->Handle(), index, value) : SQLITE_MISUSE);
}

void CPreparedCommand::BindText(int index, std::string_view utf8)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may change or go before
    // Execute.
    NoteBind(IsPrepared()
                 ? sqlite3_bind_text(m_statement->Handle(), index, utf8.data(), int(utf8.size()), SQLITE_TRANSIENT)
                 : SQLITE_MISUSE);
}

void CPreparedCommand::BindDouble(int index, double value)
{
    NoteBind(IsPrepared() ? sqlite3_bind_double(m_statement->Handle(), index, value) : SQLITE_MISUSE);
}

void CPreparedCommand::BindValue(int index, const CDbValue& value)
{
    NoteBind(IsPrepared() ? db::BindValue(m_statement->Handle(), index, value) : SQLITE_MISUSE);
}

void CPreparedCommand::BindNull(int index)
{
    NoteBind(IsPrepared() ? sqlite3_bind_null(m_statement->Handle(), index) : SQLITE_MISUSE);
}

HRESULT CPreparedCommand::Execute()
{
    ClearErrorRecords();
    if (!IsPrepared()) return AddError(DB_E_NOCOMMAND, u"no statement was prepared");
    sqlite3_stmt* stmt = m_statement->Handle();
    HRESULT hr = S_OK;
    // After a failed bind the statement is not run at all, so no row is written with a value
    // missing.
    if (m_bindError != 0) {
        hr = AddSqliteError(m_connection->Handle(), m_bindError);
    } else {
        int rc;
        while ((rc = m_connection->Step(stmt)) == SQLITE_ROW) {}
        if (rc != SQLITE_DONE) hr = AddSqliteError(m_connection->Handle(), rc);
    }
    // Done after failures too, so the next round starts afresh. A reset alone keeps the bound
    // values; they are cleared separately.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    m_bindError = 0;
    return hr;
}

} // namespace db
