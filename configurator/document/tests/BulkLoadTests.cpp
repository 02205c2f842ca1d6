/*
 * Writes rows into the database file by script, opens the document on it and checks that a bulk
 * load of a subtree builds the right tree with one query per table. The session's count of started
 * statements is the measure, and a recursive walk turns the loaded tree into path lines that can
 * be compared. The rows must be in the file before the document opens, so each test populates
 * first. The last test feeds the loaded items into reference entry sets and checks their order and
 * keys.
 */
#include <gtest/gtest.h>

#include "DocumentTestSupport.h"
#include "configurator/document/CTagWrapper.h"

using namespace configdb;
using configdoctest::DocumentTest;

namespace {

class BulkLoad : public DocumentTest {
protected:
    // Two devices; IDs repeat across tables, so that a row hung under the
    // wrong table's parent shows.
    void Populate()
    {
        // A folder's ParentID is its device and RecursiveParentID the folder above it, NULL at the
        // top: 'Low' (7) has device 5 and folder 6, so its path is DevA/Top/Mid/Low. A row of
        // DataItems has a folder as parent, so ParentID 5 means 'Top' there and not 'DevA'; a row
        // of DataItemsRoot hangs straight under a device.
        configdbtest::RunScript(
            m_path,
            u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (5, 1, 'DevA', 1);"
            u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (6, 1, 'DevB', 2);"
            u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (5, 5, NULL, 'Top', 1);"
            u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (6, 5, 5, 'Mid', 2);"
            u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (7, 5, 6, 'Low', 3);"
            u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (8, 6, NULL, 'Other', 4);"
            u"INSERT INTO DataItems (ID, ParentID, Name, Sequence) VALUES (5, 7, 'Deep', 2);"
            u"INSERT INTO DataItems (ID, ParentID, Name, Sequence) VALUES (6, 5, 'InTop', 0);"
            u"INSERT INTO DataItems (ID, ParentID, Name, Sequence) VALUES (7, 5, 'Again', 2);"
            u"INSERT INTO DataItems (ID, ParentID, Name, Sequence) VALUES (8, 5, 'First', 1);"
            u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence) VALUES (5, 6, 'Direct', 1);");
    }
    // The count runs on from the opening of the session, so tests compare two readings of it.
    unsigned long Statements() { return Session().GetStatementsStarted(); }
    // "path" per object below level, levels walked as the views do.
    void Dump(CTagLevel* level, const std::string& prefix, std::vector<std::string>& lines)
    {
        // On a level that is already loaded this call runs no statement, which lets a test use the
        // walk to prove that nothing was left unread. A failed assertion leaves just this call of
        // Dump, not the test.
        ASSERT_TRUE(m_doc.LoadLevelChildren(level));
        for (const auto& item : level->GetItems()) lines.push_back(prefix + item->GetName());
        for (const auto& child : level->GetLevels()) {
            lines.push_back(prefix + child->GetName());
            Dump(child->AsLevel(), prefix + child->GetName() + "/", lines);
        }
    }
};

} // namespace

TEST_F(BulkLoad, AddressSpaceInOneQueryPerTable)
{
    Populate();
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_NE(space, nullptr);

    // Read after RootLevel, because that call loads the root's children and would add to the
    // count.
    const unsigned long before = Statements();
    ASSERT_TRUE(m_doc.LoadSubtree(space));
    // The devices, then Folders, DataItems and DataItemsRoot once each.
    EXPECT_EQ(Statements() - before, 4u);

    const unsigned long loaded = Statements();
    EXPECT_TRUE(m_doc.LoadSubtree(space));
    std::vector<std::string> lines;
    Dump(space, "", lines);
    EXPECT_EQ(Statements(), loaded); // neither the second load nor the walk reads
    // Items of a level come before its child levels, so "DevB/Direct" precedes "DevB/Other". The
    // three items of Top stand as their IDs 6, 7, 8 do, not by Sequence (0, 2, 1) or by name.
    const std::vector<std::string> expected = {
        "DevA",           "DevA/Top",     "DevA/Top/InTop",   "DevA/Top/Again",
        "DevA/Top/First", "DevA/Top/Mid", "DevA/Top/Mid/Low", "DevA/Top/Mid/Low/Deep",
        "DevB",           "DevB/Direct",  "DevB/Other",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(BulkLoad, AttachesNothingTwiceToALevelReadBefore)
{
    Populate();
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_TRUE(m_doc.LoadLevelChildren(space));
    CTagLevel* devA = space->GetLevels()[0]->AsLevel();
    // Now DevA has its children while Top and the folders below it are still unread. The bulk load
    // has to fill those levels and leave DevA's own list as it is, or "Top" would appear twice in
    // the dump.
    ASSERT_TRUE(m_doc.LoadLevelChildren(devA)); // lazily, before the bulk load
    ASSERT_TRUE(m_doc.LoadSubtree(space));
    std::vector<std::string> lines;
    Dump(devA, "", lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"Top", "Top/InTop", "Top/Again", "Top/First", "Top/Mid", "Top/Mid/Low",
                                               "Top/Mid/Low/Deep"}));
}

TEST_F(BulkLoad, ReferenceEntriesInKeyOrder)
{
    Populate();
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_TRUE(m_doc.LoadSubtree(space));
    CTagLevel* top = space->GetLevels()[0]->AsLevel()->GetLevels()[0]->AsLevel();
    ASSERT_EQ(top->GetItems().size(), 3u); // InTop (0), Again (2), First (1)

    // With unique keys the entry added first keeps its key: "<Not Assigned>" holds 0, so InTop,
    // also 0, is dropped, while the set that allows equal keys puts it second. Without a sort
    // column the Sequence values play no part and the entries stay in the order they were added.
    const struct {
        const char* what;
        bool notAssigned;
        const char* sortColumn;
        bool allowEqualKeys;
        std::vector<std::string> names;
    } cases[] = {
        // Key 0 is "<Not Assigned>"'s; 2 repeats; the rest by key.
        {"sorted, unique keys", true, "Sequence", false, {"<Not Assigned>", "First", "Again"}},
        {"sorted, equal keys kept", true, "Sequence", true, {"<Not Assigned>", "InTop", "First", "Again"}},
        {"insertion order", true, nullptr, false, {"<Not Assigned>", "InTop", "Again", "First"}},
        {"insertion order, no empty entry", false, nullptr, false, {"InTop", "Again", "First"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configdoc::CReferenceEntrySet set(c.allowEqualKeys);
        // A null item makes the "<Not Assigned>" entry, with item handle 0 and row ID 0. It goes
        // in before the items so that it wins key 0.
        if (c.notAssigned) configdoc::AddReferenceEntry(set, m_doc, nullptr, c.sortColumn);
        for (const auto& item : top->GetItems()) configdoc::AddReferenceEntry(set, m_doc, item.get(), c.sortColumn);
        std::vector<std::string> names;
        for (const auto& entry : set.entries) {
            // An item's text may carry a path, so the part after the last separator is compared;
            // text without a separator is taken whole.
            const size_t dot = entry.text.find_last_of("./\\");
            names.push_back(entry.itemHandle == 0 ? entry.text
                                                  : entry.text.substr(dot == std::string::npos ? 0 : dot + 1));
            if (entry.itemHandle == 0)
                EXPECT_EQ(entry.rowId, 0);
            else
                EXPECT_EQ(m_doc.GetDatabase().FindItem(entry.itemHandle)->GetName(), names.back());
        }
        EXPECT_EQ(names, c.names);
    }
    configdoc::CReferenceEntrySet set(false);
    // Index 2 is 'First', stored with ID 8 and Sequence 1, so the row ID and the sort key differ
    // and a mix-up of the two would show.
    configdoc::AddReferenceEntry(set, m_doc, top->GetItems()[2].get(), "Sequence");
    ASSERT_EQ(set.entries.size(), 1u);
    EXPECT_EQ(set.entries.begin()->rowId, 8);
    EXPECT_EQ(set.entries.begin()->sortKey, 1);
}
