/*
 * Keeps the running components in m_table, one for each index, and connects clients to them.
 * ConnectComponent creates a missing component, and Disconnect takes it out again when the
 * component answers S_OK. Both run under the application lock, so they do not overlap. m_lock
 * guards the busy flag, the stopping flag and the count of hand-offs, whose changes are signalled
 * through m_changed; m_tableLock guards just the map. A disconnection from a pool worker is handed
 * to a thread of its own, and the destructor waits for those threads.
 */
#include "ServerToolkit/RuntimeLIB/core/public/ServerApplication.h"

#include <system_error>

#include "ServerToolkit/RuntimeLIB/core/COPCBandWidthMeter.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentManagerInternal.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/scheduling/PoolWorker.h"
#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"

ServerApplication* g_pServerApplication = nullptr;

// The application lock: the busy flag. A worker of the pools does not wait
// for it while a runtime stop is in progress, since the stop waits for the
// workers. Test with operator bool whether it was taken.
class ServerApplication::CApplicationLock {
public:
    explicit CApplicationLock(ServerApplication& application) : m_application(application)
    {
        // m_lock is held only to test and set the flag, not while the application lock is owned,
        // so SetRuntimeStopping can still get in. The lock is not recursive: a thread that takes
        // it twice waits for itself.
        std::unique_lock lock(application.m_lock);
        const bool worker = PoolWorker::OnWorkerThread();
        application.m_changed.wait(lock, [&] { return !application.m_busy || (worker && application.m_stopping); });
        // A worker woken by a stop finds the flag still set and leaves without the lock; its
        // caller then returns CO_E_SERVER_STOPPING.
        m_taken = !application.m_busy;
        if (m_taken) application.m_busy = true;
    }
    ~CApplicationLock()
    {
        if (!m_taken) return;
        {
            std::scoped_lock lock(m_application.m_lock);
            m_application.m_busy = false;
        }
        // Wakes all, since the waiters on m_changed wait for different conditions.
        m_application.m_changed.notify_all();
    }
    CApplicationLock(const CApplicationLock&) = delete;
    CApplicationLock& operator=(const CApplicationLock&) = delete;

    explicit operator bool() const { return m_taken; }

private:
    ServerApplication& m_application;
    bool m_taken = false;
};

ServerApplication::ServerApplication()
{
    CreateBandWidthMeter();
    g_pServerApplication = this;
}

ServerApplication::~ServerApplication()
{
    {
        // Hand-off threads use this object until EndHandOff, so nothing may be torn down before
        // the count is zero.
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_handOffs == 0; });
    }
    m_heldManager.Release();
    m_heldComponent.Release();
    std::map<DWORD, CComPtr<IOPCComponentInternal>> table;
    {
        std::scoped_lock lock(m_tableLock);
        table.swap(m_table);
    }
    table.clear();
    // A later application may have taken the global over; its pointer is left alone.
    if (g_pServerApplication == this) g_pServerApplication = nullptr;
}

void ServerApplication::CreateBandWidthMeter()
{
    m_meter = std::make_unique<COPCBandWidthMeter>();
}

// ---- Hooks --------------------------------------------------------------------------------

HRESULT ServerApplication::OnStart(BOOL isService)
{
    // A service keeps a connection of its own to component 0, which holds it even with no client
    // connected. If that fails, the service starts all the same.
    if (!isService) return S_OK;
    CComPtr<IOPCComponentInternal> component;
    CComPtr<IOPCComponentManagerInternal> manager;
    if (SUCCEEDED(ConnectComponent(0, &component, kConnectionTypeDA, &manager))) {
        m_heldComponent = component;
        m_heldManager = manager;
        m_holding = true;
    }
    return S_OK;
}

HRESULT ServerApplication::OnStop()
{
    // The flag makes a second stop harmless. The references are released only after the
    // disconnection, which still needs the manager.
    if (m_holding) {
        DisconnectComponent(0, m_heldComponent, kConnectionTypeDA, m_heldManager);
        m_heldManager.Release();
        m_heldComponent.Release();
        m_holding = false;
    }
    return S_OK;
}

HRESULT ServerApplication::AfterRegister()
{
    // These components serve only this call: they do not enter the table and are released at the
    // end of each pass. An index that cannot be created is skipped.
    for (DWORD index = 0; index < 3; ++index) {
        CComPtr<IOPCComponentInternal> component;
        if (SUCCEEDED(CreateComponent(index, &component))) component->RegisterTrace();
    }
    return S_OK;
}

HRESULT ServerApplication::AfterUnregister()
{
    for (DWORD index = 0; index < 3; ++index) {
        CComPtr<IOPCComponentInternal> component;
        if (SUCCEEDED(CreateComponent(index, &component))) component->UnregisterTrace();
    }
    return S_OK;
}

HRESULT ServerApplication::OnRunStarting()
{
    return S_OK;
}

HRESULT ServerApplication::OnServiceControl(DWORD code)
{
    LPCWSTR reason = nullptr;
    if (code == SERVICE_CONTROL_STOP)
        reason = u"Service being stopped";
    else if (code == SERVICE_CONTROL_SHUTDOWN)
        reason = u"Service being shutdown";
    if (reason == nullptr) return S_OK;
    CComPtr<IOPCComponentInternal> component;
    // GetComponent does not create, so with no component running there is nothing to shut down.
    if (SUCCEEDED(GetComponent(0, &component))) component->ShutdownServers(reason);
    return S_OK;
}

HRESULT ServerApplication::OnServiceRunning(DWORD)
{
    return S_OK;
}

SC_HANDLE ServerApplication::CreateService(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                                           DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                                           LPCSTR binaryPathName, LPCSTR loadOrderGroup, LPDWORD tagId,
                                           LPCSTR dependencies, LPCSTR serviceStartName, LPCSTR password)
{
    return CreateServiceA(manager, serviceName, displayName, desiredAccess, serviceType, startType, errorControl,
                          binaryPathName, loadOrderGroup, tagId, dependencies, serviceStartName, password);
}

// ---- Components ------------------------------------------------------------------------------

CComPtr<IOPCComponentInternal> ServerApplication::FindComponent(DWORD index)
{
    std::scoped_lock lock(m_tableLock);
    auto it = m_table.find(index);
    return it != m_table.end() ? it->second : nullptr;
}

void ServerApplication::RemoveComponent(DWORD index, IOPCComponentInternal* component)
{
    CComPtr<IOPCComponentInternal> removed; // released after the lock is left
    std::scoped_lock lock(m_tableLock);
    auto it = m_table.find(index);
    // The index may hold a newer component by now; only the one the caller means is removed.
    if (it == m_table.end() || it->second != component) return;
    removed = std::move(it->second);
    m_table.erase(it);
}

HRESULT ServerApplication::ConnectComponent(DWORD index, IOPCComponentInternal** component, DWORD type,
                                            IOPCComponentManagerInternal** manager)
{
    if (component == nullptr || manager == nullptr) return E_POINTER;
    *component = nullptr;
    *manager = nullptr;
    CApplicationLock applicationLock(*this);
    if (!applicationLock) return CO_E_SERVER_STOPPING;

    // The application lock, not m_tableLock, keeps two callers from both finding nothing here and
    // creating the component twice.
    CComPtr<IOPCComponentInternal> target = FindComponent(index);
    const bool created = !target;
    if (created) {
        HRESULT hr = CreateComponent(index, &target);
        if (FAILED(hr)) return hr;
        try {
            std::scoped_lock lock(m_tableLock);
            // Entered before Connect, so that GetComponent already finds it while Connect runs.
            m_table[index] = target;
        } catch (const std::bad_alloc&) {
            return CountOutOfMemory(E_OUTOFMEMORY);
        }
    }
    HRESULT hr = target->Connect(type, manager);
    if (FAILED(hr)) {
        // Only a component made by this call is taken out; an existing one may have other clients.
        if (created) RemoveComponent(index, target);
        return hr;
    }
    *component = target.Detach();
    // S_OK tells that this call created the component, S_FALSE that it was already there.
    return created ? S_OK : S_FALSE;
}

HRESULT ServerApplication::DisconnectComponent(DWORD index, IOPCComponentInternal*, DWORD type,
                                               IOPCComponentManagerInternal* manager)
{
    // The component argument is not used; the index decides. On a worker, S_OK means only that the
    // disconnection was handed over, not that it is done.
    if (PoolWorker::OnWorkerThread()) return DisconnectFromWorker(index, type, manager);
    return Disconnect(index, nullptr, type, manager);
}

HRESULT ServerApplication::Disconnect(DWORD index, IOPCComponentInternal* expected, DWORD type,
                                      IOPCComponentManagerInternal* manager)
{
    CApplicationLock applicationLock(*this);
    if (!applicationLock) return CO_E_SERVER_STOPPING;
    CComPtr<IOPCComponentInternal> target = FindComponent(index);
    // A hand-off runs later and names the component it meant, so it cannot disconnect a successor
    // under the same index. A direct call passes null and takes whatever is there.
    if (!target || (expected && target != expected)) return E_FAIL;
    HRESULT hr = target->Disconnect(type, manager);
    // Any other result, even a success code, leaves the component in the table.
    if (hr == S_OK) RemoveComponent(index, target);
    return hr;
}

// A worker lets go of a client's last reference: a sink that holds its
// server, released after a delivery. The stop of the last disconnection
// joins the pools' workers, this one too.
HRESULT ServerApplication::DisconnectFromWorker(DWORD index, DWORD type, IOPCComponentManagerInternal* manager)
{
    {
        // Counted before the thread starts and together with the test of the flag, so the
        // destructor cannot slip past its wait in between.
        std::scoped_lock lock(m_lock);
        if (m_stopping) return CO_E_SERVER_STOPPING;
        ++m_handOffs;
    }
    CComPtr<IOPCComponentInternal> target = FindComponent(index);
    if (!target) {
        EndHandOff();
        return E_FAIL;
    }
    try {
        StartRuntimeThread(
            [this, index, type, target, hold = CComPtr<IOPCComponentManagerInternal>(manager)]() mutable {
                Disconnect(index, target, type, hold);
                // Both references go before EndHandOff, after which the application may be
                // destroyed.
                hold.Release();
                target.Release();
                EndHandOff();
            });
    } catch (const std::system_error&) {
        // No thread will end this hand-off, and a count left standing would block the destructor
        // for good.
        EndHandOff();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void ServerApplication::EndHandOff()
{
    std::scoped_lock lock(m_lock);
    --m_handOffs;
    m_changed.notify_all(); // under the lock: the destructor may be waiting to go
}

// Gives the caller a reference to release, but no connection: it does not keep the component in
// the table.
HRESULT ServerApplication::GetComponent(DWORD index, IOPCComponentInternal** component)
{
    if (component == nullptr) return E_POINTER;
    *component = FindComponent(index).Detach();
    return *component ? S_OK : E_FAIL;
}

HRESULT ServerApplication::GetComponentManager(DWORD index, IOPCComponentInternal** component, DWORD type,
                                               IOPCComponentManagerInternal** manager)
{
    if (component == nullptr || manager == nullptr) return E_POINTER;
    *manager = nullptr;
    HRESULT hr = GetComponent(index, component);
    if (FAILED(hr)) return hr;
    hr = (*component)->GetComponentManager(type, manager);
    // On failure the component's reference is given back too, so the caller gets both pointers or
    // neither.
    if (FAILED(hr)) {
        (*component)->Release();
        *component = nullptr;
    }
    return hr;
}

void ServerApplication::SetRuntimeStopping(bool stopping)
{
    {
        // Takes m_lock but not the application lock, so it can be called while a disconnection
        // owns that one. Changing the flag under m_lock keeps a worker from missing it between its
        // test and its wait.
        std::scoped_lock lock(m_lock);
        m_stopping = stopping;
    }
    m_changed.notify_all();
}
