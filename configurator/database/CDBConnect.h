// The configurator's one connection to a configuration database: opens a
// database file (".mdb") or a data link file (".udl"), read-write or, when
// the user agrees, read-only; brings an older structure up to date;
// validates every table; creates the ID allocator; tells its listener (the
// document) when a database was opened and before it is closed. It also
// creates new databases from the template and saves the open one under
// another name. Refusals the user must see are shown at once and answered
// false; database failures travel as COLEDBException. "Connected" means a
// session is open. User-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "configurator/database/COPCIDs.h"
#include "configurator/database/CTablesDef.h"
#include "platform/db/CDataSource.h"
#include "platform/db/CSession.h"

namespace configdb {

// Told by the connection: after every open with its session, and before the
// session of an open database is released.
class IConnectionEvents {
public:
    virtual ~IConnectionEvents() = default;
    virtual void OnDatabaseOpened(db::CSession& session) = 0;
    virtual void OnDatabaseClosed() = 0;
};

class CDBConnect {
public:
    CDBConnect();
    virtual ~CDBConnect();
    CDBConnect(const CDBConnect&) = delete;
    CDBConnect& operator=(const CDBConnect&) = delete;

    void SetEvents(IConnectionEvents* events) { m_events = events; }

    // Opens a database file or a data link. No login: the provider has none.
    bool Open(const std::string& path);
    // New database from the template under a name the user chooses.
    bool CreateNew();
    // Probes a file while nothing is open: -3 wrong extension, -2 can't be
    // read, -1 no data source or session (or a database is open), 0 invalid,
    // 1 valid, 2 an older structure that a step can upgrade.
    int CheckDataSource(const std::string& path);
    void Close();
    bool GetDatabaseVersion(int& major, int& minor);
    void GetCurrentVersion(int& major, int& minor) const;
    bool ValidateSchema();
    bool BrowseAndOpen(std::string& path);
    bool SaveAs();
    bool SaveAsCopy(const std::string& currentName, const std::string& proposedName);

    // The data link file when opened through one, else the database file.
    bool GetDataSourceName(std::string& name) const;
    // Closes the connection and hands its data source to the caller.
    std::unique_ptr<db::CDataSource> DetachDataSource();
    // Takes a data source back (after compaction): new session, validation,
    // allocator, listener told. No upgrade.
    bool AttachDataSource(std::unique_ptr<db::CDataSource> source, const std::string& name);

    void ReserveIDs(const std::string& sequence, LONG count);
    // Forgets the IDs reserved in memory: after a transaction that held
    // their reservation was rolled back, the database hands them out again.
    void DropReservedIDs();
    CComVariant GetNextID(const std::string& sequence);

    bool IsConnected() const { return m_session != nullptr; }
    bool IsReadOnly() const { return m_readOnly; }
    bool IsOpenedByDataLink() const { return m_byDataLink; }
    db::CSession* GetSession() const { return m_session.get(); }
    const db::CDataSource* GetDataSource() const { return m_source.get(); }
    CTablesDef& GetTablesDef() { return m_tables; }

    // File names: the new database proposed (the program's name with
    // ".mdb"), the template file beside the program (".src").
    virtual std::string GetDefaultNewFileName() const;
    virtual std::string GetTemplatePath() const;
    static constexpr char kTemplateExtension[] = "src";

protected:
    virtual std::string GetModulePath() const;
    virtual std::unique_ptr<CIDsBase> CreateIDAllocator();
    bool PromptOpenFileName(std::string& path);
    // IDOK or IDCANCEL.
    int PromptSaveFileName(std::string& path, const std::string& title);
    bool CopyTemplateDatabase(const std::string& newPath);
    void ShowConnectError(UINT messageId, const char* s1 = nullptr, const char* s2 = nullptr);

private:
    // Whether the file may be opened for writing.
    static bool CanWrite(const std::string& path);
    bool OpenSession(const std::string& name);
    bool UpgradeIfNeeded();
    bool ValidateAndCreateAllocator();

    CTablesDef m_tables;
    std::unique_ptr<db::CDataSource> m_source;
    std::unique_ptr<db::CSession> m_session;
    bool m_byDataLink = false;
    std::string m_dataLinkFile;
    std::unique_ptr<CIDsBase> m_ids;
    bool m_readOnly = false;
    IConnectionEvents* m_events = nullptr;
};

// Writes bytes into path through a new file beside it that replaces path
// at once; journal files left by an older database of that name go first,
// so that they are never applied to the new one. false (and why in
// errorText) on failure, path untouched.
bool ReplaceFileWith(const std::string& path, const unsigned char* bytes, size_t size, std::string& errorText);
// Whether the two paths name the same existing file (device and inode).
bool IsSameFile(const std::string& a, const std::string& b);

} // namespace configdb
