// A client writes a rising value to an item of a device that answers late,
// while another client reads the device and a group subscribes to the item:
// the group is never told an older value after a newer one, whether writes
// update the cache or not, since readings and writes reach the cache in the
// order the device took them. A write the device refuses leaves the cache
// as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/component/CModbusServerApplication.h"
#include "modbus_driver/tests/AlarmFixture.h"
#include "modbus_driver/tests/COneItemGroup.h"

namespace {

using drvtest::COneItemGroup;

constexpr OPCHANDLE kWatched = 1;

// Writes enough for polls and reads to come between many of them, and
// values told enough to see their order; however slow the machine.
constexpr LONG kWrites = 40;
constexpr std::size_t kToldEnough = 10;
constexpr auto kPatience = std::chrono::seconds(60);

// The runtime on a database of one device, Late, that misbehaves as
// answers says; its item Value is holding register 1, an INT.
class CServedDevice {
public:
    CServedDevice(DWORD writeAutoUpdateCache, const modbussim::FaultSettings& answers)
    {
        m_device.SetFault(answers);
        m_device.SetKeepFrames(false);
        m_db.Insert(u"Devices", 1, u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, SuspendPeriod",
                    u"1, 'Late', '127.0.0.1', " + drvtest::Text(m_device.Port()) + u", 1, 10, 5000, 0");
        m_db.Insert(u"DataItemsRoot", 1, u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion",
                    u"1, 'Value', 4, 1, 3, 0");
        drvtest::SetProductString(u"Configuration", u"FileName", m_db.Path());
        drvtest::SetProductDword(u"", u"WriteAutoUpdateCache", writeAutoUpdateCache);
    }

    test::CTestStateDir m_stateDir;
    modbussim::CModbusSimulator m_device;
    test::CTempDir m_dir;
    drvtest::CFixtureDatabase m_db{m_dir, "velmora.mdb"};
    CModbusServerApplication m_application;
};

// A group that subscribes to Late.Value at rateMs, with its sink.
struct CWatcher {
    CWatcher(IOPCServer* server, DWORD rateMs)
    {
        added = da::AddGroup(server, u"Watcher", rateMs);
        EXPECT_EQ(added.hr, S_OK);
        if (!added.group) return;
        held = da::AdviseSink(added.group, &sink);
        items.emplace(added.group, std::initializer_list<da::CItemDef>{{u"Late.Value", TRUE, kWatched}});
    }
    // The good values told of the item, in order.
    std::vector<LONG> GoodValues()
    {
        std::vector<LONG> values;
        for (const auto& call : sink->Calls())
            for (std::size_t i = 0; call.kind == da::CRecordingSink::Kind::DataChange && i < call.handles.size(); ++i)
                if (call.handles[i] == kWatched && call.qualities[i] == OPC_QUALITY_GOOD)
                    values.push_back(call.values[i]);
        return values;
    }
    // Whether a data change told value, waiting for one.
    bool Told(LONG value)
    {
        return sink != nullptr && sink->WaitForCall([&](const da::CRecordingSink::CCall& call) {
            return call.kind == da::CRecordingSink::Kind::DataChange && !call.values.empty() &&
                   call.values.back() == value;
        });
    }

    da::CAddedGroup added;
    da::CRecordingSink* sink = nullptr;
    CComPtr<IOPCDataCallback> held;
    std::optional<da::CItems> items;
};

class CoInit {
public:
    CoInit() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~CoInit() { CoUninitialize(); }
};

} // namespace

TEST(WrittenValues, NeverStepBackBehindAPollOrADeviceRead)
{
    const CoInit com;
    for (DWORD writeAutoUpdateCache : {DWORD(0), DWORD(1)}) {
        SCOPED_TRACE(writeAutoUpdateCache);
        // Every answer 20 ms late.
        CServedDevice served(writeAutoUpdateCache,
                             {.fault = modbussim::Fault::LateAnswer, .delay = std::chrono::milliseconds(20)});
        CComPtr<IOPCServer> server;
        ASSERT_EQ(COPCServer::CreateInstance(&server), S_OK);
        CWatcher watcher(server, 30);
        ASSERT_NE(watcher.sink, nullptr);
        COneItemGroup writer(server, u"Late.Value"), reader(server, u"Late.Value");
        ASSERT_TRUE(writer.Added() && reader.Added());

        std::atomic<bool> stop{false};
        std::atomic<std::size_t> reads{0}, failedReads{0};
        std::thread reading([&] {
            const CoInit threadCom;
            while (!stop) {
                const da::CReadOne read = reader.Read();
                ++reads;
                if (read.hr != S_OK || read.quality != OPC_QUALITY_GOOD) ++failedReads;
            }
        });
        LONG written = 0;
        std::size_t failedWrites = 0;
        for (const auto end = std::chrono::steady_clock::now() + kPatience;
             (written < kWrites || watcher.GoodValues().size() < kToldEnough) &&
             std::chrono::steady_clock::now() < end;)
            if (writer.Write(++written) != S_OK) ++failedWrites;
        stop = true;
        reading.join();
        // The last value written reaches the group, after every other.
        EXPECT_TRUE(watcher.Told(written));

        const std::vector<LONG> told = watcher.GoodValues();
        std::size_t older = 0;
        LONG newest = -1;
        for (LONG value : told) {
            if (value < newest) ++older;
            newest = std::max(newest, value);
        }
        const std::size_t good = told.size();
        std::printf("WriteAutoUpdateCache %u: %ld writes, %zu device reads, %zu good values told, %zu older than one "
                    "told before\n",
                    unsigned(writeAutoUpdateCache), long(written), reads.load(), good, older);
        EXPECT_GE(written, kWrites);
        EXPECT_EQ(failedWrites, 0u);
        EXPECT_EQ(failedReads.load(), 0u);
        EXPECT_GE(good, kToldEnough);
        EXPECT_EQ(older, 0u) << "of " << good << " good values";
    }
}

TEST(WrittenValues, ReachTheCacheOnlyWhenTheDeviceTookThem)
{
    const CoInit com;
    CServedDevice served(1, {});
    served.m_device.SetHoldingRegister(0, 5);
    CComPtr<IOPCServer> server;
    ASSERT_EQ(COPCServer::CreateInstance(&server), S_OK);
    // Polled once, when the item joins, then not for an hour: after that
    // only writes put values in the cache.
    CWatcher watcher(server, 3600000);
    ASSERT_TRUE(watcher.Told(5));
    CComQIPtr<IOPCSyncIO> io(watcher.added.group);
    const OPCHANDLE item = (*watcher.items)[0];
    auto write = [&](LONG value) { return COneItemGroup::WriteItem(io, item, value); };
    auto cached = [&] { return da::ReadOne(io, OPC_DS_CACHE, item); };

    served.m_device.SetFault({.fault = modbussim::Fault::ExceptionReply, .count = 1});
    EXPECT_TRUE(FAILED(write(9)));
    EXPECT_EQ(served.m_device.GetHoldingRegister(0), 5);
    da::CReadOne kept = cached();
    EXPECT_EQ(kept.quality, OPC_QUALITY_GOOD);
    EXPECT_EQ(kept.value, 5);

    EXPECT_EQ(write(7), S_OK);
    kept = cached();
    EXPECT_EQ(kept.quality, OPC_QUALITY_GOOD);
    EXPECT_EQ(kept.value, 7);
}
