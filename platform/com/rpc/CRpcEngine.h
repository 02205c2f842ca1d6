// The object exporter of this process: its listening socket in the per-user
// folder of the state directory, its connections to other exporters, the
// pool of threads that read them and run incoming calls, the exported
// objects, local activation and the running-class table.
//
// Pool threads share one epoll set; connections are edge-triggered and one
// thread at a time reads each (CConnection::BeginRead). The reader parses
// whole frames, hands replies to their callers at once, and runs the last
// request it read itself while the others go to the work queue. A thread
// that ran a lane's call then waits on the lane itself for the next one
// (WaitOnLane), the epoll set not reporting it meanwhile.
//
// Bounds against a peer that asks too much: at most kMaxThreads pool
// threads (one is always left to read: at most kMaxThreads - 1 run calls,
// the rest wait in the queue), idle ones beyond the first two end; no
// thread waits for a peer to take a frame (a connection queues what its
// socket does not take, and a peer whose queue makes no progress within
// the stall bound is cut off, unless it said that it holds the connection
// back; a lane is not: it goes with its connection); a peer with kMaxCallsInFlight calls queued
// or running is not read until one ends, except while a thread here waits
// for its reply: its input is then read on and up to kMaxHeld more
// requests held (one more cuts it off); requests after a release of
// references wait until it has run; the frames all connections hold or
// have queued, in and out, and the values and replies of the calls running
// (CRunningCall), stay within an incoming budget (a connection
// whose next frame has no room is not read until some comes back, and
// peers whose frames hold it and fall behind a floor of bytes per stall
// bound while others wait are cut off); a peer that has not completed
// its handshake within the handshake timeout is cut off; a reserve of
// kReservedFiles descriptors is kept: an accepted peer that reaches into it
// has the peer idle longest that holds no objects (either way) and runs
// no call shut down, and out of descriptors kEvictAtLimit such peers are;
// with none of them, a pending connection is accepted and closed at once
// (and with no spare descriptor to do it, the listener rests until a
// connection closes).
//
// Lock order: m_acceptLock (one thread accepts, and refuses at the
// descriptor limit, at a time) before m_lock (connection tables) before a
// connection's locks;
// m_laneThreadsLock before a thread state's laneLock, before m_lock;
// m_waitLock before a thread state's lock; m_workLock alone; a
// connection's m_heldLock or m_writeLock (giving back what its queue held)
// before m_budgetLock, before m_readLaterLock; m_roomLock last of all
// (nothing is taken under it). No lock is held while
// calling out. The engine is created on first use and lives as long as the
// process.
#pragma once

#include <sys/resource.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/com/ComProcessHooks.h"
#include "platform/com/rpc/CClassDirectory.h"
#include "platform/com/rpc/CConnection.h"
#include "platform/com/rpc/CExportTable.h"
#include "platform/com/rpc/PeerScheduling.h"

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
    // Whether a live process other than this one publishes the class.
    bool IsPublished(REFCLSID rclsid) const;
    HRESULT DisconnectObject(IUnknown* pUnk);
    void ClassTableChanged();

    const std::string& Name() const { return m_name; }
    CExportTable& Exports() { return m_exports; }

    // The connection to exporter `name`, made when there is none. On
    // failure hr is HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) (or
    // E_ACCESSDENIED for a peer of another user), stale tells whether no
    // exporter listens there at all, and refused whether one that lives
    // closed on this side before it answered (it has no descriptor for it).
    std::shared_ptr<CConnection> Connect(const std::string& name, HRESULT& hr, bool& stale, bool* refused = nullptr);
    // Sends a request frame; with a slot, waits for its reply there.
    // RPC_E_DISCONNECTED when the connection is or goes down, RPC_E_TIMEOUT
    // when the reply did not come within the thread's bound.
    HRESULT Call(CConnection& connection, CBuffer& frame, FrameType type, uint16_t method, CCallSlot* slot);

    // Whether the calling thread makes its two-way calls through lanes.
    static bool UsesLanes();
    // When a call the calling thread starts now must have its reply (its
    // bound, SetThreadCallTimeout); none when it waits as long as it takes.
    static std::optional<std::chrono::steady_clock::time_point> CallDeadline();
    // A two-way request through the calling thread's lane to the exporter at
    // the other end of connection, its reply read there into slot (hr:
    // RPC_E_DISCONNECTED when the lane broke, RPC_E_TIMEOUT when the reply
    // did not come within the thread's bound: the lane is then closed). False when the thread has no
    // lane there and cannot open one: the call then goes through Call.
    bool CallOnLane(CConnection& connection, CBuffer& frame, uint16_t method, CCallSlot& slot, HRESULT& hr);

    // A one-way frame through the calling thread's lane to the exporter at
    // the other end of connection, when the thread has one there.
    bool SendOnLane(CConnection& connection, CBuffer& frame, FrameType type, uint16_t method);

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

    // A thread that had lanes ends.
    void ForgetLaneThread(CThreadState& thread);

private:
    enum class ReadResult { Open, Ended, Malformed };

    // The charge of the request a pool thread runs: what its frame holds of
    // the incoming budget, and room for its values and reply as they come.
    class CRunningCall final : public CCallCharge {
    public:
        CRunningCall(CRpcEngine& engine, size_t charged, size_t frameBytes);
        // What the call holds of the budget now.
        size_t Charged() const;
        // Takes room for the reply before the object runs (waiting for it).
        void Reserve(size_t bytes);
        // Counts the reply, which exists already, beyond the room reserved
        // for it: charged whatever the budget holds.
        void CountReply(size_t bytes);

    private:
        bool More() override;
        CRpcEngine& m_engine;
        size_t m_reserved = 0;
        bool m_wait = true;
    };

    CRpcEngine();
    bool Start();
    // The address of exporter `name`'s socket.
    bool SocketAddress(const std::string& name, sockaddr_un& address, socklen_t& length) const;
    // Whether exporter `name`'s socket is still there: an exporter removes
    // it as it leaves.
    bool StillListens(const std::string& name) const;
    // A connected socket to exporter `name` whose peer passed the
    // credentials check, or -1 (hr and stale as for Connect).
    int Dial(const std::string& name, HRESULT& hr, bool& stale);
    // The handshake of a connection or lane that this side opened: its
    // Hello, and the peer's HelloAck (read within the handshake bound).
    // closedOn: the peer hung up before it answered.
    bool Greet(int fd, const std::string& name, uint8_t kind, uint64_t token, uint64_t& peerToken, bool& closedOn);
    bool SendHello(int fd, uint8_t kind, uint64_t token);
    bool ReadHelloAck(int fd, const std::string& name, uint64_t& peerToken, bool* closedOn = nullptr);
    // The calling thread's lane to connection's peer, opened when needed
    // (its Hello sent, its HelloAck not yet read: greeting is then true);
    // -1 when there is none.
    int LaneFor(CConnection& connection, bool& greeting);
    // The calling thread's lane to the peer of connection connectionId,
    // marked busy, or -1 when it has none.
    int TakeLane(uint64_t connectionId);
    // A call on the calling thread's lane fd is over; broken: the lane is
    // closed.
    void EndLaneCall(int fd, bool broken);
    // Closes the lanes of every thread to the peer of a connection that
    // closed (those a call uses are closed by their thread when it ends).
    void CloseLanesTo(uint64_t connectionId);
    void StartThread();
    void EnsureIdleThread();
    void WorkerLoop();
    // A thread whose idle wait timed out ends unless the pool is at its floor.
    bool RetireIdleThread();
    // Trims the allocator when no call runs and calls moved or threads gave
    // back memory since it was last trimmed.
    void TrimIfIdle();
    void Accept();
    // Out of descriptors: accepts and closes one pending connection, with
    // the spare descriptor (which is taken again after). Under m_acceptLock.
    enum class Refusal { Refused, NonePending, NoSpare };
    Refusal RefuseOnePending();
    // Without a spare descriptor: stops polling the listener (true), unless
    // a descriptor came back meanwhile (false: accept again).
    bool RestListener();
    // Polls the listener again if it rested for want of descriptors.
    void WakeListener();
    // Shuts down up to count accepted, handshaken peers that hold no
    // objects, run and wait for no call, idle longest first; how many.
    size_t EvictIdlePeers(size_t count);
    std::shared_ptr<CConnection> FindConnection(uint64_t id);
    // Runs when the timer fires: cuts off accepted peers that have not
    // completed their handshake in time and peers that took nothing of
    // their queue within the stall bound, and lets a resting listener try
    // again.
    void Sweep();
    // Tells the process's handler (SetPeerCutOffHandler) that connection's
    // peer is cut off for passing bound.
    static void ReportCutOff(CConnection& connection, const char* bound);
    // Tells the peer of a connection that this side holds it back on
    // purpose (waiting for room or for its calls to end), unless it was
    // told less than half a stall bound ago.
    void TellHeld(CConnection& connection);
    // What a frame that holds room in the incoming budget must bring in
    // within each stall bound.
    static size_t FrameFloorBytes();
    // The timer fires at deadline at the latest.
    void ArmTimer(std::chrono::steady_clock::time_point deadline);

    // Reads connection when no other thread does, then runs what it read
    // (here when mayRun and this thread may run calls, else on other threads).
    void Read(const std::shared_ptr<CConnection>& connection, bool mayRun);
    // The first read waits for input (up to the socket's receive timeout)
    // when wait is set.
    ReadResult ReadFrames(const std::shared_ptr<CConnection>& connection, std::vector<CRequest>& requests, bool wait);
    // Reads past the rest of a frame that memory could not be had for, and
    // fails its call with E_OUTOFMEMORY once it is past (Open: read on, or
    // wait for more of it when some is left).
    ReadResult SkipFrame(const std::shared_ptr<CConnection>& connection);
    // The reader stops: a frame left under way is shrunk to what it needs,
    // counted in the budget and watched for a stall (Open).
    ReadResult SettleInput(CConnection& connection);
    // Before this thread waits on a lane for its next request, which it
    // then reads: false when it may not (no other thread waits to read,
    // half the pool waits already, or another thread reads the lane now).
    // The epoll set stops reporting the lane's input until ReportLaneAgain.
    bool WaitOnLane(const std::shared_ptr<CConnection>& connection);
    static void ReportLaneAgain();
    // The whole frames buffered; paused when back-pressure stopped it.
    ReadResult ParseFrames(const std::shared_ptr<CConnection>& connection, std::vector<CRequest>& requests,
                           bool& paused);
    // Whether a request read now starts, waits in the connection's held
    // queue, stops reading until a request ends, or cuts the peer off.
    // Under the connection's m_heldLock.
    enum class Intake { Start, Hold, Pause, CutOff };
    Intake TakeRequestLocked(CConnection& connection);
    bool HandleHello(const std::shared_ptr<CConnection>& connection, const uint8_t* p, size_t n);
    bool Charge(size_t bytes);
    void Uncharge(size_t bytes);
    // Bytes came back to the incoming budget: connections waiting for the
    // room are read again.
    void WakeBudgetWaiters();
    // A request's bytes, as it ends or is dropped.
    void UnchargeRequest(size_t bytes);
    // Room for bytes more of a running call that holds total with them:
    // with wait, waits for it unless nothing else could give room back (or
    // none came within the stall bound): one call at a time then goes on
    // beyond the budget. False when total could never fit the budget.
    bool ChargeRunning(size_t total, size_t bytes, bool wait);
    // The call of this thread that went on beyond the budget is over.
    void EndOverdraft();
    // No room in the budget for bytes more of connection: it is not read
    // until calls or frames give enough back (true), or is cut off (false)
    // when the bytes could never fit or its peer left. Peers whose frames
    // hold the budget and make no progress while others wait for it are
    // cut off after the stall bound (Sweep).
    bool AwaitBudget(const std::shared_ptr<CConnection>& connection, size_t bytes);
    void ForgetBudgetWaiter(const std::shared_ptr<CConnection>& connection);
    // The reader's buffer of a closing connection and the room it held.
    void DropInput(CConnection& connection);
    void CloseConnection(const std::shared_ptr<CConnection>& connection);

    // The work queue and the threads that run calls. Dispatch tells whether
    // the last request ran here.
    bool Dispatch(std::vector<CRequest>& requests, bool mayRun);
    // Queues a request for another thread (holding only its own bytes).
    void Post(CRequest request);
    // Has a pool thread read connection (what it holds and what waits on its socket).
    void ReadLater(std::shared_ptr<CConnection> connection);
    void ReadQueued();
    void Enqueue(CRequest request);
    // Counts this thread as running a call while fewer than bound do.
    bool TryEnterRunning();
    bool TryEnterRunningBelow(int bound);
    // Runs request and then queued work, on a thread that entered running.
    void RunAndDrain(std::optional<CRequest> request);
    void RunQueued();
    void RunRequest(CRequest& request);
    // A request of connection is over: held ones may start, and it may be
    // read again.
    void FinishRequest(const std::shared_ptr<CConnection>& connection, bool release);
    // Drops the requests a closing connection still holds.
    void DropHeld(CConnection& connection);

    // Runs one request (the payload after its header).
    void Execute(const std::shared_ptr<CConnection>& connection, const FrameHeader& header, const uint8_t* p, size_t n);
    // Runs a call's stub on itf, whose reference it takes and releases
    // before the reply goes out.
    void RunStub(const std::shared_ptr<CConnection>& connection, const FrameHeader& header, const CMethodSlot& method,
                 IUnknown* itf, CReader& r);
    void Control(const std::shared_ptr<CConnection>& connection, const FrameHeader& header, CReader& r);
    void Reply(CConnection& connection, uint64_t callId, CBuffer& frame, CWriter& w, HRESULT hr);
    // The reply of a call that failed with hr, without outs.
    void ReplyFailure(CConnection& connection, uint64_t callId, HRESULT hr);
    // A request that came once the program had left its apartments: a
    // two-way one is answered as by a program that is going (an activation
    // CO_E_SERVER_STOPPING, so that it goes to another server), a one-way
    // one is dropped.
    void Refuse(CConnection& connection, const FrameHeader& header, const uint8_t* p, size_t n);
    // Sends a frame on connection, bounding how long a queue it starts may
    // wait for the peer.
    bool Send(CConnection& connection, CBuffer& frame, FrameType type, uint8_t flags, uint16_t method, uint64_t callId);

    // Waits for the reply of slot, running apartment calls meanwhile when
    // the calling thread is a single-threaded apartment's.
    // Waits for slot's reply until deadline (none: for as long as it takes);
    // false when the deadline passed first.
    bool Wait(CCallSlot& slot, std::optional<std::chrono::steady_clock::time_point> deadline);

    // Activation.
    // From a running server; REGDB_E_CLASSNOTREG when none serves it.
    // unreachable: a publisher that lives could not be reached; refused:
    // one closed on this side for want of descriptors.
    HRESULT ActivateRunning(uint16_t method, REFCLSID rclsid, REFIID riid, void** ppv, bool& unreachable,
                            bool& refused);
    HRESULT Activate(const std::shared_ptr<CConnection>& connection, uint16_t method, REFCLSID rclsid, REFIID riid,
                     void** ppv);

    // A call of the peer's control object: args writes the arguments; the
    // callee's HRESULT comes in result, what follows it stays in slot's
    // reply. SendControl is the one-way form.
    HRESULT ControlCall(const std::shared_ptr<CConnection>& connection, uint16_t method,
                        const std::function<void(CWriter&)>& args, CCallSlot& slot, HRESULT& result);
    void SendControl(const std::shared_ptr<CConnection>& connection, uint16_t method,
                     const std::function<void(CWriter&)>& args);

    std::string m_directory;
    std::string m_name;
    int m_listen = -1;
    int m_epoll = -1;
    int m_workFd = -1;
    int m_readLaterFd = -1;
    int m_timerFd = -1;
    int m_spareFd = -1; // m_acceptLock
    int m_directoryFd = -1;

    std::atomic<int> m_threads{0};
    std::atomic<int> m_idle{0};
    std::atomic<int> m_running{0};
    std::mutex m_workLock;
    std::deque<CRequest> m_work;
    CByteBudget m_budget;
    // Requests charged to the budget and not yet over, and the connections
    // that wait for room in it (in the order they came; m_budgetLock).
    std::atomic<int> m_requestsCharged{0};
    std::mutex m_budgetLock;
    std::deque<std::shared_ptr<CConnection>> m_budgetWaiters;
    std::atomic<int> m_budgetWaiting{0};
    // Since when (steady clock, ns) connections wait and no room came back; 0: none waits.
    std::atomic<int64_t> m_budgetWaitSinceNs{0};
    // Peers past a bound in time, watched for whether the processor holds
    // them back (Sweep).
    CProcessorShortage m_shortage;
    // Running calls (their stubs and replies counted in the budget), those
    // of them that wait for room (m_roomLock), and whether one goes on
    // beyond the budget. Room that comes back goes to them before any
    // connection that waits to read.
    std::atomic<int> m_callsRunning{0};
    std::mutex m_roomLock;
    std::condition_variable m_roomCame;
    std::atomic<int> m_roomWaiters{0};
    bool m_overdraft = false; // m_roomLock
    // Connections a pool thread reads next (m_readLaterLock alone).
    std::mutex m_readLaterLock;
    std::deque<std::shared_ptr<CConnection>> m_readLater;

    std::mutex m_lock;
    uint64_t m_nextConnectionId = kFirstConnectionId;
    std::unordered_map<uint64_t, std::shared_ptr<CConnection>> m_connections;
    std::map<std::string, std::shared_ptr<CConnection>> m_byName;
    std::unordered_map<uint64_t, std::shared_ptr<CConnection>> m_byLaneToken;
    bool m_timerArmed = false; // guarded by m_lock, like the deadline it is armed for
    std::chrono::steady_clock::time_point m_timerDeadline{};
    bool m_listenResting = false; // guarded by m_lock: out of descriptors, the listener is not polled
    // Held through Accept: a thread woken for the listener while another
    // still accepts (the listener rearmed as a connection closed) waits
    // for it, so that the spare descriptor is closed and taken again by
    // one thread at a time.
    std::mutex m_acceptLock;

    // Threads with lanes.
    std::mutex m_laneThreadsLock;
    std::unordered_set<CThreadState*> m_laneThreads;

    std::mutex m_waitLock;
    std::unordered_map<DWORD, CThreadState*> m_waitingSta;

    CExportTable m_exports;
    std::unique_ptr<CClassDirectory> m_classes;

    // Keys of the epoll set below the first connection's.
    static constexpr uint64_t kListenKey = 1, kWorkKey = 2, kTimerKey = 3, kReadLaterKey = 4, kFirstConnectionId = 16;
    static constexpr rlim_t kReservedFiles = 32;
    static constexpr size_t kEvictAtLimit = 8;
};

} // namespace com::rpc
