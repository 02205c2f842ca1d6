// Brings a configuration database of an older structure (0.0, 1.1, 2.0) to
// the current one (2.1) through a chain of steps, after the user confirmed.
// Each step knows the structure it starts from (the provider, the version
// recorded in DBVersions, the columns of every table it expects) and turns
// it into the next one; the manager records each version reached. The
// whole chain runs in one database transaction: a step that fails, or a
// successor that does not match, leaves the file as it was before the
// upgrade began. The database is compacted once at the end.
// User-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/CDataSource.h"
#include "platform/db/CSession.h"

namespace configdb {

inline constexpr char kDatabaseTag[] = "VELMORA";

struct DBVersionInfo {
    int minor = 0;
    int major = 0;
    const char* tag = kDatabaseTag;
};

// One table a step expects: its name and the names of all its columns.
struct UpgradeTableSchema {
    std::string table;
    std::vector<std::string> columns;
};

struct UpgradeProviderEntry {
    int id;
    const char* providerName;
};

// The tables of the current structure with their columns.
const std::vector<UpgradeTableSchema>& CurrentStructure();

// Whether DBVersions has exactly its five columns; the database's version
// for the tag (the highest of its rows with InfoOnly 0; false when it has
// none). A database without a proper DBVersions is 0.0.
bool HasVersionTable(db::CSession& session);
bool ReadDatabaseVersion(db::CSession& session, const char* tag, int& major, int& minor);
// Runs a statement of an upgrade; its failure is a COLEDBException with
// 50413 "Can't upgrade database structure.".
void ExecuteSql(db::CSession& session, const std::u16string& statement, std::vector<db::CDbValue> parameters = {});

class CUpgradeDBManager;

class CUpgradeDBBase {
public:
    CUpgradeDBBase(std::string name, std::string successor, CUpgradeDBManager& manager);
    virtual ~CUpgradeDBBase() = default;

    // The database has the provider, version and tables the step starts from.
    virtual bool IsApplicable(db::CSession& session, int& providerId);
    // Changes the structure on the session (inside the upgrade's
    // transaction); false when the step can't run.
    virtual bool Upgrade(db::CSession& session, int providerId) = 0;
    // Whether the database is to be compacted after the upgrade.
    virtual bool Compacts() const { return false; }
    virtual bool WriteVersion(db::CSession& session, const DBVersionInfo& version, const std::string& description);
    virtual std::string GetDescription() const;
    virtual DBVersionInfo GetSourceVersion() const = 0;
    virtual std::vector<UpgradeTableSchema> GetSchema() const = 0;
    virtual std::vector<UpgradeProviderEntry> GetProviders() const;

    // Upgrade, then the version reached.
    bool Run(db::CSession& session, int providerId);
    CUpgradeDBBase* GetSuccessor() const;
    const std::string& GetName() const { return m_name; }

protected:
    CUpgradeDBManager& m_manager;

private:
    std::string m_name;
    std::string m_successor;
};

class CUpgradeDBManager {
public:
    CUpgradeDBManager() = default;
    virtual ~CUpgradeDBManager();

    // The current version 2.1, the tag and the six steps.
    virtual void CreateSteps();
    void GetCurrentVersion(int& major, int& minor) const
    {
        major = m_major;
        minor = m_minor;
    }
    const char* GetDatabaseTag() const { return m_tag.c_str(); }
    // The whole upgrade of the data source (no session of the caller open).
    // true when no step applies or the chain ran; false when the user
    // declined or a step could not run (the file then is as it was).
    bool Upgrade(const std::string& dataSourceName, db::CDataSource& source);
    bool CanUpgrade(db::CDataSource& source);
    CUpgradeDBBase* FindStep(const std::string& name) const;
    CUpgradeDBBase* FindApplicableStep(db::CSession& session, int& providerId);
    virtual bool ConfirmUpgrade(const std::string& dataSourceName);
    virtual void ReportUpgraded(const std::string& dataSourceName);

private:
    bool RunChain(db::CSession& session, CUpgradeDBBase* first, int providerId, bool& compact);

    std::vector<std::unique_ptr<CUpgradeDBBase>> m_steps;
    int m_major = 0;
    int m_minor = 0;
    std::string m_tag;
};

} // namespace configdb
