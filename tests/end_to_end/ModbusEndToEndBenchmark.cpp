// The runtime program, this program as its DA client and one modbus_sim
// program per device, each in its own process.
//
// EndToEnd(devices, items per device): one group subscribes every item at
// the fastest rate the runtime grants (1 ms asked, revised to its minimum;
// group_rate_ms); each simulator answers every read with new values, so
// each poll changes every item. The runtime sends each device's requests
// one at a time, each after the answer to the one before, with no pause
// (the devices' Delay is 0). Over one span it counts the requests and
// registers the simulators answer (sim_requests_per_s, sim_values_per_s:
// how fast the runtime reads the devices), the values that reach this
// client (da_values_per_s) and the runtime's processor time
// (runtime_cores). Before and after it, libmodbus clients, one per device on
// its own thread, each sending one request at a time, read the same
// registers 125 a request from the same simulators as fast as they can
// (libmodbus_values_per_s, the mean of the two). Per request, the
// runtime's processor time and context switches (every thread's, over the
// span; runtime_us_per_request, runtime_switches_per_request) stand beside
// those of the libmodbus clients' threads (libmodbus_us_per_request,
// libmodbus_switches_per_request), and cpu_ratio and switch_ratio compare
// them (at most 2 and 1.5 wanted). ratio is sim_values_per_s
// against libmodbus, da_ratio the client's values against it. goal is the
// lesser of half of libmodbus's values and what one poll every
// group_rate_ms reads; of_goal is sim_values_per_s against it (0.9 or more
// wanted). items, devices and requests_per_poll say what was read.
//
// AtScale(devices, items per device, rate ms, DormantTime ms): a group per
// device, values standing still; polls_per_s (registers the simulators
// answer a second over the items) against the rate's polls_wanted_per_s,
// the runtime's processor time, how long the items took to add, and the
// runtime's resident memory per item, cold (bytes_per_item: after every
// item's first value against before the first group). Outside the smoke
// run it then removes the groups and watches the idle runtime, with the
// DormantTime given: while the tags wait dormant (a DormantTime of the
// sweep's period or more), its processor time over up to a minute, from 2 s
// after the removal until 2 s before the first removed group's tags may
// expire (dormant_cores); and 120 s after they expired (at once below the sweep's
// period, else with the first sweep past DormantTime), unless that is more
// than a few minutes away, its threads and resident memory against those
// before the first group, 25 s after it started (idle_threads,
// threads_before, idle_rss_ratio, idle_rss_mb) and its processor time over
// the last 30 s (idle_cores; idle_cores_before over the 10 s before the
// first group).
// peak_threads and peak_rss_mb are taken as the groups leave.
//
// Writes(items, TrackingWrites): a client's synchronous writes of all the
// items of one device in one call, beside libmodbus's writes of the same
// registers in one request.
//
// VELMORA_E2E_RUNTIME, when set, names another build of the runtime program
// to measure (a copy made before a change, run alternately with this one).
//
// --phase_seconds=N sets the measured span (3 s unless given). With
// --benchmark_min_time below 0.1 (scripts/test's smoke run) only the
// smallest sizes run, for half a second each. The machine's load is in
// load1.
#include <modbus/modbus.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CAdvised.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "modbus_driver/tests/AlarmFixture.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/testsupport/CChildProcess.h"
#include "platform/testsupport/CRawSocketServer.h"

namespace {

using drvtest::Text;

constexpr int kRegistersPerRequest = 125;
// Asks for the fastest rate there is; the runtime revises it.
constexpr DWORD kFastestRateMs = 1;

double g_phaseSeconds = 3;
std::string g_runtimeProgram = SERVICE_PROGRAM;
std::string g_stateDir;
bool g_smoke = false;

double LoadAverage()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Processor seconds a process has used so far.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) system = std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

// Context switches of every thread a process has now, voluntary or not.
double ContextSwitches(pid_t pid)
{
    double switches = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    }
    return switches;
}

// What the calling thread has used so far: processor seconds and context
// switches.
std::pair<double, double> ThreadUsage()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), double(usage.ru_nvcsw + usage.ru_nivcsw)};
}

// Threads a process has now.
double Threads(pid_t pid)
{
    std::error_code error;
    double threads = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++threads;
    return threads;
}

// Resident bytes of a process.
double ResidentBytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024;
    return 0;
}

// One modbus_sim program, told to end by the end of its input.
class CSimulatorProcess {
public:
    explicit CSimulatorProcess(bool counting) : m_program({MODBUS_SIM_PROGRAM, counting ? "--counting" : "--long-run"})
    {
        if (m_program.Started()) m_port = std::uint16_t(std::strtoul(m_program.ReadLine().c_str(), nullptr, 10));
    }

    std::uint16_t Port() const { return m_port; }
    // Requests and registers answered so far.
    std::pair<double, double> Counts()
    {
        if (!m_program.Write("count\n")) return {0, 0};
        const std::string line = m_program.ReadLine();
        if (line.empty()) return {0, 0};
        char* rest = nullptr;
        const double requests = double(std::strtoull(line.c_str(), &rest, 10));
        return {requests, double(std::strtoull(rest, nullptr, 10))};
    }

private:
    test::CChildProcess m_program;
    std::uint16_t m_port = 0;
};

// Values of good quality that the group's data changes carry.
class CValueCounter : public CDataChangeSink {
public:
    STDMETHOD(OnDataChange)
    (DWORD dwTransid, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount, OPCHANDLE*, VARIANT*, WORD* pwQualities, FILETIME*,
     HRESULT*) override
    {
        if (dwTransid != 0) return S_OK;
        size_t good = 0;
        for (DWORD i = 0; i < dwCount; ++i) good += pwQualities[i] == OPC_QUALITY_GOOD;
        values += good;
        return S_OK;
    }
    std::atomic<size_t> values{0};
};

// The runtime, registered once in the program's state directory, started
// on a database of devices devices, each a simulator process with perDevice INT items on
// holding registers from 1 on ("D<device>.V<n>").
class CEndToEnd {
public:
    CEndToEnd(int devices, int perDevice, bool counting) : m_perDevice(perDevice)
    {
        for (int i = 0; i < devices; ++i) {
            m_simulators.push_back(std::make_unique<CSimulatorProcess>(counting));
            if (m_simulators.back()->Port() == 0) return;
            m_db.Insert(u"Devices", i + 1,
                        u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, SuspendPeriod, "
                        u"SuspendPeriodBeforeRead",
                        u"1, 'D" + Text(i) + u"', '127.0.0.1', " + Text(m_simulators.back()->Port()) +
                            u", 1, 10, 5000, 0, 0");
        }
        const int items = devices * perDevice;
        m_db.Exec(u"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + Text(items - 1) +
                  u") INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, LocationType, StartingAddress, "
                  u"ModbusType, UseConversion) SELECT i + 1, i / " +
                  Text(perDevice) + u" + 1, 'V' || (i % " + Text(perDevice) + u"), i + 1, 4, i % " + Text(perDevice) +
                  u" + 1, 3, 0 FROM n");
        m_db.Exec(u"UPDATE IDSequences SET ID = " + Text(items + 1) + u" WHERE SeqName = '$DataItemsRoot'");
        drvtest::SetProductString(u"Configuration", u"FileName", m_db.Path());
        m_ok = SUCCEEDED(m_server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER));
        m_runtime = m_ok ? FindProgramProcess(g_runtimeProgram.c_str(), g_stateDir) : 0;
        m_ok = m_ok && m_runtime != 0;
    }
    // The runtime ends once its last object is released; the next run
    // starts it anew on its own database.
    ~CEndToEnd()
    {
        m_groups.clear();
        m_server.Release();
        if (m_runtime != 0) test::WaitForProcessEnd(m_runtime);
    }

    bool Ok() const { return m_ok; }
    pid_t Runtime() const { return m_runtime; }
    IOPCServer* Server() const { return m_server; }

    // A group at rateMs of the items of devices [first, last), active
    // unless told.
    CComPtr<IUnknown> AddGroup(DWORD rateMs, int first, int last, DWORD* revisedMs = nullptr, BOOL active = TRUE)
    {
        OPCHANDLE handle = 0;
        DWORD revised = 0;
        CComPtr<IUnknown> group;
        const std::u16string name = u"g" + Text(first);
        if (FAILED(m_server->AddGroup(name.c_str(), active, rateMs, 1, nullptr, nullptr, 0, &handle, &revised,
                                      IID_IOPCItemMgt, &group)))
            return nullptr;
        if (revisedMs != nullptr) *revisedMs = revised;
        std::vector<std::u16string> ids;
        for (int d = first; d < last; ++d)
            for (int r = 0; r < m_perDevice; ++r) ids.push_back(u"D" + Text(d) + u".V" + Text(r));
        std::vector<OPCITEMDEF> definitions(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            definitions[i].szAccessPath = const_cast<LPWSTR>(u"");
            definitions[i].szItemID = ids[i].data();
            definitions[i].bActive = TRUE;
            definitions[i].hClient = OPCHANDLE(i);
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr =
            CComQIPtr<IOPCItemMgt>(group)->AddItems(DWORD(ids.size()), definitions.data(), &results, &errors);
        std::vector<OPCHANDLE>& handles = m_handles[group.p];
        if (results != nullptr)
            for (size_t i = 0; i < ids.size(); ++i) {
                handles.push_back(results[i].hServer);
                CoTaskMemFree(results[i].pBlob);
            }
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        if (hr != S_OK) return nullptr;
        m_groups.emplace_back(handle, group);
        return group;
    }
    // The server handles of a group's items, in the order added.
    std::vector<OPCHANDLE> ServerHandles(IUnknown* group) const
    {
        auto found = m_handles.find(group);
        return found == m_handles.end() ? std::vector<OPCHANDLE>{} : found->second;
    }
    void RemoveGroups()
    {
        for (auto& [handle, group] : m_groups) {
            group.Release();
            m_server->RemoveGroup(handle, TRUE);
        }
        m_groups.clear();
        m_handles.clear();
    }

    // Requests and registers the simulators answered so far.
    std::pair<double, double> SimulatorCounts()
    {
        std::pair<double, double> sum{0, 0};
        for (auto& simulator : m_simulators) {
            const auto [requests, registers] = simulator->Counts();
            sum.first += requests;
            sum.second += registers;
        }
        return sum;
    }

    // What libmodbus clients reading every device flat out for seconds, one
    // client per device on its own thread, did: registers a second (0 when
    // one failed), and per request the processor time and context switches
    // of their threads.
    struct CLibmodbusRun {
        double valuesPerSecond = 0, secondsPerRequest = 0, switchesPerRequest = 0;
    };
    CLibmodbusRun Libmodbus(double seconds)
    {
        std::atomic<bool> stop{false}, failed{false};
        std::atomic<long long> values{0}, requests{0};
        std::mutex usageLock;
        double cpu = 0, switches = 0;
        std::vector<std::jthread> readers;
        for (auto& simulator : m_simulators) {
            readers.emplace_back([&, port = simulator->Port()] {
                modbus_t* client = modbus_new_tcp("127.0.0.1", port);
                if (client == nullptr || modbus_connect(client) != 0) {
                    failed = true;
                    if (client != nullptr) modbus_free(client);
                    return;
                }
                // A loaded machine may keep an answer longer than libmodbus's half second.
                modbus_set_response_timeout(client, 10, 0);
                std::uint16_t registers[kRegistersPerRequest];
                long long read = 0, sent = 0;
                const auto [cpu0, switches0] = ThreadUsage();
                while (!stop && !failed) {
                    for (int start = 0; start < m_perDevice; start += kRegistersPerRequest) {
                        const int n = std::min(kRegistersPerRequest, m_perDevice - start);
                        if (modbus_read_registers(client, start, n, registers) != n) failed = true;
                        read += n;
                        ++sent;
                    }
                }
                const auto [cpu1, switches1] = ThreadUsage();
                {
                    std::scoped_lock lock(usageLock);
                    cpu += cpu1 - cpu0;
                    switches += switches1 - switches0;
                }
                values += read;
                requests += sent;
                modbus_close(client);
                modbus_free(client);
            });
        }
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop = true;
        readers.clear();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        CLibmodbusRun run;
        if (failed || requests == 0) return run;
        run.valuesPerSecond = double(values) / elapsed;
        run.secondsPerRequest = cpu / double(requests);
        run.switchesPerRequest = switches / double(requests);
        return run;
    }

    // Writes a second of a libmodbus client writing the first device's
    // registers, all of them in one request, flat out for seconds (0 when
    // one failed).
    double LibmodbusWrites(double seconds)
    {
        modbus_t* client = modbus_new_tcp("127.0.0.1", m_simulators.front()->Port());
        if (client == nullptr || modbus_connect(client) != 0) {
            if (client != nullptr) modbus_free(client);
            return 0;
        }
        modbus_set_response_timeout(client, 10, 0);
        std::vector<std::uint16_t> registers(static_cast<size_t>(m_perDevice));
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        double writes = 0;
        bool failed = false;
        for (std::uint16_t n = 0; !failed && std::chrono::steady_clock::now() < end; ++n) {
            std::fill(registers.begin(), registers.end(), n);
            failed = (m_perDevice == 1 ? modbus_write_register(client, 0, n)
                                       : modbus_write_registers(client, 0, m_perDevice, registers.data())) < 0;
            ++writes;
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        modbus_close(client);
        modbus_free(client);
        return failed ? 0 : writes / elapsed;
    }

private:
    int m_perDevice;
    test::CTempDir m_dir;
    drvtest::CFixtureDatabase m_db{m_dir, "velmora.mdb"};
    std::vector<std::unique_ptr<CSimulatorProcess>> m_simulators;
    CComPtr<IOPCServer> m_server;
    std::vector<std::pair<OPCHANDLE, CComPtr<IUnknown>>> m_groups;
    std::map<IUnknown*, std::vector<OPCHANDLE>> m_handles;
    pid_t m_runtime = 0;
    bool m_ok = false;
};

// Waits until counter reaches count; false after timeout.
bool WaitForValues(const std::atomic<size_t>& counter, size_t count, std::chrono::seconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (counter < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What changed over a measured span: simulator counts, runtime processor
// time, client values.
struct CSpan {
    double seconds = 0, requests = 0, registers = 0, cpu = 0, switches = 0, values = 0;
};
CSpan Measure(CEndToEnd& run, const std::atomic<size_t>* values, double seconds)
{
    const auto [requests0, registers0] = run.SimulatorCounts();
    const double cpu0 = CpuSeconds(run.Runtime());
    const double switches0 = ContextSwitches(run.Runtime());
    const size_t values0 = values != nullptr ? values->load() : 0;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    CSpan span;
    const size_t values1 = values != nullptr ? values->load() : 0;
    span.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto [requests1, registers1] = run.SimulatorCounts();
    span.cpu = CpuSeconds(run.Runtime()) - cpu0;
    span.switches = ContextSwitches(run.Runtime()) - switches0;
    span.requests = requests1 - requests0;
    span.registers = registers1 - registers0;
    span.values = double(values1 - values0);
    return span;
}

// Arguments: devices, items per device.
void EndToEnd(benchmark::State& state)
{
    const int devices = int(state.range(0)), perDevice = int(state.range(1)), items = devices * perDevice;
    CEndToEnd run(devices, perDevice, true);
    if (!run.Ok()) return state.SkipWithError("the runtime or a simulator did not start");
    for (auto _ : state) {
        const auto before = run.Libmodbus(g_phaseSeconds);
        DWORD rateMs = 0;
        CComPtr<IUnknown> group = run.AddGroup(kFastestRateMs, 0, devices, &rateMs);
        if (!group || rateMs == 0) return state.SkipWithError("the items were not added");
        CAdvised<CValueCounter> counter(group, IID_IOPCDataCallback);
        if (!counter.Advised() || !WaitForValues(counter->values, size_t(items), std::chrono::seconds(60)))
            return state.SkipWithError("no values came");
        const CSpan span = Measure(run, &counter->values, g_phaseSeconds);
        run.RemoveGroups();
        const auto after = run.Libmodbus(g_phaseSeconds);
        if (before.valuesPerSecond == 0 || after.valuesPerSecond == 0)
            return state.SkipWithError("a libmodbus read failed");
        if (span.requests == 0) return state.SkipWithError("the runtime sent no request");
        const double libmodbus = (before.valuesPerSecond + after.valuesPerSecond) / 2;
        const double libmodbusUs = (before.secondsPerRequest + after.secondsPerRequest) / 2 * 1e6;
        const double libmodbusSwitches = (before.switchesPerRequest + after.switchesPerRequest) / 2;
        const double runtimeUs = span.cpu / span.requests * 1e6, runtimeSwitches = span.switches / span.requests;
        const double simValues = span.registers / span.seconds;
        const double goal = std::min(libmodbus / 2, double(items) * 1000 / rateMs);
        state.counters["items"] = items;
        state.counters["devices"] = devices;
        state.counters["requests_per_poll"] =
            double(devices) * ((perDevice + kRegistersPerRequest - 1) / kRegistersPerRequest);
        state.counters["da_values_per_s"] = span.values / span.seconds;
        state.counters["sim_requests_per_s"] = span.requests / span.seconds;
        state.counters["sim_values_per_s"] = simValues;
        state.counters["libmodbus_values_per_s"] = libmodbus;
        state.counters["libmodbus_spread"] = std::max(before.valuesPerSecond, after.valuesPerSecond) /
                                             std::min(before.valuesPerSecond, after.valuesPerSecond);
        state.counters["ratio"] = simValues / libmodbus;
        state.counters["da_ratio"] = span.values / span.seconds / libmodbus;
        state.counters["group_rate_ms"] = rateMs;
        state.counters["goal"] = goal;
        state.counters["of_goal"] = simValues / goal;
        state.counters["runtime_cores"] = span.cpu / span.seconds;
        state.counters["runtime_us_per_request"] = runtimeUs;
        state.counters["runtime_switches_per_request"] = runtimeSwitches;
        state.counters["libmodbus_us_per_request"] = libmodbusUs;
        state.counters["libmodbus_switches_per_request"] = libmodbusSwitches;
        state.counters["cpu_ratio"] = libmodbusUs > 0 ? runtimeUs / libmodbusUs : 0;
        state.counters["switch_ratio"] = libmodbusSwitches > 0 ? runtimeSwitches / libmodbusSwitches : 0;
        state.counters["load1"] = LoadAverage();
        state.SetLabel("of_goal: registers read at the simulators against the lesser of half of libmodbus's "
                       "(one request at a time) and what a poll every group_rate_ms reads");
    }
}

// Arguments: devices, items per device, rate ms, DormantTime ms.
void AtScale(benchmark::State& state)
{
    const int devices = int(state.range(0)), perDevice = int(state.range(1));
    const DWORD rateMs = DWORD(state.range(2)), dormantMs = DWORD(state.range(3));
    const double items = double(devices) * perDevice;
    // The runtime's dormant sweep comes this often (its default).
    constexpr auto kSweepPeriod = std::chrono::seconds(10);
    constexpr std::chrono::seconds kIdleWatch{120}, kLongestWatch{300};
    if (!g_smoke) drvtest::SetProductDword(u"", u"DormantTime", dormantMs);
    CEndToEnd run(devices, perDevice, false);
    if (!run.Ok()) return state.SkipWithError("the runtime or a simulator did not start");
    for (auto _ : state) {
        // Idle, the runtime keeps the pool workers that its periodic tasks
        // (the configuration check and the dormant sweep, every 10 s) wake:
        // its idle figures are taken once they have run twice.
        if (!g_smoke) {
            std::this_thread::sleep_for(kSweepPeriod + std::chrono::seconds(5));
            const CSpan idle = Measure(run, nullptr, 10);
            state.counters["idle_cores_before"] = idle.cpu / idle.seconds;
        }
        const double residentBefore = ResidentBytes(run.Runtime());
        const double threadsBefore = Threads(run.Runtime());
        const auto addStart = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<CAdvised<CValueCounter>>> counters;
        for (int d = 0; d < devices; ++d) {
            CComPtr<IUnknown> group = run.AddGroup(rateMs, d, d + 1);
            if (!group) return state.SkipWithError("the items were not added");
            counters.push_back(std::make_unique<CAdvised<CValueCounter>>(group, IID_IOPCDataCallback));
        }
        const double addSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - addStart).count();
        for (auto& counter : counters)
            if (!WaitForValues((*counter)->values, size_t(perDevice), std::chrono::seconds(300)))
                return state.SkipWithError("no values came");
        const double residentAfter = ResidentBytes(run.Runtime());
        const CSpan span = Measure(run, nullptr, std::max(g_phaseSeconds, 3.0 * rateMs / 1000));
        state.counters["peak_threads"] = Threads(run.Runtime());
        state.counters["peak_rss_mb"] = ResidentBytes(run.Runtime()) / 1e6;
        counters.clear();
        // The first group's tags wait dormant from here, the last one's from
        // when the removal ends.
        const auto removing = std::chrono::steady_clock::now();
        run.RemoveGroups();
        if (!g_smoke) {
            const auto removed = std::chrono::steady_clock::now();
            const auto dormantFor = std::chrono::milliseconds(dormantMs);
            // From 2 s after the removal until 2 s before the first tags
            // may expire.
            const auto from = removed + std::chrono::seconds(2);
            const auto until =
                std::min(from + std::chrono::seconds(60), removing + dormantFor - std::chrono::seconds(2));
            if (dormantFor >= kSweepPeriod && until - from >= std::chrono::seconds(10)) {
                std::this_thread::sleep_until(from);
                const CSpan dormant = Measure(run, nullptr, std::chrono::duration<double>(until - from).count());
                state.counters["dormant_cores"] = dormant.cpu / dormant.seconds;
            }
            const auto expired =
                removed + (dormantFor < kSweepPeriod ? std::chrono::milliseconds(0) : dormantFor + kSweepPeriod);
            if (expired + kIdleWatch - removed <= kLongestWatch) {
                constexpr double kLastSeconds = 30;
                std::this_thread::sleep_until(expired + kIdleWatch - std::chrono::seconds(int(kLastSeconds)));
                const CSpan idle = Measure(run, nullptr, kLastSeconds);
                state.counters["idle_cores"] = idle.cpu / idle.seconds;
                state.counters["threads_before"] = threadsBefore;
                state.counters["idle_threads"] = Threads(run.Runtime());
                state.counters["idle_rss_mb"] = ResidentBytes(run.Runtime()) / 1e6;
                state.counters["idle_rss_ratio"] = ResidentBytes(run.Runtime()) / residentBefore;
            }
        }
        state.counters["items"] = items;
        state.counters["rss_before_mb"] = residentBefore / 1e6;
        state.counters["polls_per_s"] = span.registers / items / span.seconds;
        state.counters["polls_wanted_per_s"] = 1000.0 / rateMs;
        state.counters["sim_requests_per_s"] = span.requests / span.seconds;
        state.counters["runtime_cores"] = span.cpu / span.seconds;
        state.counters["add_s"] = addSeconds;
        state.counters["bytes_per_item"] = (residentAfter - residentBefore) / items;
        state.counters["load1"] = LoadAverage();
    }
}

// Arguments: items per write, TrackingWrites. One inactive group of the
// items; the client writes them all in one synchronous call, call after
// call, over the span (writes_per_s: calls answered a second), beside a
// libmodbus client writing the same registers in one request at a time
// before and after (libmodbus_writes_per_s); ratio compares them, and
// runtime_us_per_write is the runtime's processor time per call.
void Writes(benchmark::State& state)
{
    const int items = int(state.range(0));
    drvtest::SetProductDword(u"", u"TrackingWrites", DWORD(state.range(1)));
    CEndToEnd run(1, items, false);
    drvtest::SetProductDword(u"", u"TrackingWrites", 0);
    if (!run.Ok()) return state.SkipWithError("the runtime or a simulator did not start");
    for (auto _ : state) {
        const double before = run.LibmodbusWrites(g_phaseSeconds);
        CComPtr<IUnknown> group = run.AddGroup(kFastestRateMs, 0, 1, nullptr, FALSE);
        CComQIPtr<IOPCSyncIO> io(group);
        if (!io) return state.SkipWithError("the items were not added");
        std::vector<OPCHANDLE> handles = run.ServerHandles(group);
        std::vector<CComVariant> values(handles.size());
        const double cpu0 = CpuSeconds(run.Runtime());
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration<double>(g_phaseSeconds);
        double writes = 0;
        HRESULT hr = handles.size() == size_t(items) ? S_OK : E_FAIL, error = S_OK;
        for (unsigned n = 0; hr == S_OK && std::chrono::steady_clock::now() < end; ++n) {
            for (CComVariant& value : values) value = short(n % 1000);
            HRESULT* errors = nullptr;
            hr = io->Write(DWORD(handles.size()), handles.data(), values.data(), &errors);
            if (hr == S_FALSE && errors != nullptr)
                error = *std::find_if(errors, errors + handles.size(), [](HRESULT e) { return FAILED(e); });
            CoTaskMemFree(errors);
            ++writes;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = CpuSeconds(run.Runtime()) - cpu0;
        run.RemoveGroups();
        const double after = run.LibmodbusWrites(g_phaseSeconds);
        if (hr != S_OK) {
            char text[96];
            std::snprintf(text, sizeof text, "write %.0f failed: 0x%08X, an item's 0x%08X", writes, unsigned(hr),
                          unsigned(error));
            return state.SkipWithError(text);
        }
        if (before == 0 || after == 0) return state.SkipWithError("a libmodbus write failed");
        const double libmodbus = (before + after) / 2;
        state.counters["items"] = items;
        state.counters["tracking_writes"] = double(state.range(1));
        state.counters["writes_per_s"] = writes / seconds;
        state.counters["libmodbus_writes_per_s"] = libmodbus;
        state.counters["ratio"] = writes / seconds / libmodbus;
        state.counters["runtime_us_per_write"] = cpu / writes * 1e6;
        state.counters["load1"] = LoadAverage();
        state.SetLabel("ratio: a client's synchronous writes through the runtime against libmodbus's writes of the "
                       "same registers");
    }
}

void Register()
{
    auto* endToEnd = benchmark::RegisterBenchmark("EndToEnd", EndToEnd);
    auto* atScale = benchmark::RegisterBenchmark("AtScale", AtScale);
    auto* writes = benchmark::RegisterBenchmark("Writes", Writes);
    if (g_smoke) {
        endToEnd->Args({1, 100});
        atScale->Args({2, 500, 100, 600000});
        writes->Args({1, 3});
    } else {
        endToEnd->Args({1, 1000})->Args({1, 10000})->Args({10, 1000})->Args({10, 100});
        atScale->Args({10, 1000, 1000, 5000})
            ->Args({100, 10000, 1000, 5000})
            ->Args({100, 10000, 1000, 60000})
            ->Args({100, 10000, 1000, 600000});
        writes->Args({1, 0})->Args({1, 3})->Args({100, 0})->Args({100, 3});
    }
    endToEnd->ArgNames({"devices", "items_per_device"});
    atScale->ArgNames({"devices", "items_per_device", "rate_ms", "dormant_ms"});
    writes->ArgNames({"items", "tracking_writes"});
    for (auto* b : {endToEnd, atScale, writes}) b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--phase_seconds=", 16) == 0) {
            g_phaseSeconds = std::strtod(argv[i] + 16, nullptr);
            continue;
        }
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && std::strtod(argv[i] + 21, nullptr) < 0.1) {
            g_smoke = true;
            g_phaseSeconds = 0.5;
        }
        args.push_back(argv[i]);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    const CServiceTestDir stateDir;
    g_stateDir = stateDir.Path();
    if (const char* runtime = std::getenv("VELMORA_E2E_RUNTIME"); runtime != nullptr && *runtime != 0)
        g_runtimeProgram = runtime;
    if (RunProgram({g_runtimeProgram.c_str(), "-RegServer"}).exitCode != 0) return 1;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
