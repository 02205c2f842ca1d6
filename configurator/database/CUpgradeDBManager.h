// Brings a configuration database of an older structure to the current one
// (2.1) step by step, after the user confirmed. Databases tag their
// structure versions with "VELMORA" rows in DBVersions.
// User-interface thread only.
#pragma once

#include <string>

#include "platform/db/CDataSource.h"

namespace configdb {

inline constexpr char kDatabaseTag[] = "VELMORA";

class CUpgradeDBManager {
public:
    void CreateSteps() {}
    void GetCurrentVersion(int& major, int& minor) const
    {
        major = 2;
        minor = 1;
    }
    const char* GetDatabaseTag() const { return kDatabaseTag; }
    // Whether a step converts a database of this version.
    bool CanUpgrade(int major, int minor) const { return false; }
    // Converts the database; true also when no step applies (the version
    // check then refuses it).
    bool Upgrade(const std::string& dataSourceName, db::CDataSource& source) { return true; }
};

} // namespace configdb
