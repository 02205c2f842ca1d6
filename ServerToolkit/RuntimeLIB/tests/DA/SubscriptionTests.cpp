#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/COPCItem.h"
#include "ServerToolkit/RuntimeLIB/DA/HandleTable.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"
#include "ServerToolkit/RuntimeLIB/tests/support/CRecordingSink.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DATestSupport.h"
#include "platform/com/oleaut/ComVariant.h"

namespace {

// The runtime's own counters as items: their leaves exist without a
// database, and each GetStatus call changes the value of one of them.
using da::kStatusCalls;

using daclient::CRecordingSink;
using Call = std::vector<daclient::CChange>;

class SubscriptionTest : public da::CounterItemsTest {
protected:
    // Advises a new sink on the group's connection point.
    CComPtr<CComObject<CRecordingSink>> Advise(IUnknown* group)
    {
        CComObject<CRecordingSink>* made = nullptr;
        EXPECT_NE(daclient::Advise(group, &made), 0u);
        CComPtr<CComObject<CRecordingSink>> sink;
        sink.Attach(made);
        return sink;
    }
    // Adds count status items with client handles firstClient, firstClient
    // + 1, ... (every second one inactive when asked); their server handles.
    static std::vector<OPCHANDLE> AddStatusItems(IOPCItemMgt* items, DWORD count, OPCHANDLE firstClient = 0,
                                                 bool everySecondInactive = false)
    {
        std::vector<OPCITEMDEF> defs(count);
        for (DWORD i = 0; i < count; ++i) {
            defs[i].szItemID = const_cast<LPWSTR>(kStatusCalls);
            defs[i].bActive = !everySecondInactive || i % 2 == 0;
            defs[i].hClient = firstClient + i;
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        std::vector<OPCHANDLE> handles;
        EXPECT_EQ(items->AddItems(count, defs.data(), &results, &errors), S_OK);
        for (DWORD i = 0; results && i < count; ++i) handles.push_back(results[i].hServer);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        return handles;
    }
};

TEST_F(SubscriptionTest, AddItemsReportsEachItem)
{
    CComQIPtr<IOPCItemMgt> items(Add(u"G", 10).group);
    ASSERT_TRUE(items);
    OPCITEMDEF defs[4] = {};
    LPWSTR ids[4] = {const_cast<LPWSTR>(kStatusCalls), const_cast<LPWSTR>(u""),
                     const_cast<LPWSTR>(u"__Counters.NoSuchCounter"), const_cast<LPWSTR>(kStatusCalls)};
    for (int i = 0; i < 4; ++i) {
        defs[i].szItemID = ids[i];
        defs[i].bActive = TRUE;
        defs[i].hClient = OPCHANDLE(100 + i);
    }
    defs[3].vtRequestedDataType = VT_VECTOR | VT_R8;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(items->AddItems(4, defs, &results, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_NE(results[0].hServer, 0u);
    EXPECT_EQ(errors[1], OPC_E_INVALIDITEMID);
    EXPECT_EQ(errors[2], OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(errors[3], OPC_E_BADTYPE);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(results[i].hServer, 0u);
    const OPCHANDLE handle = results[0].hServer;
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    EXPECT_EQ(items->AddItems(0, defs, &results, &errors), E_INVALIDARG);
    OPCHANDLE handles[2] = {handle, handle};
    ASSERT_EQ(items->RemoveItems(2, handles, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
}

TEST_F(SubscriptionTest, ClientReceivesTheInitialUpdateThenChanges)
{
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCItemMgt> items(added.group);
    auto sink = Advise(added.group);
    OPCITEMDEF def{};
    def.szItemID = const_cast<LPWSTR>(kStatusCalls);
    def.bActive = TRUE;
    def.hClient = 42;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    ASSERT_TRUE(sink->WaitFor([](const Call& call) { return call.size() == 1 && call[0].handle == 42; }));
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(m_server->GetStatus(&status), S_OK);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    EXPECT_TRUE(sink->WaitFor([](const Call& call) { return call.size() == 1 && call[0].value >= 1; }));
}

// Items leave a group from anywhere, over the wrap of the server handles
// past 0xFFFFFFFF: the enumerator lists those left by server handle, and a
// sink gets exactly the active ones.
TEST_F(SubscriptionTest, ItemsLeaveFromAnywhereOverTheHandleWrap)
{
    ItemHandles().SetLastHandle(0xFFFFFFFCu);
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCItemMgt> items(added.group);
    ASSERT_TRUE(items);
    // Client handles first, first + 1, ...; every second item inactive.
    const auto add = [&](DWORD count, OPCHANDLE first) { return AddStatusItems(items, count, first, true); };
    const std::vector<OPCHANDLE> first = add(6, 100);
    ASSERT_EQ(first, (std::vector<OPCHANDLE>{0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu, 1, 2, 3}));
    OPCHANDLE removed[] = {first[0], first[2], first[3], first[5]};
    HRESULT* errors = nullptr;
    ASSERT_EQ(items->RemoveItems(4, removed, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_EQ(items->RemoveItems(1, removed, &errors), S_FALSE);
    EXPECT_EQ(errors[0], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
    EXPECT_EQ(add(2, 200), (std::vector<OPCHANDLE>{4, 5}));

    CComPtr<IUnknown> unknown;
    ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, &unknown), S_OK);
    CComQIPtr<IEnumOPCItemAttributes> enumerator(unknown);
    ASSERT_TRUE(enumerator);
    OPCITEMATTRIBUTES* records = nullptr;
    ULONG fetched = 0;
    EXPECT_EQ(enumerator->Next(10, &records, &fetched), S_FALSE);
    std::vector<OPCHANDLE> listed;
    for (ULONG i = 0; i < fetched; ++i) {
        listed.push_back(records[i].hServer);
        FreeItemAttributes(records[i]);
    }
    CoTaskMemFree(records);
    EXPECT_EQ(listed, (std::vector<OPCHANDLE>{2, 4, 5, 0xFFFFFFFEu}));

    auto sink = Advise(added.group);
    EXPECT_TRUE(sink->WaitFor([](const Call& call) {
        std::vector<OPCHANDLE> handles;
        for (const auto& change : call) handles.push_back(change.handle);
        std::sort(handles.begin(), handles.end());
        return handles == std::vector<OPCHANDLE>{104, 200};
    }));
}

// Server handles are kept in runs of consecutive handles: a run whose items
// all left is gone, its handles are unknown and given out again, and a new
// item skips the handles still in use in the run after it.
TEST_F(SubscriptionTest, HandlesOfARunAllRemovedAreGivenOutAgain)
{
    ItemHandles().SetLastHandle(0x7FFFFFF0u);
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCItemMgt> items(added.group);
    ASSERT_TRUE(items);
    const auto add = [&](DWORD count) { return AddStatusItems(items, count); };
    const std::vector<OPCHANDLE> first = add(20); // 0x7FFFFFF1 to 0x80000004, over a run's end
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first.front(), 0x7FFFFFF1u);
    EXPECT_EQ(first.back(), 0x80000004u);
    std::vector<OPCHANDLE> lowRun(first.begin(), first.begin() + 15);
    HRESULT* errors = nullptr;
    ASSERT_EQ(items->RemoveItems(DWORD(lowRun.size()), lowRun.data(), &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_EQ(items->RemoveItems(DWORD(lowRun.size()), lowRun.data(), &errors), S_FALSE);
    for (size_t i = 0; i < lowRun.size(); ++i) EXPECT_EQ(errors[i], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
    std::vector<OPCHANDLE> highRun(first.begin() + 15, first.end());
    ASSERT_EQ(items->SetActiveState(DWORD(highRun.size()), highRun.data(), FALSE, &errors), S_OK);
    CoTaskMemFree(errors);

    ItemHandles().SetLastHandle(0x7FFFFFF0u);
    const std::vector<OPCHANDLE> again = add(16);
    ASSERT_EQ(again.size(), 16u);
    EXPECT_EQ(std::vector<OPCHANDLE>(again.begin(), again.begin() + 15), lowRun);
    EXPECT_EQ(again.back(), 0x80000005u);
}

// A group nobody listens to lets go of the items it noted as changed: a
// removed item is gone soon, whether the group's task stops with it (its
// last item) or goes on ticking for another item.
TEST_F(SubscriptionTest, GroupWithoutSinkKeepsNoRemovedItem)
{
    for (const DWORD count : {1u, 2u}) {
        SCOPED_TRACE(count);
        CComQIPtr<IOPCItemMgt> items(Add(count == 1 ? u"One" : u"Two", 10).group);
        ASSERT_TRUE(items);
        const LONG before = COPCItem::GetLiveCount();
        OPCITEMDEF defs[2] = {};
        for (OPCITEMDEF& def : defs) {
            def.szItemID = const_cast<LPWSTR>(kStatusCalls);
            def.bActive = TRUE;
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        ASSERT_EQ(items->AddItems(count, defs, &results, &errors), S_OK);
        OPCHANDLE removed = results[0].hServer;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        OPCSERVERSTATUS* status = nullptr;
        ASSERT_EQ(m_server->GetStatus(&status), S_OK); // a new value for the items
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
        ASSERT_EQ(items->RemoveItems(1, &removed, &errors), S_OK);
        CoTaskMemFree(errors);
        EXPECT_TRUE(test::WaitUntil([&] { return COPCItem::GetLiveCount() == before + LONG(count) - 1; }));
    }
}

// An in-process client's sink that holds its server, as a client's wrapper
// may; a data change waits inside it until the test lets it go.
class CServerHoldingSink : public CRecordingSink {
public:
    STDMETHOD(OnDataChange)
    (DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*, HRESULT*) override
    {
        entered->Open();
        held->Pass();
        return S_OK;
    }

    CComPtr<IOPCServer> server;
    test::Gate* entered = nullptr;
    test::Gate* held = nullptr;
};

// The client lets go of everything while a data change is inside its sink:
// the delivering worker drops the server's last reference. The runtime
// stops all the same, and the next client gets a new one.
TEST_F(SubscriptionTest, TheLastReferenceMayGoOnTheDeliveringThread)
{
    test::Gate entered, held;
    CComObject<CServerHoldingSink>* sink = nullptr;
    ASSERT_EQ(CComObject<CServerHoldingSink>::CreateInstance(&sink), S_OK);
    CComPtr<IOPCDataCallback> hold(sink);
    sink->server = m_server;
    sink->entered = &entered;
    sink->held = &held;
    OPCHANDLE group = 0;
    {
        CAdded added = Add(u"G", 10);
        group = added.handle;
        CComQIPtr<IConnectionPointContainer> container(added.group);
        CComPtr<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, &point), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(hold, &cookie), S_OK);
        CComQIPtr<IOPCItemMgt> items(added.group);
        AddStatusItems(items, 1);
        entered.Pass();
        EXPECT_EQ(point->Unadvise(cookie), S_OK);
    }
    EXPECT_EQ(m_server->RemoveGroup(group, FALSE), S_OK);
    hold.Release();
    m_server.Release();
    EXPECT_TRUE(HasComponent());
    held.Open();
    EXPECT_TRUE(test::WaitUntil([&] { return !HasComponent() && JoinEndedRuntimeThreads() == 0; }));

    ASSERT_EQ(COPCServer::CreateInstance(&m_server), S_OK);
    CAdded again = Add(u"Again", 10);
    EXPECT_EQ(again.hr, S_OK);
}

TEST_F(SubscriptionTest, KeepAliveWithoutChanges)
{
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCGroupStateMgt2> state(added.group);
    DWORD revised = 0;
    ASSERT_EQ(state->SetKeepAlive(20, &revised), S_OK);
    CComQIPtr<IOPCItemMgt> items(added.group);
    auto sink = Advise(added.group);
    OPCITEMDEF def{};
    def.szItemID = const_cast<LPWSTR>(u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_CreateGroupEnumerator");
    def.bActive = TRUE;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    EXPECT_TRUE(sink->WaitFor([](const Call& call) { return call.empty(); }));
}

TEST_F(SubscriptionTest, ItemWhoseValueStandsStillFollowsTypeChangesAndSampleTimes)
{
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCItemMgt> items(added.group);
    auto sink = Advise(added.group);
    OPCITEMDEF def{};
    def.szItemID = const_cast<LPWSTR>(u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_CreateGroupEnumerator");
    def.bActive = TRUE;
    def.hClient = 7;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
    OPCHANDLE server = results[0].hServer;
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    ASSERT_TRUE(sink->WaitFor([](const Call& call) { return call.size() == 1 && call[0].handle == 7; }));

    // The value never changes, yet the next sample comes in the new type.
    const size_t before = sink->Calls().size();
    VARTYPE asText = VT_BSTR;
    ASSERT_EQ(items->SetDatatypes(1, &server, &asText, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_TRUE(sink->WaitFor([](const Call& call) { return call.size() == 1 && call[0].vt == VT_BSTR; }, before));

    // Cache reads carry the time of the latest sample, equal or not.
    CComQIPtr<IOPCSyncIO> io(added.group);
    auto cacheTime = [&] {
        OPCITEMSTATE* states = nullptr;
        HRESULT* readErrors = nullptr;
        EXPECT_EQ(io->Read(OPC_DS_CACHE, 1, &server, &states, &readErrors), S_OK);
        const FILETIME time = states[0].ftTimeStamp;
        VariantClear(&states[0].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(readErrors);
        return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    const ULONGLONG first = cacheTime();
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    ULONGLONG later = first;
    while (later == first && std::chrono::steady_clock::now() < deadline) later = cacheTime();
    EXPECT_GT(later, first);
}

} // namespace
