/*
 * Drives COPCServerConnect against a fake OPC server registered in the same process and checks
 * both what the caller gets back and what reached the server. The fixture serves three items and
 * gives the tests matching document items; each test connects, changes the group or the fake's
 * behaviour, then reads the calls the fake recorded. The connection makes its server calls on a
 * worker thread, which is why some tests take the fake's lock and one follows the worker's
 * lifetime after the connection is gone.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "configurator/document/CVelmoraConfiguratorDoc.h"
#include "configurator/monitor/COPCServerConnect.h"
#include "platform/com/ObjBase.h"
#include "platform/opc/testsupport/CFakeDaServer.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/testsupport/WaitUntil.h"

using configmonitor::CConnectOptions;
using configmonitor::COPCServerConnect;
using opctest::CFakeDaRegistration;

namespace {

// An item of the document: its handle and its cached OPC item ID.
class CTestItem final : public configdb::CTagItem {
public:
    // The handle is set directly, so a test can predict the client handle that identifies the item
    // in the group and in its updates.
    CTestItem(DWORD handle, const std::string& itemId)
    {
        m_handle = handle;
        SetOPCItemID(itemId);
    }
};

// A document whose items lie where the test says.
class CPathDocument final : public configdoc::CVelmoraConfiguratorDoc {
public:
    // Ignores the item asked about: the path is whatever the test put in m_names, and the result
    // only says whether it lies in the address space.
    bool GetItemPathNames(std::vector<std::string>& names, configdb::CTagItem*) override
    {
        names = m_names;
        return m_inAddressSpace;
    }
    std::vector<std::string> m_names;
    bool m_inAddressSpace = true;
};

} // namespace

class OPCServerConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        // COM has to be up before the fake registers its class, and TearDown undoes the two in
        // reverse order.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        m_fake = std::make_unique<CFakeDaRegistration>();
        // The branch "Dev" with the leaves "Dev.A" and "Dev.B", and the leaf "Top" under the root.
        State().Serve({{u"Dev.A", CComVariant(1)}, {u"Dev.B", CComVariant(2)}, {u"Top", CComVariant(3)}});
    }
    void TearDown() override
    {
        m_fake.reset();
        CoUninitialize();
    }
    static configdoc::SERVER_IDENT Fake()
    {
        configdoc::SERVER_IDENT server;
        server.clsid = opctest::CLSID_FakeDaServer;
        return server;
    }
    opctest::CFakeDaState& State() { return m_fake->State(); }

    ::test::CTestStateDir m_stateDir;
    std::unique_ptr<CFakeDaRegistration> m_fake;
    CTestItem m_a{1, "Dev.A"};
    CTestItem m_b{2, "Dev.B"};
    CTestItem m_top{3, "Top"};
    // Shares its item ID with m_a but has a handle that is never added, so a removal that matched
    // by item ID instead of by handle would show up.
    CTestItem m_unknown{9, "Dev.A"};
};

// The fake numbers accepted items from 100: Dev.A gets 100, Top 101, and Dev.B, refused at first,
// gets 102 when it is finally taken. The removal at the end asks for A, B, Top and so must send
// 100, 102, 101.
TEST_F(OPCServerConnect, OnlyAcceptedItemsAreMappedAndNoneIsAddedTwice)
{
    COPCServerConnect connection;
    ASSERT_TRUE(connection.Connect(Fake()));
    State().refuseTimes[u"Dev.B"] = opctest::CFakeDaState::kAlways;
    EXPECT_FALSE(connection.AddItems({&m_a, &m_b, &m_top})); // the server refused one
    EXPECT_EQ(State().added, (std::vector<std::u16string>{u"Dev.A", u"Dev.B", u"Top"}));
    // Items already in the group are not sent again; the refused one is.
    EXPECT_TRUE(connection.AddItems({&m_a, &m_top, &m_a}));
    // Still one add call: with both items held and m_a merely repeated, there was nothing left to
    // send, which counts as success.
    EXPECT_EQ(State().addCounts.size(), 1u);
    State().refuseTimes.clear();
    EXPECT_TRUE(connection.AddItems({&m_a, &m_b}));
    EXPECT_EQ(State().added.back(), u"Dev.B");
    // The second call carried Dev.B alone, as Dev.A was already in the group.
    EXPECT_EQ(State().addCounts.size(), 2u);
    // Removal sends the handles the server gave, never the refused item's.
    EXPECT_TRUE(connection.RemoveItems({m_a.GetHandle(), m_b.GetHandle(), m_top.GetHandle()}));
    EXPECT_EQ(State().removed, (std::vector<OPCHANDLE>{100, 102, 101}));
}

// A refused item must keep its handle mapping, otherwise a later removal could no longer name it
// to the server.
TEST_F(OPCServerConnect, RemoveItemsSkipsUnknownHandlesAndKeepsRefusedItems)
{
    COPCServerConnect connection;
    ASSERT_TRUE(connection.Connect(Fake()));
    ASSERT_TRUE(connection.AddItems({&m_a, &m_top}));             // server handles 100 and 101
    EXPECT_TRUE(connection.RemoveItems({m_unknown.GetHandle()})); // none known: no call
    EXPECT_TRUE(State().removed.empty());
    State().refusesRemove = {100};
    // The result is true although the server refuses handle 100: the call itself succeeded, and a
    // refusal of a single item is not reported to the caller.
    EXPECT_TRUE(connection.RemoveItems({m_a.GetHandle(), m_unknown.GetHandle(), m_top.GetHandle()}));
    EXPECT_EQ(State().removed, (std::vector<OPCHANDLE>{100, 101}));
    State().refusesRemove.clear();
    EXPECT_TRUE(connection.RemoveItems({m_a.GetHandle(), m_top.GetHandle()})); // only the refused one is still there
    EXPECT_EQ(State().removed, (std::vector<OPCHANDLE>{100, 101, 100}));
}

// Resolving walks from the root down one branch per name except the last, then asks for the item
// ID of that last name as a leaf. For {"Dev", "A"} the fake sees "to:", "down:Dev" and one item ID
// request, answered with "Dev.A". A step that fails, or that answers S_FALSE, ends the walk before
// any item ID is requested.
TEST_F(OPCServerConnect, ResolvesItemIDsByBrowsing)
{
    const struct {
        const char* what;
        std::vector<std::string> names;
        bool inAddressSpace;
        bool downAnswersFalse;
        bool resolved;
        std::string itemId;
        std::vector<std::u16string> steps;
        int getItemIdCalls;
    } cases[] = {
        {"under the root", {"Top"}, true, false, true, "Top", {u"to:"}, 1},
        {"in a branch", {"Dev", "A"}, true, false, true, "Dev.A", {u"to:", u"down:Dev"}, 1},
        {"a browse step answering S_FALSE", {"Dev", "A"}, true, true, false, "", {u"to:", u"down:Dev"}, 0},
        {"no such branch", {"Other", "A"}, true, false, false, "", {u"to:", u"down:Other"}, 0},
        {"no such leaf", {"Dev", "C"}, true, false, false, "", {u"to:", u"down:Dev"}, 1},
        {"outside the address space", {"X"}, false, false, false, "", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        COPCServerConnect connection;
        ASSERT_TRUE(connection.Connect(Fake()));
        {
            // The fake outlives each case's connection, so its records are cleared here; otherwise
            // the steps of earlier cases would be counted again.
            std::scoped_lock guard(State().lock);
            State().browseSteps.clear();
            State().getItemIdCalls = 0;
            State().browseDownAnswersFalse = c.downAnswersFalse;
        }
        CPathDocument document;
        document.m_names = c.names;
        document.m_inAddressSpace = c.inAddressSpace;
        std::string itemId;
        // m_a only fills the parameter: its own ID "Dev.A" must not influence the result, as the
        // first case, which resolves it to "Top", shows.
        EXPECT_EQ(connection.ResolveItemID(&m_a, document, itemId), c.resolved);
        EXPECT_EQ(itemId, c.itemId);
        EXPECT_EQ(State().browseSteps, c.steps);
        EXPECT_EQ(State().getItemIdCalls, c.getItemIdCalls);
    }
}

// The store keeps one pending update per item. Two values fired for handle 1 before a read
// therefore leave only the later one (6, quality 0x1B, time 8), and the next read finds nothing.
TEST_F(OPCServerConnect, ValuesArriveInTheStoreUntilDisconnected)
{
    COPCServerConnect connection;
    ASSERT_TRUE(connection.Connect(Fake()));
    ASSERT_TRUE(connection.AddItems({&m_a}));
    auto* group = m_fake->Group();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->CallbackCount(), 1u);
    group->Fire(1, CComVariant(5), 0xC0, FILETIME{7, 0});
    group->Fire(1, CComVariant(6), 0x1B, FILETIME{8, 0});
    configdoc::CMonitorUpdate update;
    // Read without waiting, so the test relies on Fire having delivered the value before it
    // returns.
    ASSERT_TRUE(connection.GetOldestUpdate(update));
    EXPECT_EQ(update.clientHandle, 1u);
    EXPECT_EQ(update.value.lVal, 6);
    EXPECT_EQ(update.quality, 0x1B);
    EXPECT_EQ(update.timeStamp.dwLowDateTime, 8u);
    EXPECT_FALSE(connection.GetOldestUpdate(update));
    connection.Disconnect();
    // Disconnecting has to withdraw the callback as well as remove the group, so that no value can
    // arrive afterwards.
    EXPECT_EQ(group->CallbackCount(), 0u);
    EXPECT_EQ(State().groupsRemoved, 1);
    EXPECT_FALSE(connection.AddItems({&m_a})); // no group any more
}

// The browse interface is requested together with the server, before a group is added; a failed
// connect therefore leaves no group behind, and both counts stay at zero.
TEST_F(OPCServerConnect, ConnectFailsWithoutTheBrowseInterface)
{
    State().browsable = false;
    {
        COPCServerConnect connection;
        EXPECT_FALSE(connection.Connect(Fake()));
        EXPECT_FALSE(connection.AddItems({&m_a}));
    } // destroyed after the failed connect: no disconnect, the worker quits
    EXPECT_EQ(State().groupsAdded, 0);
    EXPECT_EQ(State().groupsRemoved, 0);
    // An unregistered class fails the same way.
    COPCServerConnect connection;
    configdoc::SERVER_IDENT none;
    none.clsid = GUID{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_FALSE(connection.Connect(none));
}

// The caller must get control back after at most the wait while the worker stays stuck in the
// server's call. The connection can then be destroyed, and the worker cleans up alone once the
// server lets go.
TEST_F(OPCServerConnect, HungServerFreesTheUserInterfaceAfterTheWait)
{
    // A weak pointer, since a shared one would itself keep the worker alive and the wait for its
    // end would never succeed.
    std::weak_ptr<const void> worker;
    {
        CConnectOptions options;
        // The bound applies to each command, so Connect has to finish within this second too.
        options.wait = std::chrono::milliseconds(1000);
        COPCServerConnect connection(options);
        worker = connection.WorkerLife();
        ASSERT_TRUE(connection.Connect(Fake()));
        State().hangInAddItems = true;
        EXPECT_FALSE(connection.AddItems({&m_a}));
        EXPECT_TRUE(connection.IsLost());
        // Makes sure the failure above came from a call stuck inside the server and not from an
        // add that never got there.
        ASSERT_TRUE(State().WaitUntilHanging());
        // Lost: nothing more reaches the worker, and the connection goes
        // while the worker still waits for the server.
        EXPECT_FALSE(connection.RemoveItems({m_a.GetHandle()}));
        std::string itemId;
        CPathDocument document;
        document.m_names = {"Top"};
        EXPECT_FALSE(connection.ResolveItemID(&m_top, document, itemId));
    }
    // The connection is already destroyed here, yet the worker must live on, because its thread is
    // still inside the server's call.
    EXPECT_FALSE(worker.expired());
    State().LetGo();
    // The worker then releases the server on its own and ends.
    ASSERT_TRUE(test::WaitUntil([&] { return worker.expired(); }));
    EXPECT_EQ(m_fake->Group()->CallbackCount(), 0u);
    std::scoped_lock guard(State().lock);
    EXPECT_EQ(State().groupsRemoved, 1);
    // Zero shows that the ResolveItemID made after the loss was rejected on the caller's side and
    // not queued for the worker to run later.
    EXPECT_EQ(State().getItemIdCalls, 0);
}

// Once the server is found gone, each held item gets an update with comm failure quality, so the
// view does not go on showing old values as current. Adds and removals then fail without a call to
// the server.
TEST_F(OPCServerConnect, AGoneServerShowsItsItemsFailedAndRefusesChanges)
{
    COPCServerConnect connection;
    ASSERT_TRUE(connection.Connect(Fake()));
    ASSERT_TRUE(connection.AddItems({&m_a, &m_top}));
    {
        std::scoped_lock guard(State().lock);
        State().gone = true;
    }
    // The items are held already: only the server's status is asked, and it is gone.
    EXPECT_FALSE(connection.AddItems({&m_a}));
    std::vector<DWORD> failed;
    for (configdoc::CMonitorUpdate update; connection.GetOldestUpdate(update);) {
        EXPECT_EQ(update.quality, OPC_QUALITY_COMM_FAILURE);
        failed.push_back(update.clientHandle);
    }
    // Sorted because the order in which the failed items are reported does not matter here;
    // handles 1 and 3 are expected, once each.
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<DWORD>{m_a.GetHandle(), m_top.GetHandle()}));
    // Nothing more is sent to it until the disconnection.
    EXPECT_FALSE(connection.AddItems({&m_b}));
    EXPECT_FALSE(connection.RemoveItems({m_a.GetHandle()}));
    std::scoped_lock guard(State().lock);
    // The one add is the one made while the server was still there; neither the repeated m_a nor
    // m_b caused another.
    EXPECT_EQ(State().addCounts.size(), 1u);
    EXPECT_TRUE(State().removed.empty());
}
