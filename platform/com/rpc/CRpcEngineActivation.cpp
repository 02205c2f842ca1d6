// Local activation: a class object, or a new object, from a running server
// found through the running-class table, else from a server started for it;
// the settings of Rpc.h and the installation of the layer in the COM runtime.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/win/ComErrors.h"
#include "platform/com/Rpc.h"
#include "platform/com/rpc/CRpcEngine.h"
#include "platform/com/rpc/ServerLaunch.h"
#include "platform/com/runtime/RegKey.h"
#include "platform/service/ServiceActivation.h"
#include "platform/win/ServiceStart.h"
#include "platform/win/StateDir.h"
#include "platform/win/WinError.h"

namespace com::rpc {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<DWORD> g_activationTimeoutMs{30000};
// A started server that dies after it was published is replaced, so many
// times at most in one activation.
constexpr int kMaxStarts = 8;

// How the server of a class is started: the service its AppID's
// LocalService names, else its LocalServer32 command line.
struct CServerStart {
    win::ServiceStarter starter;
    std::u16string service;
    std::u16string commandLine;
};

// A starter a process installed (tests do), else the service layer's.
win::ServiceStarter ServiceStarter()
{
    if (win::ServiceStarter starter = win::GetServiceStarter()) return starter;
    return svc::StartServiceForActivation;
}

bool ReadServerStart(REFCLSID rclsid, CServerStart& start)
{
    CRegKey key;
    std::u16string appId;
    if (key.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(rclsid), KEY_READ) == ERROR_SUCCESS &&
        key.QueryStringValue(u"AppID", appId) == ERROR_SUCCESS && !appId.empty()) {
        CRegKey app;
        if (app.Open(HKEY_CLASSES_ROOT, u"AppID\\" + appId, KEY_READ) == ERROR_SUCCESS &&
            app.QueryStringValue(u"LocalService", start.service) == ERROR_SUCCESS && !start.service.empty() &&
            (start.starter = ServiceStarter()))
            return true;
    }
    start.service.clear();
    return ReadClassesRootString(u"CLSID\\" + GuidText(rclsid) + u"\\LocalServer32", start.commandLine) ==
               ERROR_SUCCESS &&
           !start.commandLine.empty();
}

// A descriptor that becomes readable when process pid ends; -1 when it has
// ended already.
class CProcessHandle {
public:
    explicit CProcessHandle(pid_t pid = 0) : m_pid(pid)
    {
        if (pid > 0) m_fd = int(::syscall(SYS_pidfd_open, pid, 0));
        // Without a descriptor (a kernel without pidfd) the end is not
        // seen, and the activation's bound applies.
        m_ended = pid > 0 && m_fd < 0 && !CClassDirectory::ProcessAlive(pid);
    }
    ~CProcessHandle()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    CProcessHandle(const CProcessHandle&) = delete;
    CProcessHandle& operator=(CProcessHandle&& other) noexcept
    {
        std::swap(m_pid, other.m_pid);
        std::swap(m_fd, other.m_fd);
        std::swap(m_ended, other.m_ended);
        return *this;
    }
    pid_t Pid() const { return m_pid; }
    int Fd() const { return m_fd; }
    bool EndedAlready() const { return m_ended; }

private:
    pid_t m_pid = 0;
    int m_fd = -1;
    bool m_ended = false;
};

// Installed in the runtime when the library loads; the exporter itself
// starts when first needed.
class CActivationHook final : public IProcessActivation {
public:
    HRESULT GetClassObject(REFCLSID rclsid, DWORD, COSERVERINFO*, REFIID riid, void** ppv) override
    {
        CRpcEngine* engine = CRpcEngine::Get();
        return engine ? engine->ActivateLocal(kActivate, rclsid, riid, ppv) : CO_E_SERVER_EXEC_FAILURE;
    }
    HRESULT CreateInstance(REFCLSID rclsid, DWORD, COSERVERINFO*, REFIID riid, void** ppv) override
    {
        CRpcEngine* engine = CRpcEngine::Get();
        return engine ? engine->ActivateLocal(kCreateInstance, rclsid, riid, ppv) : CO_E_SERVER_EXEC_FAILURE;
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

void SetActivationTimeout(DWORD milliseconds)
{
    g_activationTimeoutMs = milliseconds;
}

bool IsClassRunning(REFCLSID rclsid)
{
    const CRpcEngine* engine = CRpcEngine::Get();
    return engine && engine->IsPublished(rclsid);
}

bool IsServerGone(HRESULT hr)
{
    return hr == RPC_E_DISCONNECTED || hr == CO_E_OBJNOTCONNECTED || hr == CO_E_SERVER_STOPPING ||
           hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
}

std::string ExporterDirectory()
{
    return win::StateDirectory() + "/rpc-" + std::to_string(::geteuid());
}

HRESULT CRpcEngine::Activate(const std::shared_ptr<CConnection>& connection, uint16_t method, REFCLSID rclsid,
                             REFIID riid, void** ppv)
{
    CSlotLease lease;
    HRESULT result = S_OK;
    const HRESULT hr = ControlCall(
        connection, method,
        [&](CWriter& w) {
            w.Put(rclsid);
            w.Put(riid);
        },
        lease.Slot(), result);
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

bool CRpcEngine::IsPublished(REFCLSID rclsid) const
{
    const auto names = m_classes->Publishers(rclsid);
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return CClassDirectory::ProcessAlive(CClassDirectory::PidOf(name));
    });
}

HRESULT CRpcEngine::ActivateRunning(uint16_t method, REFCLSID rclsid, REFIID riid, void** ppv, bool& unreachable,
                                    bool& refused)
{
    for (const std::string& name : m_classes->Publishers(rclsid)) {
        HRESULT hr = S_OK;
        bool stale = false, closedOn = false;
        std::shared_ptr<CConnection> connection = Connect(name, hr, stale, &closedOn);
        if (!connection) {
            // Entries of exporters that are gone are cleaned up on the way.
            if (stale || !CClassDirectory::ProcessAlive(CClassDirectory::PidOf(name)))
                m_classes->Remove(rclsid, name);
            else
                unreachable = true;
            refused = refused || closedOn;
            continue;
        }
        hr = Activate(connection, method, rclsid, riid, ppv);
        // A server that ended meanwhile, or that is leaving (its classes
        // suspended or revoked): another server serves the activation.
        if (hr == RPC_E_DISCONNECTED || hr == RPC_E_INVALID_DATA || hr == CO_E_SERVER_STOPPING ||
            hr == REGDB_E_CLASSNOTREG)
            continue;
        return hr;
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT CRpcEngine::ActivateLocal(uint16_t method, REFCLSID rclsid, REFIID riid, void** ppv)
{
    *ppv = nullptr;
    bool unreachable = false, refused = false;
    HRESULT hr = ActivateRunning(method, rclsid, riid, ppv, unreachable, refused);
    // A server that runs but has no room for this client is not replaced
    // by another: the client learns it at once.
    if (hr == REGDB_E_CLASSNOTREG && refused) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
    CServerStart how;
    if (!ReadServerStart(rclsid, how))
        return unreachable ? HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) : REGDB_E_CLASSNOTREG;

    // One process at a time starts the server (under the class's start
    // lock); the others wait to be told that it was published or that the
    // lock is free, and everyone takes objects from the one server.
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_activationTimeoutMs.load());
    CClassWatch watch(*m_classes, rclsid);
    CStartLock lock(m_classes->StartLockPath(rclsid));
    CProcessHandle server;
    bool serviceStarted = false;
    int starts = 0;
    for (;;) {
        hr = ActivateRunning(method, rclsid, riid, ppv, unreachable, refused);
        if (hr == REGDB_E_CLASSNOTREG && refused) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
        if (hr != REGDB_E_CLASSNOTREG) return hr;
        const bool starting = server.Pid() != 0 || serviceStarted;
        if (!starting && lock.TryLock()) {
            // Published while the lock was taken?
            hr = ActivateRunning(method, rclsid, riid, ppv, unreachable, refused);
            if (hr == REGDB_E_CLASSNOTREG && refused) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
            if (hr != REGDB_E_CLASSNOTREG) return hr;
            if (++starts > kMaxStarts) return CO_E_SERVER_EXEC_FAILURE;
            if (!how.service.empty()) {
                hr = how.starter(how.service);
                if (FAILED(hr)) return hr;
                serviceStarted = true;
            } else {
                pid_t pid = 0;
                if (FAILED(LaunchLocalServer(how.commandLine, pid))) return CO_E_SERVER_EXEC_FAILURE;
                server = CProcessHandle(pid);
            }
            continue;
        }
        if (server.EndedAlready()) watch.Drain();
        const auto event = server.EndedAlready() ? CClassWatch::Event::ServerEnded : watch.Wait(deadline, server.Fd());
        switch (event) {
        case CClassWatch::Event::TimedOut: return CO_E_SERVER_EXEC_FAILURE;
        case CClassWatch::Event::ServerEnded:
            // A server that never published failed to start; one that did
            // served others and left before this activation reached it.
            if (!watch.SawPublisher(server.Pid())) return CO_E_SERVER_EXEC_FAILURE;
            server = CProcessHandle();
            break;
        case CClassWatch::Event::Changed: break;
        }
    }
}

} // namespace com::rpc
