/*
 * Keeps the ID counters of the configuration database in IDSequences and a log of deleted rows in
 * DeletedObjects. Numbers are handed out from a cache that is written back later; deletions are
 * inserted at once, while the sequences that announce them wait in a list until a flush. Both
 * classes use a session the caller owns, which must outlive their use of it. They stay disabled
 * until they are given a session, and closing them writes what is waiting before letting go of it.
 */
#include "configurator/database/CChangeTracking.h"

#include <algorithm>
#include <optional>

#include "configurator/database/CDataAccessBase.h"
#include "configurator/database/COLEDBException.h"
#include "platform/db/CCommand.h"
#include "platform/db/CRowset.h"
#include "platform/win/WinString.h"

namespace configdb {

namespace {

std::u16string U16(const std::string& s)
{
    return win::Utf8ToUtf16(s);
}
std::u16string Number(LONG value)
{
    return U16(std::to_string(value));
}

// Runs a statement; throws its failure.
void Execute(db::CSession& session, const std::u16string& sql, std::vector<db::CDbValue> parameters = {},
             LONG* rows = nullptr)
{
    db::CCommand command(session);
    command.SetCommandText(sql);
    command.SetParameters(std::move(parameters));
    HRESULT hr = command.Execute(rows);
    if (FAILED(hr)) ThrowOleDbError(&command, hr);
}

// The first column of the first row; false when there is none or it is NULL.
bool QueryValue(db::CSession& session, const std::u16string& sql, std::vector<db::CDbValue> parameters, LONG& value,
                size_t ordinal = 1)
{
    db::CCommand command(session);
    command.SetCommandText(sql);
    command.SetParameters(std::move(parameters));
    std::unique_ptr<db::CRowset> rowset;
    HRESULT hr = command.Execute(rowset);
    if (FAILED(hr)) ThrowOleDbError(&command, hr);
    if (!rowset) return false;
    hr = rowset->MoveNext();
    if (FAILED(hr)) ThrowOleDbError(rowset.get(), hr);
    // A success code other than S_OK means there is no row.
    if (hr != S_OK) return false;
    db::CDbValue v;
    hr = rowset->GetValue(DBORDINAL(ordinal), v);
    if (FAILED(hr)) ThrowOleDbError(rowset.get(), hr);
    // MAX over an empty table still returns one row, holding NULL; that case ends here with value
    // untouched.
    if (v.Type() != db::DbValueType::Integer) return false;
    value = LONG(v.GetInteger());
    return true;
}

// Writes value into the sequence's row, creating it when missing.
void WriteSequence(db::CSession& session, const std::string& name, LONG value)
{
    LONG rows = 0;
    Execute(session, u"UPDATE IDSequences SET ID = " + Number(value) + u" WHERE SeqName = ? ",
            {db::CDbValue::Text(U16(name))}, &rows);
    // The count from the UPDATE tells whether the name had a row. With none changed, the row is
    // inserted instead.
    if (rows <= 0)
        Execute(session, u"INSERT INTO IDSequences (ID, SeqName) VALUES (" + Number(value) + u", ?)",
                {db::CDbValue::Text(U16(name))});
}

void WriteSequenceToMax(db::CSession& session, const std::string& sequence, const std::string& table,
                        const std::string& column)
{
    LONG maximum = 0;
    // Table and column names cannot be bound as parameters, so they are put into the text in
    // brackets. A highest value of 41 stores 42; an empty table leaves the sequence as it is.
    if (QueryValue(session, u"SELECT MAX([" + U16(column) + u"]) FROM [" + U16(table) + u"]", {}, maximum))
        WriteSequence(session, sequence, maximum + 1);
}

} // namespace

// Turns a failed statement into false. An empty table counts as success, although nothing is
// written.
bool SetSequenceToMax(db::CSession& session, const std::string& sequence, const std::string& table,
                      const std::string& column)
{
    try {
        WriteSequenceToMax(session, sequence, table, column);
    } catch (const COLEDBException&) {
        return false;
    }
    return true;
}

// ---- CModifiedSequences ----

void CModifiedSequences::SetSession(db::CSession* session)
{
    m_session = session;
    m_enabled = session != nullptr;
}

LONG CModifiedSequences::ReadSequence(const std::string& name)
{
    LONG value = 0;
    // Column 2 is read because the query puts SeqName first and ID second.
    if (QueryValue(*m_session, u"SELECT SeqName, ID FROM IDSequences WHERE \t  SeqName = ? ",
                   {db::CDbValue::Text(U16(name))}, value, 2))
        return value;
    // An unknown sequence starts at 1, and its row is created right away.
    Execute(*m_session, u"INSERT INTO IDSequences (ID, SeqName) VALUES (1, ?)", {db::CDbValue::Text(U16(name))});
    return 1;
}

// The cache holds the next number to hand out. With 7 stored, the first call returns 7 and caches
// 8, the second returns 8 and caches 9, and WriteAll then stores 9. The database is read only for
// a name that is not cached; a disabled object returns 0.
LONG CModifiedSequences::GetNextValue(const std::string& name)
{
    if (!m_enabled) return 0;
    auto it = m_cache.find(name);
    LONG value = it != m_cache.end() ? it->second : ReadSequence(name);
    m_cache[name] = value + 1;
    return value;
}

void CModifiedSequences::WriteAll()
{
    if (!m_enabled) return;
    std::map<std::string, LONG> cache;
    // Emptying the cache makes the next GetNextValue for a name read the database again.
    cache.swap(m_cache);
    std::optional<COLEDBException> failure;
    for (const auto& [name, value] : cache) {
        try {
            WriteSequence(*m_session, name, value);
        } catch (const COLEDBException& e) {
            // One failing sequence does not stop the others from being written; the first failure
            // is kept and thrown after the loop.
            if (!failure) failure = e;
        }
    }
    if (failure) throw *failure;
}

void CModifiedSequences::Close()
{
    if (!m_enabled) return;
    try {
        // Has to run while the session is still set. A failure is swallowed, so closing does not
        // throw it; call WriteAll beforehand to learn of one.
        WriteAll();
    } catch (const COLEDBException&) {
    }
    m_session = nullptr;
    m_enabled = false;
}

bool CModifiedSequences::ResyncTableSequence(const CDataAccessBase& table)
{
    const char* column = table.GetSequenceColumn();
    // A table without a sequence column has nothing to resynchronise and gives false.
    if (!m_enabled || column == nullptr) return false;
    return SetSequenceToMax(*m_session, table.GetSequenceName(), table.GetTableName(), column);
}

// ---- CDeletedObjects ----

void CDeletedObjects::ReadTableIDs(db::CSession& session)
{
    db::CCommand command(session);
    command.SetCommandText(u"SELECT ID, TableName FROM TableIDs");
    std::unique_ptr<db::CRowset> rowset;
    if (FAILED(command.Execute(rowset)) || !rowset) return;
    // The identities are collected in a local map and taken over after the last row was read. A
    // failure halfway leaves the object as it was, without a partial map.
    std::map<std::string, LONG> ids;
    HRESULT hr;
    while ((hr = rowset->MoveNext()) == S_OK) {
        db::CDbValue id, name;
        if (FAILED(rowset->GetValue(1, id)) || FAILED(rowset->GetValue(2, name))) return;
        ids[win::Utf16ToUtf8(name.GetText())] = LONG(id.GetInteger());
    }
    // The loop ends both at the end of the rows and on an error; this tells the two apart.
    if (FAILED(hr)) return;
    m_tableIDs = std::move(ids);
    m_session = &session;
    m_enabled = true;
}

bool CDeletedObjects::RegisterTable(const std::string& tableName)
{
    if (!m_enabled) return false;
    if (m_tableIDs.count(tableName)) return true;
    try {
        Execute(*m_session, u"INSERT INTO TableIDs (TableName) VALUES (" + U16(QuoteSqlString(tableName)) + u")");
        LONG id = 0;
        // SQLite reports the key of the latest insert on this connection, so no other insert may
        // come between these two statements.
        if (!QueryValue(*m_session, u"SELECT last_insert_rowid()", {}, id)) return false;
        m_tableIDs[tableName] = id;
    } catch (const COLEDBException&) {
        return false;
    }
    return true;
}

void CDeletedObjects::RecordDeletion(const CDataAccessBase& table, LONG id)
{
    // Deletions from tables without a sequence column are not recorded.
    if (!m_enabled || table.GetSequenceColumn() == nullptr) return;
    const std::string name = table.GetTableName();
    // A table without an identity gets one now: a deletion that the server
    // could not see would leave its row in the address space.
    if (!m_tableIDs.count(name) && !RegisterTable(name)) ThrowOleDbError(m_session, E_FAIL);
    Execute(*m_session, u"INSERT INTO DeletedObjects (TableID, ID) VALUES (?, ?)",
            {db::CDbValue::Integer(m_tableIDs[name]), db::CDbValue::Integer(id)});
    // Comes after the insert, so a deletion that failed to be recorded leaves no sequence waiting.
    RememberSequence(table.GetDeletedSeqName());
}

void CDeletedObjects::RememberSequence(const std::string& name)
{
    if (!m_enabled) return;
    // A name waits once however many rows were deleted: a hundred deletions from one table cost
    // one sequence update in Flush.
    if (std::find(m_pending.begin(), m_pending.end(), name) == m_pending.end()) m_pending.push_back(name);
}

void CDeletedObjects::Flush()
{
    if (!m_enabled) return;
    std::vector<std::string> pending;
    pending.swap(m_pending);
    std::optional<COLEDBException> failure;
    for (const std::string& name : pending) {
        try {
            // The maximum is taken over the whole DeletedObjects table, not per table name. With
            // 12 as the highest Sequence, the waiting names are set to 13.
            WriteSequenceToMax(*m_session, name, "DeletedObjects", "Sequence");
        } catch (const COLEDBException& e) {
            if (!failure) failure = e;
        }
    }
    if (failure) throw *failure;
}

// Updates one sequence immediately, without the waiting list, and reports a failure as false where
// Flush would throw.
bool CDeletedObjects::UpdateDeletionSequence(const std::string& name)
{
    if (!m_enabled) return false;
    return SetSequenceToMax(*m_session, name, "DeletedObjects", "Sequence");
}

bool CDeletedObjects::ClearDeletedObjects(int hours)
{
    if (!m_enabled) return false;
    try {
        // The deleting is done by a procedure stored in the database; hours is passed to it as a
        // number in the text.
        Execute(*m_session, u"EXECUTE procClearDeletedObjects " + Number(hours));
    } catch (const COLEDBException&) {
        return false;
    }
    return true;
}

bool CDeletedObjects::CleanupSequences()
{
    if (!m_enabled) return false;
    try {
        // In LIKE, % matches any run of characters, so this removes the sequences whose names
        // begin with $ and leaves the others.
        Execute(*m_session, u"DELETE FROM [IDSequences] WHERE [SeqName] LIKE ('$%')");
    } catch (const COLEDBException&) {
        return false;
    }
    return true;
}

void CDeletedObjects::Close()
{
    if (!m_enabled) return;
    try {
        // Needs the session, so it comes before the reset below. It also empties the waiting list,
        // and its failure is swallowed as in CModifiedSequences::Close.
        Flush();
    } catch (const COLEDBException&) {
    }
    m_tableIDs.clear();
    m_session = nullptr;
    m_enabled = false;
}

} // namespace configdb
