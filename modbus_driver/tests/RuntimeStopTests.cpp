// The runtime on a configuration database stops while a poll of the
// simulated device waits for its answer: the last client goes in the middle
// of a channel's poll, and the stop finishes, round after round.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/component/CModbusServerApplication.h"
#include "modbus_driver/tests/AlarmFixture.h"

namespace {

using namespace std::chrono_literals;

class RuntimeStop : public ::testing::Test {
protected:
    RuntimeStop() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~RuntimeStop() override { CoUninitialize(); }

    void SetUp() override
    {
        m_db.Insert(u"Devices", 1, u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, SuspendPeriod",
                    u"1, 'Dev1', '127.0.0.1', " + drvtest::Text(m_device.Port()) + u", 1, 10, 5000, 0");
        m_db.Insert(u"DataItemsRoot", 1, u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion",
                    u"1, 'Level', 4, 1, 3, 0");
        drvtest::SetProductString(u"Configuration", u"FileName", m_db.Path());
    }

    test::CTestStateDir m_stateDir;
    modbussim::CModbusSimulator m_device;
    test::CTempDir m_dir;
    drvtest::CFixtureDatabase m_db{m_dir, "velmora.mdb"};
    CModbusServerApplication m_application;
};

} // namespace

TEST_F(RuntimeStop, TheLastClientLeavesWhileAPollWaitsForTheDevice)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        m_device.ClearRequests();
        // Every answer waits until released: the first poll stays in flight.
        m_device.SetFault({.fault = modbussim::Fault::LateAnswer, .hold = true});
        CComPtr<IOPCServer> server;
        ASSERT_EQ(COPCServer::CreateInstance(&server), S_OK);
        da::CAddedGroup added = da::AddGroup(server, u"Polled", 10);
        ASSERT_EQ(added.hr, S_OK);
        {
            da::CItems items(added.group, {{u"Dev1.Level", TRUE, 1}});
        }
        ASSERT_TRUE(m_device.WaitForRequests(1, 10s));

        // The runtime stops with the poll's device exchange still waiting; the
        // answer goes out only once the stop has begun.
        std::atomic<bool> stopped = false;
        std::thread client([&] {
            added.group.Release();
            server.Release();
            stopped = true;
        });
        m_device.ReleaseHeldAnswers();
        EXPECT_TRUE(test::WaitUntil([&] { return stopped.load(); }));
        client.join();
        m_device.ClearFault();
    }
}
