// bench_poll: one poll of 100, 1,000 or 10,000 items on 1 or 10 devices
// through the runtime (tags, the driver's read operation, decoding, the
// samples stored in the tags, as a channel's tick runs it), beside
// libmodbus's clients reading the same registers from the same simulators,
// one client per device on its own thread, all at once, in the same run.
// Both send each device one request at a time. Counters: the driver's values
// per second, libmodbus's, their ratio (above 1: the driver is faster) and
// the milliseconds of one poll.
#include <modbus/modbus.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "CModbusSimulator.h"
#include "ModbusTestSupport.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "modbus_driver/component/CModbusComponent.h"
#include "modbus_driver/tests/DriverTestSupport.h"
#include "platform/com/ObjBase.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/CTestStateDir.h"

namespace {

using drvtest::Text;
using modbustest::TimedSeconds;

constexpr int kMaxRegistersPerRequest = 125;

// The runtime on a database of devices devices, each with items / devices
// INT data items on consecutive holding registers from 1 on.
class CPollFixture {
public:
    CPollFixture(int devices, int items) : m_perDevice(items / devices)
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (int i = 0; i < devices; ++i) {
            m_simulators.push_back(std::make_unique<modbussim::CModbusSimulator>());
            for (int r = 0; r < m_perDevice; ++r) m_simulators.back()->SetHoldingRegister(WORD(r), WORD(r + i));
            m_db.Insert(u"Devices", i + 1, u"ParentID, Name, IPAddress, TCPPort, Address, Type",
                        u"1, 'D" + Text(i) + u"', '127.0.0.1', " + Text(m_simulators.back()->Port()) + u", 1, 10");
        }
        m_db.Exec(u"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + Text(items - 1) +
                  u") INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, LocationType, StartingAddress, "
                  u"ModbusType, UseConversion) SELECT i + 1, i / " +
                  Text(m_perDevice) + u" + 1, 'V' || (i % " + Text(m_perDevice) + u"), i + 1, 4, i % " +
                  Text(m_perDevice) + u" + 1, 3, 0 FROM n");
        m_db.Exec(u"UPDATE IDSequences SET ID = " + Text(items + 1) + u" WHERE SeqName = '$DataItemsRoot'");
        m_ok = m_db.MakeActive();
        m_ok = m_ok && drvtest::ConnectRuntime(m_component, m_scanner) == S_OK;
        for (int i = 0; m_ok && i < devices; ++i) {
            for (int r = 0; r < m_perDevice; ++r) {
                CComPtr<IOPCTKTag> tag;
                const std::u16string id = u"D" + Text(i) + u".V" + Text(r);
                m_ok = m_scanner->RequestTagOnly(u"", id.c_str(), &tag) == S_OK && m_ok;
                m_tags.push_back(tag);
            }
        }
        std::vector<IOPCTKTag*> raw(m_tags.begin(), m_tags.end());
        std::vector<DWORD> subItems(raw.size(), 0);
        m_ok = m_ok && m_scanner->NewReadOperation(&m_read) == S_OK &&
               CComQIPtr<IOPCTKDeviceOperation>(m_read.p)->SetScanner(m_scanner) == S_OK &&
               SUCCEEDED(m_read->SetItems(DWORD(raw.size()), raw.data(), subItems.data()));
        std::vector<std::function<bool()>> jobs;
        for (auto& simulator : m_simulators) {
            m_clients.push_back(modbus_new_tcp("127.0.0.1", simulator->Port()));
            m_ok = m_clients.back() != nullptr && modbus_connect(m_clients.back()) == 0 && m_ok;
            jobs.push_back([this, client = m_clients.back()] { return ReadDevice(client); });
        }
        m_parallel = std::make_unique<modbustest::CParallelRuns>(std::move(jobs));
    }
    ~CPollFixture()
    {
        m_parallel.reset();
        for (modbus_t* client : m_clients) {
            if (client != nullptr) {
                modbus_close(client);
                modbus_free(client);
            }
        }
        m_read.Release();
        m_tags.clear();
        if (m_component) drvtest::DisconnectRuntime(m_component, m_scanner);
        CoUninitialize();
    }

    bool Ok() const { return m_ok; }
    // One poll of every item; true when the last item's sample is good.
    bool DriverPoll()
    {
        if (FAILED(m_read->Run())) return false;
        FILETIME lastRead{}, sample{};
        WORD quality = 0;
        CComVariant value;
        HRESULT result = S_OK;
        return m_tags.back()->ReadCachedValue(0, &lastRead, &sample, &quality, &value, &result) == S_OK &&
               quality == 192;
    }
    // The same registers through libmodbus, every device on its own thread.
    bool LibmodbusPoll() { return m_parallel->Run(); }

private:
    bool ReadDevice(modbus_t* client) const
    {
        if (client == nullptr) return false;
        std::uint16_t values[kMaxRegistersPerRequest];
        for (int start = 0; start < m_perDevice; start += kMaxRegistersPerRequest) {
            const int n = std::min(kMaxRegistersPerRequest, m_perDevice - start);
            if (modbus_read_registers(client, start, n, values) != n) return false;
        }
        return true;
    }

    int m_perDevice;
    test::CTestStateDir m_stateDir;
    test::CTempDir m_dir;
    drvtest::CFixtureDatabase m_db{m_dir, "velmora.mdb"};
    std::vector<std::unique_ptr<modbussim::CModbusSimulator>> m_simulators;
    CComPtr<IOPCComponentInternal> m_component;
    CComPtr<IOPCTKScanner> m_scanner;
    std::vector<CComPtr<IOPCTKTag>> m_tags;
    CComPtr<IOPCTKReadOperation> m_read;
    std::vector<modbus_t*> m_clients;
    std::unique_ptr<modbustest::CParallelRuns> m_parallel;
    bool m_ok = false;
};

// Arguments: devices, items.
void Poll(benchmark::State& state)
{
    const int items = int(state.range(1));
    CPollFixture fixture(int(state.range(0)), items);
    // Every connection is made before the clock runs.
    bool ok = fixture.Ok() && fixture.DriverPoll() && fixture.LibmodbusPoll();
    double driverSeconds = 0, libmodbusSeconds = 0;
    for (auto _ : state) {
        driverSeconds += TimedSeconds([&] { return fixture.DriverPoll(); }, ok);
        libmodbusSeconds += TimedSeconds([&] { return fixture.LibmodbusPoll(); }, ok);
    }
    if (!ok) return state.SkipWithError("a poll failed");
    const double values = double(state.iterations()) * items;
    state.counters["driver_values_per_s"] = values / driverSeconds;
    state.counters["libmodbus_values_per_s"] = values / libmodbusSeconds;
    state.counters["ratio"] = libmodbusSeconds / driverSeconds;
    state.counters["poll_ms"] = driverSeconds * 1000 / double(state.iterations());
}
BENCHMARK(Poll)->ArgNames({"devices", "items"})->ArgsProduct({{1, 10}, {100, 1000, 10000}})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
