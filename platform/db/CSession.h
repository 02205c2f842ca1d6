// A session on a data source: its own connection to the database, the scope
// of local transactions, and the schema operations (table columns, rename,
// stored procedures). Commands run on a session (CCommand).
// Not thread-safe: one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/CDbErrorInfo.h"
#include "platform/db/CDbValue.h"
#include "platform/db/OleDb.h"

namespace db {

class CSqliteConnection;
struct CDataSourceState;

// One column of a table as the schema gives it.
struct CDbColumnInfo {
    std::u16string name;
    DBORDINAL ordinal = 0;      // 1 for the first column
    DBTYPE type = DBTYPE_EMPTY; // INTEGER: DBTYPE_I4, REAL: DBTYPE_R8, TEXT: DBTYPE_WSTR, BLOB: DBTYPE_BYTES
    bool nullable = true;
    bool hasDefault = false;
    std::u16string defaultText; // the default expression as written: 0, 'text', (expression)
};

// The table that keeps stored procedures: name, parameter names (joined by
// ",") and the statement, which names its parameters ":name".
inline constexpr char16_t kProceduresTable[] = u"StoredProcedures";

class CSession : public CDbErrorInfo {
public:
    ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    bool IsReadOnly() const;
    // How many statements the session's connection has started so far
    // (its commands' included, trigger programs' not).
    unsigned long GetStatementsStarted() const;

    // Local transactions: XACT_E_XTIONEXISTS when one is open already,
    // XACT_E_NOTRANSACTION to commit or abort without one. A write
    // transaction takes the database's write lock when it starts.
    HRESULT StartTransaction();
    HRESULT Commit();
    HRESULT Abort();
    bool IsTransactionOpen() const;
    // Savepoints (a name of letters, digits and '_'; E_INVALIDARG else): one
    // opened outside a transaction starts one. Rolling back to a savepoint
    // undoes what followed it and leaves it open; releasing it keeps the work.
    HRESULT Savepoint(std::string_view name);
    HRESULT RollbackToSavepoint(std::string_view name);
    HRESULT ReleaseSavepoint(std::string_view name);

    // The columns of a table in ordinal order; an empty list (S_OK) when the
    // table does not exist.
    HRESULT GetColumns(std::u16string_view tableName, std::vector<CDbColumnInfo>& columns);
    // DB_E_NOTABLE when oldName is missing, DB_E_DUPLICATETABLEID when
    // newName exists.
    HRESULT RenameTable(std::u16string_view oldName, std::u16string_view newName);
    // Stores a procedure that "EXECUTE name args" runs; the table of
    // procedures is created when missing. The statement must compile and use
    // exactly the named parameters. DB_E_DUPLICATETABLEID when the name exists.
    HRESULT CreateProcedure(std::u16string_view name, std::u16string_view parameterNames,
                            std::u16string_view statement);

    // Runs a script of statements without parameters or rows (DDL); the
    // script stops at the first failure.
    HRESULT ExecuteScript(std::u16string_view script);
    // Runs one statement through a command; its error records are copied here.
    HRESULT Execute(std::u16string_view text, const std::vector<CDbValue>& parameters = {},
                    LONG* pRowsAffected = nullptr);

private:
    friend class CDataSource;
    friend class CCommand;
    friend class CPreparedCommand;
    CSession(std::shared_ptr<CSqliteConnection> connection, std::shared_ptr<const CDataSourceState> source);
    HRESULT ExecSavepoint(const char* verb, std::string_view name);

    std::shared_ptr<CSqliteConnection> m_connection;
    std::shared_ptr<const CDataSourceState> m_source; // keeps the data source from compacting
};

} // namespace db
