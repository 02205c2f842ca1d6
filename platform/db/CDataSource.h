// The data source: one configuration database, opened from its file or from
// a data link file that names it, for reading or for reading and writing.
// Opening checks that the file is a database; a read-write open also puts
// the database into write-ahead logging (at once, or when the caller has
// accepted the file), so that readers in other processes go on reading
// while it writes. Every session gets its own connection with foreign keys
// on and a busy time-out. While open, the data source shares the
// database's lock (CDatabaseLock): no process replaces the file under it.
// Not thread-safe: one thread at a time (sessions may live on other threads).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/CDbErrorInfo.h"
#include "platform/db/OleDb.h"

namespace db {

class CSession;
struct CDataSourceState;

enum class DbAccess { Read, ReadWrite };

// When a read-write open switches the database to write-ahead logging: at
// once, or only at SwitchToWriteAheadLog, so that a file the caller checks
// and refuses keeps every byte as it was.
enum class JournalSwitch { AtOpen, WhenAccepted };

// What a compaction tells besides its result: the database's size before
// and after, and whether it failed at the backup copy.
struct CCompactResult {
    std::uint64_t sizeBefore = 0;
    std::uint64_t sizeAfter = 0;
    bool backupFailed = false;
};

class CDataSource : public CDbErrorInfo {
public:
    CDataSource();
    ~CDataSource();
    CDataSource(const CDataSource&) = delete;
    CDataSource& operator=(const CDataSource&) = delete;

    // Opens a database file. STG_E_FILENOTFOUND for a missing file,
    // DB_SEC_E_PERMISSIONDENIED when ReadWrite is asked of a file that can't
    // be written, STG_E_INVALIDHEADER for a file that is not a database.
    HRESULT Open(std::u16string_view path, DbAccess access, JournalSwitch journal = JournalSwitch::AtOpen);
    // Opens the database that a data link file names; REGDB_E_CLASSNOTREG
    // when it names another provider, E_FAIL when it is malformed.
    HRESULT OpenDataLink(std::u16string_view udlPath, DbAccess access, JournalSwitch journal = JournalSwitch::AtOpen);
    // Puts a database opened for writing into write-ahead logging. Another
    // process holding the database in rollback mode leaves it as it is (the
    // next writer switches it); S_OK then too.
    HRESULT SwitchToWriteAheadLog();
    // Creates a new, empty database file (never over an existing file) and
    // opens it for writing. Its journal mode stays DELETE until it is opened
    // again, so that a finished file is complete in itself.
    HRESULT Create(std::u16string_view path);
    void Close();

    bool IsOpen() const { return m_state != nullptr; }
    bool IsReadOnly() const;
    // The database file (DBPROP_INIT_DATASOURCE); empty while closed.
    std::u16string GetDataSourcePath() const;
    // The data link file when opened through one, else empty.
    const std::u16string& GetDataLinkPath() const { return m_dataLinkPath; }
    static std::u16string_view GetProviderName();
    static std::u16string_view GetProviderVersion();

    HRESULT CreateSession(std::unique_ptr<CSession>& session);

    // Compacts the database in place: the data is written into a new file in
    // the same folder, which then replaces the database by an atomic rename.
    // Needs a read-write data source and no open session, in this process or
    // another (DB_E_OBJECTOPEN, DB_E_TABLEINUSE). The database keeps its
    // journal mode. With a backup path, the whole database as it was is
    // first copied there (replacing an older copy only once it is complete).
    // On failure the database is unchanged and no temporary file is left.
    HRESULT Compact(std::u16string_view backupPath = {}, CCompactResult* result = nullptr);

private:
    HRESULT OpenFile(const std::string& path, DbAccess access, bool create, JournalSwitch journal);

    std::shared_ptr<const CDataSourceState> m_state;
    std::u16string m_dataLinkPath;
};

// Told when a statement starts waiting for another program's lock and when
// that wait is over, so that the user sees a busy state meanwhile. Called on
// the thread of the statement.
class IBusyWaitObserver {
public:
    virtual ~IBusyWaitObserver() = default;
    virtual void BusyWaitBegins() = 0;
    virtual void BusyWaitEnds() = 0;
};
// One observer for the process; null for none. Returns the one before.
IBusyWaitObserver* SetBusyWaitObserver(IBusyWaitObserver* observer);

// Whether this process may write the database at path in place: the file
// and its folder, where SQLite keeps its journal and write-ahead log.
bool CanWriteInPlace(const std::string& path);

// Renames temporary over target, a database file: refused with
// DB_E_OBJECTOPEN while any data source, in any process, has target open;
// the journal files of the database it replaces go first, so that they are
// never applied to the new one. On failure (errorText says why) target is
// unchanged and temporary stays for the caller to remove.
HRESULT ReplaceDatabaseFile(const std::string& temporary, const std::string& target, std::string& errorText);

// The name pattern of a file about to replace path (for CDatabaseLock's
// CreateLockedTemporary).
std::string ReplacementPatternFor(const std::string& path);

// Removes what interrupted compactions and replacements left beside the
// database at path (their temporary copies with journals), leaving copies
// that a live process is still writing.
void RemoveLeftoversOf(const std::string& path);

} // namespace db
