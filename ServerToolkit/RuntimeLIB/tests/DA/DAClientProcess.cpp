// The DA server as a client in another process meets it: the runtime
// program registered as a local server in a fresh state directory and
// started by activation; everything crosses the object layer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/registry/Registry.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/opc/Opc.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/CRecordingSink.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"

namespace {

// The internal faces of the server object and its groups: never described
// for marshaling, so never reachable from here.
const IID kInternalServer = {0x8F090661, 0x9345, 0x11D1, {0x9B, 0xFC, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48}};
const IID kInternalGroup = {0x7F5457A0, 0xF6E6, 0x11D1, {0x9C, 0x24, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48}};

class DAClientTest : public ::testing::Test {
protected:
    DAClientTest()
    {
        // The state directory member is already constructed at this point, because members are
        // initialised before the constructor body runs.
        EXPECT_EQ(RunProgram({RUNTIME_PROGRAM, "-RegServer"}).exitCode, 0);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    ~DAClientTest() override
    {
        // The pointer's own destructor would run only after this body, so after CoUninitialize;
        // the proxy has to go while COM is still up. Pointers local to a test are gone before this
        // point.
        m_server.Release();
        CoUninitialize();
    }
    // Kept apart from the constructor so that a test can write settings before activation starts
    // the runtime, as the subscription test does. ASSERT_EQ also needs a function that returns
    // void.
    void Connect()
    {
        ASSERT_EQ(m_server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    }

    static da::CAddedGroup Add(IOPCServer* server, LPCWSTR name, DWORD rate, FLOAT* deadband = nullptr)
    {
        return da::AddGroup(server, name, rate, deadband);
    }

    CServiceTestDir m_stateDir;
    CComPtr<IOPCServer> m_server;
};

TEST_F(DAClientTest, StatusOfARunningServer)
{
    Connect();
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(m_server->GetStatus(&status), S_OK);
    EXPECT_EQ(status->dwServerState, OPC_STATUS_RUNNING);
    EXPECT_EQ(status->wMajorVersion, 3);
    EXPECT_EQ(status->wMinorVersion, 12);
    EXPECT_EQ(status->wBuildNumber, 0);
    EXPECT_EQ(status->dwGroupCount, 0u);
    EXPECT_EQ(std::u16string(status->szVendorInfo), u"Veltrix VelmoraDA and VelmoraAE");
    // The status block and the string in it are two allocations that the caller owns. The string
    // goes first, because its pointer is lost with the block.
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);

    CComPtr<IUnknown> face;
    EXPECT_EQ(m_server->QueryInterface(kInternalServer, reinterpret_cast<void**>(&face)), E_NOINTERFACE);
    EXPECT_EQ(m_server->QueryInterface(IID_IOPCServerPublicGroups, reinterpret_cast<void**>(&face)), E_NOINTERFACE);
}

TEST_F(DAClientTest, GroupsAcrossProcesses)
{
    Connect();
    CComPtr<IOPCServer> second;
    // A second server object, to tell what is kept per server from what is shared: names, handles
    // and the right to remove a group.
    ASSERT_EQ(second.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);

    // A rate of 0 asks for the default, 50. The revised rate differs from the requested one, which
    // is why the result is OPC_S_UNSUPPORTEDRATE and not S_OK.
    da::CAddedGroup first = Add(m_server, nullptr, 0);
    EXPECT_EQ(first.hr, OPC_S_UNSUPPORTEDRATE);
    EXPECT_EQ(first.revisedRate, 50u);
    EXPECT_EQ(da::NameOf(first.group), u"$Group_1");
    // 1 lies below the minimum and is raised to 2. An empty name counts as no name, just like
    // null, so the next generated one is used.
    da::CAddedGroup fast = Add(m_server, u"", 1);
    EXPECT_EQ(fast.hr, OPC_S_UNSUPPORTEDRATE);
    EXPECT_EQ(fast.revisedRate, 2u);
    EXPECT_EQ(da::NameOf(fast.group), u"$Group_2");
    da::CAddedGroup other = Add(second, nullptr, 100);
    EXPECT_EQ(other.hr, S_OK);
    EXPECT_EQ(da::NameOf(other.group), u"$Group_1"); // names per server, handles per process
    EXPECT_NE(other.handle, first.handle);
    EXPECT_NE(other.handle, fast.handle);

    EXPECT_EQ(Add(m_server, u"$Group_1", 100).hr, OPC_E_DUPLICATENAME);
    // 150 is above the 100 percent limit. NaN compares false with both limits, so a plain "below 0
    // or above 100" check would let it through.
    for (FLOAT deadband : {150.0f, std::numeric_limits<FLOAT>::quiet_NaN()})
        EXPECT_EQ(Add(m_server, u"Bad", 100, &deadband).hr, E_INVALIDARG);

    CComPtr<IUnknown> face;
    EXPECT_EQ(first.group->QueryInterface(kInternalGroup, reinterpret_cast<void**>(&face)), E_NOINTERFACE);

    // The handle is in use, but by a group of the second server, so this server must refuse it.
    EXPECT_EQ(m_server->RemoveGroup(other.handle, FALSE), OPC_E_INVALIDHANDLE);
    // first.group still holds a reference, so the group is removed while its object lives on. From
    // then on a call on that object fails, as SetState shows.
    EXPECT_EQ(m_server->RemoveGroup(first.handle, FALSE), OPC_S_INUSE);
    DWORD revised = 0;
    EXPECT_EQ(first.group->SetState(nullptr, &revised, nullptr, nullptr, nullptr, nullptr, nullptr), E_FAIL);

    IUnknown* unknown = nullptr;
    // An empty enumeration is a success code with a null pointer, so a caller that tests only for
    // failure would go on to use null.
    EXPECT_EQ(m_server->CreateGroupEnumerator(OPC_ENUM_PUBLIC, IID_IEnumUnknown, &unknown), S_FALSE);
    EXPECT_EQ(unknown, nullptr);
    ASSERT_EQ(m_server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumString, &unknown), S_OK);
    CComPtr<IEnumString> names;
    // Attach takes over the reference that the call returned, without adding one. The static_cast
    // is valid because IID_IEnumString was the interface asked for.
    names.Attach(static_cast<IEnumString*>(unknown));
    LPOLESTR texts[2] = {};
    ULONG fetched = 0;
    // Two names are asked for and one comes back, hence S_FALSE: $Group_1 is no longer listed
    // although first.group still refers to it, and the second server's group doesn't appear. Only
    // the first slot is filled, so only that one is freed.
    EXPECT_EQ(names->Next(2, texts, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(std::u16string(texts[0]), u"$Group_2");
    CoTaskMemFree(texts[0]);
}

// A client thread's release of its last reference is applied before its
// next call: removing the group right after always finds it unused, also
// when the release follows a call on the group itself.
TEST_F(DAClientTest, RemoveGroupRightAfterTheLastReleaseFindsItUnused)
{
    Connect();
    // A release that arrives late depends on timing and may show in few rounds, so the sequence is
    // repeated many times and failures are counted instead of ending the test.
    constexpr int kRounds = 10000;
    int inUse = 0, failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The name is the same in each round, so this also fails with a duplicate name if the
        // previous round's group is still listed.
        da::CAddedGroup added = Add(m_server, u"Released", 100);
        if (added.hr != S_OK) {
            ++failed;
            continue;
        }
        DWORD revised = 0, rate = 200;
        // This changes the rate from 100 to 200 only to have a call on the group itself just
        // before the release.
        if (added.group->SetState(&rate, &revised, nullptr, nullptr, nullptr, nullptr, nullptr) != S_OK) ++failed;
        added.group.Release();
        const HRESULT hr = m_server->RemoveGroup(added.handle, FALSE);
        if (hr == OPC_S_INUSE)
            ++inUse;
        else if (hr != S_OK)
            ++failed;
    }
    EXPECT_EQ(inUse, 0) << "of " << kRounds;
    EXPECT_EQ(failed, 0);
}

// The runtime's own call counters are items without any database: the
// count of GetStatus calls changes with every call the client makes.
TEST_F(DAClientTest, SubscriptionDeliversChangesAndKeepAlives)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD on = 1;
    // Written before Connect, so the setting is in place when activation starts the runtime.
    RegSetValueExW(key, u"CreateCounters", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(key);
    Connect();

    da::CAddedGroup added = Add(m_server, u"Live", 10);
    ASSERT_EQ(added.hr, S_OK);
    CComQIPtr<IOPCGroupStateMgt2> state(added.group);
    DWORD revised = 0;
    // With a keep-alive time of 50 and nothing to report, the group still calls the sink, with no
    // items in the call.
    ASSERT_EQ(state->SetKeepAlive(50, &revised), S_OK);
    CComObject<daclient::CRecordingSink>* made = nullptr;
    const DWORD cookie = daclient::Advise(added.group, &made);
    ASSERT_NE(cookie, 0u);
    CComPtr<CComObject<daclient::CRecordingSink>> sink;
    // Attach takes over the reference that comes with the raw pointer; a plain assignment would
    // add another and leak the sink.
    sink.Attach(made);
    CComQIPtr<IOPCItemMgt> items(added.group);
    OPCITEMDEF def{};
    def.szItemID = const_cast<LPWSTR>(u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_GetStatus");
    def.bActive = TRUE;
    // The client's own handle for the item; it comes back with each change and is what the lambda
    // below searches for.
    def.hClient = 42;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    // The value of item 42 in the latest call that carries it.
    auto latest = [](const std::vector<std::vector<daclient::CChange>>& calls) {
        // -1 can't be a count, so "not delivered yet" stays distinct from a delivered 0.
        double value = -1;
        for (const auto& call : calls)
            if (const daclient::CChange* change = daclient::Find(call, 42)) value = change->value;
        return value;
    };
    // The starting value has to arrive before the calls below, or 0 might never be seen. Nothing
    // has called GetStatus so far, so the count is exactly 0, and three calls bring it to 3.
    ASSERT_TRUE(sink->WaitForRecord([&](const auto& calls) { return latest(calls) == 0; }));
    for (int i = 0; i < 3; ++i) {
        OPCSERVERSTATUS* status = nullptr;
        ASSERT_EQ(m_server->GetStatus(&status), S_OK);
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
    }
    // Calls that fall into one update may be reported together, so 1 and 2 need not appear; only
    // the latest value is compared.
    EXPECT_TRUE(sink->WaitForRecord([&](const auto& calls) { return latest(calls) == 3; }));
    // An empty call is a keep-alive. Two of them show that they repeat.
    EXPECT_TRUE(sink->WaitForRecord([](const auto& calls) {
        return std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.empty(); }) >= 2;
    }));
    CComQIPtr<IConnectionPointContainer> container(added.group);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, &point), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

} // namespace
