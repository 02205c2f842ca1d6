// Subscriptions of a client in another process than the runtime program,
// on items of a simulated Modbus/TCP device served on 127.0.0.1 by this
// process: deadband and quality changes, a blocking client, a killed one.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DeviceClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/testsupport/CChildProcess.h"

namespace {

using daclient::CChange;
using daclient::CRecordingSink;
using daclient::Find;
using Call = std::vector<CChange>;

constexpr OPCHANDLE kLevel = 1;
constexpr OPCHANDLE kMarker = 2;

class DeviceClientTest : public ::testing::Test {
protected:
    DeviceClientTest()
    {
        EXPECT_EQ(RunProgram({RUNTIME_PROGRAM, "-RegServer"}).exitCode, 0);
        // Plant.Level: holding register 1, INT, 0..1000 scaled to 0..100 %;
        // Plant.Marker: holding register 2, INT as it is. Both are read by
        // one request, so a marker value seen means the level beside it
        // was read too.
        const std::u16string script =
            u"INSERT INTO Conversions (ID, ParentID, Name, Type, LowEU, HighEU, LowIR, HighIR, Clamping) "
            u"VALUES (2, 1, 'Percent', 1, 0, 100, 0, 1000, 0);"
            u"INSERT INTO Devices (ID, ParentID, Name, IPAddress, TCPPort, Address, Type, SuspendPeriod) "
            u"VALUES (1, 1, 'Plant', '127.0.0.1', " +
            win::Utf8ToUtf16(std::to_string(m_device.Port())) +
            u", 1, 10, 0);"
            u"INSERT INTO DataItemsRoot (ID, ParentID, Name, LocationType, StartingAddress, ModbusType, "
            u"UseConversion, Conversion) VALUES (1, 1, 'Level', 4, 1, 3, -1, 2), (2, 1, 'Marker', 4, 2, 3, 0, 1);";
        const std::string path = m_stateDir.Path() + "/plant.mdb";
        EXPECT_EQ(daclient::MakeDatabase(path, script, {u"Conversions", u"Devices", u"DataItemsRoot"}), S_OK);
        EXPECT_TRUE(daclient::MakeActive(win::Utf8ToUtf16(path)));
        EXPECT_TRUE(daclient::WriteSetting(u"CreateCounters", 1));
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(m_server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    }
    ~DeviceClientTest() override
    {
        m_server.Release();
        CoUninitialize();
    }

    // An active group at 10 ms on Level and Marker with a recording sink.
    struct CSubscribed {
        CComPtr<IOPCGroupStateMgt> group;
        CComPtr<CComObject<CRecordingSink>> sink;
    };
    CSubscribed Subscribe(LPCWSTR name, FLOAT* deadband = nullptr, bool holdCalls = false,
                          std::vector<std::u16string> ids = {u"Plant.Level", u"Plant.Marker"})
    {
        CSubscribed subscribed;
        da::CAddedGroup added = da::AddGroup(m_server, name, 10, deadband);
        EXPECT_EQ(added.hr, S_OK);
        if (FAILED(added.hr)) return subscribed;
        subscribed.group = added.group;
        CComObject<CRecordingSink>* sink = nullptr;
        EXPECT_NE(daclient::Advise(added.group, &sink), 0u);
        subscribed.sink.Attach(sink);
        if (holdCalls) sink->HoldCalls();
        EXPECT_TRUE(daclient::AddItems(added.group, ids));
        return subscribed;
    }

    CServiceTestDir m_stateDir;
    modbussim::CModbusSimulator m_device;
    CComPtr<IOPCServer> m_server;
};

std::string Dump(const std::vector<Call>& calls)
{
    std::string text;
    for (const Call& call : calls) {
        for (const CChange& change : call)
            text += std::to_string(change.handle) + "=" + std::to_string(change.value) + "/" +
                    std::to_string(change.quality) + " ";
        text += "\n";
    }
    return text;
}

bool Has(const Call& call, OPCHANDLE handle, double value)
{
    const CChange* change = Find(call, handle);
    return change && change->quality == OPC_QUALITY_GOOD && std::fabs(change->value - value) < 1e-9;
}

// Span 100, deadband 10 %: 50 to 55 is no change, 55 to 60.5 one; the
// quality of a failing device reaches the client, and its recovery too.
TEST_F(DeviceClientTest, DeadbandAndQualityChangesReachTheClient)
{
    m_device.SetHoldingRegister(0, 500);
    FLOAT deadband = 10.0f;
    CSubscribed plant = Subscribe(u"Plant", &deadband);
    ASSERT_TRUE(plant.sink);
    ASSERT_TRUE(plant.sink->WaitFor([](const Call& call) { return Has(call, kLevel, 50.0) && Has(call, kMarker, 0); }));

    m_device.SetHoldingRegister(0, 550);
    m_device.SetHoldingRegister(1, 1);
    ASSERT_TRUE(plant.sink->WaitFor([](const Call& call) { return Has(call, kMarker, 1); }));
    m_device.SetHoldingRegister(0, 605);
    m_device.SetHoldingRegister(1, 2);
    ASSERT_TRUE(plant.sink->WaitFor([](const Call& call) { return Has(call, kLevel, 60.5); }));
    for (const Call& call : plant.sink->Calls()) EXPECT_FALSE(Has(call, kLevel, 55.0));

    modbussim::FaultSettings fault;
    fault.fault = modbussim::Fault::ExceptionReply;
    const std::size_t good = plant.sink->Calls().size();
    m_device.SetFault(fault);
    ASSERT_TRUE(plant.sink->WaitFor(
        [](const Call& call) {
            const CChange* level = Find(call, kLevel);
            return level && (level->quality & OPC_QUALITY_MASK) == OPC_QUALITY_BAD;
        },
        good))
        << Dump(plant.sink->Calls());
    const std::size_t failed = plant.sink->Calls().size();
    m_device.ClearFault();
    EXPECT_TRUE(plant.sink->WaitFor([](const Call& call) { return Has(call, kLevel, 60.5); }, failed))
        << Dump(plant.sink->Calls());
}

// A client that does not return from OnDataChange holds its own group's
// deliveries only: another group goes on, and the held sink is never
// entered twice at once.
TEST_F(DeviceClientTest, ABlockingSinkDoesNotStopOtherGroups)
{
    CSubscribed held = Subscribe(u"Held", nullptr, true);
    CSubscribed free = Subscribe(u"Free");
    ASSERT_TRUE(held.sink && free.sink);
    ASSERT_TRUE(held.sink->WaitFor([](const Call& call) { return Find(call, kMarker) != nullptr; }));
    for (short marker = 1; marker <= 3; ++marker) {
        m_device.SetHoldingRegister(1, marker);
        EXPECT_TRUE(free.sink->WaitFor([&](const Call& call) { return Has(call, kMarker, marker); }));
    }
    EXPECT_EQ(held.sink->Calls().size(), 1u);
    held.sink->ReleaseCalls();
    EXPECT_TRUE(held.sink->WaitFor([](const Call& call) { return Has(call, kMarker, 3); }));
    EXPECT_EQ(held.sink->MaxInside(), 1);
}

// A client process killed while subscribed: the server releases its
// server object, groups and items (the runtime's instance counters fall
// back to where they were), and this client's subscription goes on.
TEST_F(DeviceClientTest, AKilledClientsGroupsAndItemsAreRemoved)
{
    constexpr OPCHANDLE kServers = 1, kGroups = 2, kItems = 3;
    CSubscribed counters =
        Subscribe(u"Counters", nullptr, false,
                  {u"__Counters.CPP_object_counters.COPCServer", u"__Counters.CPP_object_counters.COPCGroup",
                   u"__Counters.CPP_object_counters.COPCItem"});
    ASSERT_TRUE(counters.sink);
    // The latest values of the three counters in the record.
    using Counts = std::array<double, 3>;
    auto latest = [](const std::vector<Call>& calls) {
        Counts counts{-1, -1, -1};
        for (const Call& call : calls)
            for (OPCHANDLE handle : {kServers, kGroups, kItems})
                if (const CChange* change = Find(call, handle)) counts[handle - 1] = change->value;
        return counts;
    };
    Counts before{};
    ASSERT_TRUE(counters.sink->WaitForRecord([&](const std::vector<Call>& calls) {
        before = latest(calls);
        return before[0] >= 1 && before[1] >= 1 && before[2] >= 3;
    }));
    auto reach = [&](Counts want) {
        return counters.sink->WaitForRecord([&](const std::vector<Call>& calls) { return latest(calls) == want; });
    };

    test::CChildProcess client({SUBSCRIBING_CLIENT_PROGRAM, "2", "Plant.Level", "Plant.Marker"},
                               test::CChildProcess::EndBy::Kill);
    ASSERT_EQ(client.ReadLine(), "ready");
    EXPECT_TRUE(reach({before[0] + 1, before[1] + 2, before[2] + 4}));
    client.Kill();
    EXPECT_TRUE(reach(before));
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(m_server->GetStatus(&status), S_OK);
    EXPECT_EQ(status->dwGroupCount, 1u);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
}

} // namespace
