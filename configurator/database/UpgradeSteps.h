// The six steps of the structure upgrade. 0.0 -> 1.1 adds the loop columns
// (CDBUpgradeFrom0To2) or only records the version (CDBUpgradeFrom1To2);
// 1.1 -> 2.0 (CDBUpgradeFrom2To3, CDBUpgradeFrom21To3 when TableIDs and
// DeletedObjects exist) turns the three fixed folder levels and four
// data-item tables into the recursive Folders table, DataItemsRoot and
// DataItems, adds the template and bookkeeping tables and renumbers the
// moved rows; 2.0 -> 2.1 renames the templates root (CDBUpgradeFrom3To31)
// and drops the template roots' loop columns (CDBUpgradeFrom3aTo31). The
// names count structures differently from the versions; they are names.
#pragma once

#include <map>
#include <utility>

#include "configurator/database/CUpgradeDBManager.h"

namespace configdb {

inline constexpr char kProductName[] = "Velmora Configurator";
#ifdef VELMORA_PRODUCT_VERSION
inline constexpr char kProductVersion[] = VELMORA_PRODUCT_VERSION;
#else
inline constexpr char kProductVersion[] = "";
#endif

class CDBUpgradeFrom3aTo31 final : public CUpgradeDBBase {
public:
    explicit CDBUpgradeFrom3aTo31(CUpgradeDBManager& m) : CUpgradeDBBase("CDBUpgradeFrom3aTo31", "NULL", m) {}
    bool Upgrade(db::CSession& session, int providerId) override;
    bool Compacts() const override { return true; }
    DBVersionInfo GetSourceVersion() const override { return {0, 2}; }
    std::vector<UpgradeTableSchema> GetSchema() const override;
};

class CDBUpgradeFrom3To31 final : public CUpgradeDBBase {
public:
    explicit CDBUpgradeFrom3To31(CUpgradeDBManager& m) : CUpgradeDBBase("CDBUpgradeFrom3To31", "NULL", m) {}
    bool Upgrade(db::CSession& session, int providerId) override;
    bool Compacts() const override { return true; }
    DBVersionInfo GetSourceVersion() const override { return {0, 2}; }
    std::vector<UpgradeTableSchema> GetSchema() const override;
};

class CDBUpgradeFrom2To3 : public CUpgradeDBBase {
public:
    explicit CDBUpgradeFrom2To3(CUpgradeDBManager& m, const char* name = "CDBUpgradeFrom2To3")
        : CUpgradeDBBase(name, "CDBUpgradeFrom3To31", m)
    {
    }
    bool Upgrade(db::CSession& session, int providerId) override;
    bool Compacts() const override { return true; }
    DBVersionInfo GetSourceVersion() const override { return {1, 1}; }
    std::vector<UpgradeTableSchema> GetSchema() const override;

    // The table conversion: new tables, rows moved and renumbered, old
    // tables dropped. Then the IDSequences changes of the same run.
    bool CreateTemplateTables(db::CSession& session);
    void UpdateIDSequences(db::CSession& session);

private:
    // Old ID -> (new ID, device or parent folder), and the level's counter.
    struct CLevelMap {
        std::map<LONG, std::pair<LONG, LONG>> rows;
        LONG counter = 0;
    };
    void CopyFolders(db::CSession& session);
    void CopyFolderLevel(db::CSession& session, const char* table, CLevelMap& level, const CLevelMap* parent);
    void CopyDataItems(db::CSession& session);
    void CopyDataItemLevel(db::CSession& session, const char* table, CLevelMap& level, const CLevelMap& parent);
    void DropOldTables(db::CSession& session);
    void CreateTableIDs(db::CSession& session);
    void CreateDeletedObjects(db::CSession& session);
    void AddSequencePair(db::CSession& session, const char* name, LONG value);

    CLevelMap m_folders[3];
    CLevelMap m_items[3];
    LONG m_nextFolderID = 0;
    LONG m_nextDataItemID = 0;
};

class CDBUpgradeFrom21To3 final : public CUpgradeDBBase {
public:
    explicit CDBUpgradeFrom21To3(CUpgradeDBManager& m) : CUpgradeDBBase("CDBUpgradeFrom21To3", "CDBUpgradeFrom3To31", m)
    {
    }
    bool Upgrade(db::CSession& session, int providerId) override;
    DBVersionInfo GetSourceVersion() const override { return {1, 1}; }
    std::vector<UpgradeTableSchema> GetSchema() const override;

private:
    void UpdateTableIDs(db::CSession& session);
};

class CDBUpgradeFrom1To2 final : public CUpgradeDBBase {
public:
    explicit CDBUpgradeFrom1To2(CUpgradeDBManager& m) : CUpgradeDBBase("CDBUpgradeFrom1To2", "CDBUpgradeFrom2To3", m) {}
    bool Upgrade(db::CSession& session, int providerId) override { return providerId == 1; }
    DBVersionInfo GetSourceVersion() const override { return {0, 0}; }
    std::vector<UpgradeTableSchema> GetSchema() const override;
};

class CDBUpgradeFrom0To2 final : public CUpgradeDBBase {
public:
    explicit CDBUpgradeFrom0To2(CUpgradeDBManager& m) : CUpgradeDBBase("CDBUpgradeFrom0To2", "CDBUpgradeFrom2To3", m) {}
    bool Upgrade(db::CSession& session, int providerId) override;
    DBVersionInfo GetSourceVersion() const override { return {0, 0}; }
    std::vector<UpgradeTableSchema> GetSchema() const override;
};

} // namespace configdb
