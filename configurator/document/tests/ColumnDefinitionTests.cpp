/*
 * Checks how the columns of the list views are put together from the table descriptors and how a
 * user's changes to them are kept in the registry. BuildAll makes the column sets and takes in the
 * stored values, so a definition object has no answers before it. Changes are looked up in the
 * registry after the object that made them has gone out of scope, and a second object then reads
 * them back. The fixture's registry helpers open the section directly, to see or plant values
 * without going through the class under test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "configurator/document/CListViewColDefinition.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/testsupport/CTestStateDir.h"

using namespace configdoc;

namespace {

// The same key appears in the value name below, padded to five digits: 300 becomes "00300", and
// column 2001 becomes "02001".
constexpr UINT kNameKey = 300;
constexpr char kWidthValue[] = "Devices.00300.Width";

class ColumnDefinitions : public ::testing::Test {
protected:
    // This name is also part of the path in SectionKey, so the definitions and the helpers reach
    // the same registry section.
    void SetUp() override { configdb::SetRegistryCompanyKey("Veltrix"); }

    // Creates the section when it does not exist yet, so it can be used before anything is stored.
    // The caller closes the key.
    HKEY SectionKey()
    {
        HKEY key = nullptr;
        const std::string path = "Software\\Veltrix\\Velmora Configurator\\ListView_Columns";
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    // The type of the value; 0 when there is none.
    DWORD ValueType(const char* name)
    {
        HKEY key = SectionKey();
        DWORD type = 0;
        if (RegQueryValueExA(key, name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) type = 0;
        RegCloseKey(key);
        return type;
    }
    // The width a column has before any user setting, straight from the table's descriptor. The
    // table must have a "Name" column, as the result is used without a check.
    int DescriptorWidth(const char* table)
    {
        int index = -1;
        const auto* column = m_tables.FindTable(table)->FindColumn("Name", &index);
        return int(column->width);
    }

    test::CTestStateDir m_state;
    configdb::CTablesDef m_tables;
};

} // namespace

TEST_F(ColumnDefinitions, TablesOfOneLevelShareColumnsByCaption)
{
    CListViewColDefinition definitions;
    // Asked before the sets exist: no answer, and none kept once they do.
    int early = 0;
    EXPECT_FALSE(definitions.GetNameColumn(*m_tables.FindTable("Folders"), early));
    // On failure the index is set to -1, not left at the 0 it came in with.
    EXPECT_EQ(early, -1);
    EXPECT_GT(definitions.BuildAll(m_tables), 0);
    CListViewColumns* devices = definitions.GetColumns("Devices");
    ASSERT_NE(devices, nullptr);
    // Folders and data items under a device: one name column, the wider.
    EXPECT_EQ(devices->GetKeys().front(), kNameKey);
    EXPECT_EQ(std::count(devices->GetKeys().begin(), devices->GetKeys().end(), kNameKey), 1);
    EXPECT_EQ(definitions.GetWidth("Devices", kNameKey),
              std::max(DescriptorWidth("Folders"), DescriptorWidth("DataItemsRoot")));
    int folderName = -1, itemName = -1;
    EXPECT_TRUE(definitions.GetNameColumn(*m_tables.FindTable("Folders"), folderName));
    EXPECT_TRUE(definitions.GetNameColumn(*m_tables.FindTable("DataItemsRoot"), itemName));
    EXPECT_EQ(folderName, m_tables.FindTable("Folders")->GetNameColumnIndex());
    EXPECT_EQ(itemName, m_tables.FindTable("DataItemsRoot")->GetNameColumnIndex());
    // A clone reads its master's columns.
    int cloneName = -1;
    EXPECT_TRUE(definitions.GetNameColumn(*m_tables.FindTable("DataItems_2"), cloneName));
    EXPECT_EQ(cloneName, itemName == folderName ? folderName : m_tables.FindTable("DataItems")->GetNameColumnIndex());
    // The data items' own columns follow all of the folders'.
    const auto& list = m_tables.GetTableList();
    // GetTableColumn takes a table's position in the table list, so it is worked out from the list
    // here.
    const size_t folders = size_t(std::find(list.begin(), list.end(), m_tables.FindTable("Folders")) - list.begin());
    bool itemsOnly = false;
    for (UINT key : devices->GetKeys()) {
        const bool inFolders = devices->GetTableColumn(key, folders) >= 0;
        // Once a key without a Folders column has been seen, no later key may have one.
        EXPECT_FALSE(itemsOnly && inFolders) << key;
        itemsOnly = itemsOnly || !inFolders;
    }
    // Guards the loop against passing for nothing: at least one column must belong to the data
    // items alone.
    EXPECT_TRUE(itemsOnly);
    EXPECT_EQ(definitions.GetWidth("NoSuchLevel", kNameKey), -1);
}

TEST_F(ColumnDefinitions, ValuesEqualToTheirDefaultAreDeleted)
{
    int defaultWidth = 0;
    {
        CListViewColDefinition definitions;
        definitions.BuildAll(m_tables);
        defaultWidth = definitions.GetWidth("Devices", kNameKey);
        definitions.SetWidth("Devices", kNameKey, defaultWidth + 40);
        EXPECT_TRUE(definitions.SetVisible("Devices", 2001, false));
    }
    // Both changed settings are stored as numbers, while the sort setting was never touched and so
    // has no value.
    EXPECT_EQ(ValueType(kWidthValue), REG_DWORD);
    EXPECT_EQ(ValueType("Devices.02001.Visibility"), REG_DWORD);
    EXPECT_EQ(ValueType("Devices.SortBy"), 0u);
    {
        CListViewColDefinition definitions;
        definitions.BuildAll(m_tables);
        EXPECT_EQ(definitions.GetWidth("Devices", kNameKey), defaultWidth + 40);
        // Going back to the default removes the stored width. The hidden column is still not at
        // its default, so its value has to stay.
        definitions.SetWidth("Devices", kNameKey, defaultWidth);
    }
    EXPECT_EQ(ValueType(kWidthValue), 0u);
    EXPECT_EQ(ValueType("Devices.02001.Visibility"), REG_DWORD);
}

TEST_F(ColumnDefinitions, AWidthOfAnotherTypeIsIgnored)
{
    HKEY key = SectionKey();
    const char text[] = "99";
    // Planted under the exact name of the width but as a string; sizeof counts the closing null,
    // which a REG_SZ value should include.
    ASSERT_EQ(RegSetValueExA(key, kWidthValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    RegCloseKey(key);
    CListViewColDefinition definitions;
    definitions.BuildAll(m_tables);
    // The result is the default, the wider of the two descriptors, and not 99.
    EXPECT_EQ(definitions.GetWidth("Devices", kNameKey),
              std::max(DescriptorWidth("Folders"), DescriptorWidth("DataItemsRoot")));
}
