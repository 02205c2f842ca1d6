// A client writes a rising value to an item of a device that answers late,
// while another client reads the device and a group subscribes to the item:
// the group is never told an older value after a newer one, whether writes
// update the cache or not, since readings and writes reach the cache in the
// order the device took them. A write the device refuses leaves the cache
// as it was. VELMORA_ORDER_SECONDS sets how long each setting is tried (two
// seconds unless given).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/component/CModbusServerApplication.h"
#include "modbus_driver/tests/AlarmFixture.h"

namespace {

constexpr OPCHANDLE kWatched = 1;

std::chrono::milliseconds OrderTime()
{
    const char* seconds = std::getenv("VELMORA_ORDER_SECONDS");
    return std::chrono::milliseconds(seconds != nullptr ? std::atol(seconds) * 1000 : 2000);
}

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

// An inactive group holding Late.Value: it reads and writes, and polls
// nothing.
struct CClientGroup {
    explicit CClientGroup(IOPCServer* server)
    {
        OPCHANDLE handle = 0;
        DWORD revised = 0;
        IUnknown* unknown = nullptr;
        EXPECT_EQ(
            server->AddGroup(u"", FALSE, 1000, 0, nullptr, nullptr, 0, &handle, &revised, IID_IOPCSyncIO, &unknown),
            S_OK);
        io.Attach(static_cast<IOPCSyncIO*>(unknown));
        if (io) item = da::CItems(io, {{u"Late.Value", TRUE, 1}})[0];
    }
    CComPtr<IOPCSyncIO> io;
    OPCHANDLE item = 0;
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
    const auto run = OrderTime();
    for (DWORD writeAutoUpdateCache : {DWORD(0), DWORD(1)}) {
        SCOPED_TRACE(writeAutoUpdateCache);
        // Every answer 20 ms late.
        CServedDevice served(writeAutoUpdateCache,
                             {.fault = modbussim::Fault::LateAnswer, .delay = std::chrono::milliseconds(20)});
        CComPtr<IOPCServer> server;
        ASSERT_EQ(COPCServer::CreateInstance(&server), S_OK);
        da::CAddedGroup watcher = da::AddGroup(server, u"Watcher", 30);
        ASSERT_EQ(watcher.hr, S_OK);
        da::CRecordingSink* sink = nullptr;
        const auto held = da::AdviseSink(watcher.group, &sink);
        ASSERT_NE(sink, nullptr);
        da::CItems watched(watcher.group, {{u"Late.Value", TRUE, kWatched}});
        CClientGroup writer(server), reader(server);
        ASSERT_TRUE(writer.item != 0 && reader.item != 0);

        std::atomic<bool> stop{false};
        std::atomic<std::size_t> reads{0}, failedReads{0};
        std::thread reading([&] {
            const CoInit threadCom;
            while (!stop) {
                const da::CReadOne read = da::ReadOne(reader.io, OPC_DS_DEVICE, reader.item);
                ++reads;
                if (read.hr != S_OK || read.quality != OPC_QUALITY_GOOD) ++failedReads;
            }
        });
        LONG written = 0;
        std::size_t failedWrites = 0;
        for (const auto end = std::chrono::steady_clock::now() + run; std::chrono::steady_clock::now() < end;) {
            CComVariant value(++written);
            HRESULT* errors = nullptr;
            if (writer.io->Write(1, &writer.item, &value, &errors) != S_OK) ++failedWrites;
            CoTaskMemFree(errors);
        }
        stop = true;
        reading.join();
        // The last value written reaches the group, after every other.
        EXPECT_TRUE(sink->WaitForCall([&](const da::CRecordingSink::CCall& call) {
            return call.kind == da::CRecordingSink::Kind::DataChange && !call.values.empty() &&
                   call.values.back() == written;
        }));

        std::size_t good = 0, older = 0;
        LONG newest = -1;
        for (const auto& call : sink->Calls()) {
            if (call.kind != da::CRecordingSink::Kind::DataChange) continue;
            for (std::size_t i = 0; i < call.handles.size(); ++i) {
                if (call.handles[i] != kWatched || call.qualities[i] != OPC_QUALITY_GOOD) continue;
                ++good;
                if (call.values[i] < newest) ++older;
                newest = std::max(newest, call.values[i]);
            }
        }
        std::printf("WriteAutoUpdateCache %u: %ld writes, %zu device reads, %zu good values told, %zu older than one "
                    "told before\n",
                    unsigned(writeAutoUpdateCache), long(written), reads.load(), good, older);
        EXPECT_GT(written, 10);
        EXPECT_EQ(failedWrites, 0u);
        EXPECT_EQ(failedReads.load(), 0u);
        EXPECT_GT(good, 10u);
        EXPECT_EQ(older, 0u) << "of " << good << " good values";
        watcher.group.Release();
        server.Release();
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
    da::CAddedGroup group = da::AddGroup(server, u"Hourly", 3600000);
    ASSERT_EQ(group.hr, S_OK);
    da::CRecordingSink* sink = nullptr;
    const auto held = da::AdviseSink(group.group, &sink);
    ASSERT_NE(sink, nullptr);
    da::CItems items(group.group, {{u"Late.Value", TRUE, kWatched}});
    ASSERT_TRUE(sink->WaitForCall([](const da::CRecordingSink::CCall& call) {
        return call.kind == da::CRecordingSink::Kind::DataChange && call.values == std::vector<LONG>{5};
    }));
    CComQIPtr<IOPCSyncIO> io(group.group);
    OPCHANDLE item = items[0];
    auto write = [&](LONG value) {
        CComVariant variant(value);
        HRESULT* errors = nullptr;
        HRESULT hr = io->Write(1, &item, &variant, &errors);
        if (hr == S_FALSE && errors != nullptr) hr = errors[0];
        CoTaskMemFree(errors);
        return hr;
    };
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
    io.Release();
    group.group.Release();
    server.Release();
}
