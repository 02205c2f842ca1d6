// The AE side sets up its alarms from a configuration database when the
// first AE client connects: conditions per alarm item, one monitor group per
// alarm definition on the simulated device, and condition events from the
// device's values delivered to an event sink in this process.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/AE/COPCEventServer.h"
#include "ServerToolkit/RuntimeLIB/AE/COPCEventSubscription.h"
#include "ServerToolkit/RuntimeLIB/scheduling/RuntimeThreads.h"
#include "ServerToolkit/RuntimeLIB/tests/AE/AeClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/TestSupport.h"
#include "modbus_driver/CModbusServerApplication.h"
#include "modbus_driver/tests/AlarmFixture.h"

namespace {

using aetest::CEventSink;
using aetest::TakeStrings;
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
        drvtest::SetProductString(u"Trace", u"Output", m_dir.WFile("trace.log"));
        // The values the first poll after the AE side starts finds.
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

    std::vector<std::u16string> SourceConditions(const char16_t* source)
    {
        DWORD count = 0;
        LPWSTR* names = nullptr;
        EXPECT_EQ(m_server->QuerySourceConditions(const_cast<LPWSTR>(source), &count, &names), S_OK);
        return TakeStrings(count, names);
    }
    CEventSink* Subscribe()
    {
        CComPtr<IUnknown> unknown;
        DWORD bufferTime = 0, maxSize = 0;
        EXPECT_TRUE(SUCCEEDED(m_server->CreateEventSubscription(TRUE, 0, 0, 1, IID_IOPCEventSubscriptionMgt,
                                                                &unknown, &bufferTime, &maxSize)));
        m_subscription = CComQIPtr<IOPCEventSubscriptionMgt>(unknown);
        CComObject<CEventSink>* sink = nullptr;
        EXPECT_EQ(CComObject<CEventSink>::CreateInstance(&sink), S_OK);
        m_sink = sink;
        CComQIPtr<IConnectionPointContainer> container(unknown);
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IOPCEventSink, &point), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(m_sink, &cookie), S_OK);
        return sink;
    }
    RecordedEvent EventOf(CEventSink* sink, const std::u16string& source, size_t index)
    {
        RecordedEvent found;
        EXPECT_TRUE(sink->WaitForEvent(source, index, found)) << win::Utf16ToUtf8(source) << " " << index;
        return found;
    }
    std::string Trace()
    {
        std::ifstream in(m_dir.File("trace.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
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

TEST_F(AlarmSetup, ConditionsFollowGenerateAlarmsAndDefinitions)
{
    EXPECT_EQ(SourceConditions(u"Dev1.Tanks.Level"), std::vector<std::u16string>{u"LIMIT_EXCEEDED"});
    EXPECT_EQ(SourceConditions(u"Dev1.Pump"), std::vector<std::u16string>{u"DIGITAL_EXCEPTION"});
    EXPECT_EQ(SourceConditions(u"Dev1.Both"), (std::vector<std::u16string>{u"DIGITAL_EXCEPTION", u"LIMIT_EXCEEDED"}));
    DWORD count = 0;
    LPWSTR* names = nullptr;
    EXPECT_EQ(m_server->QuerySourceConditions(const_cast<LPWSTR>(u"Dev1.Quiet"), &count, &names), E_INVALIDARG);
    // A definition whose group the server refuses leaves its item's condition
    // unsupervised, and says so.
    EXPECT_EQ(SourceConditions(u"Dev1.Odd"), std::vector<std::u16string>{u"LIMIT_EXCEEDED"});
    EXPECT_NE(Trace().find("Alarm definition \"Broken\" (ID 2, DeadBand 150"), std::string::npos) << Trace();
}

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
