// Many devices on one runtime, some of them silent: they take requests and
// never answer within their time-outs (which lie far beyond the test's
// patience), and nothing suspends them. No other device may wait for them,
// and they hold no DA worker: the runtime has fewer workers than there are
// silent devices.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DeviceClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ScannerTestSupport.h"
#include "modbus_driver/component/CModbusComponent.h"
#include "modbus_driver/tests/DriverTestSupport.h"
#include "platform/com/ObjBase.h"
#include "platform/registry/Registry.h"

namespace {

using namespace std::chrono_literals;
using drvtest::Text;

constexpr int kDevices = 10;
constexpr int kSilent = 6; // devices 0 to 5
constexpr DWORD kDAWorkers = 2;

class SilentDevices : public ::testing::Test {
protected:
    SilentDevices() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~SilentDevices() override { CoUninitialize(); }

    //   D0 .. D9, each with Value (holding register 1, INT); time-outs of a
    //   minute, no suspension. D0 also has Late (holding register 2).
    void SetUp() override
    {
        for (int i = 0; i < kDevices; ++i) {
            const std::u16string id = Text(i + 1);
            m_db.Insert(u"Devices", i + 1,
                        u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, WriteTimeout, SuspendPeriod",
                        u"1, 'D" + Text(i) + u"', '127.0.0.1', " + Text(m_devices[i].Port()) +
                            u", 1, 10, 60000, 60000, 0");
            m_db.Insert(u"DataItemsRoot", i + 1,
                        u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion",
                        id + u", 'Value', 4, 1, 3, 0");
            if (i < kSilent)
                m_devices[i].SetFault({.fault = modbussim::Fault::LateAnswer, .hold = true});
            else
                m_devices[i].SetHoldingRegister(0, WORD(100 + i));
        }
        m_db.Insert(u"DataItemsRoot", 100, u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion",
                    u"1, 'Late', 4, 2, 3, 0");
        ASSERT_TRUE(m_db.MakeActive());
        ASSERT_TRUE(daclient::WriteSetting(u"DAComponentNumThreads", kDAWorkers));
        ASSERT_EQ(drvtest::ConnectRuntime(m_component, m_scanner), S_OK);
        ASSERT_EQ(m_scanner->AddClient(), S_OK);
    }
    void TearDown() override
    {
        // The silent devices answer at last, so that their exchanges end.
        for (auto& device : m_devices) {
            device.ClearFault();
            device.ReleaseHeldAnswers();
        }
        for (auto& [tag, item] : m_items) tag->RemoveRequester(m_requester, 0, item);
        m_items.clear();
        m_scanner->RemoveClient();
        EXPECT_EQ(drvtest::DisconnectRuntime(m_component, m_scanner), S_OK);
    }

    CComPtr<IOPCTKTag> Tag(int device, const std::u16string& name = u"Value")
    {
        CComPtr<IOPCTKTag> tag;
        EXPECT_EQ(m_scanner->RequestTagOnly(u"", (u"D" + Text(device) + u"." + name).c_str(), &tag), S_OK);
        return tag;
    }
    // Subscribes the tag at 50 ms; what its item receives.
    sctest::CFakeItem* Subscribe(CComPtr<IOPCTKTag> tag)
    {
        static_cast<sctest::CFakeRequester*>(m_requester.p)->m_rate = 50;
        sctest::CFakeItem* seen = nullptr;
        auto item = test::Make<sctest::CFakeItem, IOPCTKItem>(&seen);
        seen->m_tag = tag;
        EXPECT_EQ(tag->AddRequester(m_requester, 0, item), S_OK);
        m_items.emplace_back(tag, item);
        return seen;
    }

    test::CTestStateDir m_stateDir;
    std::array<modbussim::CModbusSimulator, kDevices> m_devices;
    test::CTempDir m_dir;
    drvtest::CFixtureDatabase m_db{m_dir, "velmora.mdb"};
    CComPtr<IOPCComponentInternal> m_component;
    CComPtr<IOPCTKScanner> m_scanner;
    CComPtr<IOPCTKRequester> m_requester = test::Make<sctest::CFakeRequester, IOPCTKRequester>();
    std::vector<std::pair<CComPtr<IOPCTKTag>, CComPtr<IOPCTKItem>>> m_items;
};

} // namespace

TEST_F(SilentDevices, HealthyDevicesKeepBeingPolledAndAreReadAtOnce)
{
    std::array<sctest::CFakeItem*, kDevices> seen{};
    for (int i = 0; i < kDevices; ++i) seen[i] = Subscribe(Tag(i));
    // Every healthy device is asked again and again while each silent one
    // still waits for the answer to its first request.
    for (int i = kSilent; i < kDevices; ++i) EXPECT_TRUE(m_devices[i].WaitForRequests(5, 30s)) << "D" << i;
    for (int i = 0; i < kSilent; ++i) EXPECT_LE(m_devices[i].RequestCount(), 1u) << "D" << i;
    // ... and keeps being asked.
    for (int i = kSilent; i < kDevices; ++i) m_devices[i].ClearRequests();
    for (int i = kSilent; i < kDevices; ++i) EXPECT_TRUE(m_devices[i].WaitForRequests(5, 30s)) << "D" << i;
    for (int i = kSilent; i < kDevices; ++i) {
        ASSERT_TRUE(test::WaitUntil([&] { return !seen[i]->Seen().empty(); })) << "D" << i;
        const sctest::CSeen last = seen[i]->Seen().back();
        EXPECT_EQ(last.quality, 192);
        EXPECT_EQ(last.value.iVal, 100 + i);
    }

    // A synchronous read of a healthy item does not queue behind them: it
    // ends while each silent device still holds its first request, which a
    // time-out (a minute) would have replaced.
    CComPtr<IOPCTKReadOperation> read;
    ASSERT_EQ(m_scanner->NewReadOperation(&read), S_OK);
    CComQIPtr<IOPCTKDeviceOperation>(read.p)->SetScanner(m_scanner);
    IOPCTKTag* healthy = m_items[kDevices - 1].first;
    DWORD subItem = 0;
    ASSERT_TRUE(SUCCEEDED(read->SetItems(1, &healthy, &subItem)));
    m_devices[kDevices - 1].SetHoldingRegister(0, 4321);
    auto reading = std::async(std::launch::async, [&] { return read->Run(); });
    ASSERT_EQ(reading.wait_for(50s), std::future_status::ready);
    EXPECT_TRUE(SUCCEEDED(reading.get()));
    for (int i = 0; i < kSilent; ++i) EXPECT_LE(m_devices[i].RequestCount(), 1u) << "D" << i;
    FILETIME lastRead{}, sample{};
    WORD quality = 0;
    CComVariant value;
    HRESULT result = S_OK;
    ASSERT_EQ(healthy->ReadCachedValue(0, &lastRead, &sample, &quality, &value, &result), S_OK);
    EXPECT_EQ(quality, 192);
    EXPECT_EQ(value.iVal, 4321);
}

TEST_F(SilentDevices, AReadWaitingForItsDeviceHoldsNothingOthersNeed)
{
    // Another group, polling a healthy device.
    sctest::CFakeRequester* otherGroup = nullptr;
    CComPtr<IOPCTKRequester> other = test::Make<sctest::CFakeRequester, IOPCTKRequester>(&otherGroup);
    otherGroup->m_rate = 50;
    sctest::CFakeItem* delivered = nullptr;
    auto healthy = Tag(kDevices - 1);
    auto healthyItem = test::Make<sctest::CFakeItem, IOPCTKItem>(&delivered);
    delivered->m_tag = healthy;
    ASSERT_EQ(healthy->AddRequester(other, 0, healthyItem), S_OK);

    // A read of a silent device, waiting for the answer the device holds.
    auto silent = Tag(0);
    CComPtr<IOPCTKReadOperation> read;
    ASSERT_EQ(m_scanner->NewReadOperation(&read), S_OK);
    CComQIPtr<IOPCTKDeviceOperation> device(read.p);
    device->SetScanner(m_scanner);
    IOPCTKTag* silentTag = silent;
    DWORD subItem = 0;
    ASSERT_TRUE(SUCCEEDED(read->SetItems(1, &silentTag, &subItem)));
    m_devices[0].ClearRequests();
    auto waiting = std::async(std::launch::async, [&] { return read->Run(); });
    ASSERT_TRUE(m_devices[0].WaitForRequests(1, 30s));

    // Meanwhile the other group's new value is delivered, both tags' caches
    // answer, and the busy operation refuses a second user at once instead of
    // keeping it waiting (RPC_E_CALL_REJECTED).
    m_devices[kDevices - 1].SetHoldingRegister(0, 777);
    EXPECT_TRUE(test::WaitUntil([&] {
        const auto seen = delivered->Seen();
        return !seen.empty() && seen.back().value.vt == VT_I2 && seen.back().value.iVal == 777;
    }));
    FILETIME lastRead{}, sample{};
    WORD quality = 0;
    HRESULT result = S_OK;
    CComVariant value;
    EXPECT_EQ(silent->ReadCachedValue(0, &lastRead, &sample, &quality, &value, &result), S_OK);
    EXPECT_EQ(healthy->ReadCachedValue(0, &lastRead, &sample, &quality, &value, &result), S_OK);
    DWORD kind = 0;
    EXPECT_EQ(device->GetKind(&kind), RPC_E_CALL_REJECTED);
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);

    // Its answer let out, the read ends with the device's value.
    m_devices[0].ClearFault();
    m_devices[0].ReleaseHeldAnswers();
    EXPECT_TRUE(SUCCEEDED(waiting.get()));
    device->SetScanner(nullptr);
    EXPECT_EQ(silent->ReadCachedValue(0, &lastRead, &sample, &quality, &value, &result), S_OK);
    EXPECT_EQ(quality, 192);
    EXPECT_EQ(device->GetKind(&kind), S_OK);
    healthy->RemoveRequester(other, 0, healthyItem);
}

TEST_F(SilentDevices, AnItemAddedWhileItsDeviceIsSilentIsPolledOnceItAnswers)
{
    Subscribe(Tag(0));
    ASSERT_TRUE(m_devices[0].WaitForRequests(1, 30s));
    // The channel's read still waits for D0 when the second item joins it:
    // D0 holds its answer until let out below.
    sctest::CFakeItem* late = Subscribe(Tag(0, u"Late"));
    m_devices[0].SetHoldingRegister(1, 22);
    m_devices[0].ClearFault();
    m_devices[0].ReleaseHeldAnswers();
    EXPECT_TRUE(test::WaitUntil([&] {
        const auto seen = late->Seen();
        return !seen.empty() && seen.back().quality == 192 && seen.back().value.iVal == 22;
    }));
}
