// bench_modbus: requests per second of the driver against the libmodbus
// simulator, beside libmodbus's own client against the same simulator in the
// same run (ratio counters above 1 mean the driver is faster). Both send a
// device one request at a time, each after the answer to the one before.
#include <modbus/modbus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "CModbusSimulator.h"
#include "ModbusTestSupport.h"
#include "modbus_driver/scanning/CModbusRequestPlanner.h"
#include "modbus_driver/scanning/CModbusTransaction.h"

using namespace modbus;
using namespace modbustest;

namespace {

constexpr WORD kRegisters = 10;

// libmodbus's client on one connection.
class CLibmodbusClient {
public:
    explicit CLibmodbusClient(WORD port) : m_context(modbus_new_tcp("127.0.0.1", port))
    {
        m_connected = m_context != nullptr && modbus_connect(m_context) == 0;
    }
    ~CLibmodbusClient()
    {
        if (m_context != nullptr) {
            modbus_close(m_context);
            modbus_free(m_context);
        }
    }
    bool Read()
    {
        std::uint16_t values[kRegisters];
        return m_connected && modbus_read_registers(m_context, 0, kRegisters, values) == kRegisters;
    }

private:
    modbus_t* m_context;
    bool m_connected = false;
};

// One read of the driver: the planned request through the exchange.
class CDriverClient {
public:
    CDriverClient(WORD port) : m_device(MakeDevice(port)), m_scanner(MakeScanner())
    {
        m_request.BuildPDU(1);
        m_scanner->GetSocket(m_device, &m_socket);
    }
    bool Read()
    {
        std::unique_ptr<CModbusTransaction> transaction;
        if (m_request.Execute(m_scanner, m_device, m_socket, transaction) != 0 || !transaction) return false;
        FILETIME time{};
        WORD quality = 0, values[kRegisters];
        return transaction->ParseRegisterResponse(1, kRegisters, FALSE, &time, &quality, values) == S_OK &&
               quality == kQualityGood;
    }

private:
    CComPtr<CComObject<CTestDeviceSettings>> m_device;
    CComPtr<CComObject<CTestScanner>> m_scanner;
    CComPtr<ITcpSocket> m_socket;
    CModbusRequest m_request{kReadKind, kHoldingRegisters, 1, kRegisters};
};

// One device: a driver request and a libmodbus request per iteration.
void OneDevice(benchmark::State& state)
{
    modbussim::CModbusSimulator simulator;
    CDriverClient driver(simulator.Port());
    CLibmodbusClient libmodbus(simulator.Port());
    // Both connect before the clock runs.
    bool ok = driver.Read() && libmodbus.Read();
    double driverSeconds = 0, libmodbusSeconds = 0;
    for (auto _ : state) {
        driverSeconds += TimedSeconds([&] { return driver.Read(); }, ok);
        libmodbusSeconds += TimedSeconds([&] { return libmodbus.Read(); }, ok);
    }
    if (!ok) return state.SkipWithError("a read failed");
    const double n = double(state.iterations());
    state.counters["driver_rps"] = n / driverSeconds;
    state.counters["libmodbus_rps"] = n / libmodbusSeconds;
    state.counters["ratio"] = libmodbusSeconds / driverSeconds;
}
BENCHMARK(OneDevice)->UseRealTime();

// Eight devices: one planned read of all eight per iteration, their
// requests in parallel on the devices' threads, beside eight libmodbus
// clients reading at once on eight threads ("ratio"), and one after another.
void EightDevicesInParallel(benchmark::State& state)
{
    constexpr int kDevices = 8;
    std::vector<std::unique_ptr<modbussim::CModbusSimulator>> simulators;
    std::vector<CComPtr<CComObject<CTestDeviceSettings>>> devices;
    std::vector<std::unique_ptr<CLibmodbusClient>> clients;
    std::vector<std::function<bool()>> jobs;
    DeviceAddressSets sets;
    for (int i = 0; i < kDevices; ++i) {
        simulators.push_back(std::make_unique<modbussim::CModbusSimulator>());
        devices.push_back(MakeDevice(simulators.back()->Port()));
        clients.push_back(std::make_unique<CLibmodbusClient>(simulators.back()->Port()));
        jobs.push_back([client = clients.back().get()] { return client->Read(); });
        sets.Add(devices.back(), 1, kRegisters);
    }
    CParallelRuns parallel(std::move(jobs));
    auto scanner = MakeScanner();
    CModbusRequestPlanner plan(kReadKind);
    plan.BuildRequests(kHoldingRegisters, sets);
    // Every connection is made before the clock runs.
    std::unique_ptr<CModbusTransactionTable> warmUp;
    bool ok = plan.Execute(scanner, warmUp) == S_OK;
    double driverSeconds = 0, parallelSeconds = 0, sequentialSeconds = 0;
    for (auto _ : state) {
        driverSeconds += TimedSeconds(
            [&] {
                std::unique_ptr<CModbusTransactionTable> table;
                return plan.Execute(scanner, table) == S_OK;
            },
            ok);
        parallelSeconds += TimedSeconds([&] { return parallel.Run(); }, ok);
        sequentialSeconds += TimedSeconds(
            [&] {
                bool all = true;
                for (auto& client : clients) all = client->Read() && all;
                return all;
            },
            ok);
    }
    if (!ok) return state.SkipWithError("a read failed");
    const double requests = double(state.iterations()) * kDevices;
    state.counters["driver_rps"] = requests / driverSeconds;
    state.counters["libmodbus_parallel_rps"] = requests / parallelSeconds;
    state.counters["libmodbus_sequential_rps"] = requests / sequentialSeconds;
    state.counters["ratio"] = parallelSeconds / driverSeconds;
}
BENCHMARK(EightDevicesInParallel)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
