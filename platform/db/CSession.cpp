/*
 * Runs transactions, savepoints, schema queries and scripts on one shared SQLite connection and
 * turns SQLite's result codes into HRESULTs with error records. Operations that return an HRESULT
 * clear the records of the previous call first, so the records describe the latest call. Whether a
 * transaction is open is not stored here but asked of SQLite each time, so a BEGIN or COMMIT run
 * inside a script counts too. Execute passes its work to a temporary CCommand and takes over that
 * command's error records.
 */
#include "platform/db/CSession.h"

#include <algorithm>
#include <cctype>

#include "platform/db/CCommand.h"
#include "platform/db/CSqliteConnection.h"
#include "platform/db/CStoredProcedure.h"
#include "platform/win/WinString.h"

namespace db {

namespace {

// Doubles each quote inside the name, so a"b becomes "a""b" and cannot end the identifier early.
// ALTER TABLE takes no bound parameters for table names, so they have to be written into the SQL
// text.
std::string QuoteIdentifier(std::string_view name)
{
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The first test that matches wins, so the order decides mixed names. DATETIME is a date, BIGINT
// is DBTYPE_I4 like INTEGER, VARCHAR(50) is text, and DECIMAL(10,2) matches nothing and ends as
// DBTYPE_R8.
DBTYPE DeclaredTypeToDbType(std::string declared)
{
    // toupper is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast.
    for (char& c : declared) c = char(std::toupper(static_cast<unsigned char>(c)));
    auto has = [&declared](const char* part) { return declared.find(part) != std::string::npos; };
    // Jet's names first (tables made by upgrades), then SQLite's affinity rules.
    if (declared == "BIT" || has("BOOL") || declared == "YESNO") return DBTYPE_BOOL;
    if (has("DATE") || has("TIME")) return DBTYPE_DATE;
    if (has("INT")) return DBTYPE_I4;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return DBTYPE_WSTR;
    if (declared.empty() || has("BLOB") || declared == "ANY") return DBTYPE_BYTES;
    return DBTYPE_R8;
}

} // namespace

CSession::CSession(std::shared_ptr<CSqliteConnection> connection, std::shared_ptr<const CDataSourceState> source)
    : m_connection(std::move(connection)), m_source(std::move(source))
{
}

CSession::~CSession() = default;

bool CSession::IsReadOnly() const
{
    return m_source->readOnly;
}

unsigned long CSession::GetStatementsStarted() const
{
    return m_connection->GetStatementsStarted();
}

bool CSession::IsTransactionOpen() const
{
    // Autocommit is off after BEGIN and also after a savepoint opened outside a transaction, so
    // both count as open.
    return sqlite3_get_autocommit(m_connection->Handle()) == 0;
}

HRESULT CSession::StartTransaction()
{
    ClearErrorRecords();
    if (IsTransactionOpen()) return AddError(XACT_E_XTIONEXISTS, u"a transaction is already open on this session");
    // A writer takes the write lock now: a deferred transaction that reads
    // first could not upgrade its snapshot once another writer committed.
    int rc = m_connection->Exec(IsReadOnly() ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE");
    return rc == SQLITE_OK ? S_OK : AddSqliteError(m_connection->Handle(), rc);
}

HRESULT CSession::Commit()
{
    ClearErrorRecords();
    if (!IsTransactionOpen()) return AddError(XACT_E_NOTRANSACTION, u"no transaction is open on this session");
    // A COMMIT that fails because the database is busy leaves the transaction open; the caller can
    // try again or call Abort.
    int rc = m_connection->Exec("COMMIT");
    return rc == SQLITE_OK ? S_OK : AddSqliteError(m_connection->Handle(), rc);
}

HRESULT CSession::Abort()
{
    ClearErrorRecords();
    // SQLite rolls back by itself after some errors, such as a full disk. Abort then finds no
    // transaction and returns XACT_E_NOTRANSACTION.
    if (!IsTransactionOpen()) return AddError(XACT_E_NOTRANSACTION, u"no transaction is open on this session");
    int rc = m_connection->Exec("ROLLBACK");
    return rc == SQLITE_OK ? S_OK : AddSqliteError(m_connection->Handle(), rc);
}

HRESULT CSession::Savepoint(std::string_view name)
{
    return ExecSavepoint("SAVEPOINT ", name);
}

HRESULT CSession::RollbackToSavepoint(std::string_view name)
{
    return ExecSavepoint("ROLLBACK TO ", name);
}

HRESULT CSession::ReleaseSavepoint(std::string_view name)
{
    return ExecSavepoint("RELEASE ", name);
}

// Joins verb and name without quoting, so verb must end in a blank and the name is limited to
// plain characters: "SAVEPOINT " and step_1 give SAVEPOINT step_1.
HRESULT CSession::ExecSavepoint(const char* verb, std::string_view name)
{
    ClearErrorRecords();
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    if (!plain) return AddError(E_INVALIDARG, u"a savepoint name is empty or not a plain name");
    int rc = m_connection->Exec((verb + std::string(name)).c_str());
    return rc == SQLITE_OK ? S_OK : AddSqliteError(m_connection->Handle(), rc);
}

HRESULT CSession::GetColumns(std::u16string_view tableName, std::vector<CDbColumnInfo>& columns)
{
    ClearErrorRecords();
    columns.clear();
    sqlite::CSqliteStatement stmt;
    std::string table = win::Utf16ToUtf8(tableName);
    int rc =
        stmt.Prepare(m_connection->Handle(), "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?1)");
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(stmt.Handle(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    // rc both drives the loop and reports its end. Each row sets it back to SQLITE_OK, so the loop
    // stops on SQLITE_DONE or an error; a failed prepare or bind skips it altogether.
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt.Handle())) == SQLITE_ROW) {
        sqlite3_stmt* s = stmt.Handle();
        CDbColumnInfo column;
        column.name = win::Utf8ToUtf16(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        column.ordinal = DBORDINAL(columns.size() + 1);
        column.type = DeclaredTypeToDbType(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
        column.nullable = sqlite3_column_int(s, 2) == 0;
        // The column is NULL only when no default was declared. DEFAULT NULL arrives as the text
        // NULL and therefore counts as a default.
        column.hasDefault = sqlite3_column_type(s, 3) != SQLITE_NULL;
        if (column.hasDefault)
            column.defaultText = win::Utf8ToUtf16(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
        columns.push_back(std::move(column));
        rc = SQLITE_OK;
    }
    // An error after some rows must not leave a partial list that looks like a complete table.
    if (rc != SQLITE_DONE) {
        columns.clear();
        return AddSqliteError(m_connection->Handle(), rc);
    }
    return S_OK;
}

HRESULT CSession::RenameTable(std::u16string_view oldName, std::u16string_view newName)
{
    ClearErrorRecords();
    if (oldName.empty() || newName.empty()) return AddError(E_INVALIDARG, u"a table name is empty");
    std::string from = win::Utf16ToUtf8(oldName), to = win::Utf16ToUtf8(newName);
    // Keeps the answer apart from the failure: a row or no row both return SQLITE_OK and set
    // found, and other codes pass through. NOCASE follows SQLite's own matching of table names.
    auto exists = [this](const std::string& name, bool& found) {
        sqlite::CSqliteStatement stmt;
        int rc = stmt.Prepare(m_connection->Handle(),
                              "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
        if (rc == SQLITE_OK) rc = sqlite3_bind_text(stmt.Handle(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (rc == SQLITE_OK) rc = sqlite3_step(stmt.Handle());
        found = rc == SQLITE_ROW;
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
    };
    bool found = false;
    int rc = exists(from, found);
    if (rc != SQLITE_OK) return AddSqliteError(m_connection->Handle(), rc);
    if (!found) return AddError(DB_E_NOTABLE, "no such table: " + from);
    // Letter case alone may change; another table of the new name may not exist.
    if (!win::EqualNoCase(from, to)) {
        rc = exists(to, found);
        if (rc != SQLITE_OK) return AddSqliteError(m_connection->Handle(), rc);
        if (found) return AddError(DB_E_DUPLICATETABLEID, "a table named " + to + " already exists");
    }
    rc = m_connection->Exec(("ALTER TABLE " + QuoteIdentifier(from) + " RENAME TO " + QuoteIdentifier(to)).c_str());
    return rc == SQLITE_OK ? S_OK : AddSqliteError(m_connection->Handle(), rc);
}

HRESULT CSession::CreateProcedure(std::u16string_view name, std::u16string_view parameterNames,
                                  std::u16string_view statement)
{
    ClearErrorRecords();
    std::string error;
    HRESULT hr = CStoredProcedure::Create(*m_connection, win::Utf16ToUtf8(name), win::Utf16ToUtf8(parameterNames),
                                          win::Utf16ToUtf8(statement), error);
    return FAILED(hr) ? AddError(hr, error) : S_OK;
}

HRESULT CSession::ExecuteScript(std::u16string_view script)
{
    ClearErrorRecords();
    // Statements that ran before the failing one keep their effect unless a transaction encloses
    // the script.
    int rc = m_connection->Exec(win::Utf16ToUtf8(script).c_str());
    return rc == SQLITE_OK ? S_OK : AddSqliteError(m_connection->Handle(), rc);
}

HRESULT CSession::Execute(std::u16string_view text, const std::vector<CDbValue>& parameters, LONG* pRowsAffected)
{
    ClearErrorRecords();
    CCommand command(*this);
    command.SetCommandText(text);
    command.SetParameters(parameters);
    HRESULT hr = command.Execute(pRowsAffected);
    // The command is local, so its records must be copied before it is destroyed on return.
    CopyErrorsFrom(command);
    return hr;
}

} // namespace db
