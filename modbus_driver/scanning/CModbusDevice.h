// CModbusDevice: the communication state of one device node, made by the
// Modbus scanner on first use. Requests to the node take its transaction
// lock for a whole exchange; TimeoutsToSuspend consecutive time-outs suspend
// it for SuspendPeriod milliseconds (0: never), and any answer resets the
// count.
// Its worker thread runs the node's request jobs (CModbusDeviceWorker),
// and a background read's store where its last job ends.
// Threads: the request jobs on that thread and the callers that run a
// device's requests themselves (a poll's last device). m_stateLock
// guards the suspension fields and the settings reference; it is held only
// for short updates, never while calling out.
#pragma once

#include <condition_variable>
#include <mutex>

#include "ServerToolkit/RuntimeLIB/base/public/ISchedulerClock.h"
#include "modbus_driver/scanning/CModbusDeviceWorker.h"
#include "modbus_driver/interfaces/IModbusDevice.h"
#include "modbus_driver/interfaces/IModbusDeviceSettings.h"
#include "platform/com/ole/AtlCom.h"

namespace modbus {

class CModbusDevice : public CComObjectRootEx<CComMultiThreadModel>, public IModbusDevice {
public:
    BEGIN_COM_MAP(CModbusDevice)
    COM_INTERFACE_ENTRY(IModbusDevice)
    END_COM_MAP()

    // The clock the suspension runs on (the system clock unless set).
    void SetClock(ISchedulerClock* clock);

    STDMETHOD(IsAvailable)() override;
    STDMETHOD(ReportTimeout)(BOOL timedOut) override;
    STDMETHOD(SetDeviceSettings)(IModbusDeviceSettings* settings) override;
    STDMETHOD(Lock)() override;
    STDMETHOD(Unlock)() override;
    STDMETHOD(NextTransactionId)(WORD* id) override;
    STDMETHOD(Post)(DWORD (*job)(void* context), void* context, IUnknown* hold) override;
    // Stops the thread while the object is whole.
    void FinalRelease();

private:
    ULONGLONG NowLocked();

    std::mutex m_stateLock;
    ISchedulerClock* m_clock = nullptr;
    CComPtr<IModbusDeviceSettings> m_settings;
    LONG m_timeoutsToSuspend = 0;
    DWORD m_suspendPeriodMs = 0;
    bool m_suspended = false;
    LONG m_timeoutCount = 0;
    ULONGLONG m_suspensionStart = 0; // FILETIME ticks
    ULONGLONG m_suspensionEnd = 0;

    // The transaction lock: a binary semaphore.
    std::mutex m_transactionState;
    std::condition_variable m_transactionFree;
    bool m_inTransaction = false;
    WORD m_lastTransactionId = 0;

    CModbusDeviceWorker m_worker;
};

} // namespace modbus
