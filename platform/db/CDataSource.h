// The data source: one configuration database, opened from its file or from
// a data link file that names it, for reading or for reading and writing.
// Opening checks that the file is a database; a read-write open also puts
// the database into write-ahead logging, so that readers in other processes
// go on reading while it writes. Every session gets its own connection with
// foreign keys on and a busy time-out.
// Not thread-safe: one thread at a time (sessions may live on other threads).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/db/CDbErrorInfo.h"
#include "platform/db/OleDb.h"

namespace db {

class CSession;
struct CDataSourceState;

enum class DbAccess { Read, ReadWrite };

class CDataSource : public CDbErrorInfo {
public:
    CDataSource();
    ~CDataSource();
    CDataSource(const CDataSource&) = delete;
    CDataSource& operator=(const CDataSource&) = delete;

    // Opens a database file. STG_E_FILENOTFOUND for a missing file,
    // DB_SEC_E_PERMISSIONDENIED when ReadWrite is asked of a file that can't
    // be written, STG_E_INVALIDHEADER for a file that is not a database.
    HRESULT Open(std::u16string_view path, DbAccess access);
    // Opens the database that a data link file names; REGDB_E_CLASSNOTREG
    // when it names another provider, E_FAIL when it is malformed.
    HRESULT OpenDataLink(std::u16string_view udlPath, DbAccess access);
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
    // journal mode. On failure the database is unchanged and no temporary
    // file is left.
    HRESULT Compact();

private:
    HRESULT OpenFile(const std::string& path, DbAccess access, bool create);

    std::shared_ptr<const CDataSourceState> m_state;
    std::u16string m_dataLinkPath;
};

} // namespace db
