// The monitor list without its window: the rows of a level, the cell texts,
// the values taken on the timer and the cells they repaint, the document's
// hints and batches, on a template database with a recording connection.
#include <algorithm>

#include <gtest/gtest.h>

#include "configurator/document/tests/DocumentTestSupport.h"
#include "configurator/database/CTransactionOb.h"
#include "configurator/monitor/CMonitorListModel.h"
#include "configurator/monitor/tests/RecordingConnection.h"

using namespace configdb;
using configmonitor::CMonitorListModel;
using monitortest::CGroupLog;
using monitortest::CRecordingConnection;
using monitortest::Handles;

namespace {

constexpr UINT kDeviceType = 201;
constexpr UINT kDataItemType = 203;
constexpr UINT kFolderType = 40502;
constexpr unsigned Bit(int column)
{
    return 1u << column;
}

// What the list window was told.
struct CRecordingWindow final : configmonitor::IMonitorListWindow {
    void OnRowsChanged() override { ++rowsChanged; }
    void SetRedraw(bool on) override { redraw.push_back(on); }
    int GetTopIndex() const override { return top; }
    int GetCountPerPage() const override { return perPage; }
    void RefreshCells(int row, configmonitor::MonitorColumns columns) override { refreshed.push_back({row, columns}); }
    void UpdateWindow() override { ++updates; }

    int rowsChanged = 0;
    std::vector<bool> redraw;
    int top = 0;
    int perPage = 20;
    std::vector<std::pair<int, unsigned>> refreshed;
    int updates = 0;
};

// Hands the document's hints to the model, as the view does.
class CForwardingView final : public configdoc::IDocumentView {
public:
    CForwardingView(configdoc::COPCDocument& document, CMonitorListModel& model) : m_document(document), m_model(model)
    {
        document.AddView(this);
    }
    ~CForwardingView() override { m_document.RemoveView(this); }
    void OnUpdate(configdoc::IDocumentView*, configdoc::EUpdateHint hint, CTagItem* item,
                  const configdoc::CDAColVisChanged*) override
    {
        m_model.OnUpdate(hint, item, 0);
    }

private:
    configdoc::COPCDocument& m_document;
    CMonitorListModel& m_model;
};

configdoc::CMonitorUpdate Update(CTagItem* item, LONG value, WORD quality, DWORD time)
{
    configdoc::CMonitorUpdate update;
    update.clientHandle = item->GetHandle();
    update.value = CComVariant(value);
    update.quality = quality;
    update.timeStamp.dwLowDateTime = time;
    update.timeStamp.dwHighDateTime = 30000000;
    return update;
}

} // namespace

class MonitorListModel : public configdoctest::DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        m_doc.SetMonitorConnectionFactory([this] { return std::make_unique<CRecordingConnection>(m_group); });
        OpenDocument(true);
        m_device = Add(RootLevel("AddressSpaceRoot"), kDeviceType, "D");
        // Added out of order: the rows are sorted by their Item ID.
        for (const char* name : {"X3", "X1", "X5", "X2", "X4"}) m_items.push_back(Add(m_device, kDataItemType, name));
        std::sort(m_items.begin(), m_items.end(), [](CTagItem* a, CTagItem* b) { return a->GetName() < b->GetName(); });
        ASSERT_TRUE(m_doc.Connect());
        for (size_t i = 0; i < m_items.size(); ++i)
            ASSERT_TRUE(m_model.GetStateControl().SetMonitorFlag(m_items[i], i % 2 == 0)); // X1, X3, X5
        ASSERT_TRUE(m_doc.SetCurrentItem(m_device->GetHandle(), nullptr));
        ClearLog();
        m_group = {};
    }
    std::vector<std::string> Column(int column)
    {
        std::vector<std::string> texts;
        for (size_t row = 0; row < m_model.GetRowCount(); ++row) texts.push_back(m_model.GetCellText(row, column));
        return texts;
    }
    DWORD Handle(int i) { return m_items[size_t(i)]->GetHandle(); }

    CGroupLog m_group;
    CTagItem* m_device = nullptr;
    std::vector<CTagItem*> m_items;
    CRecordingWindow m_window;
    CMonitorListModel m_model{m_doc, m_window};
    CForwardingView m_forward{m_doc, m_model};
};

TEST_F(MonitorListModel, ALevelListsItsDataItemsSortedAndAddsTheCheckedOnes)
{
    Add(m_device, kFolderType, "Sub"); // levels get no rows
    ASSERT_TRUE(m_model.ShowLevel(m_device, false, 0));
    EXPECT_EQ(Column(configmonitor::MONITOR_COL_ITEM_ID),
              (std::vector<std::string>{"Dev.X1", "Dev.X2", "Dev.X3", "Dev.X4", "Dev.X5"}));
    // In the level's order: X3, X1, X5.
    EXPECT_EQ(m_group.adds, (std::vector<std::vector<DWORD>>{{Handle(2), Handle(0), Handle(4)}}));
    EXPECT_EQ(m_window.redraw, (std::vector<bool>{false, true}));
    // Unchecked: "NA"; checked without a value yet: "???".
    for (int column :
         {configmonitor::MONITOR_COL_VALUE, configmonitor::MONITOR_COL_TIMESTAMP, configmonitor::MONITOR_COL_QUALITY,
          configmonitor::MONITOR_COL_SUBQUALITY, configmonitor::MONITOR_COL_LIMIT})
        EXPECT_EQ(Column(column), (std::vector<std::string>{"???", "NA", "???", "NA", "???"})) << column;
    // The same level again changes nothing; forced, it is listed anew.
    EXPECT_TRUE(m_model.ShowLevel(m_device, false, 0));
    EXPECT_EQ(m_group.adds.size(), 1u);
    EXPECT_TRUE(m_model.ShowLevel(m_device, true, 0));
    EXPECT_EQ(m_group.removals, (std::vector<std::vector<DWORD>>{{Handle(0), Handle(2), Handle(4)}}));
    EXPECT_EQ(m_group.adds.size(), 2u);
}

TEST_F(MonitorListModel, LevelsWithoutDataItemsOrOutsideTheAddressSpaceListNothing)
{
    CTagItem* folder = Add(m_device, kFolderType, "F");
    Add(folder, kFolderType, "G");
    Add(folder, kFolderType, "H");
    ASSERT_TRUE(m_model.ShowLevel(folder, false, 0));
    EXPECT_EQ(m_model.GetRowCount(), 0u);
    ASSERT_TRUE(m_model.ShowLevel(RootLevel("ConversionsRoot"), false, 0));
    EXPECT_EQ(m_model.GetRowCount(), 0u);
    EXPECT_TRUE(m_group.adds.empty());
}

TEST_F(MonitorListModel, UnresolvedItemsShowTheirNameAndAreRetriedOnTheTimer)
{
    m_group.resolves = false;
    ASSERT_TRUE(m_model.ShowLevel(m_device, false, 1000));
    EXPECT_EQ(m_model.GetCellText(0, configmonitor::MONITOR_COL_ITEM_ID), "X1 (not available)");
    EXPECT_EQ(m_model.GetCellText(0, configmonitor::MONITOR_COL_VALUE), "NA");
    EXPECT_TRUE(m_group.adds.empty());
    m_group.resolves = true;
    const DWORD rate = GetSettingsOptions().m_DBUpdateRate;
    m_model.OnTimer(1000 + rate); // not yet past the rate
    EXPECT_TRUE(m_group.adds.empty());
    // A row added above them, unresolved too: the rows below move down.
    m_group.resolves = false;
    CTagItem* first = Add(m_device, kDataItemType, "X0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(m_model.GetCellText(0, configmonitor::MONITOR_COL_ITEM_ID), "X0 (not available)");
    EXPECT_TRUE(m_group.adds.empty());
    m_group.removals.clear();
    m_group.resolves = true;
    m_window.refreshed.clear();
    m_model.OnTimer(1001 + rate);
    EXPECT_EQ(Column(configmonitor::MONITOR_COL_ITEM_ID),
              (std::vector<std::string>{"Dev.X0", "Dev.X1", "Dev.X2", "Dev.X3", "Dev.X4", "Dev.X5"}));
    for (int row = 0; row < 6; ++row)
        EXPECT_NE(std::find(m_window.refreshed.begin(), m_window.refreshed.end(),
                            std::make_pair(row, Bit(configmonitor::MONITOR_COL_ITEM_ID))),
                  m_window.refreshed.end())
            << row;
    // The retry takes out and adds every item it resolved, checked or not,
    // in row order; once known, an item is not asked again.
    std::vector<DWORD> all = Handles(m_items);
    all.insert(all.begin(), first->GetHandle());
    EXPECT_EQ(m_group.removals, (std::vector<std::vector<DWORD>>{all}));
    EXPECT_EQ(m_group.adds, (std::vector<std::vector<DWORD>>{all}));
    const int resolves = m_group.resolveCalls;
    m_model.OnTimer(2002 + 2 * rate);
    EXPECT_EQ(m_group.resolveCalls, resolves);
}

TEST_F(MonitorListModel, ValuesRepaintOnlyTheCellsThatChangedOfRowsOnScreen)
{
    ASSERT_TRUE(m_model.ShowLevel(m_device, false, 0));
    const DWORD rate = GetSettingsOptions().m_UpdateRate;
    m_group.updates.push_back(Update(m_items[0], 41, 0xC0, 1));
    m_model.OnTimer(rate); // not yet
    EXPECT_EQ(m_group.updates.size(), 1u);
    m_model.OnTimer(rate + 1);
    EXPECT_EQ(m_model.GetCellText(0, configmonitor::MONITOR_COL_VALUE), "41 (VT_I4)");
    EXPECT_EQ(m_model.GetCellText(0, configmonitor::MONITOR_COL_QUALITY), "Good");
    const unsigned values = configmonitor::kAllMonitorColumns & ~Bit(configmonitor::MONITOR_COL_ITEM_ID);
    EXPECT_EQ(m_window.refreshed, (std::vector<std::pair<int, unsigned>>{{0, values}}));

    // Same time stamp and quality: only the Value cell.
    m_window.refreshed.clear();
    m_group.updates.push_back(Update(m_items[0], 42, 0xC0, 1));
    // A new time stamp, same quality.
    m_group.updates.push_back(Update(m_items[2], 7, 0xC0, 1));
    m_group.updates.push_back(Update(m_items[2], 8, 0xC0, 2));
    // A bad value shows "???".
    m_group.updates.push_back(Update(m_items[4], 9, 0x00, 3));
    m_model.CollectValues(0);
    EXPECT_EQ(m_window.refreshed,
              (std::vector<std::pair<int, unsigned>>{
                  {0, Bit(configmonitor::MONITOR_COL_VALUE)},
                  {2, values},
                  {2, Bit(configmonitor::MONITOR_COL_VALUE) | Bit(configmonitor::MONITOR_COL_TIMESTAMP)},
                  {4, values}}));
    EXPECT_EQ(m_model.GetCellText(4, configmonitor::MONITOR_COL_VALUE), "???");
    EXPECT_EQ(m_model.GetCellText(4, configmonitor::MONITOR_COL_QUALITY), "Bad");

    // A row scrolled out of view: the value is kept, nothing repainted.
    m_window.refreshed.clear();
    m_window.top = 3;
    m_group.updates.push_back(Update(m_items[0], 43, 0xC0, 4));
    m_model.CollectValues(0);
    EXPECT_TRUE(m_window.refreshed.empty());
    EXPECT_EQ(m_model.GetCellText(0, configmonitor::MONITOR_COL_VALUE), "43 (VT_I4)");
    // Whatever arrives, an unchecked row shows "NA".
    m_group.updates.push_back(Update(m_items[1], 5, 0xC0, 4));
    m_model.CollectValues(0);
    EXPECT_EQ(m_model.GetCellText(1, configmonitor::MONITOR_COL_VALUE), "NA");
}

TEST_F(MonitorListModel, ABatchKeepsInsertsRemovalsAndTheRetryForItsEnd)
{
    ASSERT_TRUE(m_model.ShowLevel(m_device, false, 0));
    m_group = {};
    const int resolvesBefore = m_group.resolveCalls;
    m_group.resolves = false;
    const DWORD removed = Handle(0); // the item is freed by its deletion
    {
        CTransactionOb batch(&m_doc, TRANSACTION_MONITOR);
        ASSERT_TRUE(m_model.IsInBatch());
        CTagItem* added = Add(m_device, kDataItemType, "X0"); // inserted and stored
        ASSERT_NE(added, nullptr);
        ASSERT_TRUE(m_doc.DeleteItem(m_items[0])); // checked and in the group
        m_model.OnUpdate(configdoc::EUpdateHint::Stored, added, 0);
        EXPECT_EQ(m_model.GetRowCount(), 5u); // nothing yet
        EXPECT_EQ(m_group.resolveCalls, resolvesBefore);
        EXPECT_TRUE(m_group.removals.empty());
    }
    EXPECT_FALSE(m_model.IsInBatch());
    EXPECT_EQ(m_model.GetRowCount(), 5u); // X0 in, X1 out
    EXPECT_EQ(m_model.GetCellText(0, configmonitor::MONITOR_COL_ITEM_ID), "Dev.X2");
    EXPECT_EQ(m_model.GetCellText(4, configmonitor::MONITOR_COL_ITEM_ID), "X0 (not available)");
    ASSERT_EQ(m_group.removals.size(), 2u);
    EXPECT_EQ(m_group.removals[0], std::vector<DWORD>{removed});
    // X0 was tried when its row was made and once more by the one retry at
    // the end.
    EXPECT_EQ(m_group.resolveCalls, resolvesBefore + 2);
    EXPECT_EQ(m_window.redraw.back(), true);
}

TEST_F(MonitorListModel, RemovingACheckedItemTakesItOutOfTheGroup)
{
    ASSERT_TRUE(m_model.ShowLevel(m_device, false, 0));
    m_group = {};
    const DWORD removed = Handle(2); // the item is freed by its deletion
    ASSERT_TRUE(m_doc.DeleteItem(m_items[2]));
    EXPECT_EQ(m_model.GetRowCount(), 4u);
    EXPECT_EQ(m_group.removals, (std::vector<std::vector<DWORD>>{{removed}}));
    ASSERT_TRUE(m_doc.DeleteItem(m_items[1])); // unchecked: no group change
    EXPECT_EQ(m_group.removals.size(), 1u);
}

TEST_F(MonitorListModel, DisablingFiveCheckedRowsWritesFiveFlagsAndRemovesOnce)
{
    ASSERT_TRUE(m_model.ShowLevel(m_device, false, 0));
    m_model.SetSelectedMonitorState({0, 1, 2, 3, 4}, true);
    ClearLog();
    m_group = {};
    m_model.SetSelectedMonitorState({0, 1, 2, 3, 4}, false);
    size_t writes = 0;
    for (const auto& line : WriteLog())
        if (line.rfind("update DataItems", 0) == 0) ++writes;
    EXPECT_EQ(writes, 5u);
    EXPECT_EQ(m_group.removals, (std::vector<std::vector<DWORD>>{Handles(m_items)}));
    EXPECT_TRUE(m_group.adds.empty());
    for (size_t row = 0; row < 5; ++row) EXPECT_FALSE(m_model.GetRow(row).checked);
    // A refused check leaves the box and the flag as they were.
    m_group.refusesAdd = true;
    EXPECT_FALSE(m_model.ToggleRowCheck(0));
    EXPECT_FALSE(m_model.GetRow(0).checked);
    EXPECT_FALSE(m_model.GetStateControl().IsMonitored(m_items[0]));
}
