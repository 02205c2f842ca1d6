// The configurator's side of the change bookkeeping that the running
// server follows: the change-sequence counters ("$T" rows of IDSequences),
// the table identities (TableIDs), the deletion records (DeletedObjects)
// and the deletion sequences ("$Del$T" rows). The write order is the
// contract: a row is written before the "$T" value that covers it, a
// deletion record before the "$Del$T" value that covers it; inside a batch
// both are written once, at its end. A failure of the bookkeeping of an
// item operation is a COLEDBException (the operation fails and is
// reported); the repairs made when a database is opened stay silent.
// Both classes belong to the document. User-interface thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/db/CSession.h"

namespace configdb {

class CDataAccessBase;

// Sets the sequence to MAX(column) + 1 of the table, creating its row when
// missing; nothing when the table is empty. False when a statement failed.
bool SetSequenceToMax(db::CSession& session, const std::string& sequence, const std::string& table,
                      const std::string& column);

class CModifiedSequences {
public:
    void SetSession(db::CSession* session);
    bool IsEnabled() const { return m_enabled; }
    // The next change sequence of "$T" (0 when disabled). The first use of a
    // name since the last write-back reads it (creating a missing row with
    // 1); the value + 1 is kept in memory until WriteAll.
    LONG GetNextValue(const std::string& name);
    // Writes every kept value back and empties the cache; throws the first
    // failure after trying all.
    void WriteAll();
    // WriteAll (failures dropped: the next open repairs them), then off.
    void Close();
    // "$T" = MAX(Sequence of T) + 1, at open.
    bool ResyncTableSequence(const CDataAccessBase& table);

private:
    LONG ReadSequence(const std::string& name);

    bool m_enabled = false;
    std::map<std::string, LONG> m_cache;
    db::CSession* m_session = nullptr;
};

class CDeletedObjects {
public:
    // Reads TableIDs and turns the object on; stays off when it can't.
    void ReadTableIDs(db::CSession& session);
    bool IsEnabled() const { return m_enabled; }
    // Gives the table a TableIDs row when it has none; false on failure.
    bool RegisterTable(const std::string& tableName);
    // Records the deletion of row id of the table (a tracked table only)
    // and remembers its "$Del$" name; throws on failure.
    void RecordDeletion(const CDataAccessBase& table, LONG id);
    void RememberSequence(const std::string& name);
    // Writes every remembered "$Del$T" as MAX(DeletedObjects.Sequence) + 1;
    // throws the first failure after trying all.
    void Flush();
    bool UpdateDeletionSequence(const std::string& name);
    // Deletes the records older than hours hours (the stored procedure).
    bool ClearDeletedObjects(int hours);
    // Removes every "$" and "$Del$" row (before a compaction).
    bool CleanupSequences();
    void Close();

private:
    std::vector<std::string> m_pending;
    std::map<std::string, LONG> m_tableIDs;
    db::CSession* m_session = nullptr;
    bool m_enabled = false;
};

} // namespace configdb
