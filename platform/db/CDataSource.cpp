#include "platform/db/CDataSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/win/ComErrors.h"
#include "platform/db/CDataLink.h"
#include "platform/db/CDatabaseLock.h"
#include "platform/db/CSession.h"
#include "platform/db/CSqliteConnection.h"
#include "platform/win/WinString.h"

namespace db {

namespace {

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// Sets the journal mode (or only reads it, when mode is null); SQLite answers
// with the mode in force, which differs from the one asked when the switch
// was refused.
int SetJournalMode(CSqliteConnection& connection, const char* mode, std::string& inForce)
{
    sqlite::CSqliteStatement stmt;
    int rc =
        stmt.Prepare(connection.Handle(), mode ? std::string("PRAGMA journal_mode = ") + mode : "PRAGMA journal_mode");
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(stmt.Handle());
    if (rc != SQLITE_ROW) return rc;
    inForce = reinterpret_cast<const char*>(sqlite3_column_text(stmt.Handle(), 0));
    return SQLITE_OK;
}

// A reader that holds the database in rollback mode blocks the switch until
// the busy time-out; the database then stays as it is and the next writer
// switches it.
int SwitchJournalToWal(CSqliteConnection& connection)
{
    std::string mode;
    const int rc = SetJournalMode(connection, "WAL", mode);
    return (rc & 0xff) == SQLITE_BUSY ? SQLITE_OK : rc;
}

// Syncs a file or folder to disk; false with errno on failure.
bool SyncPath(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// Copies the database file at path, complete in itself while nothing else
// writes it, to backup: into a new file beside backup that replaces it only
// when fully written. On failure backup is unchanged and errorText says why.
bool CopyToBackup(const std::string& path, const std::string& backup, mode_t mode, std::string& errorText)
{
    const std::filesystem::path target(backup);
    const std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
    std::string temporary = folder + "/." + target.filename().string() + ".copy-XXXXXX";
    int out = ::mkstemp(temporary.data());
    if (out < 0) {
        errorText = "can't copy '" + path + "' to '" + backup + "': " + ErrnoText(errno);
        return false;
    }
    ::fchmod(out, mode & 0666);
    int error = 0;
    auto failed = [&error] {
        error = errno ? errno : EIO;
        return false;
    };
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0 || failed();
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) break;
        ok = got > 0 || failed();
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            ok = put > 0 || failed();
            if (ok) done += put;
        }
    }
    ok = ok && (::fsync(out) == 0 || failed());
    if (in >= 0) ::close(in);
    ok = (::close(out) == 0 || failed()) && ok;
    ok = ok && (::rename(temporary.c_str(), backup.c_str()) == 0 || failed());
    if (!ok) {
        ::unlink(temporary.c_str());
        errorText = "can't copy '" + path + "' to '" + backup + "': " + ErrnoText(error);
        return false;
    }
    SyncPath(folder, O_RDONLY | O_DIRECTORY);
    return true;
}

} // namespace

CDataSource::CDataSource() = default;
CDataSource::~CDataSource() = default;

bool CDataSource::IsReadOnly() const
{
    return !m_state || m_state->readOnly;
}

std::u16string CDataSource::GetDataSourcePath() const
{
    return m_state ? win::Utf8ToUtf16(m_state->path) : std::u16string();
}

std::u16string_view CDataSource::GetProviderName()
{
    return kProviderName;
}
std::u16string_view CDataSource::GetProviderVersion()
{
    return kProviderVersion;
}

void CDataSource::Close()
{
    m_state.reset();
    m_dataLinkPath.clear();
}

HRESULT CDataSource::Open(std::u16string_view path, DbAccess access, JournalSwitch journal)
{
    ClearErrorRecords();
    Close();
    if (path.empty()) return AddError(E_INVALIDARG, u"no database file name was given");
    return OpenFile(win::Utf16ToUtf8(path), access, false, journal);
}

HRESULT CDataSource::Create(std::u16string_view path)
{
    ClearErrorRecords();
    Close();
    if (path.empty()) return AddError(E_INVALIDARG, u"no database file name was given");
    return OpenFile(win::Utf16ToUtf8(path), DbAccess::ReadWrite, true, JournalSwitch::WhenAccepted);
}

HRESULT CDataSource::OpenDataLink(std::u16string_view udlPath, DbAccess access, JournalSwitch journal)
{
    ClearErrorRecords();
    Close();
    CDataLink link;
    std::string error;
    HRESULT hr = link.Read(udlPath, error);
    if (FAILED(hr)) return AddError(hr, error);
    if (!win::EqualNoCase(link.provider, kProviderName))
        return AddError(REGDB_E_CLASSNOTREG, "the provider '" + win::Utf16ToUtf8(link.provider) +
                                                 "' named in data link file '" + win::Utf16ToUtf8(udlPath) +
                                                 "' is not available; the provider is '" +
                                                 win::Utf16ToUtf8(kProviderName) + "'");
    hr = OpenFile(win::Utf16ToUtf8(link.dataSource), access, false, journal);
    if (SUCCEEDED(hr)) m_dataLinkPath = udlPath;
    return hr;
}

HRESULT CDataSource::OpenFile(const std::string& path, DbAccess access, bool create, JournalSwitch journal)
{
    bool readOnly = access == DbAccess::Read;
    if (path.find('\0') != std::string::npos) // the system would open a shorter name
        return AddError(E_INVALIDARG, u"the database file name holds a NUL character");
    struct stat st {};
    if (create) {
        // O_EXCL: never make a database over a file that exists.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            int error = errno;
            return AddError(error == EEXIST ? STG_E_FILEALREADYEXISTS : STG_E_ACCESSDENIED,
                            "can't create database file '" + path + "': " + ErrnoText(error), error);
        }
        ::close(fd);
    } else {
        if (::stat(path.c_str(), &st) != 0) {
            int error = errno;
            return AddError(error == ENOENT ? STG_E_FILENOTFOUND : STG_E_ACCESSDENIED,
                            "can't open database file '" + path + "': " + ErrnoText(error), error);
        }
        if (!S_ISREG(st.st_mode)) return AddError(STG_E_INVALIDHEADER, "'" + path + "' is not a database file");
        if (st.st_size == 0) // SQLite would take an empty file for a new database
            return AddError(STG_E_INVALIDHEADER, "database file '" + path + "' is empty");
        if (!readOnly && !CanWriteInPlace(path)) {
            int error = errno;
            return AddError(DB_SEC_E_PERMISSIONDENIED,
                            "database file '" + path + "' can't be opened for writing: " + ErrnoText(error), error);
        }
    }

    auto state = std::make_shared<CDataSourceState>();
    state->path = path;
    state->readOnly = readOnly;
    // Taken before SQLite opens the file: a replace in progress is waited
    // for, and the file opened is the one that stays.
    state->lock.Share(path);
    if (!readOnly && !create) RemoveLeftoversOf(path);

    CSqliteConnection connection;
    int rc = connection.Open(path, readOnly);
    if (rc == SQLITE_OK) {
        // Reading the schema is the first access to the file: it fails for a
        // file that is not a database.
        rc = connection.Exec("SELECT count(*) FROM sqlite_schema");
    }
    if (readOnly && (rc & 0xff) == SQLITE_READONLY && !CanWriteInPlace(path) &&
        ::access((path + "-wal").c_str(), F_OK) != 0) {
        state->immutable = true;
        rc = connection.Open(path, readOnly, true);
        if (rc == SQLITE_OK) rc = connection.Exec("SELECT count(*) FROM sqlite_schema");
    }
    if (rc == SQLITE_OK && !readOnly && sqlite3_db_readonly(connection.Handle(), "main") == 1) rc = SQLITE_READONLY;
    if (rc == SQLITE_OK && !readOnly && journal == JournalSwitch::AtOpen) rc = SwitchJournalToWal(connection);
    if (rc != SQLITE_OK) {
        AddSqliteError(connection.Handle(), rc);
        connection.Close();
        if (create) ::unlink(path.c_str());
        return GetErrorRecords().back().hrError;
    }
    m_state = std::move(state);
    return S_OK;
}

HRESULT CDataSource::SwitchToWriteAheadLog()
{
    ClearErrorRecords();
    if (!m_state) return AddError(E_UNEXPECTED, u"the data source is not open");
    if (m_state->readOnly) return AddError(DB_SEC_E_PERMISSIONDENIED, u"the data source is open for reading only");
    CSqliteConnection connection;
    int rc = connection.Open(m_state->path, false);
    if (rc == SQLITE_OK) rc = SwitchJournalToWal(connection);
    return rc == SQLITE_OK ? S_OK : AddSqliteError(connection.Handle(), rc);
}

HRESULT CDataSource::CreateSession(std::unique_ptr<CSession>& session)
{
    ClearErrorRecords();
    session.reset();
    if (!m_state) return AddError(E_UNEXPECTED, u"the data source is not open");
    auto connection = std::make_shared<CSqliteConnection>();
    int rc = connection->Open(m_state->path, m_state->readOnly, m_state->immutable);
    if (rc != SQLITE_OK) return AddSqliteError(connection->Handle(), rc);
    session.reset(new CSession(std::move(connection), m_state));
    return S_OK;
}

HRESULT CDataSource::Compact(std::u16string_view backupPath, CCompactResult* result)
{
    ClearErrorRecords();
    CCompactResult ignored;
    if (result == nullptr) result = &ignored;
    *result = CCompactResult{};
    if (!m_state) return AddError(E_UNEXPECTED, u"the data source is not open");
    if (m_state->readOnly) return AddError(DB_SEC_E_PERMISSIONDENIED, u"a read-only data source can't be compacted");
    if (m_state.use_count() > 1) return AddError(DB_E_OBJECTOPEN, u"a session of the data source is still open");

    const std::string& path = m_state->path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int error = errno;
        return AddError(STG_E_FILENOTFOUND, "can't compact '" + path + "': " + ErrnoText(error), error);
    }
    std::filesystem::path target(path);
    std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
    // Another data source of this process or another holds the database's
    // lock even while idle in rollback mode, where SQLite itself would not
    // notice it: refuse then, and hold the lock until the copy is in place.
    m_state->lock.Release();
    CDatabaseLock exclusive;
    bool inUse = false;
    if (!exclusive.TryExclusive(path, inUse) && inUse) {
        m_state->lock.Share(path);
        return AddError(DB_E_TABLEINUSE, "can't compact '" + path + "': another connection uses the database");
    }
    struct ShareAgain {
        const CDataSourceState& state;
        CDatabaseLock& exclusive;
        ~ShareAgain()
        {
            exclusive.Release();
            state.lock.Share(state.path);
        }
    } shareAgain{*m_state, exclusive};

    std::string tempPath = folder + "/." + target.filename().string() + ".compact-XXXXXX";
    CDatabaseLock temporary;
    if (!temporary.CreateLockedTemporary(tempPath, st.st_mode)) {
        int error = errno;
        return AddError(STG_E_ACCESSDENIED, "can't create a temporary file in '" + folder + "': " + ErrnoText(error),
                        error);
    }
    auto removeTemp = [&tempPath] {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((tempPath + suffix).c_str());
    };

    CSqliteConnection connection;
    int rc = connection.Open(path, false);
    std::string mode, formerMode;
    if (rc == SQLITE_OK) rc = SetJournalMode(connection, nullptr, formerMode);
    if (rc == SQLITE_OK) {
        // Leaving write-ahead logging needs the only connection to the
        // database: this refuses while any process still uses it, and no
        // reader can then hold the old file's shared-memory index.
        rc = SetJournalMode(connection, "DELETE", mode);
        if (rc == SQLITE_OK && mode != "delete") rc = SQLITE_BUSY;
    }
    if (rc == SQLITE_OK) {
        // Out of write-ahead logging the file holds the whole database, and
        // the exclusive lock keeps every other writer away.
        struct stat whole {};
        if (::stat(path.c_str(), &whole) == 0) result->sizeBefore = std::uint64_t(whole.st_size);
        std::string errorText;
        if (!backupPath.empty() && !CopyToBackup(path, win::Utf16ToUtf8(backupPath), st.st_mode, errorText)) {
            result->backupFailed = true;
            if (formerMode == "wal") SetJournalMode(connection, "WAL", mode);
            connection.Close();
            removeTemp();
            return AddError(STG_E_WRITEFAULT, errorText);
        }
    }
    if (rc == SQLITE_OK) {
        sqlite::CSqliteStatement vacuum;
        rc = vacuum.Prepare(connection.Handle(), "VACUUM INTO ?");
        if (rc == SQLITE_OK) rc = sqlite3_bind_text(vacuum.Handle(), 1, tempPath.c_str(), -1, SQLITE_TRANSIENT);
        if (rc == SQLITE_OK) rc = sqlite3_step(vacuum.Handle());
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) {
        if ((rc & 0xff) == SQLITE_BUSY)
            AddError(DB_E_TABLEINUSE, "can't compact '" + path + "': another connection uses the database", rc);
        else
            AddSqliteError(connection.Handle(), rc);
        if (formerMode == "wal") SetJournalMode(connection, "WAL", mode);
        connection.Close();
        removeTemp();
        return GetErrorRecords().back().hrError;
    }
    connection.Close();
    struct stat compacted {};
    if (::stat(tempPath.c_str(), &compacted) == 0) result->sizeAfter = std::uint64_t(compacted.st_size);
    if (formerMode == "wal") {
        // The copy goes in as the database was: in write-ahead logging, so
        // that readers in other processes never block this data source's
        // writes. A copy that can't be switched is still a sound database;
        // the next read-write open switches it.
        CSqliteConnection copy;
        if (copy.Open(tempPath, false) == SQLITE_OK) SetJournalMode(copy, "WAL", mode);
    }

    if (!SyncPath(tempPath, O_RDONLY) || ::rename(tempPath.c_str(), path.c_str()) != 0) {
        int error = errno;
        removeTemp();
        return AddError(STG_E_WRITEFAULT, "can't replace '" + path + "' by its compacted copy: " + ErrnoText(error),
                        error);
    }
    SyncPath(folder, O_RDONLY | O_DIRECTORY);
    return S_OK;
}

namespace {

// Whether name is "<base><marker>XXXXXX", with or without a journal's suffix.
bool IsTemporaryOf(const std::string& name, const std::string& prefix, std::string& copyName)
{
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = name.substr(prefix.size());
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string s = suffix;
        if (rest.size() > s.size() && rest.compare(rest.size() - s.size(), s.size(), s) == 0) {
            rest.resize(rest.size() - s.size());
            break;
        }
    }
    if (rest.size() != 6) return false;
    for (char c : rest)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    copyName = prefix + rest;
    return true;
}

} // namespace

bool CanWriteInPlace(const std::string& path)
{
    if (::access(path.c_str(), W_OK) != 0) return false;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

std::string ReplacementPatternFor(const std::string& path)
{
    return path + ".new-XXXXXX";
}

HRESULT ReplaceDatabaseFile(const std::string& temporary, const std::string& target, std::string& errorText)
{
    CDatabaseLock lock;
    bool inUse = false;
    if (!lock.TryExclusive(target, inUse) && inUse) {
        errorText = "The process cannot access the file because it is being used by another process.";
        return DB_E_OBJECTOPEN;
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((target + suffix).c_str());
    if (!SyncPath(temporary, O_RDONLY) || ::rename(temporary.c_str(), target.c_str()) != 0) {
        errorText = ErrnoText(errno);
        return STG_E_WRITEFAULT;
    }
    const std::string folder = std::filesystem::path(target).parent_path().string();
    SyncPath(folder.empty() ? std::string(".") : folder, O_RDONLY | O_DIRECTORY);
    return S_OK;
}

void RemoveLeftoversOf(const std::string& path)
{
    const std::filesystem::path database(path);
    const std::string name = database.filename().string();
    const std::filesystem::path folder = database.parent_path().empty() ? "." : database.parent_path();
    std::error_code error;
    std::vector<std::string> stale;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string entryName = entry.path().filename().string();
        std::string copyName;
        if (!IsTemporaryOf(entryName, "." + name + ".compact-", copyName) &&
            !IsTemporaryOf(entryName, name + ".new-", copyName))
            continue;
        // A copy that a live process still writes is left, with its journals.
        if (!CDatabaseLock::IsTemporaryInUse((folder / copyName).string())) stale.push_back(entryName);
    }
    for (const auto& entryName : stale) std::filesystem::remove(folder / entryName, error);
}

} // namespace db
