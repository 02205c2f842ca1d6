/*
 * Stores a registry hive in one SQLite database, where key rows point to their parent by id and
 * value rows to their key. A call takes a cached statement through Use, binds and steps it, and
 * turns an SQLite failure into a CRegFailure carrying a Windows error code. The methods that
 * change keys or values open no transaction of their own, so callers put Begin and Commit or
 * Rollback, or a savepoint, around calls that must succeed together. Enumeration by index keeps a
 * cursor for child keys and a page for values, and both are reused only while the connection's own
 * change counts and SQLite's data version stand still.
 */
#include "platform/registry/CHiveDb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/registry/Registry.h"
#include "platform/win/WinString.h"

namespace reg {

namespace {

// Writers wait this long for another process's transaction to end.
constexpr int kBusyTimeoutMs = 30000;

// FILETIME ticks (100 ns since 1601) of now.
std::int64_t NowTicks()
{
    using namespace std::chrono;
    // Nanoseconds since 1970 over 100 are ticks, and the constant is the span from 1601 to 1970.
    // One second into 1970 gives 10000000 + 116444736000000000 = 116444736010000000.
    auto sinceEpoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return sinceEpoch / 100 + 116444736000000000LL;
}

LONG ErrorFromSqlite(int rc)
{
    // An extended result code keeps its primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff is 5, SQLITE_BUSY.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_BADDB;
    case SQLITE_FULL: return ERROR_CANTWRITE;
    default: return ERROR_REGISTRY_IO_FAILED;
    }
}

// Numbers the process's connections, so that what was read through one is
// never taken for what another reads.
std::int64_t NextConnection()
{
    // Atomic because hives may be opened on several threads at once. The first number given is 1.
    static std::atomic<std::int64_t> last{0};
    return ++last;
}

// Names are stored as UTF-8 but registry lengths count UTF-16 units, so a two-byte "é" counts as 1
// and a character beyond the basic plane as 2.
size_t Utf16Length(std::string_view utf8)
{
    return win::Utf8ToUtf16(utf8).size();
}

// Each statement says IF NOT EXISTS, so running the whole text on a hive that has some or all of
// it adds just what is lacking. The unique indexes over folded names are what keep two spellings
// of one name from living under the same key.
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS keys("
                                "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                "  parent INTEGER NOT NULL,"
                                "  name TEXT NOT NULL,"
                                "  folded TEXT NOT NULL,"
                                "  written INTEGER NOT NULL);"
                                "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, folded);"
                                "CREATE TABLE IF NOT EXISTS vals("
                                "  key INTEGER NOT NULL,"
                                "  name TEXT NOT NULL,"
                                "  folded TEXT NOT NULL,"
                                "  type INTEGER NOT NULL,"
                                "  data BLOB NOT NULL);"
                                "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_key ON vals(key, folded);"
                                // A key's values in first-written (rowid) order, for enumeration.
                                "CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key);"
                                // A batch over several hives: the changes of the other hives, kept in
                                // the hive that commits first until each other hive has them, and the
                                // batches a hive has taken.
                                "CREATE TABLE IF NOT EXISTS batch_ops("
                                "  batch TEXT NOT NULL,"
                                "  seq INTEGER NOT NULL,"
                                "  target TEXT NOT NULL,"
                                "  kind INTEGER NOT NULL,"
                                "  path TEXT NOT NULL,"
                                "  name TEXT NOT NULL,"
                                "  type INTEGER NOT NULL,"
                                "  data BLOB NOT NULL,"
                                "  PRIMARY KEY(batch, seq));"
                                "CREATE TABLE IF NOT EXISTS batch_done(batch TEXT PRIMARY KEY);";

// Ids come from AUTOINCREMENT so that a deleted key's id is never reused: a
// handle to it keeps answering ERROR_KEY_DELETED.
constexpr const char* kSubtree =
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) ";

} // namespace

// Works byte by byte on ASCII letters, so "Software" and "SOFTWARE" meet while "É" and "é" stay
// two names. The result is stored in the folded columns and compared there, so a change to this
// rule would leave rows already written unreachable by name.
std::string FoldName(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded) c = win::AsciiLower(c);
    return folded;
}

// One use of a cached statement: bind, step, read columns; reset on scope exit.
class CHiveDb::CUse {
public:
    // The statement is borrowed from the cache in m_statements and must outlive this object.
    CUse(const CHiveDb& db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    ~CUse()
    {
        // The reset ends the statement's read, which would otherwise hold its snapshot open. Its
        // result is ignored because it only repeats a failure that Step has already thrown.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    // A copy would reset the shared statement while the other was still reading it. Use can still
    // return one by value, since the object is built in place.
    CUse(const CUse&) = delete;
    CUse& operator=(const CUse&) = delete;

    // Parameters count from 1, while the column getters below count from 0.
    CUse& Bind(int i, std::int64_t v)
    {
        m_db.Check(sqlite3_bind_int64(m_stmt, i, v));
        return *this;
    }
    CUse& Bind(int i, std::string_view text)
    {
        // SQLITE_TRANSIENT has SQLite copy the text at once, so a temporary such as the result of
        // FoldName need not last until the step.
        m_db.Check(sqlite3_bind_text(m_stmt, i, text.data(), int(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    CUse& BindBlob(int i, const BYTE* data, size_t size)
    {
        // A null pointer would bind SQL NULL, which the NOT NULL data columns refuse. An empty
        // value therefore passes the address of a real byte with length 0 and is stored as an
        // empty blob.
        static const BYTE kEmpty = 0;
        m_db.Check(sqlite3_bind_blob(m_stmt, i, size ? data : &kEmpty, int(size), SQLITE_TRANSIENT));
        return *this;
    }
    // True when a row is ready.
    bool Step()
    {
        // A busy, full or corrupt database shows up here as an exception, so false means only that
        // the rows have ended.
        int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw CRegFailure{ErrorFromSqlite(rc)};
    }
    std::int64_t Int(int col) { return sqlite3_column_int64(m_stmt, col); }
    std::string Text(int col)
    {
        // The text is fetched before its byte count because fetching may convert the column and so
        // change the count.
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, size_t(sqlite3_column_bytes(m_stmt, col))) : std::string();
    }
    // Views of a column, valid until the next step.
    std::string_view TextView(int col)
    {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? std::string_view(p, size_t(sqlite3_column_bytes(m_stmt, col))) : std::string_view();
    }
    // SQLite returns null for an empty blob, so the pointer is to be used only together with the
    // size from Bytes.
    const BYTE* BlobData(int col) { return static_cast<const BYTE*>(sqlite3_column_blob(m_stmt, col)); }
    size_t Bytes(int col) { return size_t(sqlite3_column_bytes(m_stmt, col)); }
    std::vector<BYTE> Blob(int col)
    {
        auto p = static_cast<const BYTE*>(sqlite3_column_blob(m_stmt, col));
        return p ? std::vector<BYTE>(p, p + sqlite3_column_bytes(m_stmt, col)) : std::vector<BYTE>();
    }

private:
    const CHiveDb& m_db;
    sqlite3_stmt* m_stmt;
};

// The file gets its mode before SQLite opens it, then come WAL mode, the schema and the mapping of
// the log index. The softwareKey names the child of the root under which "Classes" is made in a
// new hive.
CHiveDb::CHiveDb(const std::string& path, std::string_view softwareKey) : m_path(path), m_connection(NextConnection())
{
    // The hive is its owner's alone, whatever the umask; SQLite gives its
    // -wal and -shm files the database file's mode.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A file that may not be written is left for SQLite to judge, as it can fall back to opening
    // such a file read-only.
    if (fd < 0 && errno != EACCES && errno != EROFS) throw CRegFailure{ERROR_CANTOPEN};
    struct stat st {};
    // Only the owner can change the mode, and only group or other bits call for it: 0644 & 077 is
    // 044, so that file becomes 0600.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    if (fd >= 0) ::close(fd);
    int rc = m_db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, kBusyTimeoutMs);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when the open fails, and it still has to be closed.
        m_db.Close();
        throw CRegFailure{ErrorFromSqlite(rc)};
    }
    try {
        // Switching a fresh file to WAL needs a moment alone with it; when
        // several processes create the hive at once, the loser retries.
        for (int attempt = 0;; ++attempt) {
            // Attempts run from 0 to 200, so there are at most 201 tries with 200 pauses of 10 ms
            // between them, about two seconds of sleep. An error other than busy or locked ends
            // the loop at once.
            rc = m_db.Exec("PRAGMA journal_mode=WAL");
            if (rc == SQLITE_OK || (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt == 200) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Check(rc);
        // Under WAL this level does not sync the log at each commit: a power cut may lose the
        // latest commits but does not corrupt the hive.
        Exec("PRAGMA synchronous=NORMAL");
        // The write-ahead log shrinks back after each checkpoint, so that a
        // large registration leaves no large log for later processes to read.
        Exec("PRAGMA journal_size_limit=262144");
        // A hive made before needs no write to be opened.
        bool made = false;
        {
            // The number compared below must equal the number of names listed here. A table or
            // index added to kSchema has to be added to both, or hives made earlier would not
            // receive it. The braces reset this query before the write transaction begins.
            auto q = Use("SELECT count(*) FROM sqlite_master "
                         "WHERE name IN ('keys_by_parent', 'vals_by_key', 'vals_in_order', 'batch_ops', 'batch_done')");
            made = q.Step() && q.Int(0) == 5;
        }
        if (!made) {
            // Another process may have made the schema since the count was read. The write lock,
            // IF NOT EXISTS and INSERT OR IGNORE let the later one pass through without a second
            // root or a second "Classes".
            Begin(true);
            Exec(kSchema);
            Use("INSERT OR IGNORE INTO keys(id, parent, name, folded, written) VALUES(1, 0, '', '', ?)")
                .Bind(1, NowTicks())
                .Step();
            // HKEY_CLASSES_ROOT exists from the start.
            if (sqlite3_changes(m_db.Handle()) == 1) AddChild(AddChild(kRootKey, softwareKey), "Classes");
            Commit();
        }
        MapLogIndex();
    } catch (const CRegFailure&) {
        // Statements belong to the connection, so they go before it closes. Closing also drops a
        // transaction still open, so no half-made schema is kept.
        m_statements.clear();
        m_db.Close();
        throw;
    }
}

CHiveDb::~CHiveDb() = default;

// The mapping is a shortcut that may be missing: on failure this returns without an error, and
// ReadLogIndexHeader answers false while m_logIndex is null.
void CHiveDb::MapLogIndex()
{
    // SQLite keeps the index in shared memory of its own; the connection has
    // it mapped once it has read, and the mapping stays while it is open.
    constexpr int kIndexRegionBytes = 32768;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(m_db.Handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
        return;
    void volatile* region = nullptr;
    // The zero before the pointer asks for the region only if it exists already. SQLite may then
    // answer OK with a null region, so both are tested.
    if (file->pMethods->xShmMap(file, 0, kIndexRegionBytes, 0, &region) == SQLITE_OK && region != nullptr)
        m_logIndex = static_cast<const volatile std::uint32_t*>(region);
}

void CHiveDb::CloseAtExit()
{
    // Left locked: the process ends, and nothing may use the hive after.
    if (!m_lock.try_lock()) return;
    // Closing the database unmaps the index, so the pointer is dropped first. When another thread
    // holds the lock, the return above leaves everything open rather than wait.
    m_logIndex = nullptr;
    m_statements.clear();
    m_db.Close();
}

void CHiveDb::Abandon()
{
    m_logIndex = nullptr;
    // Each statement is told while the map still holds it, since clear destroys them. Unlike
    // CloseAtExit, this takes no lock.
    for (auto& entry : m_statements) entry.second->Abandon();
    m_statements.clear();
    m_db.Abandon();
}

void CHiveDb::Check(int rc) const
{
    // SQLITE_ROW and SQLITE_DONE would count as failures here, so the result of a step goes
    // through CUse::Step instead.
    if (rc != SQLITE_OK) throw CRegFailure{ErrorFromSqlite(rc)};
}

void CHiveDb::Exec(const char* sql)
{
    Check(m_db.Exec(sql));
}

CHiveDb::CUse CHiveDb::Use(const char* sql)
{
    // One SQL text has one statement, so two live uses of the same text would disturb each other;
    // the first must end before the second starts. If preparing throws, the slot stays empty and
    // the next call tries again.
    auto& slot = m_statements[sql];
    if (!slot) {
        auto statement = std::make_unique<sqlite::CSqliteStatement>();
        Check(statement->Prepare(m_db.Handle(), sql, nullptr, SQLITE_PREPARE_PERSISTENT));
        slot = std::move(statement);
    }
    return CUse(*this, slot->Handle());
}

void CHiveDb::Begin(bool write)
{
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not at
    // the first change. A plain BEGIN takes its snapshot only at the first read.
    Use(write ? "BEGIN IMMEDIATE" : "BEGIN").Step();
}

void CHiveDb::Prepare()
{
    // Writes the changed pages out ahead of the commit, so that a full disk or an I/O error tends
    // to surface while Rollback can still undo everything.
    Check(sqlite3_db_cacheflush(m_db.Handle()));
}

void CHiveDb::Commit()
{
    Use("COMMIT").Step();
}

void CHiveDb::Rollback()
{
    // The state has to be read before the rollback ends it. SQLite's change total does not go back
    // on a rollback, so without this count a page read inside the transaction would still look
    // current.
    if (sqlite3_txn_state(m_db.Handle(), nullptr) == SQLITE_TXN_WRITE) ++m_rollbacks;
    // SQLite ends the transaction by itself after some errors, and a ROLLBACK would then fail.
    // Autocommit being on shows that none is open.
    if (!sqlite3_get_autocommit(m_db.Handle())) m_db.Exec("ROLLBACK");
}

void CHiveDb::Savepoint()
{
    Use("SAVEPOINT call").Step();
}

void CHiveDb::ReleaseSavepoint()
{
    Use("RELEASE call").Step();
}

void CHiveDb::RollbackSavepoint()
{
    // ROLLBACK TO undoes the changes but leaves the savepoint in place, so the RELEASE has to
    // follow to remove it.
    ++m_rollbacks;
    m_db.Exec("ROLLBACK TO call");
    m_db.Exec("RELEASE call");
}

bool CHiveDb::KeyExists(KeyId key)
{
    return Use("SELECT 1 FROM keys WHERE id = ?").Bind(1, key).Step();
}

// Returns 0 for no such child; ids start at 1, so 0 is free for that.
KeyId CHiveDb::FindChild(KeyId parent, std::string_view name)
{
    auto q = Use("SELECT id FROM keys WHERE parent = ? AND folded = ?");
    if (!q.Bind(1, parent).Bind(2, FoldName(name)).Step()) return 0;
    return q.Int(0);
}

// Does not look for an existing child: a name equal after folding breaks the unique index and
// throws, so callers use FindChild first.
KeyId CHiveDb::AddChild(KeyId parent, std::string_view name)
{
    std::int64_t now = NowTicks();
    Use("INSERT INTO keys(parent, name, folded, written) VALUES(?, ?, ?, ?)")
        .Bind(1, parent)
        .Bind(2, name)
        .Bind(3, FoldName(name))
        .Bind(4, now)
        .Step();
    // Taken right after the insert, before another insert on this connection could replace it.
    KeyId id = sqlite3_last_insert_rowid(m_db.Handle());
    Touch(parent);
    return id;
}

// Counts the steps up to the root, whose parent is 0. For Software\Classes the rows are (Classes,
// 0), (Software, 1) and (root, 2), so the answer is 2. An id without a row gives 0, like the root.
std::int64_t CHiveDb::Depth(KeyId key)
{
    auto q = Use("WITH RECURSIVE up(id, n) AS (SELECT ?, 0 UNION ALL "
                 "SELECT k.parent, up.n + 1 FROM keys k JOIN up ON k.id = up.id WHERE k.parent <> 0) "
                 "SELECT max(n) FROM up");
    return q.Bind(1, key).Step() ? q.Int(0) : 0;
}

bool CHiveDb::HasChildren(KeyId key)
{
    return Use("SELECT 1 FROM keys WHERE parent = ? LIMIT 1").Bind(1, key).Step();
}

void CHiveDb::DeleteSubtree(KeyId key)
{
    // The parent is read first because the row that names it is about to go.
    auto parent = Use("SELECT parent FROM keys WHERE id = ?");
    KeyId parentId = parent.Bind(1, key).Step() ? parent.Int(0) : 0;
    static const std::string deleteValues = std::string(kSubtree) + "DELETE FROM vals WHERE key IN sub";
    static const std::string deleteKeys = std::string(kSubtree) + "DELETE FROM keys WHERE id IN sub";
    // Values go before keys: the subtree is found by walking the key rows, and once those are
    // deleted the values could no longer be traced.
    Use(deleteValues.c_str()).Bind(1, key).Step();
    Use(deleteKeys.c_str()).Bind(1, key).Step();
    if (parentId) Touch(parentId);
}

void CHiveDb::DeleteAllValues(KeyId key)
{
    Use("DELETE FROM vals WHERE key = ?").Bind(1, key).Step();
    Touch(key);
}

// The ids are gathered before returning, so the statement is free again and a caller may recurse
// or delete keys while going through them.
std::vector<KeyId> CHiveDb::Children(KeyId key)
{
    std::vector<KeyId> ids;
    auto q = Use("SELECT id FROM keys WHERE parent = ?");
    q.Bind(1, key);
    while (q.Step()) ids.push_back(q.Int(0));
    return ids;
}

// Sorted by folded name, the same order in which ChildAt numbers the children.
std::vector<std::string> CHiveDb::ChildNames(KeyId key)
{
    std::vector<std::string> names;
    auto q = Use("SELECT name FROM keys WHERE parent = ? ORDER BY folded");
    q.Bind(1, key);
    while (q.Step()) names.push_back(q.Text(0));
    return names;
}

std::vector<CValueRow> CHiveDb::Values(KeyId key)
{
    std::vector<CValueRow> values;
    {
        // Sized once: growing a large list step by step costs more than
        // counting it.
        auto count = Use("SELECT count(*) FROM vals WHERE key = ?");
        if (count.Bind(1, key).Step()) values.reserve(size_t(count.Int(0)));
    }
    // The view ends with the next step, so name and data are copied into the row.
    ForEachValue(key, [&](const CValueView& value) {
        values.push_back(
            CValueRow{std::string(value.name), value.type, std::vector<BYTE>(value.data, value.data + value.size)});
    });
    return values;
}

// The visitor must copy what it wants to keep and must not call this method again, since both
// calls would share one cached statement.
void CHiveDb::ForEachValue(KeyId key, const std::function<void(const CValueView&)>& visit)
{
    auto q = Use("SELECT name, type, data FROM vals WHERE key = ? ORDER BY rowid");
    q.Bind(1, key);
    while (q.Step()) visit(CValueView{q.TextView(0), DWORD(q.Int(1)), q.BlobData(2), q.Bytes(2)});
}

// Covers what this connection did itself, including changes not yet committed. The connection
// number keeps equal counts of two connections apart.
CLocalVersion CHiveDb::LocalVersion() const
{
    return CLocalVersion{m_connection, std::int64_t(sqlite3_total_changes64(m_db.Handle())), m_rollbacks};
}

// SQLite changes this number when another connection commits, not for this one's own changes, so
// it is compared together with LocalVersion.
std::int64_t CHiveDb::DataVersion()
{
    auto q = Use("PRAGMA data_version");
    return q.Step() ? q.Int(0) : -1;
}

// Reads shared memory word by word without running SQL. False means only that nothing can be said,
// not that the hive changed.
bool CHiveDb::ReadLogIndexHeader(CLogIndexHeader& header)
{
    if (m_logIndex == nullptr) return false;
    // Each commit writes the second copy, then the first: copies that agree
    // are a header no commit was writing.
    for (size_t i = 0; i < header.size(); ++i)
        header[i] = std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(m_logIndex[i])).load();
    constexpr size_t kCopy = std::tuple_size_v<CLogIndexHeader> / 2;
    return std::equal(header.begin(), header.begin() + kCopy, header.begin() + kCopy);
}

// An equal header shows that no commit came in between, and LocalVersion adds this connection's
// uncommitted changes, which the header does not show yet. The key and index of the page are not
// compared here.
bool CHiveDb::PageIsCurrent(const CValuePage& page, const CLogIndexHeader& header)
{
    return page.m_valid && page.m_headerValid && page.m_header == header && page.m_local == LocalVersion();
}

bool CHiveDb::ChildAt(KeyId parent, DWORD index, std::string& name, std::int64_t& written)
{
    // Enumeration goes index after index: the next one is found from where
    // the last one was, not counted from the start again.
    const CLocalVersion local = LocalVersion();
    const std::int64_t dataVersion = DataVersion();
    // After index 4 of the same key in an unchanged hive, index 5 is sought by name just past the
    // last one. With OFFSET alone, listing 1000 children would skip 0 + 1 + ... + 999 = 499500
    // rows.
    const bool next = index > 0 && m_childCursor.key == parent && m_childCursor.index + 1 == index &&
                      m_childCursor.local == local && m_childCursor.dataVersion == dataVersion;
    auto q = next
                 ? Use("SELECT name, written, folded FROM keys WHERE parent = ? AND folded > ? ORDER BY folded LIMIT 1")
                 : Use("SELECT name, written, folded FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
    q.Bind(1, parent);
    if (next)
        q.Bind(2, m_childCursor.folded);
    else
        q.Bind(2, std::int64_t(index));
    // Cleared before the step, so that a miss or an exception leaves no cursor to continue from.
    m_childCursor.key = 0;
    if (!q.Step()) return false;
    name = q.Text(0);
    written = q.Int(1);
    m_childCursor = CCursor{parent, index, q.Text(2), local, dataVersion};
    return true;
}

bool CValuePage::At(DWORD index, CValueView& value) const
{
    // An index below m_first wraps to a huge number, so the one comparison below turns away both
    // sides. The view filled in points into the page and ends when the page is read anew.
    const size_t i = index - m_first;
    if (i >= m_entries.size()) return false;
    const CEntry& entry = m_entries[i];
    value = CValueView{std::string_view(m_bytes).substr(entry.name, entry.nameSize), entry.type,
                       reinterpret_cast<const BYTE*>(m_bytes.data()) + entry.data, entry.dataSize};
    return true;
}

void CHiveDb::ConfirmValuePage(KeyId key, DWORD index, const CLogIndexHeader* header, CValuePage& page)
{
    // Both versions are taken before the page is read. A change that slips in between then makes
    // the next comparison fail, instead of marking old values as current.
    const CLocalVersion local = LocalVersion();
    const std::int64_t dataVersion = DataVersion();
    const bool unchanged =
        page.m_valid && page.m_key == key && page.m_local == local && page.m_dataVersion == dataVersion;
    if (!unchanged || !page.Covers(index)) {
        page.m_valid = unchanged; // a page of the same hive state may be continued
        ReadValuePage(key, index, page);
        page.m_local = local;
        page.m_dataVersion = dataVersion;
    }
    // Without a header the page cannot pass PageIsCurrent, and the next use has to be confirmed
    // here again.
    page.m_headerValid = header != nullptr;
    if (header) page.m_header = *header;
}

void CHiveDb::ReadValuePage(KeyId key, DWORD index, CValuePage& page)
{
    // A page ends after this many values or once its bytes pass the limit,
    // so that an open key holds little whatever its values.
    constexpr std::int64_t kPageValues = 256;
    constexpr size_t kPageBytes = 256 * 1024;
    // Worked out before the entries are cleared, as it needs their count. A page starting at 0
    // with 256 entries is continued by index 256 through its last rowid; other starts are counted
    // with OFFSET.
    const bool next =
        page.m_valid && page.m_key == key && !page.m_complete && index == page.m_first + page.m_entries.size();
    // Stays false until the read is done, so an exception midway leaves a page that nobody takes
    // for whole.
    page.m_valid = false;
    auto q = next ? Use("SELECT name, type, data, rowid FROM vals WHERE key = ? AND rowid > ? ORDER BY rowid LIMIT ?")
                  : Use("SELECT name, type, data, rowid FROM vals WHERE key = ? ORDER BY rowid LIMIT ? OFFSET ?");
    q.Bind(1, key);
    if (next)
        q.Bind(2, page.m_lastRowid).Bind(3, kPageValues);
    else
        q.Bind(2, kPageValues).Bind(3, std::int64_t(index));
    page.m_entries.clear();
    page.m_bytes.clear();
    page.m_complete = true;
    while (q.Step()) {
        const std::string_view name = q.TextView(0);
        // Entries hold offsets, not pointers, because m_bytes may move as it grows.
        CValuePage::CEntry entry{page.m_bytes.size(), name.size(), 0, 0, DWORD(q.Int(1))};
        page.m_bytes.append(name);
        const BYTE* data = q.BlobData(2);
        entry.data = page.m_bytes.size();
        entry.dataSize = q.Bytes(2);
        page.m_bytes.append(reinterpret_cast<const char*>(data), entry.dataSize);
        page.m_entries.push_back(entry);
        page.m_lastRowid = q.Int(3);
        // The value that passes the limit is kept, so one larger than a page still gets through:
        // two values of 200 KB both fit, and the page ends after the second. With exactly 256
        // values the page is not marked complete, and the read at index 256 finds an empty one.
        if (std::int64_t(page.m_entries.size()) == kPageValues || page.m_bytes.size() >= kPageBytes) {
            page.m_complete = false;
            break;
        }
    }
    page.m_key = key;
    page.m_first = index;
    page.m_valid = true;
}

// Climbs to the root, which adds no name, then joins the names in reverse: Classes, Software
// becomes Software\Classes. The root and an unknown id both give an empty path.
std::string CHiveDb::KeyPath(KeyId key)
{
    std::vector<std::string> names;
    for (;;) {
        auto q = Use("SELECT parent, name FROM keys WHERE id = ?");
        if (!q.Bind(1, key).Step() || q.Int(0) == 0) break;
        names.push_back(q.Text(1));
        key = q.Int(0);
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += (path.empty() ? "" : "\\") + *it;
    return path;
}

void CHiveDb::AddBatchOps(const std::string& batch, const std::string& target, const std::vector<CBatchOp>& ops)
{
    // Numbering goes on from what the batch already holds, so the operations of several targets do
    // not collide: after three for one hive (0 to 2), the next hive's start at 3. This relies on a
    // batch being cleared as a whole.
    auto seq = Use("SELECT count(*) FROM batch_ops WHERE batch = ?");
    std::int64_t next = seq.Bind(1, batch).Step() ? seq.Int(0) : 0;
    for (const CBatchOp& op : ops)
        Use("INSERT INTO batch_ops(batch, seq, target, kind, path, name, type, data) VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
            .Bind(1, batch)
            .Bind(2, next++)
            .Bind(3, target)
            .Bind(4, std::int64_t(op.kind))
            .Bind(5, op.path)
            .Bind(6, op.name)
            .Bind(7, std::int64_t(op.type))
            .BindBlob(8, op.data.data(), op.data.size())
            .Step();
}

std::vector<std::string> CHiveDb::BatchTargets(const std::string& batch)
{
    std::vector<std::string> targets;
    auto q = Use("SELECT DISTINCT target FROM batch_ops WHERE batch = ?");
    q.Bind(1, batch);
    while (q.Step()) targets.push_back(q.Text(0));
    return targets;
}

std::vector<CBatchOp> CHiveDb::BatchOps(const std::string& batch, const std::string& target)
{
    std::vector<CBatchOp> ops;
    auto q = Use("SELECT kind, path, name, type, data FROM batch_ops WHERE batch = ? AND target = ? ORDER BY seq");
    q.Bind(1, batch).Bind(2, target);
    while (q.Step()) {
        const std::int64_t kind = q.Int(0);
        // The number comes from the file, so it is checked before it becomes a Kind; one out of
        // range is reported as a damaged hive.
        if (kind < CBatchOp::CreateKey || kind > CBatchOp::DeleteValue) throw CRegFailure{ERROR_BADDB};
        ops.push_back(CBatchOp{CBatchOp::Kind(kind), q.Text(1), q.Text(2), DWORD(q.Int(3)), q.Blob(4)});
    }
    return ops;
}

// Removes the operations of all targets at once, so it belongs after the last target has taken its
// share.
void CHiveDb::ClearBatchOps(const std::string& batch)
{
    Use("DELETE FROM batch_ops WHERE batch = ?").Bind(1, batch).Step();
}

bool CHiveDb::BatchDone(const std::string& batch)
{
    return Use("SELECT 1 FROM batch_done WHERE batch = ?").Bind(1, batch).Step();
}

void CHiveDb::SetBatchDone(const std::string& batch, bool done)
{
    // Both branches may be repeated: marking a batch twice or clearing an absent mark changes
    // nothing.
    if (done)
        Use("INSERT OR IGNORE INTO batch_done(batch) VALUES(?)").Bind(1, batch).Step();
    else
        Use("DELETE FROM batch_done WHERE batch = ?").Bind(1, batch).Step();
}

// When the value does not exist, type and data keep what the caller had in them.
bool CHiveDb::GetValue(KeyId key, std::string_view name, DWORD& type, std::vector<BYTE>& data)
{
    auto q = Use("SELECT type, data FROM vals WHERE key = ? AND folded = ?");
    if (!q.Bind(1, key).Bind(2, FoldName(name)).Step()) return false;
    type = DWORD(q.Int(0));
    data = q.Blob(1);
    return true;
}

// The schema ties no value to an existing key row, so the caller has to know that the key is still
// there.
void CHiveDb::SetValue(KeyId key, std::string_view name, DWORD type, const BYTE* data, size_t size)
{
    // The upsert keeps the row (and so the value's place in enumeration and
    // the case of its first-written name).
    Use("INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
        "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data")
        .Bind(1, key)
        .Bind(2, name)
        .Bind(3, FoldName(name))
        .Bind(4, type)
        .BindBlob(5, data, size)
        .Step();
    Touch(key);
}

bool CHiveDb::DeleteValue(KeyId key, std::string_view name)
{
    Use("DELETE FROM vals WHERE key = ? AND folded = ?").Bind(1, key).Bind(2, FoldName(name)).Step();
    // The count is read before Touch, whose UPDATE would replace it. Deleting an absent value
    // leaves the key's write time alone.
    if (sqlite3_changes(m_db.Handle()) == 0) return false;
    Touch(key);
    return true;
}

CKeyInfo CHiveDb::Info(KeyId key)
{
    // Subkeys and values are counted by walking their rows, so the cost grows with the key. Name
    // lengths are in UTF-16 units, without a terminator, and data lengths in bytes.
    CKeyInfo info;
    {
        auto q = Use("SELECT written FROM keys WHERE id = ?");
        if (q.Bind(1, key).Step()) info.written = q.Int(0);
    }
    {
        auto q = Use("SELECT name FROM keys WHERE parent = ?");
        q.Bind(1, key);
        for (; q.Step(); ++info.subKeys) info.maxSubKeyLen = std::max(info.maxSubKeyLen, DWORD(Utf16Length(q.Text(0))));
    }
    auto q = Use("SELECT name, length(data) FROM vals WHERE key = ?");
    q.Bind(1, key);
    for (; q.Step(); ++info.values) {
        info.maxValueNameLen = std::max(info.maxValueNameLen, DWORD(Utf16Length(q.Text(0))));
        info.maxValueLen = std::max(info.maxValueLen, DWORD(q.Int(1)));
    }
    return info;
}

void CHiveDb::Touch(KeyId key)
{
    // An id without a row updates nothing and raises no error.
    Use("UPDATE keys SET written = ? WHERE id = ?").Bind(1, NowTicks()).Bind(2, key).Step();
}

} // namespace reg
