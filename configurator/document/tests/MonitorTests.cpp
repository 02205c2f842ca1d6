/*
 * Tests how a document gets item IDs and live values from an OPC server, with a scripted
 * connection in the server's place. The fixture installs a factory from which the document takes
 * its connection, and the fakes it makes refer to the fixture's one state object. A test can
 * therefore count calls, queue updates or let the server fail after the document has taken the
 * connection over.
 */
#include <gtest/gtest.h>

#include <deque>

#include "DocumentTestSupport.h"
#include "configurator/uiseam/IConfigUI.h"

using namespace configdb;
using namespace configuiseam;
using configdoctest::DocumentTest;

namespace {

// A connection that records what it is asked and answers from a script.
struct CMonitorState {
    bool connects = true;
    // Read at each call, so setting it in mid-test makes the next AddItems fail and IsLost report
    // true.
    bool lost = false;
    int connectCalls = 0;
    int resolves = 0;
    std::vector<std::string> browsedNames;
    // The oldest update is at the front. GetUpdate may also take one from the middle.
    std::deque<configdoc::CMonitorUpdate> updates;
};

class CFakeConnection final : public configdoc::IMonitorConnection {
public:
    // Keeps a reference and no copy, so what a test changes after connecting takes effect at once.
    explicit CFakeConnection(CMonitorState& state) : m_state(state) {}
    bool Connect(const configdoc::SERVER_IDENT&) override
    {
        ++m_state.connectCalls;
        return m_state.connects;
    }
    void Disconnect() override {}
    bool AddItems(const std::vector<CTagItem*>&) override { return !m_state.lost; }
    bool RemoveItems(const std::vector<DWORD>&) override { return true; }
    // Counts each attempt, also one that fails. The names are joined with dots, the first without
    // one: D, F and X give D.F.X. When the document has no path for the item, itemId is left
    // alone.
    bool ResolveItemID(CTagItem* item, configdoc::COPCDocument& document, std::string& itemId) override
    {
        ++m_state.resolves;
        std::vector<std::string> names;
        if (!document.GetItemPathNames(names, item)) return false;
        itemId.clear();
        for (const auto& name : names) itemId += (itemId.empty() ? "" : ".") + name;
        return true;
    }
    bool GetUpdate(DWORD handle, configdoc::CMonitorUpdate& update) override
    {
        for (auto it = m_state.updates.begin(); it != m_state.updates.end(); ++it)
            if (it->clientHandle == handle) {
                // Copied before the erase, which invalidates the iterator. Removing the entry
                // makes sure an update is delivered once, and the others keep their order.
                update = *it;
                m_state.updates.erase(it);
                return true;
            }
        return false;
    }
    bool GetOldestUpdate(configdoc::CMonitorUpdate& update) override
    {
        if (m_state.updates.empty()) return false;
        update = m_state.updates.front();
        m_state.updates.pop_front();
        return true;
    }

    bool IsLost() const override { return m_state.lost; }

private:
    CMonitorState& m_state;
};

} // namespace

class Monitor : public DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        // Each connection gets a new fake on the same state, so the counts run on across a
        // reconnect.
        m_doc.SetMonitorConnectionFactory([this] { return std::make_unique<CFakeConnection>(m_monitor); });
    }
    CMonitorState m_monitor;
};

TEST_F(Monitor, ItemIDsAreResolvedOnceAndLevelsHaveNone)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "D");
    CTagItem* folder = Add(device, 40502, "F");
    CTagItem* item = Add(folder, 203, "X");
    std::vector<std::string> names;
    EXPECT_TRUE(m_doc.GetItemPathNames(names, device));
    EXPECT_EQ(names, std::vector<std::string>{"D"}); // one level below the root: its own name
    // The parent of the root levels lies above every named path, so the call fails.
    EXPECT_FALSE(m_doc.GetItemPathNames(names, RootLevel("ConversionsRoot")->GetParent()));

    EXPECT_EQ(m_doc.GetOPCItemID(item), ""); // not connected: nothing resolves it
    ASSERT_TRUE(m_doc.Connect());
    EXPECT_EQ(m_doc.GetOPCItemID(folder), ""); // a level, also while connected
    EXPECT_EQ(m_doc.GetOPCItemID(item), "D.F.X");
    // A second browse would raise the count checked below to 2.
    EXPECT_EQ(m_doc.GetOPCItemID(item), "D.F.X");
    EXPECT_EQ(m_monitor.resolves, 1); // browsed once
    // The cached ID survives a disconnect.
    m_doc.Disconnect();
    EXPECT_EQ(m_doc.GetOPCItemID(item), "D.F.X");
}

TEST_F(Monitor, FailedConnectKeepsNoConnection)
{
    OpenDocument(false);
    m_monitor.connects = false;
    EXPECT_FALSE(m_doc.Connect());
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "Can't connect to OPC server.");
    EXPECT_EQ(m_ui.boxes[0].type, MB_OK | MB_ICONSTOP);
    EXPECT_FALSE(m_doc.IsMonitorConnected());
    // The refusal comes from the missing connection and not from the empty list, which the next
    // test adds successfully while connected.
    EXPECT_FALSE(m_doc.AddMonitoredItems({}));
}

// The loss is noticed at the next request. The document then shows the same message as for a
// failed connect and gives the connection up.
TEST_F(Monitor, ConnectionWhoseServerStoppedAnsweringIsDropped)
{
    OpenDocument(false);
    ASSERT_TRUE(m_doc.Connect());
    EXPECT_TRUE(m_doc.AddMonitoredItems({}));
    EXPECT_TRUE(m_ui.boxes.empty());
    m_monitor.lost = true;
    EXPECT_FALSE(m_doc.AddMonitoredItems({}));
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "Can't connect to OPC server.");
    EXPECT_FALSE(m_doc.IsMonitorConnected());
}

TEST_F(Monitor, ValuesComeFromTheConnection)
{
    OpenDocument(false);
    // Start values that show whether a call without a result leaves its outputs alone.
    DWORD handle = 77;
    CComVariant value(1);
    WORD quality = 5;
    FILETIME time{1, 2};
    EXPECT_FALSE(m_doc.GetMonitorValue(handle, value, quality, time, false)); // no connection
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(value.lVal, 1);
    EXPECT_EQ(quality, 5);
    ASSERT_TRUE(m_doc.Connect());
    EXPECT_FALSE(m_doc.GetMonitorValue(handle, value, quality, time, false)); // nothing pending
    EXPECT_EQ(quality, 5);
    m_monitor.updates.push_back({3, CComVariant(2.5), 192, FILETIME{9, 9}});
    m_monitor.updates.push_back({4, CComVariant(7), 24, FILETIME{}});
    // With true as the last argument the handle is an input: the update for 4 is taken although
    // the one for 3 is older.
    handle = 4;
    ASSERT_TRUE(m_doc.GetMonitorValue(handle, value, quality, time, true));
    EXPECT_EQ(quality, 24);
    // With false the oldest update is taken whatever its handle, and handle is overwritten, here
    // from 4 to 3.
    ASSERT_TRUE(m_doc.GetMonitorValue(handle, value, quality, time, false));
    EXPECT_EQ(handle, 3u);
    EXPECT_EQ(value.dblVal, 2.5);
    EXPECT_EQ(quality, 192);
}
