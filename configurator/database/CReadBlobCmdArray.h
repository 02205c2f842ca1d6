// The long columns of a table object: each is read by a command of its own,
// "SELECT [T1].[column] FROM [table] AS [T1]" with the condition and order
// of the table object's SELECT, so that its n-th row belongs to the table
// object's n-th row; the table object moves them in step with its rowset.
// A value arrives whole as binary data and becomes a VT_UI1 array.
// Owned by one CDataAccessBase; user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "configurator/database/CDataAccessBase.h"
#include "platform/db/CCommand.h"
#include "platform/db/CRowset.h"
#include "platform/db/CSession.h"

namespace configdb {

class CReadBlobCmdArray {
public:
    CReadBlobCmdArray() = default;
    ~CReadBlobCmdArray() { Close(); }
    CReadBlobCmdArray(const CReadBlobCmdArray&) = delete;
    CReadBlobCmdArray& operator=(const CReadBlobCmdArray&) = delete;

    void AddColumn(const DAB_COLUMN_INFO& column, int index);
    void SetTableName(const std::string& name) { m_tableName = name; }
    // The WHERE and ORDER BY part, beginning with " WHERE " or " ORDER BY ".
    void SetCondition(const std::string& condition) { m_condition = condition; }
    bool IsEmpty() const { return m_commands.empty(); }
    // The text of the command of column i (in AddColumn order).
    std::string GetCommandText(size_t i) const;

    // Opens every command; throws COLEDBException 50013.
    void Prepare(db::CSession& session);
    // The next row of every command, the previous values released first;
    // false at the end of any of them (true without commands). Throws
    // COLEDBException 50014.
    bool MoveNext();
    // Each long column's value into values[its index]: the bytes read, or
    // VT_EMPTY for NULL; a value that is neither leaves the entry as it is.
    void ReadValues(CValueArray& values) const;
    // The same for the column at index; false when it is not a long column.
    bool ReadValue(int index, CComVariant& value) const;
    void ReleaseStreams();
    // Ends and forgets every command.
    void Close() { m_commands.clear(); }

private:
    // One long column: its command and rowset and the current row's value
    // with its length and status.
    struct CReadBlobCmd {
        std::string columnName;
        int columnIndex = -1;
        std::unique_ptr<db::CCommand> command;
        std::unique_ptr<db::CRowset> rowset;
        db::CDbValue value;
        ULONG length = 0;
        DBSTATUS status = DBSTATUS_E_UNAVAILABLE;
    };
    static void ReadInto(const CReadBlobCmd& command, VARIANT& value);

    std::string m_condition;
    std::string m_tableName;
    std::vector<std::unique_ptr<CReadBlobCmd>> m_commands;
};

} // namespace configdb
