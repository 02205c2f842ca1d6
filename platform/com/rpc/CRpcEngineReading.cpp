// The exporter's reading of connections: frames within the incoming
// budget, the room running calls take, and back-pressure.
#include "platform/com/rpc/CRpcEngine.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <thread>
#include <utility>

#include "platform/win/ComErrors.h"
#include "platform/com/Rpc.h"
#include "platform/com/rpc/EngineSockets.h"
#include "platform/com/rpc/InterfaceRegistry.h"
#include "platform/com/runtime/ComRuntime.h"
#include "platform/win/StateDir.h"
#include "platform/win/WinThread.h"
#include "platform/com/rpc/EngineShared.h"

namespace com::rpc {
namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// ---- Reading -------------------------------------------------------------------------------

bool CRpcEngine::Charge(size_t bytes)
{
    return m_budget.Charge(bytes);
}

void CRpcEngine::Uncharge(size_t bytes)
{
    m_budget.Uncharge(bytes);
}

void CRpcEngine::WakeBudgetWaiters()
{
    // Running calls that wait for room take it first: their calls are
    // under way, and end sooner than a frame still to be read.
    if (m_roomWaiters.load() > 0) {
        {
            std::scoped_lock lock(m_roomLock);
        }
        m_roomCame.notify_all();
        return;
    }
    if (m_budgetWaiting.load() == 0) return;
    // Connections that stopped reading for want of room read on, first
    // come first, as far as the room goes: one that does not fit yet keeps
    // its place, and those behind it wait.
    std::vector<std::shared_ptr<CConnection>> wake;
    {
        std::scoped_lock lock(m_budgetLock);
        size_t room = m_budget.Limit() - std::min(m_budget.Held(), m_budget.Limit());
        while (!m_budgetWaiters.empty()) {
            std::shared_ptr<CConnection>& next = m_budgetWaiters.front();
            if (next->m_budgetNeed > room) break;
            room -= next->m_budgetNeed;
            next->ReadsOn();
            next->m_awaitsBudget.store(false);
            wake.push_back(std::move(next));
            m_budgetWaiters.pop_front();
            --m_budgetWaiting;
        }
        // Room came back to somebody: the parked ones wait anew.
        if (m_budgetWaiters.empty())
            m_budgetWaitSinceNs.store(0);
        else if (!wake.empty())
            m_budgetWaitSinceNs.store(NowNs());
    }
    // What they hold already may be whole frames: read by the pool, not
    // on the socket's next edge.
    for (auto& connection : wake) ReadLater(std::move(connection));
}

void CRpcEngine::DropInput(CConnection& connection)
{
    // A frame left half read is memory a trim gives back once it is freed.
    g_untrimmedBytes.fetch_add(connection.m_in.Capacity(), std::memory_order_relaxed);
    connection.m_in.Release();
    Uncharge(connection.m_charged.exchange(0));
    connection.FrameStarts(false);
}

void CRpcEngine::UnchargeRequest(size_t bytes)
{
    --m_requestsCharged;
    Uncharge(bytes);
}

CRpcEngine::CRunningCall::CRunningCall(CRpcEngine& engine, size_t charged, size_t frameBytes)
    : CCallCharge(charged + kCallSlackBytes, frameBytes), m_engine(engine)
{
}

size_t CRpcEngine::CRunningCall::Charged() const
{
    return m_held - kCallSlackBytes;
}

void CRpcEngine::CRunningCall::Reserve(size_t bytes)
{
    m_reserved = bytes;
    Add(bytes);
}

void CRpcEngine::CRunningCall::CountReply(size_t bytes)
{
    m_wait = false;
    Add(bytes - std::min(bytes, std::exchange(m_reserved, 0)));
    m_wait = true;
}

bool CRpcEngine::CRunningCall::More()
{
    const size_t step = std::max(m_used - m_held, kCallChargeStep);
    if (!m_engine.ChargeRunning(Charged() + step, step, m_wait)) return false;
    m_held += step;
    return true;
}

bool CRpcEngine::ChargeRunning(size_t total, size_t bytes, bool wait)
{
    // A call whose frame and values could never fit the budget is refused.
    if (wait && total > m_budget.Limit()) return false;
    if (!wait || t_overdraft) {
        m_budget.ChargeAnyway(bytes);
        return true;
    }
    if (m_budget.Charge(bytes)) return true;
    // No locks are held here (a stub reads its values before the object
    // runs): the call waits for room as calls before it end.
    const auto giveUp = Clock::now() + std::chrono::milliseconds(g_sendStallMs.load());
    std::unique_lock lock(m_roomLock);
    ++m_roomWaiters;
    for (;;) {
        if (m_budget.Charge(bytes)) break;
        // Every running call waits for room (what holds it waits for a
        // thread), or none came back for the stall bound (a call waits for
        // something else): one call at a time goes on beyond the budget.
        if (!m_overdraft && (m_roomWaiters.load() >= m_callsRunning.load() || Clock::now() >= giveUp)) {
            m_overdraft = true;
            t_overdraft = true;
            m_budget.ChargeAnyway(bytes);
            break;
        }
        m_roomCame.wait_for(lock, std::chrono::milliseconds(100));
    }
    --m_roomWaiters;
    return true;
}

void CRpcEngine::EndOverdraft()
{
    t_overdraft = false;
    {
        std::scoped_lock lock(m_roomLock);
        m_overdraft = false;
    }
    m_roomCame.notify_all();
}

bool CRpcEngine::AwaitBudget(const std::shared_ptr<CConnection>& connection, size_t bytes)
{
    // A frame that could never fit, or a peer that left: cut off.
    if (bytes > m_budget.Limit() || connection->m_peerClosed.load()) return false;
    {
        std::scoped_lock lock(m_budgetLock);
        if (connection->m_awaitsBudget.load()) return true;
        ++m_budgetWaiting;
        // Room that came before this waiter could be seen: read on.
        if (m_budget.Held() + bytes <= m_budget.Limit()) {
            --m_budgetWaiting;
            ReadLater(connection);
            return true;
        }
        connection->m_budgetNeed = bytes;
        connection->m_awaitsBudget.store(true);
        m_budgetWaiters.push_back(connection);
        if (m_budgetWaitSinceNs.load() == 0) m_budgetWaitSinceNs.store(NowNs());
    }
    return true;
}

void CRpcEngine::ForgetBudgetWaiter(const std::shared_ptr<CConnection>& connection)
{
    if (!connection->m_awaitsBudget.load()) return;
    std::scoped_lock lock(m_budgetLock);
    auto it = std::find(m_budgetWaiters.begin(), m_budgetWaiters.end(), connection);
    if (it == m_budgetWaiters.end()) return;
    m_budgetWaiters.erase(it);
    --m_budgetWaiting;
    connection->m_awaitsBudget.store(false);
}

void CRpcEngine::Read(const std::shared_ptr<CConnection>& connection, bool mayRun)
{
    if (!connection->BeginRead()) return;
    // A lane carries one client thread's calls, the next sent right after
    // the reply to the last: the thread that ran one waits a moment on the
    // socket itself for the next (WaitOnLane).
    bool waiting = false;
    for (;;) {
        std::vector<CRequest> mine;
        ReadResult result;
        bool block = waiting;
        do result = ReadFrames(connection, mine, std::exchange(block, false));
        while (result == ReadResult::Open && !connection->EndRead());
        if (std::exchange(waiting, false)) --m_running;
        // The reader's turn is over (or the connection is ending: nobody
        // reads it again); what it read runs now.
        if (result == ReadResult::Malformed) {
            // A malformed frame ends this connection and nothing else.
            {
                std::scoped_lock lock(connection->m_heldLock);
                for (CRequest& request : mine) {
                    UnchargeRequest(request.charged);
                    --connection->m_inFlight;
                    if (request.release) --connection->m_releasesRunning;
                }
            }
            mine.clear();
            if (connection->CutOff())
                ReportCutOff(*connection, "a malformed frame, or a frame or requests beyond its bounds");
            CloseConnection(connection);
            break;
        }
        // Nobody reads the connection after its end: a call it runs that
        // calls the peer back must not wait for a reply.
        if (result == ReadResult::Ended) connection->EndInput();
        // Only while a call runs whose reply its client waits for does the
        // lane stay unreported: nothing else comes on it meanwhile.
        const bool call = !mine.empty() && mine.back().header.type == uint8_t(FrameType::Request);
        if (!call && t_quietLane == connection.get()) ReportLaneAgain();
        const bool ranHere = Dispatch(mine, mayRun);
        // Calls that came just before the end (one-way ones) still ran.
        if (result == ReadResult::Ended) {
            CloseConnection(connection);
            break;
        }
        if (!ranHere || !call || !connection->m_main || connection->BacklogSinceNs() != 0 || !WaitOnLane(connection))
            break;
        waiting = true;
    }
    if (t_quietLane == connection.get()) ReportLaneAgain();
}

bool CRpcEngine::WaitOnLane(const std::shared_ptr<CConnection>& connection)
{
    // Only while another thread waits to read: the pool does not grow for
    // it. The waiting thread counts as running a call, so that one thread
    // of the pool is still left to read; at most half the pool waits, so
    // that calls do not queue behind them.
    if (m_idle.load() == 0 || !TryEnterRunningBelow(kMaxThreads / 2)) return false;
    if (!connection->BeginRead()) {
        --m_running;
        return false;
    }
    if (t_quietLane != connection.get()) {
        connection->ReportInput(false);
        t_quietLane = connection.get();
    }
    return true;
}

void CRpcEngine::ReportLaneAgain()
{
    std::exchange(t_quietLane, nullptr)->ReportInput(true);
}

CRpcEngine::Intake CRpcEngine::TakeRequestLocked(CConnection& connection)
{
    const bool full = connection.m_inFlight.load() >= kMaxCallsInFlight;
    if (!full && connection.m_held.empty() && connection.m_releasesRunning == 0) return Intake::Start;
    // Waiting for its turn. While a thread here waits for this peer's
    // reply, its input is read on (the reply may be behind), the requests
    // held: a peer that sends more meanwhile than it may is cut off.
    // Otherwise a full peer is not read until a request ends. The flag is
    // set before the waiters are counted again, so that a thread starting
    // to wait meanwhile either is seen or sees the flag (and reads on).
    if (connection.m_held.size() < kMaxHeld && (!full || connection.m_waiters.load() > 0)) return Intake::Hold;
    connection.m_paused.store(true);
    if (connection.m_waiters.load() == 0 || !connection.m_paused.exchange(false)) return Intake::Pause;
    return connection.m_held.size() < kMaxHeld ? Intake::Hold : Intake::CutOff;
}

CRpcEngine::ReadResult CRpcEngine::ParseFrames(const std::shared_ptr<CConnection>& connection,
                                               std::vector<CRequest>& requests, bool& paused)
{
    CBuffer& in = connection->m_in;
    ReadResult result = ReadResult::Open;
    size_t pos = 0;
    bool held = false;
    std::vector<uint64_t> outOfMemory; // calls answered E_OUTOFMEMORY
    while (in.Size() - pos >= sizeof(FrameHeader)) {
        FrameHeader header;
        std::memcpy(&header, in.Data() + pos, sizeof header);
        if (header.size > kMaxFrameBytes) return ReadResult::Malformed;
        if (in.Size() - pos - sizeof header < header.size) break;
        const uint8_t* payload = in.Data() + pos + sizeof header;
        const FrameType type = FrameType(header.type);
        if (type != FrameType::Hello && !connection->m_ready.load()) return ReadResult::Malformed;
        if (type == FrameType::Hello) {
            if (connection->m_ready.load() || !HandleHello(connection, payload, header.size))
                return ReadResult::Malformed;
        } else if (type == FrameType::Reply) {
            if (header.callId == 0)
                connection->PeerHolds();
            else
                connection->DeliverReply(header.callId, header.flags, payload, header.size);
        } else if (type == FrameType::Request || type == FrameType::OneWay) {
            // A client thread sends on its lane only once it has read the
            // reply to its last call: a lane that sends while its reply
            // waits here is no such thread's, and would queue without end.
            if (connection->m_main && connection->BacklogSinceNs() != 0 && connection->Backlogged())
                return ReadResult::Malformed;
            CRequest request;
            request.connection = connection;
            request.header = header;
            // A call counts twice its frame while it waits and runs: its
            // bytes, and what reading its values out of them takes.
            const size_t cost = size_t(header.size) * 2;
            request.charged = cost;
            request.release = IsRelease(header, payload);
            // Decided and held under the lock: a request ending meanwhile
            // must see what is held.
            std::scoped_lock lock(connection->m_heldLock);
            const Intake intake = TakeRequestLocked(*connection);
            if (intake == Intake::Pause) {
                paused = true;
                held = true;
                break;
            }
            if (intake == Intake::CutOff || cost > m_budget.Limit()) return ReadResult::Malformed;
            // A request that takes the read buffer takes its charge along
            // (a large frame's whole cost, taken before it was read), and
            // the rest is counted whatever the budget holds: its bytes are
            // here. One copied out of the buffer is charged anew; with no
            // room, this peer is read again once calls give some back.
            const bool whole = intake == Intake::Start && pos == 0 && in.Size() == sizeof header + header.size;
            const size_t carried = whole ? std::min<size_t>(connection->m_charged.load(), cost) : 0;
            if (whole) {
                m_budget.ChargeAnyway(cost - carried);
            } else if (!Charge(cost)) {
                if (!AwaitBudget(connection, cost)) return ReadResult::Malformed;
                paused = true;
                held = true;
                break;
            }
            connection->m_charged -= carried;
            ++m_requestsCharged;
            if (whole) {
                // The request is all that was read: it takes the buffer.
                request.payload = std::move(in);
                request.offset = sizeof header;
            } else {
                try {
                    request.payload.Assign(payload, header.size);
                } catch (const std::bad_alloc&) {
                    // No memory for its copy: its call fails alone.
                    --m_requestsCharged;
                    Uncharge(cost);
                    if (type == FrameType::Request) outOfMemory.push_back(header.callId);
                    pos += sizeof header + header.size;
                    continue;
                }
            }
            if (intake == Intake::Start) {
                ++connection->m_inFlight;
                if (request.release) ++connection->m_releasesRunning;
                requests.push_back(std::move(request));
            } else {
                connection->m_held.push_back(std::move(request));
            }
            if (whole) break;
        } else {
            return ReadResult::Malformed;
        }
        pos += sizeof header + header.size;
    }
    if (pos > 0) {
        const size_t rest = in.Size() - pos;
        if (rest) std::memmove(in.Data(), in.Data() + pos, rest);
        in.Resize(rest);
    }
    // An idle connection holds no buffer.
    if (in.Size() == 0) {
        GiveBackReadBuffer(in);
        Uncharge(connection->m_charged.exchange(0));
        connection->FrameStarts(false);
    }
    if (held) TellHeld(*connection);
    for (const uint64_t callId : outOfMemory) ReplyFailure(*connection, callId, E_OUTOFMEMORY);
    return result;
}

CRpcEngine::ReadResult CRpcEngine::SkipFrame(const std::shared_ptr<CConnection>& connection)
{
    uint8_t sink[16 * 1024];
    while (connection->m_skipBytes != 0) {
        const ssize_t n = ::recv(connection->Fd(), sink, std::min(sizeof sink, connection->m_skipBytes), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return ReadResult::Ended;
        if (n < 0) return ReadResult::Open;
        connection->m_skipBytes -= size_t(n);
        connection->Touch();
    }
    // Passed over whole: the call it carried fails alone.
    const FrameHeader& header = connection->m_skipped;
    if (!connection->m_ready.load()) return ReadResult::Malformed;
    if (header.type == uint8_t(FrameType::Request)) {
        ReplyFailure(*connection, header.callId, E_OUTOFMEMORY);
    } else if (header.type == uint8_t(FrameType::Reply)) {
        const int32_t failure = E_OUTOFMEMORY;
        connection->DeliverReply(header.callId, kReplyNoOuts, reinterpret_cast<const uint8_t*>(&failure),
                                 sizeof failure);
    } else if (header.type != uint8_t(FrameType::OneWay)) {
        return ReadResult::Malformed;
    }
    return ReadResult::Open;
}

CRpcEngine::ReadResult CRpcEngine::ReadFrames(const std::shared_ptr<CConnection>& connection,
                                              std::vector<CRequest>& requests, bool wait)
{
    CBuffer& in = connection->m_in;
    bool drained = false;
    for (;;) {
        // A frame that memory could not be had for is read past.
        if (connection->m_skipBytes != 0) {
            const ReadResult skipped = SkipFrame(connection);
            if (skipped != ReadResult::Open || connection->m_skipBytes != 0) return skipped;
        }
        // What is buffered first (frames left behind by back-pressure).
        bool paused = false;
        if (ParseFrames(connection, requests, paused) == ReadResult::Malformed) return ReadResult::Malformed;
        // Waiting for room: peers whose frames make no progress meanwhile
        // are cut off.
        if (connection->m_awaitsBudget.load()) {
            ArmTimer(Clock::now() + std::chrono::milliseconds(g_sendStallMs.load()));
            return SettleInput(*connection);
        }
        // Drained for now: the edge of new data wakes a reader again.
        if (paused || drained) return SettleInput(*connection);

        // Room for what comes: a chunk, and once a frame's header is in,
        // the whole frame, within the budget of all connections. A frame
        // the budget has no room for is not read on until calls give some
        // back: every frame under way can then be finished, and no peer
        // waits for another's half-read one.
        size_t want = kReadChunk;
        size_t allowance = 0;
        uint64_t replyTo = 0; // the call whose reply is being read
        // While connections wait for room, a frame's first read takes little
        // more than its header: one that finds no room then waits holding a
        // few bytes, not a chunk (thousands of peers may wait so).
        // So it does while the budget is full (frames stalled midway hold
        // it: they are cut off after the stall bound).
        const bool tight = in.Size() < sizeof(FrameHeader) &&
                           (m_budgetWaiting.load(std::memory_order_relaxed) > 0 || m_budget.Held() >= m_budget.Limit());
        if (tight)
            want = kTightReadBytes - in.Size();
        else if (in.Capacity() == 0)
            in = std::move(ThisThread().spareRead);
        bool large = false, stepwise = false;
        if (in.Size() >= sizeof(FrameHeader)) {
            FrameHeader header;
            std::memcpy(&header, in.Data(), sizeof header);
            const size_t frame = sizeof header + header.size;
            // The rest of the frame: room for it is taken once. A frame
            // that has held room for the stall bound while others wait for
            // some is slow: it holds room only a read-ahead beyond the
            // bytes that came (the rest goes back to those that wait), and
            // its peer is judged by its progress from then on, whether or
            // not others wait.
            if (in.Size() < frame) want = frame - in.Size();
            allowance = header.size;
            large = frame > kReadChunk;
            const int64_t since = connection->m_frameSinceNs.load(std::memory_order_relaxed);
            const size_t readAhead =
                std::clamp(m_budget.Limit() / kReadAheadsInBudget, kReadChunk, kFrameReadAheadBytes);
            stepwise = large && want > readAhead &&
                       (connection->m_frameSlow.load(std::memory_order_relaxed) ||
                        (since != 0 && m_budgetWaiting.load(std::memory_order_relaxed) > 0 &&
                         NowNs() - since >= int64_t(g_sendStallMs.load()) * 1000000));
            if (stepwise) want = readAhead;
            if (header.type == uint8_t(FrameType::Reply)) replyTo = header.callId;
        }
        // A frame larger than a chunk counts once its header is in, as its
        // request will (its bytes and what reading its values takes),
        // whatever buffer it is read into (a thread's spare one may hold it
        // already): each of thousands of peers may have one under way. A
        // large buffer is mapped as it fills. A smaller one that did not
        // come whole counts its bytes from then on.
        const size_t target = std::max(in.Size() + want, size_t(256));
        const size_t counted = allowance == 0 ? 0 : (large ? 2 * (target - sizeof(FrameHeader)) : target);
        const bool awaited = replyTo != 0 && connection->Awaits(replyTo);
        if (const size_t held = connection->m_charged.load(); stepwise && !awaited && held > counted) {
            connection->m_charged.store(counted);
            Uncharge(held - counted);
            if (!connection->m_frameSlow.exchange(true))
                ArmTimer(Clock::now() + std::chrono::milliseconds(g_sendStallMs.load()));
        }
        if (const size_t held = connection->m_charged.load(); counted > held) {
            const size_t charge = counted - held;
            // The reply to a call of this side is read whatever the budget
            // holds: waiting for room, it could wait for the very frames
            // its caller queued for that peer.
            if (awaited) {
                m_budget.ChargeAnyway(charge);
            } else if (!Charge(charge)) {
                if (!AwaitBudget(connection, charge)) return ReadResult::Malformed;
                TellHeld(*connection);
                ArmTimer(Clock::now() + std::chrono::milliseconds(g_sendStallMs.load()));
                return SettleInput(*connection);
            }
            // A frame given room is judged by its peer's progress from here
            // (a slow one from when it was first given some).
            if (allowance != 0 && (!stepwise || connection->m_frameSinceNs.load() == 0)) connection->FrameStarts(true);
            connection->m_charged += charge;
        }
        if (in.Capacity() - in.Size() < want) {
            try {
                in.Reserve(target);
            } catch (const std::bad_alloc&) {
                // Not even a header's room: the connection cannot be read.
                if (in.Size() < sizeof(FrameHeader)) return ReadResult::Malformed;
                // The frame's bytes are read past, and its call fails alone.
                std::memcpy(&connection->m_skipped, in.Data(), sizeof(FrameHeader));
                connection->m_skipBytes = sizeof(FrameHeader) + connection->m_skipped.size - in.Size();
                DropInput(*connection);
                continue;
            }
        }
        // A frame read a read-ahead at a time takes no more than its room.
        const size_t space = tight || stepwise ? want : in.Capacity() - in.Size();
        // Waiting for a request (none read yet), the socket's receive
        // timeout bounds the wait.
        const bool block = std::exchange(wait, false) && requests.empty();
        ssize_t n = ::recv(connection->Fd(), in.Data() + in.Size(), space, block ? 0 : MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return ReadResult::Ended;
        if (n < 0) return SettleInput(*connection);
        in.Resize(in.Size() + size_t(n));
        connection->TouchInput();
        connection->FrameProgress(size_t(n), FrameFloorBytes());
        drained = size_t(n) < space && !connection->m_peerClosed.load();
    }
}

CRpcEngine::ReadResult CRpcEngine::SettleInput(CConnection& connection)
{
    CBuffer& in = connection.m_in;
    const bool partial = in.Size() != 0;
    if (!partial) {
        connection.m_partial.store(false, std::memory_order_relaxed);
        return ReadResult::Open;
    }
    // A frame under way keeps no more than it needs (a thread's spare
    // buffer it was read into may be large), and what it keeps counts in
    // the budget: thousands of peers may leave one each.
    const size_t need = std::max(in.Size(), size_t(256));
    if (in.Capacity() > std::max(need, kTightReadBytes) && connection.m_charged.load() < in.Capacity()) {
        try {
            CBuffer exact;
            exact.Reserve(need);
            exact.Assign(in.Data(), in.Size());
            GiveBackReadBuffer(in);
            in = std::move(exact);
        } catch (const std::bad_alloc&) {
        }
    }
    // One parked for room (its first read took a few bytes) holds no room
    // of its own: it is not among those that hold the budget.
    if (const size_t held = connection.m_charged.load(); held < in.Capacity() && !connection.m_awaitsBudget.load()) {
        m_budget.ChargeAnyway(in.Capacity() - held);
        connection.m_charged.store(in.Capacity());
    }
    if (!connection.m_partial.exchange(true, std::memory_order_relaxed))
        ArmTimer(Clock::now() + std::chrono::milliseconds(g_sendStallMs.load()));
    return ReadResult::Open;
}

} // namespace com::rpc
