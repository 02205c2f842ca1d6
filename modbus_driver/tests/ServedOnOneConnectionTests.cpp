// Devices that answer under transaction ids of their own, or pad their
// answers, served through the DA server as a client meets them: a group of
// 100 ms and a loop of device reads share one connection, and every value
// of good quality is the right one. VELMORA_SOAK_SECONDS sets how long each
// device is served (half a second unless given).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"
#include "modbus_driver/component/CModbusServerApplication.h"
#include "modbus_driver/tests/AlarmFixture.h"

namespace {

using modbussim::AnswerIds;
using modbussim::Fault;

// Three items, each read by a request of its own.
constexpr std::uint16_t kRegisters[] = {1, 201, 401};
// Paired with kRegisters by index: register 201 holds 2222. The values all differ, so an answer
// taken for another item's request shows up as a wrong value.
constexpr LONG kValues[] = {1111, 2222, 3333};
// Must equal the length of both arrays, which are indexed up to it.
constexpr DWORD kItems = 3;

std::chrono::milliseconds SoakTime()
{
    const char* seconds = std::getenv("VELMORA_SOAK_SECONDS");
    // Whole seconds become milliseconds: "60" gives 60,000. Text that isn't a number gives 0; the
    // read loop then never runs and the check for at least one read fails.
    return std::chrono::milliseconds(seconds != nullptr ? std::atol(seconds) * 1000 : 500);
}

// The runtime on a database of one device, Dev1, on its own simulator.
class CServedDevice {
public:
    explicit CServedDevice(const modbussim::FaultSettings& answers)
    {
        // Items count registers from 1 and the simulator from 0, so item address 201 is the
        // simulator's 200.
        for (DWORD i = 0; i < kItems; ++i) m_device.SetHoldingRegister(kRegisters[i] - 1, std::uint16_t(kValues[i]));
        m_device.SetFault(answers);
        m_device.SetKeepFrames(false);
        m_db.Insert(u"Devices", 1, u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, SuspendPeriod",
                    u"1, 'Dev1', '127.0.0.1', " + drvtest::Text(m_device.Port()) + u", 1, 10, 5000, 0");
        for (DWORD i = 0; i < kItems; ++i)
            m_db.Insert(u"DataItemsRoot", int(i + 1),
                        u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion",
                        u"1, 'V" + drvtest::Text(int(i)) + u"', 4, " + drvtest::Text(kRegisters[i]) + u", 3, 0");
        // Names the database for the server, so an object of this class has to exist before the
        // server is created.
        drvtest::SetProductString(u"Configuration", u"FileName", m_db.Path());
    }

    // Members are built in this order and destroyed in reverse: m_db needs m_dir, and the state
    // directory outlives everything else here.
    test::CTestStateDir m_stateDir;
    modbussim::CModbusSimulator m_device;
    test::CTempDir m_dir;
    drvtest::CFixtureDatabase m_db{m_dir, "velmora.mdb"};
    CModbusServerApplication m_application;
};

class ServedOnOneConnection : public ::testing::Test {
protected:
    // COM is entered before the test body starts and left after its local pointers are gone.
    ServedOnOneConnection() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ServedOnOneConnection() override { CoUninitialize(); }
};

} // namespace

TEST_F(ServedOnOneConnection, UnderAGroupAndALoopOfDeviceReads)
{
    const struct {
        const char* name;
        modbussim::FaultSettings answers;
    } cases[] = {
        {"echoes ids", {}},
        {"answers id 0", {.ids = AnswerIds::Fixed}},
        {"answers a fixed id", {.ids = AnswerIds::Fixed, .answerId = 0x4D2}},
        {"answers the request's id + 1", {.ids = AnswerIds::Next}},
        {"answers the id of the request before", {.ids = AnswerIds::Previous}},
        {"pads its answers", {.fault = Fault::PaddedAnswer}},
        {"pads its answers, id 0", {.fault = Fault::PaddedAnswer, .ids = AnswerIds::Fixed}},
    };
    const auto soak = SoakTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device, database and application for each case, so the request and connection
        // counts start from zero. Declared before the server pointer, it is destroyed after it.
        CServedDevice served(c.answers);
        CComPtr<IOPCServer> server;
        ASSERT_EQ(COPCServer::CreateInstance(&server), S_OK);
        da::CAddedGroup added = da::AddGroup(server, u"Polled", 100);
        ASSERT_EQ(added.hr, S_OK);
        da::CRecordingSink* sink = nullptr;
        const auto held = da::AdviseSink(added.group, &sink);
        // The client handles 0 to 2 are also the indexes into kValues, which lets a data change be
        // checked by its handle alone.
        da::CItems items(added.group, {{u"Dev1.V0", TRUE, 0}, {u"Dev1.V1", TRUE, 1}, {u"Dev1.V2", TRUE, 2}});
        CComQIPtr<IOPCSyncIO> io(added.group);
        ASSERT_TRUE(io);
        std::vector<OPCHANDLE> handles = items.Handles();
        ASSERT_EQ(handles.size(), kItems);

        // A value is wrong when it has good quality and is not the item's.
        std::size_t reads = 0, values = 0, bad = 0, wrong = 0;
        // Serves both the device reads and the group's data changes. Quality is judged first, so a
        // bad value is never counted as wrong too, and the range test protects the array index
        // from an unknown handle.
        auto check = [&](std::size_t item, WORD quality, LONG value) {
            ++values;
            if (quality != OPC_QUALITY_GOOD)
                ++bad;
            else if (item >= kItems || value != kValues[item])
                ++wrong;
        };
        const auto end = std::chrono::steady_clock::now() + soak;
        while (std::chrono::steady_clock::now() < end) {
            const da::CReadResult read = da::Read(io, OPC_DS_DEVICE, kItems, handles.data());
            // Ends the test on failure, before the states are read.
            ASSERT_TRUE(SUCCEEDED(read.hr));
            ++reads;
            for (DWORD i = 0; i < kItems; ++i) check(i, read.states[i].wQuality, da::AsLong(read.states[i].vDataValue));
        }
        std::size_t changes = 0;
        // The group's notifications are checked after the loop. Calls of other kinds are skipped,
        // and changes must end above 0, or the group would have added nothing to the test.
        for (const auto& call : sink->Calls()) {
            if (call.kind != da::CRecordingSink::Kind::DataChange) continue;
            ++changes;
            for (std::size_t i = 0; i < call.handles.size(); ++i)
                check(call.handles[i], call.qualities[i], call.values[i]);
        }
        std::printf("%-40s %6zu device reads, %7zu requests, %zu connection(s), %zu values: %zu not good, %zu wrong\n",
                    c.name, reads, served.m_device.RequestCount(), served.m_device.ConnectionCount(), values, bad,
                    wrong);
        EXPECT_GT(reads, 0u);
        EXPECT_GT(changes, 0u);
        EXPECT_EQ(bad, 0u);
        EXPECT_EQ(wrong, 0u);
        // One connection for the whole case shows that odd ids or padding caused no reconnect, and
        // that the group and the device reads shared it.
        EXPECT_EQ(served.m_device.ConnectionCount(), 1u);
        added.group.Release();
        server.Release();
    }
}
