// One hive's SQLite database: the connection, its prepared statements and
// the key and value operations on key ids. Internal to platform/registry.
//
// Each process keeps one CHiveDb per hive file. Callers hold Mutex() for a
// whole call and run it inside a CHiveTransaction; SQLite failures and bad
// arguments are thrown as CRegFailure and become the call's Win32 result.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/registry/RegistryListing.h"
#include "platform/sqlite/CSqliteDb.h"
#include "platform/sqlite/CSqliteStatement.h"
#include "platform/win/WinTypes.h"

namespace reg {

struct CRegFailure {
    LONG code;
};

using KeyId = std::int64_t;
inline constexpr KeyId kRootKey = 1;

struct CKeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0; // UTF-16 characters
    DWORD values = 0;
    DWORD maxValueNameLen = 0; // UTF-16 characters
    DWORD maxValueLen = 0;     // bytes
    std::int64_t written = 0;  // FILETIME ticks
};

// One change of a batch, by key path from the hive's root (parts separated
// by backslashes), replayed on its hive when the batch's commit there was
// cut short.
struct CBatchOp {
    enum Kind { CreateKey = 1, DeleteTree = 2, EmptyKey = 3, SetValue = 4, DeleteValue = 5 };
    Kind kind = CreateKey;
    std::string path;
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Lower-cases ASCII letters: the form under which names are looked up.
std::string FoldName(std::string_view name);

// What this process can tell of a hive's content without another process:
// its connection, its own changes and the writes it rolled back.
struct CLocalVersion {
    std::int64_t connection = 0;
    std::int64_t changes = 0;
    std::int64_t rollbacks = 0;
    bool operator==(const CLocalVersion&) const = default;
};

// The header of the hive's shared write-ahead-log index (both of its
// copies), which every commit of any process changes.
using CLogIndexHeader = std::array<std::uint32_t, 24>;

// A run of a key's values in enumeration order, read in one go and kept by
// an open key, so that enumeration index after index is served from it while
// the hive stays unchanged. Guarded by its hive's mutex.
class CValuePage {
public:
    // True when index is answered here (a value, or the end).
    bool Covers(DWORD index) const
    {
        return m_valid && index >= m_first && (index - m_first < m_entries.size() || m_complete);
    }
    // False past the key's last value.
    bool At(DWORD index, CValueView& value) const;

private:
    friend class CHiveDb;
    struct CEntry {
        size_t name = 0, nameSize = 0, data = 0, dataSize = 0;
        DWORD type = REG_NONE;
    };
    bool m_valid = false;
    CLocalVersion m_local;
    std::int64_t m_dataVersion = 0; // other connections' commits, as SQLite counts them
    bool m_headerValid = false;
    CLogIndexHeader m_header{}; // read before the page was last confirmed
    KeyId m_key = 0;
    DWORD m_first = 0;
    std::int64_t m_lastRowid = 0;
    bool m_complete = false; // the key's last value is in the page
    std::vector<CEntry> m_entries;
    std::string m_bytes; // names and data of the entries
};

class CHiveDb {
public:
    // Opens (creating when missing) the hive database at path. A new hive
    // starts with softwareKey\Classes.
    CHiveDb(const std::string& path, std::string_view softwareKey);
    ~CHiveDb();
    CHiveDb(const CHiveDb&) = delete;
    CHiveDb& operator=(const CHiveDb&) = delete;

    // After fork() the child must not touch the parent's connection: it is
    // dropped without closing, so nothing of the parent's file state changes.
    void Abandon();
    // At the end of the process (ExitProcess, which runs no destructors):
    // closes the connection unless a call is under way, so that the last
    // process to leave folds the write-ahead log into the hive.
    void CloseAtExit();

    std::mutex& Mutex() { return m_lock; }
    const std::string& Path() const { return m_path; }

    void Begin(bool write);
    // Writes every page the transaction changed to the write-ahead log,
    // still uncommitted: what is left for Commit is its closing frame.
    void Prepare();
    void Commit();
    void Rollback();
    // A savepoint inside the transaction, released or rolled back to.
    void Savepoint();
    void ReleaseSavepoint();
    void RollbackSavepoint();

    bool KeyExists(KeyId key);
    // 0 when the child does not exist.
    KeyId FindChild(KeyId parent, std::string_view name);
    KeyId AddChild(KeyId parent, std::string_view name);
    bool HasChildren(KeyId key);
    // Levels between the hive's root and key (0 for the root).
    std::int64_t Depth(KeyId key);
    // Removes the key, its sub-keys and all their values.
    void DeleteSubtree(KeyId key);
    void DeleteAllValues(KeyId key);
    std::vector<KeyId> Children(KeyId key);
    // Every sub-key name in folded-name order, every value in first-written
    // order.
    std::vector<std::string> ChildNames(KeyId key);
    std::vector<CValueRow> Values(KeyId key);
    void ForEachValue(KeyId key, const std::function<void(const CValueView&)>& visit);

    // Sub-key by index in folded-name order; false past the end.
    bool ChildAt(KeyId parent, DWORD index, std::string& name, std::int64_t& written);
    // The log index header as it is now, without a lock or a system call;
    // false while a commit is writing it or when it cannot be seen.
    bool ReadLogIndexHeader(CLogIndexHeader& header);
    // True when page still shows the hive as it is, told from the header
    // alone (outside any transaction; header as just read).
    bool PageIsCurrent(const CValuePage& page, const CLogIndexHeader& header);
    // Inside a transaction: keeps page when the hive has not changed since
    // it was read, else fills it with the key's values from index on. header
    // (when given) was read before the transaction began and tags the page
    // for PageIsCurrent.
    void ConfirmValuePage(KeyId key, DWORD index, const CLogIndexHeader* header, CValuePage& page);
    bool GetValue(KeyId key, std::string_view name, DWORD& type, std::vector<BYTE>& data);
    void SetValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, size_t size);
    // False when there was no such value.
    bool DeleteValue(KeyId key, std::string_view name);
    CKeyInfo Info(KeyId key);
    void Touch(KeyId key);
    // The key's path from the hive's root.
    std::string KeyPath(KeyId key);

    // The journal of batches over several hives: in the hive that commits
    // first, the other hives' changes by batch id and target hive file; in
    // each other hive, the batches it has taken.
    void AddBatchOps(const std::string& batch, const std::string& target, const std::vector<CBatchOp>& ops);
    std::vector<std::string> BatchTargets(const std::string& batch);
    std::vector<CBatchOp> BatchOps(const std::string& batch, const std::string& target);
    void ClearBatchOps(const std::string& batch);
    bool BatchDone(const std::string& batch);
    void SetBatchDone(const std::string& batch, bool done);

private:
    // Where the last sub-key enumeration step ended, valid while nothing in
    // the hive changed.
    struct CCursor {
        KeyId key = 0;
        DWORD index = 0;
        std::string folded;
        CLocalVersion local;
        std::int64_t dataVersion = -1;
    };
    void MapLogIndex();
    CLocalVersion LocalVersion() const;
    std::int64_t DataVersion();
    void ReadValuePage(KeyId key, DWORD index, CValuePage& page);

    class CUse;
    CUse Use(const char* sql);
    void Exec(const char* sql);
    void Check(int rc) const;

    std::mutex m_lock;
    const std::string m_path;
    sqlite::CSqliteDb m_db; // closes after the statements below
    // Cached statements by their text's address; Use() hands one out reset
    // and unbound.
    std::unordered_map<const char*, std::unique_ptr<sqlite::CSqliteStatement>> m_statements;
    CCursor m_childCursor;
    const std::int64_t m_connection;                    // this connection among the process's
    std::int64_t m_rollbacks = 0;                       // write transactions and savepoints undone
    const volatile std::uint32_t* m_logIndex = nullptr; // the shared log index, mapped by SQLite
};

} // namespace reg
