// Stand-ins for the driver's tests of the wire: a device node's settings with
// plain fields, a scanner that is only the device and socket registries, and
// a clock moved by hand.
#pragma once

#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ServerToolkit/RuntimeLIB/base/public/ISchedulerClock.h"
#include "modbus_driver/scanning/CModbusScannerRegistry.h"
#include "modbus_driver/interfaces/IModbusDeviceSettings.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/TaskMem.h"

namespace modbustest {

// Gives tests device and scanner objects that need no configuration behind them, plus helpers for
// time and threads. MakeDevice and MakeScanner hand out reference-counted COM objects, so a test
// keeps one alive simply by holding the pointer. The device's getters read its public fields at
// each call, so a change made after creation shows in the next call; the fields have no lock, so
// set them while no other thread reads. The clock does lock, and may be advanced while other
// threads ask for the time. TimedSeconds and CParallelRuns measure reads, the latter with threads
// that stay parked between runs.
class CTestDeviceSettings : public CComObjectRootEx<CComMultiThreadModel>, public IModbusDeviceSettings {
public:
    BEGIN_COM_MAP(CTestDeviceSettings)
    COM_INTERFACE_ENTRY(IModbusDeviceSettings)
    END_COM_MAP()

    BYTE unit = 1;
    std::u16string address = u"127.0.0.1";
    WORD port = 502;
    DWORD readTimeoutMs = 2000, writeTimeoutMs = 2000, pauseMs = 0;
    LONG wordSwap = 0, swapBits = 0;
    DWORD timeoutsToSuspend = 3, suspendPeriodMs = 0;
    WORD maxBits = 2000, maxRegisters = 125, maxWriteBits = 800, maxWriteRegisters = 100;
    WORD mergeBits = 0, mergeWords = 0;

    // The comma operator stores the value first and then yields S_OK as the result; the other
    // getters use the same form.
    STDMETHOD(GetUnitAddress)(BYTE* value) override { return *value = unit, S_OK; }
    STDMETHOD(GetReadLimits)(LONG type, WORD* maximum, WORD* gap) override
    {
        // Types 0 and 1 share the bit limits, 3 and 4 the register limits. Any other type is
        // refused with both outputs left untouched.
        if (type == 0 || type == 1) return *maximum = maxBits, *gap = mergeBits, S_OK;
        if (type == 3 || type == 4) return *maximum = maxRegisters, *gap = mergeWords, S_OK;
        return E_INVALIDARG;
    }
    STDMETHOD(GetWriteLimits)(LONG type, WORD* maximum, WORD* gap) override
    {
        *gap = 0;
        // Only types 0 and 4 can be written. For a refused type the gap is already 0 but maximum
        // keeps its old content.
        if (type == 0) return *maximum = maxWriteBits, S_OK;
        if (type == 4) return *maximum = maxWriteRegisters, S_OK;
        return E_INVALIDARG;
    }
    STDMETHOD(GetReadTimeout)(DWORD* value) override { return *value = readTimeoutMs, S_OK; }
    STDMETHOD(GetWriteTimeout)(DWORD* value) override { return *value = writeTimeoutMs, S_OK; }
    STDMETHOD(GetWordSwap)(LONG* value) override { return *value = wordSwap, S_OK; }
    STDMETHOD(GetSwapBits)(LONG* value) override { return *value = swapBits, S_OK; }
    STDMETHOD(GetTimeoutsToSuspend)(DWORD* value) override { return *value = timeoutsToSuspend, S_OK; }
    STDMETHOD(GetSuspendPeriod)(DWORD* value) override { return *value = suspendPeriodMs, S_OK; }
    STDMETHOD(GetIPAddress)(LPWSTR* value) override
    {
        *value = static_cast<LPWSTR>(CoTaskMemAlloc((address.size() + 1) * sizeof(WCHAR)));
        std::copy(address.c_str(), address.c_str() + address.size() + 1, *value);
        return S_OK;
    }
    STDMETHOD(GetTCPPort)(WORD* value) override { return *value = port, S_OK; }
    STDMETHOD(GetSuspendPeriodBeforeRead)(DWORD* value) override { return *value = pauseMs, S_OK; }
};

inline CComPtr<CComObject<CTestDeviceSettings>> MakeDevice(WORD port, BYTE unit = 1)
{
    CComObject<CTestDeviceSettings>* object = nullptr;
    CComObject<CTestDeviceSettings>::CreateInstance(&object);
    // CreateInstance returns the object with no reference counted yet; this pointer takes the
    // first one.
    CComPtr<CComObject<CTestDeviceSettings>> device(object);
    device->port = port;
    device->unit = unit;
    return device;
}

class CTestScanner : public CComObjectRootEx<CComMultiThreadModel>, public modbus::CModbusScannerRegistry {
public:
    BEGIN_COM_MAP(CTestScanner)
    COM_INTERFACE_ENTRY(IModbusScanner)
    END_COM_MAP()
};

inline CComPtr<CComObject<CTestScanner>> MakeScanner()
{
    CComObject<CTestScanner>* object = nullptr;
    CComObject<CTestScanner>::CreateInstance(&object);
    return CComPtr<CComObject<CTestScanner>>(object);
}

// Wall-clock time set by hand; waits return at once.
class CTestClock : public ISchedulerClock {
public:
    FILETIME Now() override
    {
        std::scoped_lock lock(m_lock);
        // The first field is the low half: the cast drops the upper 32 bits, which the shift then
        // supplies.
        return FILETIME{DWORD(m_ticks), DWORD(m_ticks >> 32)};
    }
    DWORD Wait(HANDLE, DWORD) override { return WAIT_TIMEOUT; }
    void AdvanceMs(ULONGLONG ms)
    {
        std::scoped_lock lock(m_lock);
        // FILETIME counts units of 100 ns, 10,000 to the millisecond, so AdvanceMs(5) adds 50,000.
        m_ticks += ms * 10000;
    }

private:
    std::mutex m_lock;
    ULONGLONG m_ticks = 133000000000000000ull;
};

// For benchmarks: runs read, folds its success into ok and gives the
// seconds it took.
template <typename Read> double TimedSeconds(Read&& read, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    // read() stands first so that it runs even after an earlier failure; the other way round, &&
    // would skip it and time nothing.
    ok = read() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One job per thread, all started together at each Run: libmodbus clients
// read their devices side by side, as the driver's device threads do.
class CParallelRuns {
public:
    // Each barrier counts the jobs plus the thread that calls Run: 11 for 10 jobs. The size is
    // taken from m_jobs, which is declared before the barriers and therefore already filled.
    explicit CParallelRuns(std::vector<std::function<bool()>> jobs)
        : m_jobs(std::move(jobs)), m_start(std::ptrdiff_t(m_jobs.size() + 1)), m_done(std::ptrdiff_t(m_jobs.size() + 1))
    {
        for (auto& job : m_jobs)
            m_threads.emplace_back([this, &job] {
                for (;;) {
                    m_start.arrive_and_wait();
                    // Checked after the barrier, so a stop ends the thread without another job and
                    // without an arrival at m_done.
                    if (m_stop) return;
                    if (!job()) m_failed = true;
                    m_done.arrive_and_wait();
                }
            });
    }
    ~CParallelRuns()
    {
        // Must be set before the arrival below, or a released thread could run its job again and
        // wait at m_done for good.
        m_stop = true;
        m_start.arrive_and_wait();
        m_threads.clear();
    }
    CParallelRuns(const CParallelRuns&) = delete;
    CParallelRuns& operator=(const CParallelRuns&) = delete;

    // True when every job succeeded.
    bool Run()
    {
        // Reset while the threads are still parked at m_start; jobs only ever set it, so one
        // success can't hide another's failure.
        m_failed = false;
        m_start.arrive_and_wait();
        m_done.arrive_and_wait();
        return !m_failed;
    }

private:
    std::vector<std::function<bool()>> m_jobs;
    std::barrier<> m_start;
    std::barrier<> m_done;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::vector<std::jthread> m_threads;
};

} // namespace modbustest
