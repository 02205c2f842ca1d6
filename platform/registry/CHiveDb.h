// One hive's SQLite database: the connection, its prepared statements and
// the key and value operations on key ids. Internal to platform/registry.
//
// Each process keeps one CHiveDb per hive file. Callers hold Mutex() for a
// whole call and run it inside a CHiveTransaction; SQLite failures and bad
// arguments are thrown as CRegFailure and become the call's Win32 result.
#pragma once

#include <cstdint>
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
    DWORD maxValueLen = 0; // bytes
    std::int64_t written = 0; // FILETIME ticks
};

// Lower-cases ASCII letters: the form under which names are looked up.
std::string FoldName(std::string_view name);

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

    // Sub-key by index in folded-name order; false past the end.
    bool ChildAt(KeyId parent, DWORD index, std::string& name, std::int64_t& written);
    // Value by index in first-written order; false past the end.
    bool ValueAt(KeyId key, DWORD index, CValueRow& value);
    bool GetValue(KeyId key, std::string_view name, DWORD& type, std::vector<BYTE>& data);
    void SetValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, size_t size);
    // False when there was no such value.
    bool DeleteValue(KeyId key, std::string_view name);
    CKeyInfo Info(KeyId key);
    void Touch(KeyId key);

private:
    // Where the last enumeration step of a key ended, valid while nothing
    // in the hive changed (Version()).
    using CVersion = std::pair<std::int64_t, std::int64_t>;
    struct CCursor {
        KeyId key = 0;
        DWORD index = 0;
        std::int64_t rowid = 0;
        std::string folded;
        CVersion version{-1, -1};
    };
    CVersion Version();
    static bool Continues(const CCursor& cursor, KeyId key, DWORD index, const CVersion& version);

    class CUse;
    CUse Use(const char* sql);
    void Exec(const char* sql);
    void Check(int rc) const;

    std::mutex m_lock;
    sqlite::CSqliteDb m_db;   // closes after the statements below
    // Cached statements by their text's address; Use() hands one out reset
    // and unbound.
    std::unordered_map<const char*, std::unique_ptr<sqlite::CSqliteStatement>> m_statements;
    CCursor m_childCursor;
    CCursor m_valueCursor;
};

} // namespace reg
