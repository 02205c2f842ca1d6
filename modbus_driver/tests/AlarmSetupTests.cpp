// The AE side in this process sets up its alarms from a configuration
// database when the first AE client connects: one monitor group per alarm
// definition on the simulated device, condition events from the device's
// values delivered to an event sink here, and the runtime stopping in this
// process when the client goes.
#include <gtest/gtest.h>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventServer.h"
#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventSubscription.h"
#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"
#include "ServerToolkit/RuntimeLIB/tests/support/AeClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/component/CModbusServerApplication.h"
#include "modbus_driver/tests/AlarmFixture.h"

namespace {

using aetest::CEventSink;
using aetest::RecordedEvent;

class AlarmSetup : public ::testing::Test {
protected:
    AlarmSetup() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~AlarmSetup() override { CoUninitialize(); }

    void SetUp() override
    {
        COPCEventSubscription::SetReleaseDelay(0);
        drvtest::AddAlarmConfiguration(m_db, m_device.Port());
        drvtest::SetProductString(u"Configuration", u"FileName", m_db.Path());
        // The device answers no read until the sink is advised, so the sink
        // sees the conditions' first values.
        m_device.SetFault({modbussim::Fault::ExceptionReply});
        m_device.SetHoldingRegister(drvtest::kLevelRegister, 50);
        m_device.SetHoldingRegister(drvtest::kLevel2Register, 95);
        ASSERT_EQ(COPCEventServer::CreateInstance(&m_server), S_OK);
    }
    void TearDown() override
    {
        m_subscription.Release();
        EXPECT_TRUE(test::WaitUntil(
            [] { return COPCEventSubscription::GetLiveCount() == 0 && JoinEndedRuntimeThreads() == 0; }));
        m_server.Release();
        COPCEventSubscription::SetReleaseDelay(5000);
    }

    CEventSink* Subscribe()
    {
        CComPtr<IUnknown> unknown;
        DWORD bufferTime = 0, maxSize = 0;
        EXPECT_TRUE(SUCCEEDED(m_server->CreateEventSubscription(TRUE, 0, 0, 1, IID_IOPCEventSubscriptionMgt, &unknown,
                                                                &bufferTime, &maxSize)));
        m_subscription = CComQIPtr<IOPCEventSubscriptionMgt>(unknown);
        CComObject<CEventSink>* sink = nullptr;
        EXPECT_EQ(CComObject<CEventSink>::CreateInstance(&sink), S_OK);
        m_sink = sink;
        CComQIPtr<IConnectionPointContainer> container(unknown);
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IOPCEventSink, &point), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(m_sink, &cookie), S_OK);
        m_device.ClearFault();
        return sink;
    }
    RecordedEvent EventOf(CEventSink* sink, const std::u16string& source, size_t index)
    {
        RecordedEvent found;
        EXPECT_TRUE(sink->WaitForEvent(source, index, found)) << win::Utf16ToUtf8(source) << " " << index;
        return found;
    }

    test::CTestStateDir m_stateDir;
    modbussim::CModbusSimulator m_device;
    test::CTempDir m_dir;
    drvtest::CFixtureDatabase m_db{m_dir, "velmora.mdb"};
    CModbusServerApplication m_application;
    CComPtr<IOPCEventServer> m_server;
    CComPtr<IOPCEventSubscriptionMgt> m_subscription;
    CComPtr<IOPCEventSink> m_sink;
};

} // namespace

TEST_F(AlarmSetup, ItemsOfOneDefinitionShareItsGroup)
{
    CEventSink* sink = Subscribe();
    // Both items of "Tank" are supervised by its one group.
    const RecordedEvent level = EventOf(sink, u"Dev1.Tanks.Level", 0);
    EXPECT_EQ(level.message, u"Tank1 normal");
    const RecordedEvent level2 = EventOf(sink, u"Dev1.Level2", 0);
    EXPECT_EQ(level2.subCondition, u"HI_HI");
    EXPECT_EQ(level2.message, u"Tank2 very high");
    EXPECT_EQ(level2.severity, 900u);
}
