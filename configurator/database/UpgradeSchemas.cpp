// The column names of every table of the current structure, in their order:
// what the upgrade steps expect of the tables they do not change. They are
// the template's, which the schema made.
#include "dbformat/template/ConfigDbTemplate.h"
#include "configurator/database/CUpgradeDBManager.h"

namespace configdb {

const std::vector<UpgradeTableSchema>& CurrentStructure()
{
    static const std::vector<UpgradeTableSchema> kTables = [] {
        std::vector<UpgradeTableSchema> tables;
        for (const dbformat::TemplateTable& table : dbformat::TemplateTables())
            tables.push_back({table.name, std::vector<std::string>(table.columns.begin(), table.columns.end())});
        return tables;
    }();
    return kTables;
}

} // namespace configdb
