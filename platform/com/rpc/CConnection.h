// One connection between this process's exporter and another's: a Unix
// domain stream socket carrying frames both ways (calls in either direction
// share it).
//
// Writers serialise on m_writeLock, which also guards the outgoing queue. One thread at a time reads (the one
// that wins BeginRead; see CRpcEngine::Read) and owns the reader state
// (m_in, m_charged); it alone closes the socket. m_lock guards the pending
// calls and whether the input ended. Another thread that wants the connection closed shuts the socket
// down and the reader closes it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/RpcDescription.h"
#include "platform/com/rpc/CallState.h"

namespace com::rpc {

// Bytes that peers make this process hold (frames read and not yet run,
// frames queued for a peer that does not take them), within one limit.
class CByteBudget {
public:
    // freed runs after bytes were given back (connections may wait for room).
    CByteBudget(const std::atomic<size_t>& limit, std::function<void()> freed)
        : m_limit(limit), m_freed(std::move(freed))
    {
    }
    bool Charge(size_t bytes)
    {
        size_t held = m_held.load();
        do {
            if (held + bytes > m_limit.load()) return false;
        } while (!m_held.compare_exchange_weak(held, held + bytes));
        return true;
    }
    void ChargeAnyway(size_t bytes) { m_held.fetch_add(bytes); }
    void Uncharge(size_t bytes)
    {
        m_held.fetch_sub(bytes);
        if (bytes != 0) m_freed();
    }
    size_t Held() const { return m_held.load(); }
    size_t Limit() const { return m_limit.load(); }

private:
    const std::atomic<size_t>& m_limit;
    std::function<void()> m_freed;
    std::atomic<size_t> m_held{0};
};

class CConnection;

// The steady clock in ns.
inline int64_t NowNs()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

// A request read from a connection, its bytes counted in the incoming
// budget until it has run.
struct CRequest {
    std::shared_ptr<CConnection> connection;
    FrameHeader header{};
    CBuffer payload; // from offset on: the connection's read buffer may come whole
    size_t offset = 0;
    size_t charged = 0;
    bool release = false; // a release of references: later requests wait for it
};

class CConnection : public std::enable_shared_from_this<CConnection> {
public:
    CConnection(int fd, uint64_t id, std::string peerName);
    ~CConnection();
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    int Fd() const { return m_fd; }
    // The connection's key in the exporter's tables and its epoll set.
    uint64_t Id() const { return m_id; }
    const std::string& PeerName() const { return m_peerName; }
    void SetPeerName(std::string name) { m_peerName = std::move(name); }
    bool Closed() const { return m_closed.load(std::memory_order_acquire); }
    // True once no call can go through, though the reader may not have
    // closed the connection yet: shut down here, or ended by the peer.
    bool Gone();
    uint64_t NextCallId() { return m_nextCallId.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Sends one frame; the frame's first sizeof(FrameHeader) bytes are
    // filled here. False when the connection is broken. Never waits for the
    // peer: what the socket does not take is queued (charged to budget) and
    // sent as the peer reads, once the connection watches for it (Watch);
    // a large frame's buffer may be taken into the queue (frame is then
    // left empty).
    bool Send(CBuffer& frame, FrameType type, uint8_t flags, uint16_t method, uint64_t callId);
    // The epoll set and key that the connection's socket is in, and the
    // budget its queue is charged to: set before the connection is shared.
    void Watch(int epoll, CByteBudget* budget)
    {
        m_epoll = epoll;
        m_budget = budget;
    }
    // Sends what is queued as far as the socket takes it (the socket became
    // writable).
    void Flush();
    // Whether the epoll set reports the socket's input: off while a thread
    // waits on the socket itself for the peer's next frame.
    void ReportInput(bool on);
    // Whether a queue began since the last call (the exporter then bounds
    // how long it may make no progress).
    bool TakeBacklogStarted() { return m_backlogStarted.exchange(false); }
    // Since when (steady clock, ns) the queue has made no progress; 0 when
    // nothing is queued.
    int64_t BacklogSinceNs() const { return m_backlogSinceNs.load(); }
    // Whether frames are queued for the peer now.
    bool Backlogged();
    // Whether the socket takes more now (the peer read what filled it).
    bool Writable();
    // Whether the socket holds input that this side has not read yet.
    bool HasUnreadInput();
    // The peer said it holds this connection back on purpose (a reply with
    // call id 0): the queue to it is not stalled meanwhile.
    void PeerHolds() { m_peerHoldsNs.store(NowNs()); }
    // Since when (steady clock, ns) the queue's peer counts as stalled: its
    // last progress or notice; 0 when nothing is queued.
    int64_t StalledSinceNs() const
    {
        const int64_t since = m_backlogSinceNs.load();
        return since == 0 ? 0 : std::max(since, m_peerHoldsNs.load());
    }
    // Breaks the connection from any thread; the reader then closes it.
    void Shutdown();
    // Cuts the connection off for a bound: false when it was cut off
    // before (it is told once).
    bool CutOff()
    {
        if (m_cutOff.exchange(true)) return false;
        Shutdown();
        return true;
    }
    // Closes the socket; the reader's part (or the owner before the
    // connection is shared). Fails every pending call.
    void Close();

    // Registers a call for its reply; false once the peer's input has ended
    // (no reply can come).
    bool AddPending(CCallSlot* slot);
    // The peer's end of the stream was read: fails the calls waiting for a
    // reply (the request that is still to run may call the peer back).
    void EndInput();
    // Withdraws a call that gets no reply (its frame could not be sent, or
    // it timed out); returns once no other thread touches its slot any more.
    void RemovePending(CCallSlot* slot);
    // Whether a call of this side waits for the reply callId.
    bool Awaits(uint64_t callId);
    // Hands a reply to the call waiting for it; false when none waits.
    bool DeliverReply(uint64_t callId, uint8_t flags, const uint8_t* payload, size_t size);

    // Reading: BeginRead makes the calling thread the reader unless another
    // thread reads, which is then asked to read once more. EndRead ends the
    // turn unless such a request came (the reader then reads again).
    bool BeginRead()
    {
        int state = m_readState.load(std::memory_order_acquire);
        for (;;) {
            const int next = state == kIdle ? kReading : kAgain;
            if (m_readState.compare_exchange_weak(state, next, std::memory_order_acq_rel)) return state == kIdle;
        }
    }
    bool EndRead()
    {
        int state = kReading;
        if (m_readState.compare_exchange_strong(state, kIdle, std::memory_order_acq_rel)) return true;
        m_readState.store(kReading, std::memory_order_relaxed);
        return false;
    }

    // Reader state.
    CBuffer m_in;
    std::atomic<size_t> m_charged{0}; // bytes of m_in counted in the exporter's incoming budget
    // A frame that memory could not be had for: the bytes of it still to
    // be read past, and its header (its call fails with E_OUTOFMEMORY).
    size_t m_skipBytes = 0;
    FrameHeader m_skipped{};
    std::atomic<bool> m_ready{false};                   // the handshake is done
    std::atomic<bool> m_peerClosed{false};              // the peer's end of the stream was signalled
    std::chrono::steady_clock::time_point m_accepted{}; // when the server accepted it
    // When a frame last went either way (steady clock, ns): the peers idle
    // longest make room when descriptors run short.
    void Touch() { m_lastActiveNs.store(NowNs(), std::memory_order_relaxed); }
    // Bytes came in.
    void TouchInput()
    {
        const int64_t now = NowNs();
        m_lastActiveNs.store(now, std::memory_order_relaxed);
        m_inputAtNs.store(now, std::memory_order_relaxed);
    }
    // A frame is under way in m_in (set by the reader as it stops
    // reading), and when bytes last came (or reading went on after this
    // side held it back): one that stops midway is cut off after the stall
    // bound, whether or not it holds room.
    std::atomic<bool> m_partial{false};
    std::atomic<int64_t> m_inputAtNs{0};
    int64_t LastActiveNs() const { return m_lastActiveNs.load(std::memory_order_relaxed); }
    // The frame being read holds room in the incoming budget: it is judged
    // by its peer's progress, the bytes that the frames of the peer holding
    // room (on its connection and its lanes) bring in together, at least
    // floorBytes within each stall bound. A client of many threads on a
    // loaded machine sends each of its frames slowly, all of them still
    // coming in; a peer that stops or trickles brings in nothing.
    // m_frameSinceNs: since when (steady clock, ns) the frame holds room (0:
    // it holds none).
    std::atomic<int64_t> m_frameSinceNs{0};
    void FrameProgress(size_t bytes, size_t floorBytes)
    {
        if (m_frameSinceNs.load(std::memory_order_relaxed) == 0) return;
        CConnection& peer = Context();
        if (peer.m_peerFrameBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes < floorBytes) return;
        peer.m_peerFrameBytes.store(0, std::memory_order_relaxed);
        peer.m_peerProgressNs.store(NowNs(), std::memory_order_relaxed);
    }
    // The frame was found slow while others waited for room (it then
    // holds room a read-ahead at a time): its peer stays judged until the
    // connection's input runs dry.
    std::atomic<bool> m_frameSlow{false};
    void FrameStarts(bool holding)
    {
        m_frameSinceNs.store(holding ? NowNs() : 0);
        if (!holding) m_frameSlow.store(false);
    }
    // This side held the connection back (for room, or for its calls in
    // flight) and reads on: its peer was silent meanwhile by this side's
    // doing, and is judged from now.
    void ReadsOn()
    {
        const int64_t now = NowNs();
        m_inputAtNs.store(now, std::memory_order_relaxed);
        if (m_frameSinceNs.load() != 0) m_frameSinceNs.store(now);
    }
    // Since when the frame holding room has seen its peer make no progress;
    // 0 when it holds none.
    int64_t FrameStalledSinceNs()
    {
        const int64_t since = m_frameSinceNs.load();
        return since == 0 ? 0 : std::max(since, Context().m_peerProgressNs.load(std::memory_order_relaxed));
    }
    // When this side last told the peer that it holds the connection back.
    std::atomic<int64_t> m_holdNoticeNs{0};

    // Lanes: the token a lane into this process must show (given out by
    // this side, set before the connection is shared), the one the peer gave
    // out for lanes into it, and for a lane the connection it belongs to
    // (set by its reader at the handshake).
    uint64_t m_laneToken = 0;
    uint64_t m_peerLaneToken = 0;
    std::shared_ptr<CConnection> m_main;
    // The connection whose objects a call through this one reaches.
    CConnection& Context() { return m_main ? *m_main : *this; }

    // Back-pressure and order: requests of this peer queued or running here
    // (at most kMaxCallsInFlight), releases among them, requests read but
    // held back (behind a release, or beyond the limit while a thread here
    // waits for this peer's reply and its input must be read on), threads
    // of this process waiting for a reply from it, and whether reading
    // stopped for the limit. m_heldLock guards the first three (the
    // counts are atomic for readers outside it) and the held queue.
    std::mutex m_heldLock;
    std::atomic<int> m_inFlight{0};
    int m_releasesRunning = 0;
    std::deque<CRequest> m_held;
    std::atomic<int> m_waiters{0};
    std::atomic<bool> m_paused{false};
    // Reading stopped for the limit goes on: true for the one thread that
    // is to read it again.
    bool Resume()
    {
        if (!m_paused.load()) return false;
        ReadsOn();
        return m_paused.exchange(false);
    }
    // Reading stopped until the incoming budget has room for this many bytes.
    std::atomic<bool> m_awaitsBudget{false};
    size_t m_budgetNeed = 0; // guarded by the exporter's budget lock

private:
    static constexpr int kIdle = 0, kReading = 1, kAgain = 2;

    int m_fd;
    const uint64_t m_id;
    std::atomic<bool> m_cutOff{false};
    std::string m_peerName;
    std::atomic<int> m_readState{kIdle};
    std::atomic<bool> m_closed{false};
    bool m_shutDown = false;   // guarded by m_writeLock
    bool m_reportInput = true; // guarded by m_writeLock
    std::atomic<uint64_t> m_nextCallId{0};
    std::mutex m_writeLock;
    // The outgoing queue, guarded by m_writeLock: its blocks in order, the
    // first from m_outPos on.
    std::deque<CBuffer> m_out;
    size_t m_outPos = 0;
    int m_epoll = -1;
    CByteBudget* m_budget = nullptr;
    std::atomic<bool> m_backlogStarted{false};
    std::atomic<int64_t> m_backlogSinceNs{0};
    std::atomic<int64_t> m_lastActiveNs{0};
    std::atomic<int64_t> m_peerHoldsNs{0};
    // The peer's progress on frames that hold room (FrameProgress), kept
    // on its connection.
    std::atomic<size_t> m_peerFrameBytes{0};
    std::atomic<int64_t> m_peerProgressNs{0};
    std::mutex m_lock;
    std::vector<CCallSlot*> m_pending;
    bool m_inputEnded = false; // guarded by m_lock

    void FailPending();
    // Sends from the queue; false when the socket failed. Under m_writeLock.
    bool SendQueuedLocked();
    // Drops the queue (the connection is broken). Under m_writeLock.
    void DropQueueLocked();
    // The bytes queued and not sent. Under m_writeLock.
    size_t QueuedLocked() const;
    // Sets the events the epoll set reports: input unless a thread waits
    // for it itself, room while writable (the queue is not empty).
    void WatchLocked(bool writable);
};

} // namespace com::rpc
