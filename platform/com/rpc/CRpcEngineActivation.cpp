// Local activation: a class object from a running server found through the
// running-class table, else from a server started for it; the settings of
// Rpc.h and the installation of the layer in the COM runtime.
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/com/ComErrors.h"
#include "platform/com/Rpc.h"
#include "platform/com/rpc/CRpcEngine.h"
#include "platform/com/runtime/RegKey.h"
#include "platform/service/WinSvc.h"
#include "platform/win/WinError.h"
#include "platform/win/StateDir.h"

namespace com::rpc {
namespace {

std::atomic<DWORD> g_activationTimeoutMs{30000};
std::mutex g_serviceLock;

// Starts the service an AppID's LocalService names through the service
// control manager; one that already runs is fine.
HRESULT StartLocalService(const std::u16string& name)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return HRESULT_FROM_WIN32(GetLastError());
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START);
    HRESULT hr = S_OK;
    if (!service) {
        hr = HRESULT_FROM_WIN32(GetLastError());
    } else {
        if (!StartServiceW(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
            hr = HRESULT_FROM_WIN32(GetLastError());
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return hr;
}

LocalServiceStarter g_serviceStarter = StartLocalService;

// HKCR\AppID\{appid}\LocalService of the class's AppID.
bool ReadLocalService(REFCLSID rclsid, std::u16string& service)
{
    CRegKeyHandle key;
    std::u16string appId;
    if (key.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(rclsid)) != ERROR_SUCCESS ||
        key.QueryString(u"AppID", appId) != ERROR_SUCCESS || appId.empty())
        return false;
    CRegKeyHandle app;
    return app.Open(HKEY_CLASSES_ROOT, u"AppID\\" + appId) == ERROR_SUCCESS &&
           app.QueryString(u"LocalService", service) == ERROR_SUCCESS && !service.empty();
}

// Installed in the runtime when the library loads; the exporter itself
// starts when first needed.
class CActivationHook final : public IProcessActivation {
public:
    HRESULT GetClassObject(REFCLSID rclsid, DWORD, COSERVERINFO*, REFIID riid, void** ppv) override
    {
        CRpcEngine* engine = CRpcEngine::Get();
        return engine ? engine->GetClassObject(rclsid, riid, ppv) : CO_E_SERVER_EXEC_FAILURE;
    }
    HRESULT DisconnectObject(IUnknown* pUnk) override
    {
        CRpcEngine* engine = CRpcEngine::Started();
        return engine ? engine->DisconnectObject(pUnk) : S_OK;
    }
    void ClassTableChanged() override
    {
        if (CRpcEngine* engine = CRpcEngine::Get()) engine->ClassTableChanged();
    }
};

CActivationHook g_hook;
[[maybe_unused]] const bool g_installed = (SetProcessActivation(&g_hook), true);

} // namespace

void SetActivationTimeout(DWORD milliseconds) { g_activationTimeoutMs = milliseconds; }

void SetLocalServiceStarter(LocalServiceStarter starter)
{
    std::scoped_lock lock(g_serviceLock);
    g_serviceStarter = std::move(starter);
}

std::string ExporterDirectory() { return win::StateDirectory() + "/rpc-" + std::to_string(::geteuid()); }

HRESULT CRpcEngine::Activate(const std::shared_ptr<CConnection>& connection, REFCLSID rclsid, REFIID riid,
                             void** ppv)
{
    CScratch scratch;
    CSlotLease lease;
    BeginControl(scratch.Buffer());
    CWriter w(scratch.Buffer(), nullptr);
    w.Put(rclsid);
    w.Put(riid);
    HRESULT result = S_OK;
    HRESULT hr = ControlCall(connection, kActivate, scratch.Buffer(), lease.Slot(), result);
    if (FAILED(hr)) return hr;
    if (FAILED(result) || (lease.Slot().flags & kReplyNoOuts)) return result;
    const CBuffer& reply = lease.Slot().reply;
    CReader r(reply.Data() + sizeof(int32_t), reply.Size() - sizeof(int32_t), connection.get());
    if (!UnmarshalInterface(r, riid, ppv)) {
        connection->Shutdown();
        return RPC_E_INVALID_DATA;
    }
    return FAILED(r.SoftError()) ? r.SoftError() : result;
}

HRESULT CRpcEngine::ActivateRunning(REFCLSID rclsid, REFIID riid, void** ppv, bool& unreachable)
{
    for (const std::string& name : m_classes->Publishers(rclsid)) {
        // Entries of exporters that are gone are cleaned up on the way.
        if (!CClassDirectory::ProcessAlive(CClassDirectory::PidOf(name))) {
            m_classes->Remove(rclsid, name);
            continue;
        }
        HRESULT hr = S_OK;
        bool stale = false;
        std::shared_ptr<CConnection> connection = Connect(name, hr, stale);
        if (!connection) {
            if (stale)
                m_classes->Remove(rclsid, name);
            else
                unreachable = true;
            continue;
        }
        hr = Activate(connection, rclsid, riid, ppv);
        if (hr == RPC_E_DISCONNECTED || hr == RPC_E_INVALID_DATA) {
            unreachable = true;
            continue;
        }
        // Suspended or revoked meanwhile: another server may serve it.
        if (hr == CO_E_SERVER_STOPPING || hr == REGDB_E_CLASSNOTREG) continue;
        return hr;
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT CRpcEngine::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    *ppv = nullptr;
    bool unreachable = false;
    HRESULT hr = ActivateRunning(rclsid, riid, ppv, unreachable);
    if (hr != REGDB_E_CLASSNOTREG) return hr;

    LocalServiceStarter starter;
    {
        std::scoped_lock lock(g_serviceLock);
        starter = g_serviceStarter;
    }
    std::u16string service, server;
    const bool viaService = starter && ReadLocalService(rclsid, service);
    const bool viaServer =
        !viaService &&
        ReadClassesRootString(u"CLSID\\" + GuidText(rclsid) + u"\\LocalServer32", server) == ERROR_SUCCESS &&
        !server.empty();
    if (!viaService && !viaServer)
        return unreachable ? HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) : REGDB_E_CLASSNOTREG;

    // One process at a time starts the server; the others find it running.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_activationTimeoutMs.load());
    int lock = m_classes->LockClass(rclsid, deadline);
    if (lock < 0) return CO_E_SERVER_EXEC_FAILURE;
    hr = ActivateRunning(rclsid, riid, ppv, unreachable);
    if (hr == REGDB_E_CLASSNOTREG) {
        pid_t pid = 0;
        hr = viaService ? starter(service) : LaunchLocalServer(server, pid);
        if (SUCCEEDED(hr)) {
            // Waits for the class to be published, within the bound and
            // while the started server lives.
            hr = CO_E_SERVER_EXEC_FAILURE;
            for (auto pause = std::chrono::milliseconds(2);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
                HRESULT got = ActivateRunning(rclsid, riid, ppv, unreachable);
                if (got != REGDB_E_CLASSNOTREG) {
                    hr = got;
                    break;
                }
                if ((pid != 0 && !CClassDirectory::ProcessAlive(pid)) || Clock::now() >= deadline) break;
                std::this_thread::sleep_for(pause);
            }
        } else if (viaServer) {
            hr = CO_E_SERVER_EXEC_FAILURE;
        }
    }
    CClassDirectory::Unlock(lock);
    return hr;
}

} // namespace com::rpc
