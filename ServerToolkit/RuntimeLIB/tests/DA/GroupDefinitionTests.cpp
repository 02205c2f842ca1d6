// Group and item definitions create their group and items on a DA server in
// one call.
#include "ServerToolkit/RuntimeLIB/DA/public/GroupDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKSubscription.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKRequester.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DATestSupport.h"

namespace {

using da::kStatusCalls;
// A second valid item ID, so that a test can tell two different items from one item added twice.
constexpr char16_t kAddGroupCalls[] = u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_AddGroup";
// The first id counts calls and the other two count items: one AddItems call with three items, one
// of them refused, adds 1, 2 and 1.
enum : LONG { kCounterAddItems = 90, kCounterItemsAccepted = 159, kCounterItemsRejected = 160 };

// Each test starts with a definition named "Defined" and a server created after the counters were
// switched on. The counters are how the tests see what CreateOnServer really sent to the server.
class GroupDefinitionTest : public da::DAServerTest {
protected:
    GroupDefinitionTest()
    {
        m_server.Release();
        rt::WriteSetting(u"CreateCounters", 1);
        EXPECT_EQ(COPCServer::CreateInstance(&m_server), S_OK);
        EXPECT_EQ(GroupDefinition::Create(&m_group), S_OK);
        EXPECT_EQ(m_group->SetName(u"Defined"), S_OK);
    }
    // A failed step is recorded but does not stop the test, as the helper has to return a value.
    CComPtr<IItemDefinition> Item(LPCWSTR itemId)
    {
        CComPtr<IItemDefinition> item;
        EXPECT_EQ(ItemDefinition::Create(&item), S_OK);
        EXPECT_EQ(item->SetItemID(itemId), S_OK);
        return item;
    }
    LONG Count(LONG id) { return Counter(Component(), id); }

    CComPtr<IGroupDefinition> m_group;
};

// The variables start with values other than the expected defaults, so a getter that writes
// nothing fails its check.
TEST_F(GroupDefinitionTest, Defaults)
{
    DWORD rate = 0, lcid = 0;
    BOOL active = FALSE, removable = FALSE, internal = TRUE;
    LONG bias = -1;
    FLOAT deadband = -1;
    EXPECT_EQ(m_group->GetUpdateRate(&rate), S_OK);
    m_group->GetActive(&active);
    m_group->GetRemovable(&removable);
    m_group->GetUseInternalInterface(&internal);
    m_group->GetTimeBias(&bias);
    m_group->GetDeadband(&deadband);
    m_group->GetLCID(&lcid);
    EXPECT_EQ(rate, 1000u);
    EXPECT_TRUE(active && removable);
    EXPECT_FALSE(internal);
    EXPECT_EQ(bias, 0);
    EXPECT_EQ(deadband, 0.0f);
    EXPECT_EQ(lcid, 2048u);
}

TEST_F(GroupDefinitionTest, GroupWithoutItemsMakesNoAddItemsCall)
{
    ASSERT_EQ(m_group->SetUpdateRate(250), S_OK);
    OPCHANDLE handle = 0;
    CComPtr<IOPCItemMgt> group;
    ASSERT_EQ(m_group->CreateOnServer(m_server, &handle, &group), S_OK);
    EXPECT_NE(handle, 0u);
    // The settings are read back from the server's group, not from the definition, to show that
    // CreateOnServer passed them on.
    CComQIPtr<IOPCGroupStateMgt> state(group);
    DWORD rate = 0, lcid = 0;
    BOOL active = FALSE;
    LPWSTR name = nullptr;
    LONG bias = 0;
    FLOAT deadband = 0;
    // Both start with values that the checks below refuse: the client handle must become 0 and the
    // server handle the one CreateOnServer returned.
    OPCHANDLE client = 1, server = 0;
    ASSERT_EQ(state->GetState(&rate, &active, &name, &bias, &deadband, &lcid, &client, &server), S_OK);
    EXPECT_EQ(std::u16string(name), u"Defined");
    CoTaskMemFree(name);
    EXPECT_EQ(rate, 250u);
    EXPECT_EQ(client, 0u);
    EXPECT_EQ(server, handle);
    // An empty definition leaves the call out altogether instead of sending a list of no items.
    EXPECT_EQ(Count(kCounterAddItems), 0);
}

// Every item reaches AddItems, each once; one the server refuses does not
// fail the group.
TEST_F(GroupDefinitionTest, ItemsReachTheServerOnceEach)
{
    CComPtr<IItemDefinition> status = Item(kStatusCalls);
    ASSERT_EQ(m_group->AddItemDefinition(status), S_OK);
    // Adding the same definition object again succeeds but does not send it twice. Four additions
    // make three items on the server: two accepted and the unknown one rejected.
    ASSERT_EQ(m_group->AddItemDefinition(status), S_OK);
    ASSERT_EQ(m_group->AddItemDefinition(Item(kAddGroupCalls)), S_OK);
    ASSERT_EQ(m_group->AddItemDefinition(Item(u"__Counters.NoSuchCounter")), S_OK);
    // This is off by default; the counts below must also hold with it on.
    ASSERT_EQ(m_group->SetUseInternalInterface(TRUE), S_OK);
    OPCHANDLE handle = 0;
    CComPtr<IOPCItemMgt> group;
    ASSERT_EQ(m_group->CreateOnServer(m_server, &handle, &group), S_OK);
    EXPECT_EQ(Count(kCounterAddItems), 1);
    EXPECT_EQ(Count(kCounterItemsAccepted), 2);
    EXPECT_EQ(Count(kCounterItemsRejected), 1);

    // Its engine requests the tags in the background.
    CComQIPtr<IOPCTKGroup> internal(group);
    CComPtr<IOPCTKSubscription> engine;
    ASSERT_EQ(internal->GetSubscriptionEngine(&engine), S_OK);
    CComQIPtr<IOPCTKRequester> requester(engine);
    ASSERT_TRUE(requester);
    BOOL background = FALSE;
    EXPECT_EQ(requester->IsBackgroundUser(&background), S_OK);
    EXPECT_TRUE(background);

    OPCHANDLE other = 0;
    CComPtr<IOPCItemMgt> duplicate;
    // The first group is still held and has the name "Defined", so creating from the same
    // definition again collides with it and leaves the out pointer null.
    EXPECT_EQ(m_group->CreateOnServer(m_server, &other, &duplicate), OPC_E_DUPLICATENAME);
    EXPECT_FALSE(duplicate);
}

} // namespace
