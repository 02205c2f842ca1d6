/*
 * Checks how the document translates between the form a value has in the database and the form the
 * user sees and types. The tests open the document, add a device with one data item, set values
 * inside an edit, and compare the shown text, the pending edit or the stored row. The last
 * argument of the value and name calls picks the form: false for the displayed one, true for the
 * raw one. Boolean texts also depend on the language texts, shared state that the fixture resets
 * after each test.
 */
#include <gtest/gtest.h>

#include "DocumentTestSupport.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/ValueTypes.h"

using namespace configdb;
using namespace configuiseam;
using configdoctest::DocumentTest;

namespace {

using configdoctest::kDataItem;
using configdoctest::kDevice;

// The marker keeps a number or an empty variant from passing for a displayed text.
std::string Text(const CComVariant& value)
{
    return value.vt == VT_BSTR ? VariantText(value) : "<not a text>";
}

} // namespace

class Values : public DocumentTest {
protected:
    void TearDown() override { SetLanguageTexts({}); }

    CTagItem* DataItem()
    {
        CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
        return Add(device, kDataItem, "X");
    }
    // EXPECT is used because ASSERT can't stand in a function that returns a value.
    std::string Shown(CTagItem* item, const char* column)
    {
        CComVariant value;
        EXPECT_TRUE(m_doc.GetItemValueByName(item, column, value, false));
        return Text(value);
    }
};

TEST_F(Values, StoredAndDisplayedForms)
{
    // Runs before the document opens the file, so both rows are there when the tree is read.
    configdbtest::RunScript(m_path,
                            u"INSERT INTO LimitAlarmDefinitions (ID, ParentID, Name, Sequence, UpdateRate) "
                            u"VALUES (7, 1, 'L', 1, 5);"
                            u"INSERT INTO Conversions (ID, ParentID, Name, Sequence) VALUES (5, 1, 'Gone', 1);");
    OpenDocument(false);
    CTagItem* item = DataItem();
    CTagItem* limit = m_doc.FindChildItem(RootLevel("AlarmDefinitionsRoot"), "LimitAlarmDefinitions", "L");
    ASSERT_NE(limit, nullptr);

    // The update rate of alarm definitions: seconds stored, milliseconds shown.
    CComVariant rate;
    ASSERT_TRUE(m_doc.GetItemValueByName(limit, "UpdateRate", rate, false));
    ASSERT_EQ(rate.vt, VT_I4);
    EXPECT_EQ(rate.lVal, 5000);
    ASSERT_TRUE(m_doc.BeginEditItem(limit));
    // Given in the displayed form: 2500 milliseconds become 2.5 seconds, so the fraction has to
    // survive. The row is checked after SaveItem, because until then the value is only a pending
    // edit.
    ASSERT_TRUE(m_doc.SetItemValue(limit, "UpdateRate", CComVariant(2500), false));
    ASSERT_TRUE(m_doc.SaveItem(limit));
    EXPECT_DOUBLE_EQ(
        dbtest::Query(Session(), u"SELECT UpdateRate FROM LimitAlarmDefinitions WHERE ID = 7")[0][0].GetDouble(), 2.5);

    // References: the row's location path, nothing for 0, "Lookup Error" for a row gone.
    const struct {
        const char16_t* script;
        const char* shown;
    } references[] = {
        {u"UPDATE DataItemsRoot SET Conversion = 1", "None (to/from float)"},
        {u"UPDATE DataItemsRoot SET Conversion = NULL", ""},
        // A row deleted behind the configurator's back.
        {u"PRAGMA foreign_keys = OFF; UPDATE DataItemsRoot SET Conversion = 4711; PRAGMA foreign_keys = ON",
         "Lookup Error"},
    };
    // Each script changes the row behind the document, so the device is reloaded and the item
    // looked up anew instead of using the old pointer. The third switches foreign keys off because
    // SQLite would refuse 4711; that switch has no effect inside a transaction.
    for (const auto& r : references) {
        SCOPED_TRACE(r.shown);
        ASSERT_EQ(Session().ExecuteScript(r.script), S_OK);
        CTagLevel* device = item->GetParent();
        device->Reload();
        item = m_doc.FindChildItem(device, "DataItemsRoot", "X");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Shown(item, "Conversion"), r.shown);
    }
    // A reference given as a location path stores the row's ID.
    ASSERT_TRUE(m_doc.BeginEditItem(item));
    // The item still refers to the missing row 4711 here. The path Gone resolves to the row
    // inserted at the start, ID 5.
    ASSERT_TRUE(m_doc.SetItemValue(item, "Conversion", CComVariant("Gone"), false));
    ASSERT_TRUE(m_doc.SaveItem(item));
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT Conversion FROM DataItemsRoot"), 5);

    // A stored resource name shows its string.
    EXPECT_EQ(RootLevel("ConversionsRoot")->GetName(), "%RESOURCE_ID%=40505");
    std::string name;
    ASSERT_TRUE(m_doc.GetItemName(RootLevel("ConversionsRoot"), name, false));
    EXPECT_EQ(name, "Conversions");
    ASSERT_TRUE(m_doc.GetItemName(RootLevel("ConversionsRoot"), name, true));
    EXPECT_EQ(name, "%RESOURCE_ID%=40505");
}

TEST_F(Values, BooleansTakeYesAndNoOfTheCurrentLanguageAndOfEnglish)
{
    OpenDocument(false);
    CTagItem* item = DataItem();
    ASSERT_TRUE(m_doc.BeginEditItem(item));
    // Matching is case-sensitive, hence "yes" is refused. The English words work in both
    // languages, "Ja" only with the German texts set. For refused texts, stored isn't looked at.
    const struct {
        const char* text;
        bool german;
        bool accepted;
        VARIANT_BOOL stored;
    } cases[] = {
        {"Yes", false, true, VARIANT_TRUE}, {"No", false, true, VARIANT_FALSE}, {"Maybe", false, false, 0},
        {"yes", false, false, 0},           {"Ja", true, true, VARIANT_TRUE},   {"Nein", true, true, VARIANT_FALSE},
        {"No", true, true, VARIANT_FALSE},  {"Yes", true, true, VARIANT_TRUE},  {"Ja", false, false, 0},
        {"Maybe", true, false, 0},
    };
    int simulate = item->FindColumnIndex("Simulate");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.german ? " (German)" : ""));
        SetLanguageTexts(c.german ? std::map<UINT, std::string>{{50210, "Ja"}, {50211, "Nein"}}
                                  : std::map<UINT, std::string>{});
        (*item->GetEdits())[size_t(simulate)] = CComVariant(short(7)); // neither TRUE nor FALSE
        EXPECT_EQ(m_doc.SetItemValue(item, "Simulate", CComVariant(c.text), false), c.accepted);
        // Refers into the edits: an accepted text leaves a VT_BOOL there, a refused one the VT_I2
        // value 7 set before the call.
        const CComVariant& pending = (*item->GetEdits())[size_t(simulate)];
        if (c.accepted) {
            ASSERT_EQ(pending.vt, VT_BOOL);
            EXPECT_EQ(pending.boolVal, c.stored);
            // Only the boolean is kept, not the typed word, so "Yes" entered under German texts is
            // shown as "Ja".
            EXPECT_EQ(Shown(item, "Simulate"), c.stored ? (c.german ? "Ja" : "Yes") : (c.german ? "Nein" : "No"));
        } else {
            EXPECT_EQ(pending.vt, VT_I2); // unchanged
        }
    }
    EXPECT_TRUE(m_doc.CancelItemEdit(item));
}

TEST_F(Values, IntegersAndCounts)
{
    OpenDocument(false);
    CTagItem* item = DataItem();
    // An unknown column gives 0 and a text that is no number, here the name X, gives -1, so a
    // caller can't tell these from stored values.
    EXPECT_EQ(m_doc.GetItemLong(item, "NoSuchColumn", true), 0);
    EXPECT_EQ(m_doc.GetItemLong(item, "Name", true), -1);
    EXPECT_EQ(m_doc.GetItemLong(item, "ModbusType", true), 7);
    EXPECT_EQ(m_doc.CountRows(4711), 0);
    EXPECT_EQ(m_doc.CountRows(kDataItem), 1);
    EXPECT_EQ(m_doc.GetNameColumn(*m_doc.GetTablesDef().FindTable("Root")), 0);
    int images[2] = {-1, -1};
    m_doc.GetItemImages(item, images[0], images[1]);
    EXPECT_EQ(images[0], 2); // UINT
    ASSERT_TRUE(m_doc.BeginEditItem(item));
    // 5 is set raw and not saved, so GetItemImages has to look at the pending edit. The array goes
    // back to -1 first, or the 2 of the earlier call would still be in it.
    ASSERT_TRUE(m_doc.SetItemValue(item, "ModbusType", CComVariant(5), true));
    images[0] = images[1] = -1;
    m_doc.GetItemImages(item, images[0], images[1]);
    EXPECT_EQ(images[0], -1); // no image of its own for an unknown type
}
