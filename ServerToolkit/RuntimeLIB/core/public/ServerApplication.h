// The process-wide application object of a runtime build: it owns the
// component objects by index and connects and disconnects the server objects
// to them, owns the bandwidth meter, and offers the hooks through which a
// host reacts to start, stop, service control and registration.
//
// One instance per process, made by the host; other code reaches it through
// g_pServerApplication.
//
// Threads and locks. ConnectComponent and DisconnectComponent take the
// application lock, a busy flag under m_lock, for the whole of a
// component's Connect or Disconnect (order: application lock, then the
// component's lock). A runtime stop waits for the runtime's worker pools;
// while it does (SetRuntimeStopping), connections and disconnections made
// on a pool worker fail at once (CO_E_SERVER_STOPPING) instead of waiting
// for the stop that waits for them; other threads wait and then find the
// runtime stopped. Otherwise a disconnection made on a pool worker (a
// client's last reference let go after a delivery) goes on a runtime
// thread of its own, since the stop it may bring waits for that worker
// too; the application waits for such threads before it goes. The
// component table has its own short lock, so that GetComponent never waits
// for a start or a stop.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/com/Atl.h"
#include "platform/service/WinSvc.h"

struct IOPCComponentInternal;
struct IOPCComponentManagerInternal;

class COPCBandWidthMeter;

class ServerApplication {
public:
    ServerApplication();
    virtual ~ServerApplication();
    ServerApplication(const ServerApplication&) = delete;
    ServerApplication& operator=(const ServerApplication&) = delete;

    // Host hooks, in this order. In service mode OnStart holds a DA
    // connection until OnStop; a failed connection is ignored.
    virtual HRESULT OnStart(BOOL isService);
    virtual HRESULT OnStop();
    // Register (unregister) the trace source of components 0 to 2.
    virtual HRESULT AfterRegister();
    virtual HRESULT AfterUnregister();
    virtual HRESULT OnRunStarting();
    // Stop and shutdown controls send the OPC shutdown request to every
    // client and disconnect the server objects (blocks for the shutdown
    // delay).
    virtual HRESULT OnServiceControl(DWORD code);
    virtual HRESULT OnServiceRunning(DWORD reserved);
    virtual SC_HANDLE CreateService(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD desiredAccess,
                                    DWORD serviceType, DWORD startType, DWORD errorControl, LPCSTR binaryPathName,
                                    LPCSTR loadOrderGroup, LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                                    LPCSTR password);
    // A new component for the index, made by the layer that knows the
    // component classes (RuntimeApplication makes a COPCComponent for any).
    virtual HRESULT CreateComponent(DWORD index, IOPCComponentInternal** component) = 0;

    // Counts a connection of the type on component index, creating the
    // component first when there is none: S_OK when this call created it,
    // S_FALSE otherwise. CO_E_SERVER_STOPPING on a pool worker while the
    // runtime stops.
    HRESULT ConnectComponent(DWORD index, IOPCComponentInternal** component, DWORD type,
                             IOPCComponentManagerInternal** manager);
    // Uncounts a connection; the last one stops the runtime (S_OK) and drops
    // the component, so that the next connection makes a new one. The
    // component argument is not used: the table's is. On a pool worker the
    // connection is uncounted later, on a thread of its own (S_OK).
    HRESULT DisconnectComponent(DWORD index, IOPCComponentInternal* component, DWORD type,
                                IOPCComponentManagerInternal* manager);
    // The component of the index with a reference; E_FAIL when none exists.
    HRESULT GetComponent(DWORD index, IOPCComponentInternal** component);
    HRESULT GetComponentManager(DWORD index, IOPCComponentInternal** component, DWORD type,
                                IOPCComponentManagerInternal** manager);
    // Borrowed by every runtime object; lives as long as the application.
    COPCBandWidthMeter* GetBandWidthMeter() { return m_meter.get(); }

    // Told by the runtime while it waits for its worker pools to stop.
    void SetRuntimeStopping(bool stopping);

private:
    class CApplicationLock;

    void CreateBandWidthMeter();
    CComPtr<IOPCComponentInternal> FindComponent(DWORD index);
    void RemoveComponent(DWORD index, IOPCComponentInternal* component);
    // Uncounts a connection of expected, or of the table's component when
    // null.
    HRESULT Disconnect(DWORD index, IOPCComponentInternal* expected, DWORD type, IOPCComponentManagerInternal* manager);
    HRESULT DisconnectFromWorker(DWORD index, DWORD type, IOPCComponentManagerInternal* manager);
    void EndHandOff();

    std::unique_ptr<COPCBandWidthMeter> m_meter;

    std::mutex m_lock; // guards m_busy, m_stopping and m_handOffs
    std::condition_variable m_changed;
    bool m_busy = false;     // the application lock is held
    bool m_stopping = false; // a runtime waits for its workers to stop
    int m_handOffs = 0;      // disconnections of pool workers not yet made

    std::mutex m_tableLock;                                  // guards m_table; never held while calling out
    std::map<DWORD, CComPtr<IOPCComponentInternal>> m_table; // one reference per entry

    // The service's own DA connection, kept from OnStart to OnStop.
    CComPtr<IOPCComponentInternal> m_heldComponent;
    CComPtr<IOPCComponentManagerInternal> m_heldManager;
    bool m_holding = false;
};

extern ServerApplication* g_pServerApplication;
