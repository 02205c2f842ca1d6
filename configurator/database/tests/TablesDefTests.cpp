/*
 * Checks the table tree that CTablesDef builds in memory, then holds it against a real database.
 * The first tests only construct a CTablesDef and query it: table order, lookups by name, paths,
 * the reference index and the loaded marks. The last test uses the fixture's session, changes the
 * schema step by step and validates after each change, with ResetSchemaInfo called in between.
 * Expected orders are written out in full, so an added or moved table has to be entered here too.
 */
#include <gtest/gtest.h>

#include "ConfigDbTestSupport.h"
#include "configurator/database/CTablesDef.h"

using namespace configdb;
using configdbtest::ConfigDbTest;

namespace {

// Uses GetOwnName, so a clone appears under its numbered name (Folders_6) and not under the
// database table it shares (Folders). The list must hold no null pointers.
std::vector<std::string> Names(const std::vector<CDataAccessBase*>& tables)
{
    std::vector<std::string> names;
    for (auto* t : tables) names.push_back(t->GetOwnName());
    return names;
}

// Gives the 14 names of one unrolled folder chain: Folders, Folders_1 to Folders_6, then
// DataItems_6 down to DataItems_1, and DataItems last.
std::vector<std::string> Unrolled(const std::string& folders, const std::string& items)
{
    std::vector<std::string> names{folders};
    for (int i = 1; i <= 6; ++i) names.push_back(folders + "_" + std::to_string(i));
    // Counts down because each folder table lists its nested folder before its items, so the
    // deepest items are reached first and those of the unnumbered folder last.
    for (int i = 6; i >= 1; --i) names.push_back(items + "_" + std::to_string(i));
    names.push_back(items);
    return names;
}

} // namespace

TEST(CTablesDef, TableListInPreorderWithUnrolledFolders)
{
    CTablesDef tables;
    std::vector<std::string> expected{"Root", "AddressSpaceRoot", "Devices"};
    for (auto& n : Unrolled("Folders", "DataItems")) expected.push_back(n);
    for (const char* n : {"DataItemsRoot", "ConversionsRoot", "Conversions", "DeviceParametersRoot", "DeviceParameters",
                          "SimulationSignalsRoot", "SimulationSignals", "AlarmDefinitionsRoot", "LimitAlarmDefinitions",
                          "DigitalAlarmDefinitions", "TemplatesRoot", "Template1FoldersRoot"})
        expected.push_back(n);
    for (auto& n : Unrolled("Template1Folders", "Template1DataItems")) expected.push_back(n);
    expected.push_back("Template1DataItemsRoot");
    expected.push_back("Template2FoldersRoot");
    for (auto& n : Unrolled("Template2Folders", "Template2DataItems")) expected.push_back(n);
    expected.push_back("Template2DataItemsRoot");
    EXPECT_EQ(Names(tables.GetTableList()), expected);
}

TEST(CTablesDef, LookupsAndPaths)
{
    CTablesDef tables;
    EXPECT_EQ(tables.FindTable(""), nullptr);
    EXPECT_EQ(tables.FindTable("NoSuchTable"), nullptr);
    // The chain ends at _6, so 7 is the first number past it.
    EXPECT_EQ(tables.FindTable("Folders_7"), nullptr);
    CDataAccessBase* deepest = tables.FindTable("Folders_6");
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->GetTableName(), "Folders");
    EXPECT_EQ(deepest->GetParentTableName(), "Folders_5");
    // The master is the unnumbered table itself, not the clone one step up, which is what
    // GetParentTableName gives.
    EXPECT_EQ(tables.FindTable("Folders_2")->GetMaster(), tables.FindTable("Folders"));
    EXPECT_EQ(tables.FindTable("DataItems_1")->GetParentTableName(), "Folders_1");

    std::vector<CDataAccessBase*> path;
    // The path includes both ends. DataItems_2 hangs under Folders_2, so Folders, Folders_1 and
    // Folders_2 stand between Devices and it.
    tables.GetTablePath(path, "DataItems_2");
    EXPECT_EQ(Names(path), (std::vector<std::string>{"Root", "AddressSpaceRoot", "Devices", "Folders", "Folders_1",
                                                     "Folders_2", "DataItems_2"}));
    EXPECT_EQ(tables.FindColumnByType("Conversion", 203), tables.FindTable("DataItems_6")->FindColumn("Conversion"));
    EXPECT_EQ(tables.FindColumnByType("NoColumn", 203), nullptr);
    EXPECT_TRUE(tables.FindTableNode("Folders")->IsLevelTable());
    EXPECT_FALSE(tables.FindTableNode("DataItems")->IsLevelTable());
    // The limit-alarm map spells DeadBand; the lookup ignores case.
    EXPECT_NE(tables.FindTable("LimitAlarmDefinitions")->FindColumn("Deadband"), nullptr);
}

TEST(CTablesDef, ReferenceIndexListsClonesAndPaths)
{
    CTablesDef tables;
    std::vector<std::string> referenced;
    for (auto& entry : tables.GetReferenceIndex()) referenced.push_back(entry->referencedTable);
    // Sorts the copied names, so the test does not depend on the order of the index.
    std::sort(referenced.begin(), referenced.end());
    EXPECT_EQ(referenced, (std::vector<std::string>{"Conversions", "DeviceParameters", "DigitalAlarmDefinitions",
                                                    "LimitAlarmDefinitions", "SimulationSignals",
                                                    "Template1FoldersRoot", "Template2FoldersRoot"}));
    // The upper-case spelling checks that this lookup ignores case as well.
    const CReferencedTable* conversions = tables.FindReferencedTable("CONVERSIONS");
    ASSERT_NE(conversions, nullptr);
    // Clones are listed as referring tables in their own right, not only through their master.
    EXPECT_NE(std::find(conversions->tables.begin(), conversions->tables.end(), tables.FindTable("DataItems_2")),
              conversions->tables.end());
    EXPECT_EQ(Names(conversions->path), (std::vector<std::string>{"Root", "ConversionsRoot", "Conversions"}));
}

TEST(CTablesDef, FullyLoadedMarksLiveOnTheMaster)
{
    CTablesDef tables;
    // Root counts as loaded from the start, yet the loop below expects ResetFullyLoaded to clear
    // it like the rest.
    EXPECT_TRUE(tables.FindTable("Root")->IsFullyLoaded());
    // Set through one clone and read through the master, which shows that the chain shares a
    // single mark.
    tables.FindTable("Folders_3")->SetFullyLoaded(true);
    EXPECT_TRUE(tables.FindTable("Folders")->IsFullyLoaded());
    tables.ResetFullyLoaded();
    for (auto* t : tables.GetTableList()) EXPECT_FALSE(t->IsFullyLoaded()) << t->GetOwnName();
}

class TablesDefSchema : public ConfigDbTest {};

TEST_F(TablesDefSchema, TemplatePassesMissingTableAndColumnAreNamed)
{
    CTablesDef tables;
    std::vector<std::string> columns, faulty;
    EXPECT_TRUE(tables.ValidateSchema(*m_session, columns, faulty));
    EXPECT_TRUE(columns.empty());
    EXPECT_TRUE(faulty.empty());
    // The ordinals the maps bind are the database's.
    for (CDataAccessBase* table : tables.GetTableList()) {
        // The query below goes by own name, and a clone's own name, such as Folders_1, is not a
        // table in the database.
        if (table->IsClone() || table->GetKind() == DAB_KIND_ROOT) continue;
        std::vector<db::CDbColumnInfo> schema;
        ASSERT_EQ(m_session->GetColumns(win::Utf8ToUtf16(table->GetOwnName()), schema), S_OK);
        ULONG count = 0;
        const DAB_COLUMN_INFO* info = table->GetColumnsInfo(&count);
        for (ULONG i = 0; i < count; ++i) {
            if (info[i].name.empty()) continue;
            // Ordinals start at 1, so ordinal 1 is schema[0]. The assertion stops the test before
            // an ordinal above the column count is used as an index.
            ASSERT_LE(info[i].binding.iOrdinal, schema.size());
            EXPECT_TRUE(win::EqualNoCase(win::Utf16ToUtf8(schema[info[i].binding.iOrdinal - 1].name), info[i].name))
                << table->GetOwnName() << "." << info[i].name;
        }
    }

    ASSERT_EQ(Run(u"ALTER TABLE Conversions DROP COLUMN HighClamp"), S_OK) << m_lastError;
    // The reset has to follow the schema change and precede the next validation.
    tables.ResetSchemaInfo();
    EXPECT_FALSE(tables.ValidateSchema(*m_session, columns, faulty));
    EXPECT_EQ(columns, std::vector<std::string>{"HighClamp"});
    EXPECT_EQ(faulty, std::vector<std::string>{"Conversions"});

    ASSERT_EQ(Run(u"DROP TABLE Devices"), S_OK) << m_lastError;
    tables.ResetSchemaInfo();
    // Both vectors still hold HighClamp and Conversions from the call before, so they are emptied
    // to leave only what the next call reports.
    columns.clear();
    faulty.clear();
    EXPECT_FALSE(tables.ValidateSchema(*m_session, columns, faulty));
    // Conversions still lacks HighClamp, but Devices comes earlier in the table list and is the
    // only fault reported. A missing table is named without any column.
    EXPECT_TRUE(columns.empty());
    EXPECT_EQ(faulty, std::vector<std::string>{"Devices"});
}
