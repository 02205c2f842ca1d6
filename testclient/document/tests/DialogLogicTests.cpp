// The logic of the Add Item, Group Parameters and Server Status dialogs
// against the in-process DA server.
#include <gtest/gtest.h>

#include "platform/com/ObjBase.h"
#include "platform/testsupport/CTestStateDir.h"
#include "testclient/document/CAddItemBrowser.h"
#include "testclient/document/CGroupParams.h"
#include "testclient/document/CServerStatusView.h"
#include "testclient/document/tests/FakeDaServer.h"
#include "testclient/document/tests/ScriptedUi.h"

namespace testclient {
namespace {

// Runs each test in a single-threaded apartment against a new fake server that holds one active
// group, named "G" with client handle 1324. The tests call the dialog logic directly, without a
// window; messages end up in m_ui.
class DialogLogicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        CComObject<opctest::CFakeDaServer>* server = nullptr;
        ASSERT_EQ(CComObject<opctest::CFakeDaServer>::CreateInstance(&server), S_OK);
        // CreateInstance returns an object with a reference count of 0; this assignment takes the
        // first reference and keeps the server alive through the calls below.
        m_server = server;
        fake::ServeClientItems(*server->m_state);
        OPCHANDLE hGroup = 0;
        DWORD rate = 0;
        CComPtr<IUnknown> group;
        ASSERT_EQ(server->AddGroup(u"G", TRUE, 100, 1324, nullptr, nullptr, 0, &hGroup, &rate, IID_IOPCGroupStateMgt,
                                   &group.p),
                  S_OK);
    }
    void TearDown() override
    {
        // COM objects have to go before CoUninitialize, so the reference is dropped here and not
        // left to the fixture's destructor, which runs after TearDown.
        m_server.Release();
        CoUninitialize();
    }

    ::test::CTestStateDir m_state;
    fake::CScriptedUi m_ui;
    CComPtr<CComObject<opctest::CFakeDaServer>> m_server;
};

// The browse position is state inside the server, so the browser has to bring it back to the root
// after each walk; left in "Dev", it would make the next path start there. This is checked after
// the tree, the leaf lists and the refused path.
TEST_F(DialogLogicTest, BrowsesTheBranchTreeAndChoosesALeaf)
{
    CAddItemBrowser browser(m_server, m_ui);
    const auto& tree = browser.ReadBranches();
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].name, "Dev");
    ASSERT_EQ(tree[0].children.size(), 1u);
    EXPECT_EQ(tree[0].children[0].name, "Sub");
    EXPECT_EQ(m_server->m_position, u""); // back at the root

    std::vector<std::string> leaves;
    ASSERT_TRUE(browser.ListLeaves({"Dev"}, leaves));
    EXPECT_EQ(leaves, (std::vector<std::string>{"Count", "Level", "Sine"}));
    // "Count" holds the int 7, not a double, so it drops out of the list for VT_R8.
    ASSERT_TRUE(browser.SetRequestedType(VT_R8, {"Dev"}, leaves));
    EXPECT_EQ(leaves, (std::vector<std::string>{"Level", "Sine"}));
    EXPECT_EQ(browser.Members().requestedType, VT_R8);
    EXPECT_EQ(m_server->m_position, u"");

    browser.ChooseLeaf({"Dev", "Sub"}, "Flag");
    EXPECT_EQ(browser.Members().itemId, "Dev.Sub.Flag");
    EXPECT_FALSE(browser.ListLeaves({"Dev", "Nowhere"}, leaves)); // refused: the list stays
    EXPECT_EQ(leaves, (std::vector<std::string>{"Level", "Sine"}));
    EXPECT_EQ(m_server->m_position, u"");
    EXPECT_TRUE(m_ui.messages.empty());
}

// "Ghost" is not served, so GetItemID fails: the leaf's own text becomes the item ID, and the
// message is captioned with the failed call.
TEST_F(DialogLogicTest, LeafWithoutItemIdKeepsItsText)
{
    CAddItemBrowser browser(m_server, m_ui);
    browser.ChooseLeaf({"Dev"}, "Ghost");
    EXPECT_EQ(browser.Members().itemId, "Ghost");
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].second, "Browse::GetItemID");
}

// The filter is taken from Members() when leaves are listed, so a change counts from the next call
// without a new browser.
TEST_F(DialogLogicTest, BrowsingUsesTheFilterMember)
{
    CAddItemBrowser browser(m_server, m_ui);
    browser.ReadBranches();
    std::vector<std::string> leaves;
    browser.ListLeaves({"Dev"}, leaves);
    for (const auto& filter : m_server->m_filters) EXPECT_EQ(filter, u"*");
    browser.Members().filter = "C*"; // what OK reads back from the field
    browser.ListLeaves({"Dev"}, leaves);
    EXPECT_EQ(m_server->m_filters.back(), u"C*");
}

// A null browse interface is an allowed state and raises no message. The leaf list keeps its
// content, and unlike after a refused GetItemID, the leaf's text is not taken as the item ID.
TEST_F(DialogLogicTest, NoBrowseInterfaceGivesAnEmptyTree)
{
    CAddItemBrowser browser(nullptr, m_ui);
    EXPECT_TRUE(browser.ReadBranches().empty());
    std::vector<std::string> leaves{"kept"};
    EXPECT_FALSE(browser.ListLeaves({}, leaves));
    browser.ChooseLeaf({}, "x");
    EXPECT_EQ(browser.Members().itemId, "");
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(DialogLogicTest, GroupParametersLoadAndApply)
{
    IOPCGroupStateMgt* group = m_server->m_group;
    CGroupParams params;
    LoadGroupParams(group, m_ui, params);
    EXPECT_EQ(params.name, "G");
    EXPECT_EQ(params.hClientGroup, 1324u);
    EXPECT_EQ(params.hServerGroup, 77u);

    params.name = "Renamed";
    // The rate goes both ways: 20 is asked for, the server settles on 50, and ApplyGroupParams
    // writes 50 back into params.
    params.updateRate = 20; // faster than the server serves
    params.active = false;
    params.deadband = 12.5f;
    params.timeBias = -60;
    params.lcid = 1033;
    EXPECT_TRUE(ApplyGroupParams(group, m_ui, params));
    EXPECT_EQ(params.updateRate, 50u); // the revised rate comes back
    auto& fake = *m_server->m_group;
    EXPECT_EQ(fake.m_name, u"Renamed");
    EXPECT_EQ(fake.m_rate, 50u);
    EXPECT_EQ(fake.m_active, FALSE);
    EXPECT_EQ(fake.m_deadband, 12.5f);
    EXPECT_EQ(fake.m_timeBias, -60);
    EXPECT_EQ(fake.m_lcid, 1033u);
    EXPECT_TRUE(m_ui.messages.empty());

    // Values just outside 0 to 100 percent are refused before anything is sent: the call count
    // stays at 1 from the valid apply, and the new name does not reach the group either.
    for (float deadband : {-0.5f, 100.5f}) {
        params.deadband = deadband;
        params.name = "Other";
        EXPECT_FALSE(ApplyGroupParams(group, m_ui, params));
    }
    EXPECT_EQ(fake.m_setStateCalls, 1); // nothing was sent
    EXPECT_EQ(fake.m_name, u"Renamed");
    EXPECT_EQ(m_ui.messages.size(), 2u);
}

// A bandwidth of 0xFFFFFFFF shows as 0, and the states 0 and comm fault share the text for an
// unknown state.
TEST_F(DialogLogicTest, ServerStatusFields)
{
    // The high half makes this a time in 2023. The times {5, 0} and {1, 0} used below lie less
    // than a microsecond after the start of 1601 and count as no time.
    FILETIME someTime{0x12345678u, 0x01DA0000u};
    const struct {
        const char* name;
        DWORD state;
        FILETIME last;
        DWORD bandwidth;
        const char* stateText;
        const char* bandwidthText;
        bool noUpdates;
    } cases[] = {
        {"running", OPC_STATUS_RUNNING, someTime, 7, "The server is running", "7", false},
        {"state 0, no update, bandwidth unknown", 0, FILETIME{5, 0}, 0xFFFFFFFFu, "The server is Unknown state!", "0",
         true},
        {"failed", OPC_STATUS_FAILED, someTime, 0, "The server is failed", "0", false},
        {"unconfigured", OPC_STATUS_NOCONFIG, someTime, 0, "The server is unconfigured", "0", false},
        {"suspended", OPC_STATUS_SUSPENDED, someTime, 0, "The server is suspended", "0", false},
        {"test", OPC_STATUS_TEST, someTime, 0, "The server is in test mode", "0", false},
        {"comm fault is unknown here", OPC_STATUS_COMM_FAULT, someTime, 0, "The server is Unknown state!", "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server->m_status = OPCSERVERSTATUS{};
        m_server->m_status.ftStartTime = someTime;
        m_server->m_status.ftCurrentTime = someTime;
        m_server->m_status.ftLastUpdateTime = c.last;
        m_server->m_status.dwServerState = OPCSERVERSTATE(c.state);
        m_server->m_status.dwGroupCount = 3;
        m_server->m_status.dwBandWidth = c.bandwidth;
        CServerStatusView view;
        ASSERT_TRUE(ReadServerStatus(m_server, m_ui, view));
        EXPECT_EQ(view.state, c.stateText);
        EXPECT_EQ(view.bandwidth, c.bandwidthText);
        EXPECT_EQ(view.groups, "3");
        EXPECT_EQ(view.caption, "Fake vendor");
        EXPECT_EQ(view.start, FormatStatusTime(someTime, "Unknown"));
        // Without this, both sides of the line above could be "Unknown" and still match.
        EXPECT_NE(view.start, "Unknown");
        EXPECT_EQ(view.last == "No updates", c.noUpdates);
    }
    EXPECT_EQ(FormatStatusTime(FILETIME{1, 0}, "Unknown"), "Unknown");
}

} // namespace
} // namespace testclient
