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
#include "modbus_driver/tests/DriverTestSupport.h"
#include "platform/registry/Registry.h"

namespace {

using aetest::CEventSink;
using aetest::TakeStrings;
using aetest::RecordedEvent;
using drvtest::Text;

constexpr char16_t kProductKey[] = u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE";

void SetString(const std::u16string& keyPath, LPCWSTR name, const std::u16string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             DWORD((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

class AlarmSetup : public ::testing::Test {
protected:
    AlarmSetup() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~AlarmSetup() override { CoUninitialize(); }

    void SetUp() override
    {
        COPCEventSubscription::SetReleaseDelay(0);
        BuildDatabase();
        SetString(std::u16string(kProductKey) + u"\\Configuration", u"FileName", m_db.Path());
        SetString(std::u16string(kProductKey) + u"\\Trace", u"Output", m_dir.WFile("trace.log"));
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

    //   Dev1 (the simulator)
    //     Tanks (folder)
    //       Level   holding register 1, limit "Tank" (prefix Tank1)
    //     Level2    holding register 2, limit "Tank"
    //     Pump      coil 5, digital "Pump" (prefix Pump1)
    //     Both      holding register 3, digital "Pump" and limit "Tank"
    //     Quiet     holding register 4, both definitions, GenerateAlarms off
    //     Odd       holding register 5, limit "Broken" (DeadBand 150)
    void BuildDatabase()
    {
        const std::u16string limit =
            u"ParentID, Name, UpdateRate, Deadband, ReturnToNormalEnable, ReturnToNormalMessageBody, "
            u"LoLoValue, LoLoSeverity, LoLoMessageBody, LoLoAckRequired, LoValue, LoSeverity, LoMessageBody, "
            u"LoAckRequired, HiValue, HiSeverity, HiMessageBody, HiAckRequired, HiHiValue, HiHiSeverity, "
            u"HiHiMessageBody, HiHiAckRequired";
        const std::u16string levels =
            u"-1, 'normal', 10, 900, 'very low', -1, 20, 600, 'low', 0, 80, 600, 'high', -1, 90, 900, 'very high', -1";
        m_db.Insert(u"LimitAlarmDefinitions", 1, limit, u"1, 'Tank', 0.02, 0, " + levels);
        m_db.Insert(u"LimitAlarmDefinitions", 2, limit, u"1, 'Broken', 0.02, 150, " + levels);
        m_db.Insert(u"DigitalAlarmDefinitions", 1,
                    u"ParentID, Name, UpdateRate, ReturnToNormalEnable, ReturnToNormalMessageBody, Enable, "
                    u"AlarmValue, MessageBody, Severity, AckRequired",
                    u"1, 'Pump', 0.02, -1, 'stopped', -1, -1, 'running', 700, -1");
        m_db.Insert(u"Devices", 1, u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, SuspendPeriod",
                    u"1, 'Dev1', '127.0.0.1', " + Text(m_device.Port()) + u", 1, 10, 5000, 0");
        m_db.Insert(u"Folders", 1, u"ParentID, Name", u"1, 'Tanks'");
        const std::u16string item = u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion, "
                                    u"GenerateAlarms, MessagePrefix, Description, DigitalAlarmDefinition, "
                                    u"LimitAlarmDefinition";
        m_db.Insert(u"DataItems", 1, item, u"1, 'Level', 4, 1, 3, 0, -1, 'Tank1', 'tank level', NULL, 1");
        m_db.Insert(u"DataItemsRoot", 2, item, u"1, 'Level2', 4, 2, 3, 0, -1, 'Tank2', 'second', NULL, 1");
        m_db.Insert(u"DataItemsRoot", 3, item, u"1, 'Pump', 0, 5, 1, 0, -1, 'Pump1', 'feed pump', 1, NULL");
        m_db.Insert(u"DataItemsRoot", 4, item, u"1, 'Both', 4, 3, 3, 0, -1, 'B', 'both', 1, 1");
        m_db.Insert(u"DataItemsRoot", 5, item, u"1, 'Quiet', 4, 4, 3, 0, 0, 'Q', 'quiet', 1, 1");
        m_db.Insert(u"DataItemsRoot", 6, item, u"1, 'Odd', 4, 5, 3, 0, -1, 'O', 'odd', NULL, 2");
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
    // The next event of source after the first skip events of it.
    RecordedEvent EventOf(CEventSink* sink, const std::u16string& source, size_t index)
    {
        RecordedEvent found;
        EXPECT_TRUE(test::WaitUntil([&] {
            size_t seen = 0;
            for (const RecordedEvent& event : sink->Events())
                if (event.source == source && seen++ == index) {
                    found = event;
                    return true;
                }
            return false;
        })) << win::Utf16ToUtf8(source) << " event " << index;
        return found;
    }
    std::string Trace()
    {
        std::ifstream in(m_dir.File("trace.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempStateDir m_stateDir;
    modbussim::CModbusSimulator m_device;
    dbtest::CTempDir m_dir;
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

TEST_F(AlarmSetup, DeviceValuesDriveTheConditions)
{
    CEventSink* sink = Subscribe();
    m_device.SetHoldingRegister(0, 50);
    m_device.SetHoldingRegister(1, 95);
    const RecordedEvent first = EventOf(sink, u"Dev1.Tanks.Level", 0);
    EXPECT_EQ(first.changeMask, 0x80);
    EXPECT_EQ(first.message, u"Tank1 normal");
    EXPECT_EQ(first.condition, u"LIMIT_EXCEEDED");
    // Two items of one definition share its group: both are supervised.
    const RecordedEvent second = EventOf(sink, u"Dev1.Level2", 0);
    EXPECT_EQ(second.subCondition, u"HI_HI");
    EXPECT_EQ(second.message, u"Tank2 very high");
    EXPECT_EQ(second.severity, 900u);

    m_device.SetHoldingRegister(0, 85);
    const RecordedEvent high = EventOf(sink, u"Dev1.Tanks.Level", 1);
    EXPECT_EQ(high.changeMask, 0xF3);
    EXPECT_EQ(high.newState, 3);
    EXPECT_EQ(high.subCondition, u"HI");
    EXPECT_EQ(high.message, u"Tank1 high");

    m_device.SetCoil(4, true);
    const RecordedEvent pump = EventOf(sink, u"Dev1.Pump", 1);
    EXPECT_EQ(pump.condition, u"DIGITAL_EXCEPTION");
    EXPECT_EQ(pump.newState, 3);
    EXPECT_EQ(pump.severity, 700u);
    EXPECT_EQ(pump.message, u"Pump1 running");
}
