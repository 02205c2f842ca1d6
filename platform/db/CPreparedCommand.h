// A statement that returns no rows, compiled once and then run many times:
// bind the values of one run, Execute, and the statement is reset with its
// values cleared for the next. For writing many rows of one shape fast
// (CCommand binds typed values anew and looks its statement up each time).
// Texts are bound as UTF-8 as given. Not thread-safe: one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/db/CDbErrorInfo.h"
#include "platform/db/CDbValue.h"
#include "platform/db/OleDb.h"

namespace sqlite {
class CSqliteStatement;
}

namespace db {

class CSession;
class CSqliteConnection;

class CPreparedCommand : public CDbErrorInfo {
public:
    explicit CPreparedCommand(CSession& session);
    ~CPreparedCommand();
    CPreparedCommand(const CPreparedCommand&) = delete;
    CPreparedCommand& operator=(const CPreparedCommand&) = delete;

    // Compiles one statement with "?" markers; DB_E_MULTIPLESTATEMENTS for
    // more than one, DB_E_ERRORSINCOMMAND for one that returns rows.
    HRESULT Prepare(std::string_view sql);
    // The same, taking the connection's kept statement of this text when it
    // has one and giving the statement back to it (see CCommand) when this
    // command is destroyed or prepared again: for a statement that is run
    // once here and again soon by another command.
    HRESULT PrepareShared(std::string sql);
    bool IsPrepared() const;
    // The markers of the statement; 0 before Prepare.
    int GetParameterCount() const;

    // Values of the markers, index 1 for the first. A failed bind (an index
    // out of range) makes the next Execute fail with its error.
    void BindInteger(int index, LONGLONG value);
    void BindText(int index, std::string_view utf8);
    void BindDouble(int index, double value);
    // A value as CCommand binds its parameters.
    void BindValue(int index, const CDbValue& value);
    void BindNull(int index);

    // Runs the statement with the values bound, then resets it and clears
    // them. Markers left unbound are NULL.
    HRESULT Execute();

private:
    void NoteBind(int rc);
    void Release();

    std::shared_ptr<CSqliteConnection> m_connection;
    std::unique_ptr<sqlite::CSqliteStatement> m_statement;
    int m_bindError = 0;
    std::string m_sharedText; // not empty: the statement goes back to the connection
};

} // namespace db
