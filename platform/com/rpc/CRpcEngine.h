// The object exporter of this process: its listening socket in the per-user
// folder of the state directory, its connections to other exporters, the
// pool of threads that read them and run incoming calls, the exported
// objects, local activation and the running-class table.
//
// Pool threads share one epoll set; each socket is armed one-shot, so one
// thread at a time reads it, parses whole frames, re-arms it and then runs
// the call it read (other threads read meanwhile). A thread about to run a
// call or to wait for a reply first makes sure another one is left to read.
// Calls for objects of a single-threaded apartment go to that thread
// (DispatchToApartment); a thread that waits for a reply of its own runs
// them meanwhile.
//
// Lock order: m_lock (connection tables) before a connection's locks;
// m_waitLock before a thread state's lock. No lock is held while calling
// out. The engine is created on first use and lives as long as the process.
#pragma once

#include <sys/un.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/com/ComProcessHooks.h"
#include "platform/com/rpc/CClassDirectory.h"
#include "platform/com/rpc/CConnection.h"
#include "platform/com/rpc/CExportTable.h"

namespace com::rpc {

class CRpcEngine final {
public:
    // The exporter, started on first use; null when it cannot start (no
    // usable state directory).
    static CRpcEngine* Get();
    // The exporter when it has been started, else null.
    static CRpcEngine* Started();

    // The runtime's hooks (ComProcessHooks.h): activation in another
    // process, CoDisconnectObject, and a change of the published classes.
    // A local activation: the class object (kActivate) or a new object
    // (kCreateInstance) from a running server, else from one started for it.
    HRESULT ActivateLocal(uint16_t method, REFCLSID rclsid, REFIID riid, void** ppv);
    HRESULT DisconnectObject(IUnknown* pUnk);
    void ClassTableChanged();

    const std::string& Name() const { return m_name; }
    CExportTable& Exports() { return m_exports; }

    // The connection to exporter `name`, made when there is none. On
    // failure hr is HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) (or
    // E_ACCESSDENIED for a peer of another user) and stale tells whether no
    // exporter listens there at all.
    std::shared_ptr<CConnection> Connect(const std::string& name, HRESULT& hr, bool& stale);
    // Sends a request frame; with a slot, waits for its reply there.
    // RPC_E_DISCONNECTED when the connection is or goes down.
    HRESULT Call(CConnection& connection, CBuffer& frame, FrameType type, uint16_t method, CCallSlot* slot);

    // Calls to the control object of the exporter at the other end.
    HRESULT RemQueryInterface(const std::shared_ptr<CConnection>& connection, uint64_t id, REFIID iid);
    void RemRelease(const std::shared_ptr<CConnection>& connection, uint64_t id, uint64_t count);
    HRESULT RemAddRefForTransfer(const std::shared_ptr<CConnection>& connection, uint64_t id, uint64_t& token);
    HRESULT RemRedeem(const std::shared_ptr<CConnection>& connection, uint64_t id, uint64_t token);

    // Runs work on the thread of a single-threaded apartment: at once when
    // that thread waits for a reply, else through its dispatcher.
    bool DispatchToApartment(DWORD threadId, std::function<void()> work);

    // Removes this process's socket and running-class entries (at exit).
    void RemoveFiles();

private:
    CRpcEngine() = default;
    bool Start();
    // The address of exporter `name`'s socket.
    bool SocketAddress(const std::string& name, sockaddr_un& address, socklen_t& length) const;
    void StartThread();
    void EnsureIdleThread();
    void WorkerLoop();
    void Accept();
    void OnReadable(CConnection* raw);
    bool HandleHello(const std::shared_ptr<CConnection>& connection, const uint8_t* p, size_t n);
    void Post(std::function<void()> work);
    void RunPostedWork();
    void Rearm(CConnection& connection);
    void CloseConnection(const std::shared_ptr<CConnection>& connection);

    // Runs one request (the payload after its header).
    void Execute(const std::shared_ptr<CConnection>& connection, const FrameHeader& header, const uint8_t* p,
                 size_t n);
    void RunStub(const std::shared_ptr<CConnection>& connection, const FrameHeader& header, const CMethodSlot& method,
                 IUnknown* itf, CReader& r);
    void Control(const std::shared_ptr<CConnection>& connection, const FrameHeader& header, CReader& r);
    void Reply(CConnection& connection, uint64_t callId, CBuffer& frame, CWriter& w, HRESULT hr);

    // Waits for the reply of slot, running apartment calls meanwhile when
    // the calling thread is a single-threaded apartment's.
    void Wait(CCallSlot& slot);

    // Activation.
    HRESULT ActivateRunning(uint16_t method, REFCLSID rclsid, REFIID riid, void** ppv, bool& unreachable);
    HRESULT Activate(const std::shared_ptr<CConnection>& connection, uint16_t method, REFCLSID rclsid, REFIID riid,
                     void** ppv);

    // A control request frame with its header space and target written.
    static void BeginControl(CBuffer& frame);
    HRESULT ControlCall(const std::shared_ptr<CConnection>& connection, uint16_t method, CBuffer& frame,
                        CCallSlot& slot, HRESULT& result);

    std::string m_directory;
    std::string m_name;
    int m_listen = -1;
    int m_epoll = -1;
    int m_workFd = -1;
    int m_directoryFd = -1;
    char m_listenTag = 0;
    char m_workTag = 0;

    std::atomic<int> m_threads{0};
    std::atomic<int> m_idle{0};
    std::mutex m_workLock;
    std::deque<std::function<void()>> m_work;

    std::mutex m_lock;
    std::unordered_map<CConnection*, std::shared_ptr<CConnection>> m_connections;
    std::map<std::string, std::shared_ptr<CConnection>> m_byName;

    std::mutex m_waitLock;
    std::unordered_map<DWORD, CThreadState*> m_waitingSta;

    CExportTable m_exports;
    std::unique_ptr<CClassDirectory> m_classes;
};

} // namespace com::rpc
