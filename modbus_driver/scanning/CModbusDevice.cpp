/*
 * Tracks whether a device node may be asked, serializes the exchanges with it and hands its jobs
 * to a worker thread. Reported time-outs lead to a suspension, which IsAvailable ends when it is
 * called after the period has run out. The suspension state and the transaction state have
 * separate mutexes.
 */
#include "modbus_driver/scanning/CModbusDevice.h"

#include "ServerToolkit/RuntimeLIB/scheduling/public/CSystemClock.h"

namespace modbus {

namespace {

ULONGLONG Ticks(const FILETIME& time)
{
    return ULONGLONG(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

} // namespace

void CModbusDevice::SetClock(ISchedulerClock* clock)
{
    std::scoped_lock lock(m_stateLock);
    m_clock = clock;
}

// The caller must hold m_stateLock, which also guards m_clock.
ULONGLONG CModbusDevice::NowLocked()
{
    return Ticks((m_clock != nullptr ? *m_clock : CSystemClock::Instance()).Now());
}

STDMETHODIMP CModbusDevice::IsAvailable()
{
    std::scoped_lock lock(m_stateLock);
    if (!m_suspended) return kDeviceAvailable;
    if (NowLocked() >= m_suspensionEnd) {
        m_suspended = false;
        m_timeoutCount = 0;
        return kDeviceAvailable;
    }
    return kDeviceSuspended;
}

// An answer resets the count but does not lift a running suspension. A further time-out during one
// restarts its period.
STDMETHODIMP CModbusDevice::ReportTimeout(BOOL timedOut)
{
    std::scoped_lock lock(m_stateLock);
    if (!timedOut) {
        m_timeoutCount = 0;
        return S_OK;
    }
    if (m_suspendPeriodMs == 0) return S_OK;
    ++m_timeoutCount;
    if (m_timeoutCount >= m_timeoutsToSuspend) {
        m_suspensionStart = NowLocked();
        // FILETIME ticks are 100 ns, 10000 per millisecond: 5000 ms add 50000000. Widening first
        // avoids 32-bit overflow.
        m_suspensionEnd = m_suspensionStart + ULONGLONG(m_suspendPeriodMs) * 10000;
        m_suspended = true;
    }
    return S_OK;
}

STDMETHODIMP CModbusDevice::SetDeviceSettings(IModbusDeviceSettings* settings)
{
    if (settings == nullptr) return E_POINTER;
    DWORD timeouts = 0, period = 0;
    HRESULT hr = settings->GetTimeoutsToSuspend(&timeouts);
    // The threshold is kept even if reading the period then fails.
    if (SUCCEEDED(hr)) {
        std::scoped_lock lock(m_stateLock);
        m_timeoutsToSuspend = LONG(timeouts);
    }
    if (FAILED(hr) || FAILED(hr = settings->GetSuspendPeriod(&period))) return hr;
    std::scoped_lock lock(m_stateLock);
    m_suspendPeriodMs = period;
    m_settings = settings;
    return S_OK;
}

// Waits on a flag rather than keeping the mutex, so NextTransactionId can take that mutex during
// an exchange.
STDMETHODIMP CModbusDevice::Lock()
{
    std::unique_lock lock(m_transactionState);
    m_transactionFree.wait(lock, [this] { return !m_inTransaction; });
    m_inTransaction = true;
    return S_OK;
}

STDMETHODIMP CModbusDevice::Unlock()
{
    {
        std::scoped_lock lock(m_transactionState);
        m_inTransaction = false;
    }
    m_transactionFree.notify_one();
    return S_OK;
}

// After 65535 the remainder is 0, so the next id is 1.
STDMETHODIMP CModbusDevice::NextTransactionId(WORD* id)
{
    if (id == nullptr) return E_POINTER;
    std::scoped_lock lock(m_transactionState);
    // 1 to 65535: a device that answers every request with id 0 never
    // looks as if it echoed one.
    *id = m_lastTransactionId = static_cast<WORD>(m_lastTransactionId % 0xFFFF + 1);
    return S_OK;
}

STDMETHODIMP CModbusDevice::Post(DWORD (*job)(void* context), void* context, IUnknown* hold)
{
    if (job == nullptr) return E_POINTER;
    return m_worker.Post(job, context, hold) ? S_OK : E_FAIL;
}

void CModbusDevice::FinalRelease()
{
    // Waits for a running job, unless called on the worker's own thread, which is detached
    // instead.
    m_worker.Stop();
}

} // namespace modbus
