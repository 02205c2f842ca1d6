/*
 * Tests how checking and unchecking monitor boxes changes an item's stored flag and its membership
 * of the OPC group. CRows stands in for the view: it hands a box change to CMonitorStateControl
 * and keeps the new state only if the control agrees. The control works on the document, whose
 * connection records group calls in m_group, while flag writes are counted from the database's
 * write log. SetUp() connects, clears the flags and then empties both records, so a test sees only
 * its own effects.
 */
#include <gtest/gtest.h>

#include <map>

#include "configurator/document/tests/DocumentTestSupport.h"
#include "configurator/monitor/CMonitorStateControl.h"
#include "configurator/monitor/tests/RecordingConnection.h"

using namespace configdb;
using configmonitor::CMonitorStateControl;
using monitortest::CGroupLog;
using monitortest::CRecordingConnection;
using monitortest::Handles;

namespace {

// The view's rows: one box per item; a change goes through the control.
class CRows final : public configmonitor::IMonitorRows {
public:
    explicit CRows(configdoc::COPCDocument& document) : m_document(document) {}
    // Returns whether the item has a row, not whether its box is checked: count() finds an entry
    // that holds false as well.
    bool RefreshItemIDText(CTagItem* item) override
    {
        m_document.GetOPCItemID(item);
        return m_checked.count(item) != 0;
    }
    bool SetRowCheck(CTagItem* item, bool checked) override
    {
        // The control is asked with the old and the new state before the map changes, so a refusal
        // leaves the box as it was.
        if (!m_control->OnCheckChanging(item, m_checked[item], checked)) return false;
        m_checked[item] = checked;
        return true;
    }
    configdoc::COPCDocument& m_document;
    // Not owned. SetUp() fills it in, because the control takes the rows in its constructor and so
    // can't exist before them.
    CMonitorStateControl* m_control = nullptr;
    std::map<CTagItem*, bool> m_checked;
};

} // namespace

class MonitorStateControl : public configdoctest::DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        m_doc.SetMonitorConnectionFactory([this] { return std::make_unique<CRecordingConnection>(m_group); });
        OpenDocument(true);
        CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "D");
        for (const char* name : {"X1", "X2", "X3", "X4", "X5"}) m_items.push_back(Add(device, 203, name));
        ASSERT_TRUE(m_doc.Connect());
        m_rows.m_control = &m_control;
        // Flag and box both start at false, so that they agree before the first change. The writes
        // this may cause are wiped by ClearLog() below.
        for (auto* item : m_items) {
            ASSERT_TRUE(m_control.SetMonitorFlag(item, false));
            m_rows.m_checked[item] = false;
        }
        ClearLog();
        m_group = {};
    }
    // The rows' "Monitor" writes since the last look.
    size_t FlagWrites()
    {
        size_t writes = 0;
        for (const auto& line : WriteLog())
            if (line.rfind("update DataItems", 0) == 0) ++writes;
        // Emptying the log makes the next call count from here.
        ClearLog();
        return writes;
    }

    CGroupLog m_group;
    std::vector<CTagItem*> m_items;
    // Declared before the control, which is constructed with a reference to it.
    CRows m_rows{m_doc};
    CMonitorStateControl m_control{m_doc, m_rows};
};

TEST_F(MonitorStateControl, CheckingWritesTheFlagAndChangesTheGroupOnce)
{
    CTagItem* item = m_items[0];
    // Resolved beforehand, since an item without an ID would be checked but not added to the
    // group.
    m_doc.GetOPCItemID(item);
    ASSERT_TRUE(m_rows.SetRowCheck(item, true));
    EXPECT_TRUE(m_control.IsMonitored(item));
    EXPECT_EQ(FlagWrites(), 1u);
    // Each inner list is one call to the group, so this checks the number of calls as well as the
    // handles.
    EXPECT_EQ(m_group.adds, (std::vector<std::vector<DWORD>>{{item->GetHandle()}}));
    // A notification that leaves the box as it was (a selection change).
    ASSERT_TRUE(m_rows.SetRowCheck(item, true));
    EXPECT_EQ(FlagWrites(), 0u);
    EXPECT_EQ(m_group.adds.size(), 1u);
    // Unchecking takes it out of the group.
    ASSERT_TRUE(m_rows.SetRowCheck(item, false));
    EXPECT_FALSE(m_control.IsMonitored(item));
    EXPECT_EQ(FlagWrites(), 1u);
    EXPECT_EQ(m_group.removals, (std::vector<std::vector<DWORD>>{{item->GetHandle()}}));
    EXPECT_TRUE(m_ui.boxes.empty());
}

TEST_F(MonitorStateControl, RefusedAddPutsTheFlagBack)
{
    CTagItem* item = m_items[0];
    m_doc.GetOPCItemID(item);
    // The item has its ID, so the add is really attempted and its refusal is what undoes the
    // check.
    m_group.refusesAdd = true;
    EXPECT_FALSE(m_rows.SetRowCheck(item, true));
    EXPECT_FALSE(m_rows.m_checked[item]);
    EXPECT_FALSE(m_control.IsMonitored(item));
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text.rfind("Can't add/remove the ", 0), 0u) << m_ui.boxes[0].text;
    EXPECT_NE(m_ui.boxes[0].text.find("X1' into/from OPC DA group."), std::string::npos) << m_ui.boxes[0].text;
}

TEST_F(MonitorStateControl, UnresolvedItemIsCheckedButStaysOutOfTheGroup)
{
    m_group.resolves = false;
    CTagItem* item = m_items[0];
    ASSERT_TRUE(m_rows.SetRowCheck(item, true));
    EXPECT_TRUE(m_control.IsMonitored(item));
    // SetUp() reset the count and this test makes no lookup of its own, so the one call comes from
    // the check.
    EXPECT_EQ(m_group.resolveCalls, 1); // resolved once more
    EXPECT_TRUE(m_group.adds.empty());
    EXPECT_TRUE(m_ui.boxes.empty());
}

TEST_F(MonitorStateControl, WithoutAConnectionTheCheckIsRefused)
{
    // With the ID known, the refusal can only come from the lost connection; a missing ID alone
    // doesn't prevent a check.
    m_doc.GetOPCItemID(m_items[0]);
    m_doc.Disconnect();
    EXPECT_FALSE(m_rows.SetRowCheck(m_items[0], true));
    EXPECT_FALSE(m_control.IsMonitored(m_items[0]));
    ASSERT_EQ(m_ui.boxes.size(), 1u);
}

TEST_F(MonitorStateControl, BulkCommandsWriteEveryFlagThenChangeTheGroupOnce)
{
    m_control.SetSelectedMonitorState({}, true); // nothing selected: nothing happens
    EXPECT_TRUE(m_group.adds.empty());
    m_group.resolves = false;
    m_doc.GetOPCItemID(m_items[0]); // not resolvable: only X2 has an ID
    m_group.resolves = true;
    m_doc.GetOPCItemID(m_items[1]);
    m_control.SetSelectedMonitorState(m_items, true);
    EXPECT_EQ(FlagWrites(), 5u);
    std::vector<DWORD> all = Handles(m_items);
    std::vector<DWORD> unresolved(all.begin(), all.end());
    // Index 1 is X2, the one item resolved beforehand, which leaves X1, X3, X4 and X5. Only these
    // newly resolved items are taken out, in one call, before all five are added in another.
    unresolved.erase(unresolved.begin() + 1);
    EXPECT_EQ(m_group.removals, (std::vector<std::vector<DWORD>>{unresolved}));
    EXPECT_EQ(m_group.adds, (std::vector<std::vector<DWORD>>{all})); // resolved on the way
    for (auto* item : m_items) EXPECT_TRUE(m_control.IsMonitored(item));

    // Starts a fresh record, so the lists below hold only what the unchecking does.
    m_group = {};
    m_control.SetSelectedMonitorState(m_items, false);
    EXPECT_EQ(FlagWrites(), 5u);
    EXPECT_EQ(m_group.removals, (std::vector<std::vector<DWORD>>{all}));
    EXPECT_TRUE(m_group.adds.empty());
    EXPECT_FALSE(m_control.IsBulk());
    EXPECT_TRUE(m_ui.boxes.empty());
}
