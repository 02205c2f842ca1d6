// The exporter's outgoing calls: on a connection or a lane of the calling
// thread, their waiting, and the calls to a peer's control object.
#include "platform/com/rpc/CRpcEngine.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/com/Rpc.h"
#include "platform/win/ComErrors.h"
#include "platform/com/rpc/EngineSockets.h"
#include "platform/win/WinError.h"
#include "platform/win/WinThread.h"

namespace com::rpc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxLanesPerThread = 8;

thread_local DWORD t_callTimeoutMs = 0;

// Whether fd has input before deadline (none: waits without a bound).
bool InputBefore(int fd, std::optional<Clock::time_point> deadline)
{
    if (!deadline) return true;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, int(std::max<long long>(left, 0)));
        if (n >= 0 || errno != EINTR) return n > 0;
    }
}

// Waits until fd is ready for events. A peer that holds a lane back (its
// budget or its pool is full) is waited for as long as its connection
// lives: false when that went down (errno 0) or deadline passed first
// (errno ETIMEDOUT).
bool ReadyWhileLive(int fd, short events, CConnection& connection, std::optional<Clock::time_point> deadline)
{
    for (;;) {
        long long sliceMs = 1000;
        if (deadline) {
            sliceMs = std::min<long long>(
                sliceMs, std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count());
            if (sliceMs <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(sliceMs));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
        if (connection.Gone()) {
            errno = 0;
            return false;
        }
    }
}

// Sends a whole frame on a lane of connection (see ReadyWhileLive).
bool SendOnLaneWhileLive(int fd, const CBuffer& frame, CConnection& connection,
                         std::optional<Clock::time_point> deadline)
{
    const uint8_t* p = frame.Data();
    size_t n = frame.Size();
    while (n > 0) {
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!ReadyWhileLive(fd, POLLOUT, connection, deadline)) return false;
            continue;
        }
        if (sent <= 0) {
            errno = 0;
            return false;
        }
        p += sent;
        n -= size_t(sent);
    }
    return true;
}

} // namespace

DWORD SetThreadCallTimeout(DWORD milliseconds)
{
    return std::exchange(t_callTimeoutMs, milliseconds);
}

std::optional<Clock::time_point> CRpcEngine::CallDeadline()
{
    if (t_callTimeoutMs == 0) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(t_callTimeoutMs);
}

// ---- Outgoing calls ------------------------------------------------------------------------

HRESULT CRpcEngine::Call(CConnection& connection, CBuffer& frame, FrameType type, uint16_t method, CCallSlot* slot)
{
    if (slot == nullptr) {
        // A thread that calls through a lane sends its one-way frames there
        // too: a release it made before a call is then taken before it.
        if (UsesLanes() && SendOnLane(connection, frame, type, method)) return S_OK;
        return Send(connection, frame, type, 0, method, 0) ? S_OK : RPC_E_DISCONNECTED;
    }
    slot->callId = connection.NextCallId();
    slot->done = slot->lost = false;
    if (!connection.AddPending(slot)) return RPC_E_DISCONNECTED;
    // A peer that is not read for back-pressure is read again while a
    // thread here waits for its reply.
    ++connection.m_waiters;
    if (connection.Resume()) Read(connection.shared_from_this(), false);
    HRESULT hr = S_OK;
    if (Send(connection, frame, type, 0, method, slot->callId)) {
        if (!Wait(*slot, CallDeadline())) {
            // Out of time: the slot leaves the connection unless its reply
            // is being delivered right now (then it is waited for).
            connection.RemovePending(slot);
            std::scoped_lock lock(slot->owner->lock);
            if (!slot->done) {
                --connection.m_waiters;
                return RPC_E_TIMEOUT;
            }
        }
        hr = slot->lost ? RPC_E_DISCONNECTED : S_OK;
    } else {
        connection.RemovePending(slot);
        hr = RPC_E_DISCONNECTED;
    }
    --connection.m_waiters;
    return hr;
}

bool CRpcEngine::UsesLanes()
{
    // A thread that may have to run calls while it waits (a pool thread, a
    // single-threaded apartment's) waits on the connection instead.
    return !ThisThread().poolThread && CurrentApartment() != ApartmentKind::SingleThreaded;
}

int CRpcEngine::LaneFor(CConnection& connection, bool& greeting)
{
    greeting = false;
    CThreadState& thread = ThisThread();
    if (const int fd = TakeLane(connection.Id()); fd >= 0) return fd;
    if (connection.m_peerLaneToken == 0 || connection.Closed()) return -1;
    {
        std::scoped_lock lock(thread.laneLock);
        if (thread.lanes.size() >= kMaxLanesPerThread) {
            // Lanes to peers that are gone are closed first.
            std::erase_if(thread.lanes, [this](const CLane& lane) {
                if (FindConnection(lane.connectionId)) return false;
                ::close(lane.fd);
                return true;
            });
            if (thread.lanes.size() >= kMaxLanesPerThread) return -1;
        }
    }
    HRESULT hr = S_OK;
    bool stale = false;
    int fd = Dial(connection.PeerName(), hr, stale);
    if (fd < 0) return -1;
    if (!SendHello(fd, kHelloLane, connection.m_peerLaneToken)) {
        ::close(fd);
        return -1;
    }
    if (!thread.laneOwner) {
        std::scoped_lock lock(m_laneThreadsLock);
        m_laneThreads.insert(&thread);
        thread.laneOwner = true;
    }
    {
        std::scoped_lock lock(thread.laneLock);
        thread.lanes.push_back({connection.Id(), fd, true});
    }
    greeting = true;
    return fd;
}

int CRpcEngine::TakeLane(uint64_t connectionId)
{
    CThreadState& thread = ThisThread();
    std::scoped_lock lock(thread.laneLock);
    for (CLane& lane : thread.lanes)
        if (lane.connectionId == connectionId) {
            lane.busy = true;
            return lane.fd;
        }
    return -1;
}

void CRpcEngine::EndLaneCall(int fd, bool broken)
{
    CThreadState& thread = ThisThread();
    std::scoped_lock lock(thread.laneLock);
    for (auto it = thread.lanes.begin(); it != thread.lanes.end(); ++it)
        if (it->fd == fd) {
            it->busy = false;
            // A lane whose connection closed during the call goes too
            // (the closing thread left it alone while it was busy).
            if (broken) {
                ::close(fd);
                thread.lanes.erase(it);
            }
            return;
        }
}

void CRpcEngine::CloseLanesTo(uint64_t connectionId)
{
    std::scoped_lock lock(m_laneThreadsLock);
    for (CThreadState* thread : m_laneThreads) {
        std::scoped_lock laneLock(thread->laneLock);
        std::erase_if(thread->lanes, [connectionId](const CLane& lane) {
            if (lane.connectionId != connectionId || lane.busy) return false;
            ::close(lane.fd);
            return true;
        });
    }
}

void CRpcEngine::ForgetLaneThread(CThreadState& thread)
{
    std::scoped_lock lock(m_laneThreadsLock);
    m_laneThreads.erase(&thread);
}

bool CRpcEngine::SendOnLane(CConnection& connection, CBuffer& frame, FrameType type, uint16_t method)
{
    const int fd = TakeLane(connection.Id());
    if (fd < 0) return false;
    FrameHeader header{uint32_t(frame.Size() - sizeof header), uint8_t(type), 0, method, 0};
    std::memcpy(frame.Data(), &header, sizeof header);
    const bool sent = SendOnLaneWhileLive(fd, frame, connection, std::nullopt);
    EndLaneCall(fd, !sent || connection.Closed());
    return sent;
}

bool CRpcEngine::CallOnLane(CConnection& connection, CBuffer& frame, uint16_t method, CCallSlot& slot, HRESULT& hr)
{
    bool greeting = false;
    const int fd = LaneFor(connection, greeting);
    if (fd < 0) return false;
    const auto deadline = CallDeadline();
    const uint64_t callId = connection.NextCallId();
    FrameHeader header{uint32_t(frame.Size() - sizeof header), uint8_t(FrameType::Request), 0, method, callId};
    std::memcpy(frame.Data(), &header, sizeof header);
    auto closeLane = [this, fd] { EndLaneCall(fd, true); };
    auto endCall = [&] { EndLaneCall(fd, connection.Closed()); };
    bool ok = SendOnLaneWhileLive(fd, frame, connection, deadline);
    if (!ok) {
        // Part of the frame may be out: the lane cannot carry another. The
        // peer runs no frame it did not get whole, so the call goes through
        // the connection instead, unless its time is up.
        const bool late = errno == ETIMEDOUT;
        closeLane();
        if (!late) return false;
        hr = RPC_E_TIMEOUT;
        return true;
    }
    // A new lane's first call goes out right behind its Hello, saving a
    // round trip. The peer runs the call only once it took the Hello, and
    // answers the Hello first; a lane it refused (it hangs up) ran nothing,
    // so the call goes through the connection instead. A peer that is slow
    // to read the Hello is waited for while its connection lives (it may
    // hold the lane back for room); no answer after the Hello came in
    // within the handshake bound leaves open whether the call ran: it
    // failed.
    if (greeting) {
        uint64_t none = 0;
        if (!ReadyWhileLive(fd, POLLIN, connection, deadline)) {
            const bool late = errno == ETIMEDOUT;
            closeLane();
            if (!late) return false;
            hr = RPC_E_TIMEOUT;
            return true;
        }
        errno = 0;
        if (!ReadHelloAck(fd, connection.PeerName(), none)) {
            const bool unanswered = errno == EAGAIN || errno == EWOULDBLOCK;
            closeLane();
            if (!unanswered) return false;
            hr = RPC_E_DISCONNECTED;
            return true;
        }
    }
    // Nothing but this reply comes on the lane: it is read in as few
    // reads as it arrives in, then its payload moved to the front.
    FrameHeader reply{};
    CBuffer& in = slot.reply;
    // A reply that memory cannot be had for fails this call alone; the rest
    // of it would be read as the next one's: the lane goes.
    const auto outOfMemory = [&] {
        closeLane();
        hr = E_OUTOFMEMORY;
        return true;
    };
    try {
        in.Reserve(kReadChunk);
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    }
    size_t got = 0;
    while (ok && (got < sizeof reply || got < sizeof reply + reply.size)) {
        if (!InputBefore(fd, deadline)) {
            // A reply that comes later would be read as the next call's.
            closeLane();
            hr = RPC_E_TIMEOUT;
            return true;
        }
        ssize_t n = ::recv(fd, in.Data() + got, in.Capacity() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (!ok) break;
        got += size_t(n);
        if (got >= sizeof reply) {
            std::memcpy(&reply, in.Data(), sizeof reply);
            ok = reply.type == uint8_t(FrameType::Reply) && reply.callId == callId && reply.size <= kMaxFrameBytes &&
                 got <= sizeof reply + reply.size;
            if (ok && in.Capacity() < sizeof reply + reply.size) {
                in.Resize(got);
                try {
                    in.Reserve(sizeof reply + reply.size);
                } catch (const std::bad_alloc&) {
                    return outOfMemory();
                }
            }
        }
    }
    if (ok) {
        std::memmove(in.Data(), in.Data() + sizeof reply, reply.size);
        in.Resize(reply.size);
    }
    if (!ok) {
        // The lane is broken (the peer is gone or sent nonsense): closed.
        closeLane();
        hr = RPC_E_DISCONNECTED;
        return true;
    }
    endCall();
    slot.flags = reply.flags;
    slot.done = true;
    slot.lost = false;
    hr = S_OK;
    return true;
}

bool CRpcEngine::Wait(CCallSlot& slot, std::optional<Clock::time_point> deadline)
{
    CThreadState& thread = *slot.owner;
    if (thread.poolThread) EnsureIdleThread();
    // Waits on the thread's lock until ready() or the deadline.
    const auto waitFor = [&](std::unique_lock<std::mutex>& lock, auto ready) {
        if (!deadline) {
            thread.wake.wait(lock, ready);
            return true;
        }
        return thread.wake.wait_until(lock, *deadline, ready);
    };
    if (CurrentApartment() != ApartmentKind::SingleThreaded) {
        std::unique_lock lock(thread.lock);
        return waitFor(lock, [&] { return slot.done; });
    }
    const DWORD threadId = GetCurrentThreadId();
    {
        std::scoped_lock lock(m_waitLock);
        if (thread.staWaits++ == 0) m_waitingSta[threadId] = &thread;
    }
    // Calls for this apartment run here while it waits (callbacks of the
    // very call it waits for among them).
    RunApartmentCalls();
    bool inTime = true;
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(thread.lock);
            inTime = waitFor(lock, [&] { return slot.done || !thread.nested.empty(); });
            if (!inTime || thread.nested.empty()) break;
            work = std::move(thread.nested.front());
            thread.nested.pop_front();
        }
        work();
    }
    bool outermost;
    {
        std::scoped_lock lock(m_waitLock);
        outermost = --thread.staWaits == 0;
        if (outermost) m_waitingSta.erase(threadId);
    }
    // What came after the reply but before the thread stopped waiting.
    while (outermost) {
        std::function<void()> work;
        {
            std::scoped_lock lock(thread.lock);
            if (thread.nested.empty()) break;
            work = std::move(thread.nested.front());
            thread.nested.pop_front();
        }
        work();
    }
    return inTime;
}

bool CRpcEngine::DispatchToApartment(DWORD threadId, std::function<void()> work)
{
    {
        std::scoped_lock lock(m_waitLock);
        auto it = m_waitingSta.find(threadId);
        if (it != m_waitingSta.end()) {
            CThreadState& thread = *it->second;
            std::scoped_lock threadLock(thread.lock);
            thread.nested.push_back(std::move(work));
            thread.wake.notify_one();
            return true;
        }
    }
    return PostToApartment(threadId, std::move(work));
}

namespace {

// A control request frame: its header space, the control object, the null
// interface ID and the arguments.
void WriteControlFrame(CBuffer& frame, const std::function<void(CWriter&)>& args)
{
    frame.Resize(sizeof(FrameHeader));
    CWriter w(frame, nullptr);
    w.Put(kControlObject);
    w.Put(GUID{});
    args(w);
}

} // namespace

HRESULT CRpcEngine::ControlCall(const std::shared_ptr<CConnection>& connection, uint16_t method,
                                const std::function<void(CWriter&)>& args, CCallSlot& slot, HRESULT& result)
{
    CScratch scratch;
    WriteControlFrame(scratch.Buffer(), args);
    HRESULT hr = Call(*connection, scratch.Buffer(), FrameType::Request, method, &slot);
    if (FAILED(hr)) return hr;
    if (slot.reply.Size() < sizeof(int32_t)) {
        connection->Shutdown();
        return RPC_E_INVALID_DATA;
    }
    int32_t value;
    std::memcpy(&value, slot.reply.Data(), sizeof value);
    result = value;
    return S_OK;
}

void CRpcEngine::SendControl(const std::shared_ptr<CConnection>& connection, uint16_t method,
                             const std::function<void(CWriter&)>& args)
{
    CScratch scratch;
    WriteControlFrame(scratch.Buffer(), args);
    Call(*connection, scratch.Buffer(), FrameType::OneWay, method, nullptr);
}

HRESULT CRpcEngine::RemQueryInterface(const std::shared_ptr<CConnection>& connection, uint64_t id, REFIID iid)
{
    CSlotLease lease;
    HRESULT result = S_OK;
    const HRESULT hr = ControlCall(
        connection, kRemQueryInterface,
        [&](CWriter& w) {
            w.Put(id);
            w.Put(iid);
        },
        lease.Slot(), result);
    return FAILED(hr) ? hr : result;
}

void CRpcEngine::RemRelease(const std::shared_ptr<CConnection>& connection, uint64_t id, uint64_t count)
{
    SendControl(connection, kRemRelease, [&](CWriter& w) {
        w.Put(id);
        w.Put(count);
    });
}

HRESULT CRpcEngine::RemAddRefForTransfer(const std::shared_ptr<CConnection>& connection, uint64_t id, uint64_t& token)
{
    CSlotLease lease;
    HRESULT result = S_OK;
    const HRESULT hr = ControlCall(
        connection, kRemAddRefForTransfer, [&](CWriter& w) { w.Put(id); }, lease.Slot(), result);
    if (FAILED(hr)) return hr;
    CReader r(lease.Slot().reply.Data() + sizeof(int32_t), lease.Slot().reply.Size() - sizeof(int32_t), nullptr);
    if (SUCCEEDED(result) && !r.Get(token)) return RPC_E_INVALID_DATA;
    return result;
}

HRESULT CRpcEngine::RemRedeem(const std::shared_ptr<CConnection>& connection, uint64_t id, uint64_t token)
{
    CSlotLease lease;
    HRESULT result = S_OK;
    const HRESULT hr = ControlCall(
        connection, kRemRedeem,
        [&](CWriter& w) {
            w.Put(id);
            w.Put(token);
        },
        lease.Slot(), result);
    return FAILED(hr) ? hr : result;
}

} // namespace com::rpc
