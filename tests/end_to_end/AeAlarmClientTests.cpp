// An AE client in its own process against the runtime program on a
// configuration database whose items live on a simulated device in this
// process: device values raise and clear limit and digital alarms, and the
// client sees and acknowledges them through its event sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/AeClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"
#include "modbus_driver/tests/AlarmFixture.h"
#include "platform/opc/OpcError.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/win/WinTime.h"

namespace {

using aetest::CEventSink;
using aetest::RecordedEvent;

constexpr DWORD kLimitCategory = 0xEC000100;
constexpr DWORD kDigitalCategory = 0xEC000101;
constexpr DWORD kCV = 0xEA000002;
constexpr DWORD kLimitExceeded = 0xEA000003;
constexpr DWORD kNextLimit = 0xEA000004;
constexpr DWORD kPreviousLimit = 0xEA000005;
constexpr DWORD kNormalState = 0xEA000008;

// One state directory, device and database for the whole program: COM in
// this process stays bound to the state directory it started with.
struct Installation {
    Installation()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        drvtest::AddAlarmConfiguration(db, device.Port());
        AddReactor();
        AddWriteDevice();
        drvtest::SetProductString(u"Configuration", u"FileName", db.Path());
        drvtest::SetProductDword(u"", u"TrackingWrites", 3);
        drvtest::SetProductString(u"Trace", u"Output", dir.WFile("trace.log"));
        registered = RunProgram({SERVICE_PROGRAM, "-RegServer"}).exitCode == 0;
    }
    ~Installation() { CoUninitialize(); }

    // "Reactor" watches only the high side (LoLo and Lo disabled):
    // Dev1.TankR, a REAL in holding registers 11 and 12 (zero-based 10, 11),
    // and Dev1.TankS, an INT in holding register 13 (zero-based 12), read by
    // the same request.
    void AddReactor()
    {
        db.Insert(u"LimitAlarmDefinitions", 3,
                  u"ParentID, Name, UpdateRate, Deadband, ReturnToNormalEnable, ReturnToNormalMessageBody, "
                  u"LoLoEnable, LoEnable, HiValue, HiSeverity, HiMessageBody, HiHiValue, HiHiSeverity, "
                  u"HiHiMessageBody",
                  u"1, 'Reactor', 0.02, 0, -1, 'normal', 0, 0, 80, 600, 'high', 90, 900, 'very high'");
        const std::u16string item = u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion, "
                                    u"GenerateAlarms, MessagePrefix, Description, LimitAlarmDefinition";
        db.Insert(u"DataItemsRoot", 7, item, u"1, 'TankR', 4, 11, 10, 0, -1, 'TankR', 'reactor', 3");
        db.Insert(u"DataItemsRoot", 8, item, u"1, 'TankS', 4, 13, 3, 0, -1, 'TankS', 'second reactor', 3");
    }

    // "Dev2", a device of its own for writes that fail, no item of it
    // polled, answering within a second or not at all: Dev2.A, Dev2.B
    // INTs in holding registers 1 and 2 (zero-based 0, 1), Dev2.C a DINT
    // in 3 and 4 (zero-based 2, 3), Dev2.D and Dev2.E INTs in 6 and 7
    // (zero-based 5, 6).
    void AddWriteDevice()
    {
        db.Insert(u"Devices", 2, u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, SuspendPeriod",
                  u"1, 'Dev2', '127.0.0.1', " + drvtest::Text(writeDevice.Port()) + u", 1, 10, 1000, 0");
        const std::u16string item =
            u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion, GenerateAlarms";
        db.Insert(u"DataItemsRoot", 9, item, u"2, 'A', 4, 1, 3, 0, 0");
        db.Insert(u"DataItemsRoot", 10, item, u"2, 'B', 4, 2, 3, 0, 0");
        db.Insert(u"DataItemsRoot", 11, item, u"2, 'C', 4, 3, 4, 0, 0");
        db.Insert(u"DataItemsRoot", 12, item, u"2, 'D', 4, 6, 3, 0, 0");
        db.Insert(u"DataItemsRoot", 13, item, u"2, 'E', 4, 7, 3, 0, 0");
    }

    CServiceTestDir stateDir;
    modbussim::CModbusSimulator device;
    modbussim::CModbusSimulator writeDevice;
    test::CTempDir dir;
    drvtest::CFixtureDatabase db{dir, "alarms.mdb"};
    bool registered = false;
};

class AeAlarmClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_installation = new Installation; }
    static void TearDownTestSuite() { delete std::exchange(s_installation, nullptr); }

    void SetUp() override
    {
        ASSERT_TRUE(s_installation->registered);
        // The device answers no read until the sink is advised, so the sink
        // sees the conditions' first values.
        m_device.SetFault({modbussim::Fault::ExceptionReply});
        m_device.SetHoldingRegister(drvtest::kLevelRegister, 50);
        m_device.SetCoil(drvtest::kPumpCoil, false);
        ASSERT_EQ(m_server.CoCreateInstance(CLSID_VelmoraRuntimeEventServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);

        CComPtr<IUnknown> unknown;
        DWORD bufferTime = 0, maxSize = 0;
        ASSERT_TRUE(SUCCEEDED(m_server->CreateEventSubscription(TRUE, 0, 0, 9, IID_IOPCEventSubscriptionMgt, &unknown,
                                                                &bufferTime, &maxSize)));
        m_subscription = CComQIPtr<IOPCEventSubscriptionMgt>(unknown);
        DWORD limitAttributes[] = {kCV, kLimitExceeded, kNextLimit, kPreviousLimit};
        DWORD digitalAttributes[] = {kCV, kNormalState};
        ASSERT_EQ(m_subscription->SelectReturnedAttributes(kLimitCategory, 4, limitAttributes), S_OK);
        ASSERT_EQ(m_subscription->SelectReturnedAttributes(kDigitalCategory, 2, digitalAttributes), S_OK);

        CComObject<CEventSink>* sink = nullptr;
        ASSERT_EQ(CComObject<CEventSink>::CreateInstance(&sink), S_OK);
        m_sink = sink;
        m_sinkObject = sink;
        CComQIPtr<IConnectionPointContainer> container(m_subscription);
        ASSERT_EQ(container->FindConnectionPoint(IID_IOPCEventSink, &m_point), S_OK);
        ASSERT_EQ(m_point->Advise(m_sink, &m_cookie), S_OK);
        m_device.ClearFault();
    }
    void TearDown() override
    {
        if (m_point) m_point->Unadvise(m_cookie);
    }

    RecordedEvent EventOf(const std::u16string& source, size_t index)
    {
        RecordedEvent found;
        EXPECT_TRUE(m_sinkObject->WaitForEvent(source, index, found)) << win::Utf16ToUtf8(source) << " " << index;
        return found;
    }
    // The first event that matches, once it arrived.
    template <class Match> RecordedEvent FirstEvent(Match match)
    {
        RecordedEvent found;
        EXPECT_TRUE(test::WaitUntil([&] {
            for (const RecordedEvent& event : m_sinkObject->Events())
                if (match(event)) {
                    found = event;
                    return true;
                }
            return false;
        }));
        return found;
    }
    // The acknowledgement of event's condition with the active time given.
    HRESULT Acknowledge(const RecordedEvent& event, FILETIME activeTime)
    {
        LPWSTR source = const_cast<LPWSTR>(event.source.c_str());
        LPWSTR condition = const_cast<LPWSTR>(event.condition.c_str());
        DWORD cookie = event.cookie;
        HRESULT* errors = nullptr;
        HRESULT hr = m_server->AckCondition(1, const_cast<LPWSTR>(u"operator"), const_cast<LPWSTR>(u"seen"), &source,
                                            &condition, &activeTime, &cookie, &errors);
        EXPECT_TRUE(SUCCEEDED(hr));
        const HRESULT result = errors ? errors[0] : hr;
        CoTaskMemFree(errors);
        return result;
    }
    static LONGLONG FileTimeTicks(const FILETIME& time)
    {
        return LONGLONG(ULONGLONG(time.dwHighDateTime) << 32 | time.dwLowDateTime);
    }
    static double Real(const CComVariant& value) { return value.vt == VT_R8 ? value.dblVal : -1.0; }

    // A group of a new DA server with one active item: the group's IUnknown
    // and the item's server handle (0 when it failed).
    struct COneItem {
        CComPtr<IOPCServer> server;
        CComPtr<IUnknown> group;
        OPCHANDLE item = 0;
    };
    static COneItem AddOneItem(LPCWSTR groupName, BOOL active, DWORD rate, LPCWSTR itemId)
    {
        COneItem added;
        EXPECT_EQ(added.server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
        if (!added.server) return added;
        OPCHANDLE group = 0;
        DWORD revisedRate = 0;
        EXPECT_EQ(added.server->AddGroup(groupName, active, rate, 1, nullptr, nullptr, 0, &group, &revisedRate,
                                         IID_IOPCItemMgt, &added.group),
                  S_OK);
        CComQIPtr<IOPCItemMgt> items(added.group);
        if (!items) return added;
        OPCITEMDEF definition{};
        definition.szAccessPath = const_cast<LPWSTR>(u"");
        definition.szItemID = const_cast<LPWSTR>(itemId);
        definition.bActive = TRUE;
        definition.hClient = 1;
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        EXPECT_EQ(items->AddItems(1, &definition, &results, &errors), S_OK);
        if (results) added.item = results[0].hServer;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        return added;
    }

    static inline Installation* s_installation = nullptr;
    modbussim::CModbusSimulator& m_device = s_installation->device;
    CComPtr<IOPCEventServer> m_server;
    CComPtr<IOPCEventSubscriptionMgt> m_subscription;
    CComPtr<IOPCEventSink> m_sink;
    CEventSink* m_sinkObject = nullptr;
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

} // namespace

// First: it needs the AE side fresh, and a released subscription holds the
// event server (and so the AE side) for a while after each test.
TEST_F(AeAlarmClient, LimitAndDigitalAlarmsRaisedAcknowledgedAndCleared)
{
    const std::u16string level = u"Dev1.Tanks.Level";
    const RecordedEvent normal = EventOf(level, 0);
    EXPECT_EQ(normal.changeMask, 0x80);
    EXPECT_EQ(normal.message, u"Tank1 normal");
    EXPECT_EQ(normal.eventType, DWORD(OPC_CONDITION_EVENT));
    EXPECT_EQ(normal.category, kLimitCategory);
    EXPECT_EQ(normal.condition, u"LIMIT_EXCEEDED");

    m_device.SetHoldingRegister(drvtest::kLevelRegister, 85);
    const RecordedEvent high = EventOf(level, 1);
    EXPECT_EQ(high.changeMask, 0xF3);
    EXPECT_EQ(high.newState, 3);
    EXPECT_EQ(high.severity, 600u);
    EXPECT_EQ(high.message, u"Tank1 high");
    EXPECT_EQ(high.subCondition, u"HI");
    EXPECT_TRUE(high.ackRequired);
    ASSERT_EQ(high.attributes.size(), 4u);
    EXPECT_EQ(Real(high.attributes[0]), 85.0);
    EXPECT_EQ(Real(high.attributes[1]), 80.0);
    EXPECT_EQ(Real(high.attributes[2]), 90.0);
    EXPECT_EQ(high.attributes[3].vt, VT_EMPTY);

    m_device.SetHoldingRegister(drvtest::kLevelRegister, 95);
    const RecordedEvent veryHigh = EventOf(level, 2);
    EXPECT_EQ(veryHigh.subCondition, u"HI_HI");
    EXPECT_EQ(veryHigh.severity, 900u);
    EXPECT_EQ(veryHigh.message, u"Tank1 very high");
    EXPECT_EQ(veryHigh.newState, 3);

    // Only the time of the latest activation acknowledges.
    EXPECT_EQ(Acknowledge(veryHigh, high.activeTime), OPC_E_INVALIDTIME);
    EXPECT_EQ(Acknowledge(veryHigh, veryHigh.activeTime), S_OK);
    const RecordedEvent acked = EventOf(level, 3);
    EXPECT_EQ(acked.changeMask, 0x02);
    EXPECT_EQ(acked.newState, 7);
    EXPECT_EQ(acked.actor, u"operator");

    m_device.SetHoldingRegister(drvtest::kLevelRegister, 50);
    const RecordedEvent back = EventOf(level, 4);
    EXPECT_EQ(back.changeMask, 0xC1);
    EXPECT_EQ(back.newState, 5);
    EXPECT_EQ(back.message, u"Tank1 normal");

    // The digital alarm of the pump likewise.
    const std::u16string pump = u"Dev1.Pump";
    const RecordedEvent off = EventOf(pump, 0);
    EXPECT_EQ(off.changeMask, 0x80);
    EXPECT_EQ(off.message, u"Pump1 stopped");
    EXPECT_EQ(off.category, kDigitalCategory);
    ASSERT_EQ(off.attributes.size(), 2u);
    EXPECT_EQ(off.attributes[1].vt, VT_BOOL);
    EXPECT_EQ(off.attributes[1].boolVal, VARIANT_FALSE);

    m_device.SetCoil(drvtest::kPumpCoil, true);
    const RecordedEvent running = EventOf(pump, 1);
    EXPECT_EQ(running.condition, u"DIGITAL_EXCEPTION");
    EXPECT_EQ(running.subCondition, u"Default");
    EXPECT_EQ(running.newState, 3);
    EXPECT_EQ(running.severity, 700u);
    EXPECT_EQ(running.message, u"Pump1 running");

    EXPECT_EQ(Acknowledge(running, off.activeTime), OPC_E_INVALIDTIME);
    EXPECT_EQ(Acknowledge(running, running.activeTime), S_OK);
    const RecordedEvent pumpAcked = EventOf(pump, 2);
    EXPECT_EQ(pumpAcked.changeMask, 0x02);
    EXPECT_EQ(pumpAcked.newState, 7);

    m_device.SetCoil(drvtest::kPumpCoil, false);
    const RecordedEvent stopped = EventOf(pump, 3);
    EXPECT_EQ(stopped.changeMask & 0x01, 0x01);
    EXPECT_EQ(stopped.newState, 5);
    EXPECT_EQ(stopped.message, u"Pump1 stopped");

    // The device answers reads with exceptions: a quality event only.
    m_device.SetFault({modbussim::Fault::ExceptionReply});
    const RecordedEvent bad = EventOf(level, 5);
    EXPECT_EQ(bad.changeMask, 0x08);
    EXPECT_EQ(bad.quality & OPC_QUALITY_MASK, OPC_QUALITY_BAD);
    EXPECT_EQ(bad.newState, 5);
    m_device.ClearFault();
}

// A reading that is not a number, with good quality, is no reading inside the
// limits: with LoLo and Lo disabled it leaves an active HI alone.
TEST_F(AeAlarmClient, NotANumberKeepsAnActiveAlarm)
{
    constexpr std::uint16_t kTankRHigh = 11, kTankS = 12;
    auto setTankR = [&](std::uint16_t highHalf) { m_device.SetHoldingRegister(kTankRHigh, highHalf); };
    auto is = [](const char16_t* source, const char16_t* subCondition) {
        return [=](const RecordedEvent& event) { return event.source == source && event.subCondition == subCondition; };
    };
    setTankR(0x42AA); // 85.0f
    FirstEvent(is(u"Dev1.TankR", u"HI"));
    // NaN and a HI of TankS in one read: once TankS's HI is here, TankR's
    // NaN went through the evaluator before it.
    setTankR(0x7FC0);
    m_device.SetHoldingRegister(kTankS, 85);
    FirstEvent(is(u"Dev1.TankS", u"HI"));
    setTankR(0x42BE); // 95.0f
    FirstEvent(is(u"Dev1.TankR", u"HI_HI"));

    std::vector<RecordedEvent> afterHigh;
    bool high = false;
    for (const RecordedEvent& event : m_sinkObject->Events()) {
        if (event.source != u"Dev1.TankR" || event.changeMask == 0x08) continue;
        if (high) afterHigh.push_back(event);
        high = high || event.subCondition == u"HI";
    }
    ASSERT_FALSE(afterHigh.empty());
    EXPECT_EQ(afterHigh[0].subCondition, u"HI_HI") << win::Utf16ToUtf8(afterHigh[0].message);
    EXPECT_EQ(afterHigh[0].newState & 0x01, 0x01);
    setTankR(0);
    m_device.SetHoldingRegister(kTankS, 0);
}

TEST_F(AeAlarmClient, ConditionsFollowGenerateAlarmsAndDefinitions)
{
    auto conditions = [&](const char16_t* source, HRESULT expected = S_OK) {
        DWORD count = 0;
        LPWSTR* names = nullptr;
        EXPECT_EQ(m_server->QuerySourceConditions(const_cast<LPWSTR>(source), &count, &names), expected);
        return aetest::TakeStrings(count, names);
    };
    EXPECT_EQ(conditions(u"Dev1.Tanks.Level"), std::vector<std::u16string>{u"LIMIT_EXCEEDED"});
    EXPECT_EQ(conditions(u"Dev1.Pump"), std::vector<std::u16string>{u"DIGITAL_EXCEPTION"});
    EXPECT_EQ(conditions(u"Dev1.Both"), (std::vector<std::u16string>{u"DIGITAL_EXCEPTION", u"LIMIT_EXCEEDED"}));
    EXPECT_TRUE(conditions(u"Dev1.Quiet", E_INVALIDARG).empty());
    // A definition whose group the server refuses leaves its item's condition
    // unsupervised, and the runtime's trace says so.
    EXPECT_EQ(conditions(u"Dev1.Odd"), std::vector<std::u16string>{u"LIMIT_EXCEEDED"});
    std::ifstream in(s_installation->dir.File("trace.log"));
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find("Alarm definition \"Broken\" (ID 2, DeadBand 150"), std::string::npos) << trace;
}

TEST_F(AeAlarmClient, WriteRaisesATrackingEventWithTrackingWritesOn)
{
    COneItem added = AddOneItem(u"writer", FALSE, 1000, u"Dev1.Level2");
    ASSERT_NE(added.item, 0u);
    OPCHANDLE item = added.item;
    CComQIPtr<IOPCSyncIO> io(added.group);
    ASSERT_TRUE(io);
    CComVariant value(short(15));
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Write(1, &item, &value, &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(m_device.GetHoldingRegister(drvtest::kLevel2Register), 15);

    const RecordedEvent tracking =
        FirstEvent([](const RecordedEvent& event) { return event.eventType == DWORD(OPC_TRACKING_EVENT); });
    EXPECT_EQ(tracking.source, u"Dev1.Level2");
    EXPECT_EQ(tracking.category, 0xEC00000Au);
    EXPECT_EQ(tracking.message, u"Write operation succeeded.");
    // The written value is between LoLo and Lo: its limit alarm follows (the
    // item shares the group of "Tank" with Dev1.Tanks.Level).
    FirstEvent(
        [](const RecordedEvent& event) { return event.source == u"Dev1.Level2" && event.subCondition == u"LO"; });
}

// A written quality other than good is the cache's alone: the device keeps
// its value, readers and the tracking event see a write that succeeded.
TEST_F(AeAlarmClient, WriteWithAQualityGoesToTheCacheOnlyAndSucceeds)
{
    constexpr std::uint16_t kQuietRegister = 3; // Dev1.Quiet: no alarm polls it
    m_device.SetHoldingRegister(kQuietRegister, 7);
    // Polled once when added, then not for a minute: the cache keeps what
    // is written meanwhile.
    COneItem added = AddOneItem(u"cache writer", TRUE, 60000, u"Dev1.Quiet");
    ASSERT_NE(added.item, 0u);
    OPCHANDLE item = added.item;
    CComQIPtr<IOPCSyncIO2> io(added.group);
    CComQIPtr<IOPCItemIO> itemIo(added.server);
    ASSERT_TRUE(io && itemIo);
    ASSERT_TRUE(test::WaitUntil([&] { return da::ReadOne(io, OPC_DS_CACHE, item).value == 7; }));

    const struct {
        CComVariant value;
        WORD quality;
        bool throughServer;
    } cases[] = {
        {CComVariant(short(21)), OPC_QUALITY_UNCERTAIN, false},
        {CComVariant(short(22)), 0, false},
        {CComVariant(), OPC_QUALITY_UNCERTAIN, false},
        {CComVariant(short(23)), OPC_QUALITY_UNCERTAIN, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value.vt << " " << c.quality << " " << c.throughServer);
        OPCITEMVQT vqt{};
        vqt.vDataValue = c.value;
        vqt.bQualitySpecified = TRUE;
        vqt.wQuality = c.quality;
        HRESULT* errors = nullptr;
        LPCWSTR id = u"Dev1.Quiet";
        const HRESULT hr =
            c.throughServer ? itemIo->WriteVQT(1, &id, &vqt, &errors) : io->WriteVQT(1, &item, &vqt, &errors);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(errors[0], S_OK);
        CoTaskMemFree(errors);
        EXPECT_EQ(m_device.GetHoldingRegister(kQuietRegister), 7);
        // The server's own write goes through a group of its own, whose
        // first poll may land after it: its cache is not looked at.
        if (c.throughServer) continue;
        const da::CReadOne cached = da::ReadOne(io, OPC_DS_CACHE, item);
        EXPECT_EQ(cached.quality, c.quality);
        if (c.value.vt != VT_EMPTY && c.quality != 0) { // a bad value is not handed out
            EXPECT_EQ(cached.value, c.value.iVal);
        }
    }

    std::vector<RecordedEvent> tracked;
    EXPECT_TRUE(test::WaitUntil([&] {
        tracked.clear();
        for (const RecordedEvent& event : m_sinkObject->Events())
            if (event.eventType == DWORD(OPC_TRACKING_EVENT) && event.source == u"Dev1.Quiet") tracked.push_back(event);
        return tracked.size() >= std::size(cases);
    }));
    for (const RecordedEvent& event : tracked) {
        EXPECT_EQ(event.message, u"Write operation succeeded.");
        EXPECT_EQ(event.severity, 100u);
    }
}

// A released subscription keeps working for a while: an event raised after
// the client's last release still reaches the sink that stayed advised; the
// teardown then lets go of that sink.
TEST_F(AeAlarmClient, ReleasedSubscriptionDeliversForAWhileThenLetsGoOfItsSink)
{
    m_subscription.Release();
    m_point.Release(); // the sink stays advised

    COneItem added = AddOneItem(u"late writer", FALSE, 1000, u"Dev1.Quiet");
    ASSERT_NE(added.item, 0u);
    OPCHANDLE item = added.item;
    CComQIPtr<IOPCSyncIO> io(added.group);
    CComVariant value(short(5));
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Write(1, &item, &value, &errors), S_OK);
    CoTaskMemFree(errors);

    const RecordedEvent tracking = FirstEvent([](const RecordedEvent& event) {
        return event.eventType == DWORD(OPC_TRACKING_EVENT) && event.source == u"Dev1.Quiet";
    });
    EXPECT_EQ(tracking.message, u"Write operation succeeded.");
    EXPECT_TRUE(test::WaitUntil([&] {
        m_sink.p->AddRef();
        return m_sink.p->Release() == 1; // this test's own reference only
    }));
}

// A text that the item's type cannot take is refused as such through the
// server's own write, not as an unknown item, and nothing is written.
TEST_F(AeAlarmClient, ServerWriteOfAnUnfitTextIsATypeMismatch)
{
    constexpr std::uint16_t kQuietRegister = 3;
    m_device.SetHoldingRegister(kQuietRegister, 7);
    CComPtr<IOPCItemIO> io;
    ASSERT_EQ(io.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    OPCITEMVQT vqt{};
    CComVariant text(u"not a number");
    vqt.vDataValue = text;
    LPCWSTR id = u"Dev1.Quiet";
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->WriteVQT(1, &id, &vqt, &errors), S_FALSE);
    EXPECT_EQ(errors[0], DISP_E_TYPEMISMATCH);
    CoTaskMemFree(errors);
    EXPECT_EQ(m_device.GetHoldingRegister(kQuietRegister), 7);
}

// With write tracking, each write's tracking and simple events tell what the
// device answered: a write it refused or never answered is reported failed,
// as the DA client is told, never as succeeded; and no event comes before
// the device's answer.
TEST_F(AeAlarmClient, WriteEventsReportTheDevicesAnswer)
{
    modbussim::CModbusSimulator& device = s_installation->writeDevice;
    const struct {
        const char16_t* itemId;
        modbussim::Fault fault;
        std::uint8_t function; // of the write the device received
        bool taken;
        std::chrono::milliseconds late{0}; // how long the device keeps its answer
    } cases[] = {
        {u"Dev2.A", modbussim::Fault::None, 6, true},
        {u"Dev2.B", modbussim::Fault::ExceptionReply, 6, false},
        {u"Dev2.C", modbussim::Fault::ExceptionReply, 16, false},
        {u"Dev2.D", modbussim::Fault::NoAnswer, 6, false},
        {u"Dev2.E", modbussim::Fault::LateAnswer, 6, true, std::chrono::milliseconds(300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.itemId));
        COneItem added = AddOneItem(u"failing writer", FALSE, 1000, c.itemId);
        ASSERT_NE(added.item, 0u);
        CComQIPtr<IOPCSyncIO> io(added.group);
        ASSERT_TRUE(io);
        device.ClearRequests();
        device.SetFault({.fault = c.fault, .delay = c.late});
        FILETIME called{};
        GetSystemTimeAsFileTime(&called);
        OPCHANDLE item = added.item;
        CComVariant value(long(42));
        HRESULT* errors = nullptr;
        EXPECT_EQ(io->Write(1, &item, &value, &errors), c.taken ? S_OK : S_FALSE);
        const HRESULT written = errors ? errors[0] : E_POINTER;
        CoTaskMemFree(errors);
        device.ClearFault();
        EXPECT_EQ(SUCCEEDED(written), c.taken) << std::hex << written;
        const auto requests = device.Requests();
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_GT(requests[0].size(), 7u);
        EXPECT_EQ(requests[0][7], c.function);

        std::vector<RecordedEvent> events;
        EXPECT_TRUE(test::WaitUntil([&] {
            events.clear();
            for (const RecordedEvent& event : m_sinkObject->Events())
                if (event.source == c.itemId) events.push_back(event);
            return events.size() >= 2;
        }));
        ASSERT_EQ(events.size(), 2u);
        std::vector<DWORD> types;
        for (const RecordedEvent& event : events) {
            types.push_back(event.eventType);
            EXPECT_EQ(event.message, c.taken ? u"Write operation succeeded." : u"Write operation failed.");
            EXPECT_EQ(event.severity, c.taken ? 100u : 500u);
            EXPECT_GE(FileTimeTicks(event.time) - FileTimeTicks(called), c.late.count() * 10000);
        }
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, (std::vector<DWORD>{OPC_SIMPLE_EVENT, OPC_TRACKING_EVENT}));
    }
    EXPECT_EQ(device.GetHoldingRegister(0), 42);
    EXPECT_EQ(device.GetHoldingRegister(6), 42);
}
