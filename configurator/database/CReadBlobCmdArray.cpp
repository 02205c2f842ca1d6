/*
 * Reads the long columns of a table object through one SELECT per column, run side by side.
 * AddColumn, SetTableName and SetCondition must come before Prepare, which builds the texts and
 * opens the rowsets. Each MoveNext then fetches one row from every command and records a status,
 * and ReadValues or ReadValue turn the stored bytes into variants according to that status.
 */
#include "configurator/database/CReadBlobCmdArray.h"

#include "configurator/database/COLEDBException.h"
#include "configurator/database/ValueTypes.h"
#include "platform/win/WinString.h"

namespace configdb {

namespace {

constexpr UINT kCantOpenRowset = 50013;
constexpr UINT kCantMoveNext = 50014;

} // namespace

void CReadBlobCmdArray::AddColumn(const DAB_COLUMN_INFO& column, int index)
{
    auto command = std::make_unique<CReadBlobCmd>();
    command->columnName = column.name;
    command->columnIndex = index;
    m_commands.push_back(std::move(command));
}

std::string CReadBlobCmdArray::GetCommandText(size_t i) const
{
    return "SELECT [T1].[" + m_commands[i]->columnName + "] FROM [" + m_tableName + "] AS [T1]" + m_condition;
}

void CReadBlobCmdArray::Prepare(db::CSession& session)
{
    for (size_t i = 0; i < m_commands.size(); ++i) {
        CReadBlobCmd& c = *m_commands[i];
        // The old rowset goes before the command that produced it is replaced.
        c.rowset.reset();
        c.command = std::make_unique<db::CCommand>(session);
        c.command->SetCommandText(win::Utf8ToUtf16(GetCommandText(i)));
        const HRESULT hr = c.command->Execute(c.rowset);
        // Success without a rowset also counts as a failure, since MoveNext would have nothing to
        // read; E_FAIL then stands in for the missing error code.
        if (FAILED(hr) || !c.rowset) ThrowOleDbError(c.command.get(), FAILED(hr) ? hr : E_FAIL, kCantOpenRowset);
    }
}

bool CReadBlobCmdArray::MoveNext()
{
    ReleaseStreams();
    for (const auto& command : m_commands) {
        CReadBlobCmd& c = *command;
        if (!c.rowset) return false;
        HRESULT hr = c.rowset->MoveNext();
        if (FAILED(hr)) ThrowOleDbError(c.rowset.get(), hr, kCantMoveNext);
        // A success code other than S_OK means there are no more rows and is not an error.
        if (hr != S_OK) return false;
        hr = c.rowset->GetValue(1, c.value);
        if (FAILED(hr)) ThrowOleDbError(c.rowset.get(), hr, kCantMoveNext);
        switch (c.value.Type()) {
        case db::DbValueType::Null: c.status = DBSTATUS_S_ISNULL; break;
        case db::DbValueType::Blob:
            c.status = DBSTATUS_S_OK;
            c.length = ULONG(c.value.GetBytes().size());
            break;
        // The row is still accepted; ReadInto does nothing for this status, so the caller's value
        // stays untouched.
        default: c.status = DBSTATUS_E_CANTCONVERTVALUE; break;
        }
    }
    return true;
}

void CReadBlobCmdArray::ReadInto(const CReadBlobCmd& command, VARIANT& value)
{
    if (command.status == DBSTATUS_S_ISNULL) {
        VariantClear(&value);
    } else if (command.status == DBSTATUS_S_OK) {
        // Out of memory leaves the column empty rather than failing the row.
        CComVariant bytes = MakeByteArray(command.value.GetBytes());
        VariantClear(&value);
        // Detach hands the array over without copying it, which is why the target is cleared
        // first.
        bytes.Detach(&value);
    }
}

void CReadBlobCmdArray::ReadValues(CValueArray& values) const
{
    for (const auto& command : m_commands)
        if (command->columnIndex >= 0 && size_t(command->columnIndex) < values.size())
            ReadInto(*command, values[size_t(command->columnIndex)]);
}

// True says only that the column is a long one; value may be unchanged when the status was neither
// null nor OK.
bool CReadBlobCmdArray::ReadValue(int index, CComVariant& value) const
{
    for (const auto& command : m_commands)
        if (command->columnIndex == index) {
            ReadInto(*command, value);
            return true;
        }
    return false;
}

void CReadBlobCmdArray::ReleaseStreams()
{
    for (const auto& command : m_commands) {
        command->value = db::CDbValue::Null();
        command->length = 0;
        command->status = DBSTATUS_E_UNAVAILABLE; // no row: reading leaves values as they are
    }
}

} // namespace configdb
