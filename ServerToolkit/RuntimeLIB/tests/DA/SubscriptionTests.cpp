#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ServerToolkit/RuntimeLIB/tests/DA/DATestSupport.h"
#include "platform/com/ComVariant.h"

namespace {

// The runtime's own counters as items: their leaves exist without a
// database, and each GetStatus call changes the value of one of them.
constexpr char16_t kStatusCalls[] = u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_GetStatus";

// A client's data callback that records what it was given.
class CDataSink : public CComObjectRootEx<CComMultiThreadModel>, public IOPCDataCallback {
public:
    BEGIN_COM_MAP(CDataSink)
        COM_INTERFACE_ENTRY(IOPCDataCallback)
    END_COM_MAP()

    struct CCall {
        DWORD transactionId;
        std::vector<OPCHANDLE> handles;
        std::vector<CComVariant> values;
        std::vector<WORD> qualities;
    };

    STDMETHOD(OnDataChange)(DWORD dwTransid, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount, OPCHANDLE* phClientItems,
                            VARIANT* pvValues, WORD* pwQualities, FILETIME*, HRESULT*) override
    {
        CCall call{dwTransid, {}, {}, {}};
        for (DWORD i = 0; i < dwCount; ++i) {
            call.handles.push_back(phClientItems[i]);
            call.values.emplace_back(pvValues[i]);
            call.qualities.push_back(pwQualities[i]);
        }
        {
            std::scoped_lock lock(m_lock);
            m_calls.push_back(std::move(call));
        }
        m_changed.notify_all();
        return S_OK;
    }
    STDMETHOD(OnReadComplete)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                              HRESULT*) override
    {
        return S_OK;
    }
    STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
    STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }

    // Waits until a call satisfies accept; false after the test's patience.
    template <class Accept>
    bool WaitFor(Accept accept)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, test::kPatience, [&] {
            for (const CCall& call : m_calls)
                if (accept(call)) return true;
            return false;
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<CCall> m_calls;
};

class SubscriptionTest : public da::CounterItemsTest {
protected:
    // Advises a new sink on the group's connection point.
    CComPtr<IOPCDataCallback> Advise(IUnknown* group, CDataSink** sink)
    {
        CComObject<CDataSink>* made = nullptr;
        EXPECT_EQ(CComObject<CDataSink>::CreateInstance(&made), S_OK);
        CComPtr<IOPCDataCallback> hold(made);
        CComQIPtr<IConnectionPointContainer> container(group);
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, &point), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(made, &cookie), S_OK);
        *sink = made;
        return hold;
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
    CDataSink* sink = nullptr;
    auto hold = Advise(added.group, &sink);
    OPCITEMDEF def{};
    def.szItemID = const_cast<LPWSTR>(kStatusCalls);
    def.bActive = TRUE;
    def.hClient = 42;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    ASSERT_TRUE(sink->WaitFor([](const CDataSink::CCall& call) {
        return call.transactionId == 0 && call.handles.size() == 1 && call.handles[0] == 42;
    }));
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(m_server->GetStatus(&status), S_OK);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    EXPECT_TRUE(sink->WaitFor([](const CDataSink::CCall& call) {
        if (call.handles.size() != 1) return false;
        CComVariant value;
        return SUCCEEDED(value.ChangeType(VT_I4, &call.values[0])) && value.lVal >= 1;
    }));
}

TEST_F(SubscriptionTest, KeepAliveWithoutChanges)
{
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCGroupStateMgt2> state(added.group);
    DWORD revised = 0;
    ASSERT_EQ(state->SetKeepAlive(20, &revised), S_OK);
    CComQIPtr<IOPCItemMgt> items(added.group);
    CDataSink* sink = nullptr;
    auto hold = Advise(added.group, &sink);
    OPCITEMDEF def{};
    def.szItemID = const_cast<LPWSTR>(u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_CreateGroupEnumerator");
    def.bActive = TRUE;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    EXPECT_TRUE(sink->WaitFor([](const CDataSink::CCall& call) { return call.handles.empty() && call.transactionId == 0; }));
}

} // namespace
