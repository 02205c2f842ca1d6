// Alarm events against data changes of the same items, in another process
// than the runtime program: 1,000 items of a simulated Modbus/TCP device
// swing across a high limit ten times a second (10,000 transitions/s); an
// AE client with a buffer time of 100 ms and a DA client with a group at
// the alarms' rate watch them. In each of ten phases the benchmark counts
// the events and the changes the two receive against the transitions it
// offered, and the delay from each value's time stamp to its arrival.
// Counters: ae_p95_ms beside da_p95_ms (the baseline, the same items in
// the same run) and buffer_ms; the smallest share of transitions that
// became events in any phase (ae_min_share) and changes (da_min_share),
// and the shares of the whole run with late arrivals (ae_share, da_share);
// the machine's load while it ran (load1). Beside them, the share of the
// transitions that the runtime's reads of the device could have seen (a
// read of the register's block came between the transition and the next
// one: poll_min_share) and the longest time between two reads of a block
// (poll_gap_ms), which tell a loss in the polling from one in the
// subscriptions; and the shortest time a swing lasted (swing_min_ms). A
// swing the benchmark's thread was late for moves the later ones, so that
// none is cut short. A smoke run (minimum time below
// 0.1 s, as the test script asks) has one phase of four swings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CAdvised.h"
#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/tests/AlarmFixture.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"
#include "platform/opc/OpcAe.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/win/WinTime.h"

namespace {

constexpr int kSources = 1000;
constexpr DWORD kRateMs = 50;
constexpr DWORD kBufferMs = 100;
int g_phases = 10;
int g_swingsPerPhase = 20;                     // every 100 ms: 2 s a phase
constexpr std::uint16_t kLow = 10, kHigh = 90; // the limit is at 50

double NowMs()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return double(ULONGLONG(now.dwHighDateTime) << 32 | now.dwLowDateTime) / 10000.0;
}
double Ms(const FILETIME& t)
{
    return double(ULONGLONG(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 10000.0;
}

// Arrivals and their delays, taken and reset per phase.
class CArrivals {
public:
    void Add(size_t count, const std::vector<double>& delays)
    {
        std::scoped_lock lock(m_lock);
        m_count += count;
        m_delays.insert(m_delays.end(), delays.begin(), delays.end());
    }
    size_t Take(std::vector<double>& delays)
    {
        std::scoped_lock lock(m_lock);
        delays.insert(delays.end(), m_delays.begin(), m_delays.end());
        m_delays.clear();
        return std::exchange(m_count, 0);
    }

private:
    std::mutex m_lock;
    size_t m_count = 0;
    std::vector<double> m_delays;
};

class CEventCounter : public CComObjectRootEx<CComMultiThreadModel>, public IOPCEventSink {
public:
    BEGIN_COM_MAP(CEventCounter)
    COM_INTERFACE_ENTRY(IOPCEventSink)
    END_COM_MAP()
    STDMETHOD(OnEvent)(OPCHANDLE, BOOL bRefresh, BOOL, DWORD dwCount, ONEVENTSTRUCT* pEvents) override
    {
        if (bRefresh) return S_OK;
        const double now = NowMs();
        std::vector<double> delays;
        for (DWORD i = 0; i < dwCount; ++i)
            if (pEvents[i].dwEventType == OPC_CONDITION_EVENT && (pEvents[i].wChangeMask & OPC_CHANGE_ACTIVE_STATE))
                delays.push_back(now - Ms(pEvents[i].ftTime));
        arrivals.Add(delays.size(), delays);
        return S_OK;
    }
    CArrivals arrivals;
};

class CChangeCounter : public CDataChangeSink {
public:
    STDMETHOD(OnDataChange)
    (DWORD dwTransid, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount, OPCHANDLE*, VARIANT*, WORD* pwQualities,
     FILETIME* pftTimeStamps, HRESULT*) override
    {
        if (dwTransid != 0) return S_OK;
        const double now = NowMs();
        std::vector<double> delays;
        for (DWORD i = 0; i < dwCount; ++i)
            if (pwQualities[i] == OPC_QUALITY_GOOD) delays.push_back(now - Ms(pftTimeStamps[i]));
        arrivals.Add(delays.size(), delays);
        return S_OK;
    }
    CArrivals arrivals;
};

using SteadyTime = std::chrono::steady_clock::time_point;

struct CPollCoverage {
    double share = 0;
    double longestGapMs = 0;
};

// What the device's reads (holding registers, function 3) since its log was
// cleared could have seen of the transitions made at the times in swings,
// the last of them lasting until end.
CPollCoverage PollCoverage(const modbussim::CModbusSimulator& device, const std::vector<SteadyTime>& swings,
                           SteadyTime end)
{
    const auto requests = device.Requests();
    const auto times = device.RequestTimes();
    std::map<int, std::pair<int, std::vector<SteadyTime>>> blocks; // first register: registers, read times
    for (size_t i = 0; i < requests.size() && i < times.size(); ++i) {
        const auto& r = requests[i];
        if (r.size() < 12 || r[7] != 3) continue;
        const int start = r[8] << 8 | r[9], count = r[10] << 8 | r[11];
        if (start >= kSources) continue;
        auto& block = blocks[start];
        block.first = std::min(count, kSources - start);
        block.second.push_back(times[i]);
    }
    CPollCoverage coverage;
    if (swings.empty()) return coverage;
    double seen = 0;
    for (const auto& [start, block] : blocks) {
        const auto& reads = block.second;
        for (size_t k = 0; k < swings.size(); ++k) {
            const SteadyTime to = k + 1 < swings.size() ? swings[k + 1] : end;
            auto it = std::lower_bound(reads.begin(), reads.end(), swings[k]);
            if (it != reads.end() && *it < to) seen += block.first;
        }
        for (size_t j = 1; j < reads.size(); ++j)
            if (reads[j - 1] >= swings.front())
                coverage.longestGapMs = std::max(
                    coverage.longestGapMs, std::chrono::duration<double, std::milli>(reads[j] - reads[j - 1]).count());
    }
    coverage.share = seen / (double(swings.size()) * kSources);
    return coverage;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    const size_t k = std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(k), values.end());
    return values[k];
}

double LoadAverage()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

void AlarmEventsBesideDataChanges(benchmark::State& state)
{
    CServiceTestDir stateDir;
    modbussim::CModbusSimulator device;
    test::CTempDir dir;
    drvtest::CFixtureDatabase db{dir, "swing.mdb"};
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        db.Insert(u"LimitAlarmDefinitions", 1,
                  u"ParentID, Name, UpdateRate, Deadband, ReturnToNormalEnable, ReturnToNormalMessageBody, "
                  u"LoLoEnable, LoEnable, HiValue, HiSeverity, HiMessageBody, HiHiEnable",
                  u"1, 'Swing', " + win::Utf8ToUtf16(std::to_string(kRateMs / 1000.0)) +
                      u", 0, -1, 'normal', 0, 0, 50, 600, 'high', 0");
        db.Insert(u"Devices", 1, u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, SuspendPeriod",
                  u"1, 'Dev1', '127.0.0.1', " + win::Utf8ToUtf16(std::to_string(device.Port())) + u", 1, 10, 5000, 0");
        db.Exec(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                win::Utf8ToUtf16(std::to_string(kSources)) +
                u") INSERT INTO DataItemsRoot (ID, ParentID, Name, LocationType, StartingAddress, ModbusType, "
                u"UseConversion, GenerateAlarms, MessagePrefix, Description, LimitAlarmDefinition) "
                u"SELECT 100 + i, 1, printf('S%04d', i), 4, i, 3, 0, -1, 'S', 'swing', 1 FROM n");
        drvtest::SetProductString(u"Configuration", u"FileName", db.Path());
        if (RunProgram({SERVICE_PROGRAM, "-RegServer"}).exitCode != 0) {
            state.SkipWithError("the runtime program does not register");
            return;
        }
    }
    for (int i = 1; i <= kSources; ++i) device.SetHoldingRegister(std::uint16_t(i - 1), kLow);

    CComPtr<IOPCEventServer> ae;
    CComPtr<IOPCServer> da;
    if (FAILED(ae.CoCreateInstance(CLSID_VelmoraRuntimeEventServer, nullptr, CLSCTX_LOCAL_SERVER)) ||
        FAILED(da.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER))) {
        state.SkipWithError("no runtime");
        return;
    }
    CComPtr<IUnknown> unknown;
    DWORD bufferTime = 0, maxSize = 0;
    ae->CreateEventSubscription(TRUE, kBufferMs, 0, 1, IID_IOPCEventSubscriptionMgt, &unknown, &bufferTime, &maxSize);
    CAdvised<CEventCounter> events(unknown, IID_IOPCEventSink);

    OPCHANDLE groupHandle = 0;
    DWORD revised = 0;
    CComPtr<IUnknown> group;
    da->AddGroup(u"watch", TRUE, kRateMs, 1, nullptr, nullptr, 0, &groupHandle, &revised, IID_IOPCItemMgt, &group);
    std::vector<std::u16string> ids;
    std::vector<OPCITEMDEF> definitions(kSources);
    for (int i = 1; i <= kSources; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Dev1.S%04d", i);
        ids.push_back(win::Utf8ToUtf16(name));
    }
    for (int i = 0; i < kSources; ++i) {
        definitions[size_t(i)].szAccessPath = const_cast<LPWSTR>(u"");
        definitions[size_t(i)].szItemID = ids[size_t(i)].data();
        definitions[size_t(i)].bActive = TRUE;
        definitions[size_t(i)].hClient = OPCHANDLE(i);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    CComQIPtr<IOPCItemMgt>(group)->AddItems(kSources, definitions.data(), &results, &errors);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    CAdvised<CChangeCounter> changes(group, IID_IOPCDataCallback);

    // Settled: the first values are in on both sides.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<double> ignored;
    events->arrivals.Take(ignored);
    changes->arrivals.Take(ignored);

    for (auto _ : state) {
        std::vector<double> aeDelays, daDelays;
        double aeMinShare = 1e9, daMinShare = 1e9, pollMinShare = 1e9, pollGap = 0, swingMin = 1e9, load = 0;
        double aeAll = 0, daAll = 0;
        bool high = false;
        for (int phase = 0; phase < g_phases; ++phase) {
            device.ClearRequests();
            std::vector<SteadyTime> swings;
            auto next = std::chrono::steady_clock::now();
            for (int swing = 0; swing < g_swingsPerPhase; ++swing) {
                high = !high;
                swings.push_back(std::chrono::steady_clock::now());
                for (int i = 0; i < kSources; ++i) device.SetHoldingRegister(std::uint16_t(i), high ? kHigh : kLow);
                next += std::chrono::milliseconds(100);
                std::this_thread::sleep_until(next);
                // Woken late under load: the next swing still lasts its period.
                next = std::max(next, std::chrono::steady_clock::now());
            }
            // What the last swing raised arrives within the rate and the buffer.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            const CPollCoverage polls = PollCoverage(device, swings, std::chrono::steady_clock::now());
            double shortest = 1e9;
            for (size_t k = 1; k < swings.size(); ++k)
                shortest =
                    std::min(shortest, std::chrono::duration<double, std::milli>(swings[k] - swings[k - 1]).count());
            const double offered = double(g_swingsPerPhase) * kSources;
            std::vector<double> aePhase, daPhase;
            const double ae = double(events->arrivals.Take(aePhase)) / offered;
            const double daShare = double(changes->arrivals.Take(daPhase)) / offered;
            load = std::max(load, LoadAverage());
            std::fprintf(stderr,
                         "phase %d: events %.4f (p95 %.0f ms), changes %.4f (p95 %.0f ms), reads saw %.4f (longest "
                         "gap %.0f ms) of %.0f transitions (shortest swing %.0f ms), load %.2f\n",
                         phase, ae, Percentile(aePhase, 0.95), daShare, Percentile(daPhase, 0.95), polls.share,
                         polls.longestGapMs, offered, shortest, LoadAverage());
            aeDelays.insert(aeDelays.end(), aePhase.begin(), aePhase.end());
            daDelays.insert(daDelays.end(), daPhase.begin(), daPhase.end());
            aeMinShare = std::min(aeMinShare, ae);
            daMinShare = std::min(daMinShare, daShare);
            pollMinShare = std::min(pollMinShare, polls.share);
            pollGap = std::max(pollGap, polls.longestGapMs);
            swingMin = std::min(swingMin, shortest);
            aeAll += ae * offered;
            daAll += daShare * offered;
        }
        // Late arrivals of the last phase: counted in the whole run's share.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<double> late;
        aeAll += double(events->arrivals.Take(late));
        daAll += double(changes->arrivals.Take(late));
        const double offeredAll = double(g_phases) * g_swingsPerPhase * kSources;
        state.counters["ae_p95_ms"] = Percentile(aeDelays, 0.95);
        state.counters["da_p95_ms"] = Percentile(daDelays, 0.95);
        state.counters["ae_vs_da_p95"] = Percentile(aeDelays, 0.95) / std::max(1.0, Percentile(daDelays, 0.95));
        state.counters["buffer_ms"] = kBufferMs;
        state.counters["ae_min_share"] = aeMinShare;
        state.counters["da_min_share"] = daMinShare;
        state.counters["ae_share"] = aeAll / offeredAll;
        state.counters["da_share"] = daAll / offeredAll;
        state.counters["poll_min_share"] = pollMinShare;
        state.counters["poll_gap_ms"] = pollGap;
        state.counters["swing_min_ms"] = swingMin;
        state.counters["load1"] = load;
    }
    da->RemoveGroup(groupHandle, TRUE);
}

} // namespace

BENCHMARK(AlarmEventsBesideDataChanges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && std::atof(argv[i] + 21) < 0.1) {
            g_phases = 1;
            g_swingsPerPhase = 4;
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
