// The exporter's listener, the refusal of peers at the descriptor limit,
// and the timer that cuts off peers past their bounds.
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
#include "platform/com/rpc/PeerScheduling.h"
#include "platform/com/runtime/ComRuntime.h"
#include "platform/win/StateDir.h"
#include "platform/win/WinThread.h"
#include "platform/com/rpc/EngineShared.h"

namespace com::rpc {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<PeerCutOffHandler> g_cutOffHandler{nullptr};

} // namespace

void SetPeerCutOffHandler(PeerCutOffHandler handler)
{
    g_cutOffHandler = handler;
}

void CRpcEngine::ReportCutOff(CConnection& connection, const char* bound)
{
    if (const PeerCutOffHandler handler = g_cutOffHandler.load())
        handler(connection.Context().PeerName().c_str(), bound);
}

// ---- Connections ---------------------------------------------------------------------------

std::shared_ptr<CConnection> CRpcEngine::FindConnection(uint64_t id)
{
    std::scoped_lock lock(m_lock);
    auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : it->second;
}

CRpcEngine::Refusal CRpcEngine::RefuseOnePending()
{
    // Out of descriptors: the spare one makes room to accept the oldest
    // pending connection and close it, so that it is refused instead of
    // waking this thread again and again. accept fails so even when nothing
    // is pending: then there is nothing to refuse.
    if (m_spareFd >= 0) ::close(m_spareFd);
    m_spareFd = -1;
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    const bool none = fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (fd >= 0) ::close(fd);
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (m_spareFd < 0) return Refusal::NoSpare;
    return none ? Refusal::NonePending : Refusal::Refused;
}

void CRpcEngine::Accept()
{
    std::scoped_lock accepting(m_acceptLock);
    for (;;) {
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) {
                // accept fails so even when nothing is pending: with nobody
                // waiting, no peer is let go of.
                if (pollfd pending{m_listen, POLLIN, 0}; ::poll(&pending, 1, 0) != 1) break;
                // Peers idle longest that hold nothing make room; the
                // listener wakes as their descriptors come back.
                if (EvictIdlePeers(kEvictAtLimit) > 0) {
                    if (RestListener()) return;
                    continue;
                }
                const Refusal refusal = RefuseOnePending();
                if (refusal == Refusal::Refused) continue;
                // Nothing pending: the listener wakes this thread again only
                // when a peer comes.
                if (refusal == Refusal::NonePending) break;
                // No descriptor to refuse with: polling the listener would
                // wake again and again.
                if (RestListener()) return;
                continue;
            }
            break;
        }
        // A stranger is refused before it can send anything.
        if (!PeerAllowed(fd)) {
            ::close(fd);
            continue;
        }
        // Descriptors are taken lowest first: one this high means few are
        // left, and an idle peer makes room for the next client.
        if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
                            rlim_t(fd) + kReservedFiles >= files.rlim_cur)
            EvictIdlePeers(1);
        SetTimeout(fd, SO_SNDTIMEO, kSendTimeoutMs);
        std::shared_ptr<CConnection> connection;
        Clock::time_point deadline;
        {
            std::scoped_lock lock(m_lock);
            connection = std::make_shared<CConnection>(fd, m_nextConnectionId++, std::string());
            connection->m_accepted = Clock::now();
            connection->Touch();
            m_connections[connection->Id()] = connection;
            deadline = connection->m_accepted + std::chrono::milliseconds(g_handshakeTimeoutMs.load());
        }
        ArmTimer(deadline);
        connection->Watch(m_epoll, &m_budget);
        epoll_event event{EPOLLIN | EPOLLRDHUP | EPOLLET, {.u64 = connection->Id()}};
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) CloseConnection(connection);
    }
    epoll_event event{EPOLLIN | EPOLLONESHOT, {.u64 = kListenKey}};
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listen, &event);
}

bool CRpcEngine::RestListener()
{
    // The listener is not polled until a connection closes and gives a
    // descriptor back, or a second has passed (another owner may free one).
    {
        std::scoped_lock lock(m_lock);
        m_listenResting = true;
    }
    ArmTimer(Clock::now() + std::chrono::seconds(1));
    // A descriptor freed before the flag was up woke nobody: look again.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) return true;
    ::close(probe);
    std::scoped_lock lock(m_lock);
    // Woken meanwhile: another thread took the listener over.
    return !std::exchange(m_listenResting, false);
}

void CRpcEngine::WakeListener()
{
    {
        std::scoped_lock lock(m_lock);
        if (!std::exchange(m_listenResting, false)) return;
    }
    epoll_event event{EPOLLIN | EPOLLONESHOT, {.u64 = kListenKey}};
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listen, &event);
}

void CRpcEngine::ArmTimer(Clock::time_point deadline)
{
    std::scoped_lock lock(m_lock);
    if (m_timerArmed && m_timerDeadline <= deadline) return;
    m_timerArmed = true;
    m_timerDeadline = deadline;
    const auto wait = std::max<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(1));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    itimerspec spec{};
    spec.it_value.tv_sec = time_t(ns / 1000000000);
    spec.it_value.tv_nsec = long(ns % 1000000000);
    ::timerfd_settime(m_timerFd, 0, &spec, nullptr);
}

void CRpcEngine::Sweep()
{
    uint64_t expirations = 0;
    if (::read(m_timerFd, &expirations, sizeof expirations) != sizeof expirations) return;
    const auto now = Clock::now();
    const int64_t nowNs = now.time_since_epoch().count();
    const auto timeout = std::chrono::milliseconds(g_handshakeTimeoutMs.load());
    const auto stall = std::chrono::milliseconds(g_sendStallMs.load());
    const int64_t stallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(stall).count();
    std::vector<std::shared_ptr<CConnection>> parked, unread, notify, flush;
    // Those cut off, the bound each passed and since when its peer was
    // silent (steady clock, ns).
    struct CCut {
        std::shared_ptr<CConnection> connection;
        const char* bound;
        int64_t silentNs;
    };
    std::vector<CCut> silent;
    size_t stalledFrames = 0, reading = 0;
    std::optional<Clock::time_point> next;
    const auto soonest = [&](int64_t deadlineNs) {
        const Clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
        if (!next || deadline < *next) next = deadline;
    };
    // While connections wait for room in the incoming budget, and once its
    // frame was found slow, a frame that holds some is judged by its
    // peer's progress (its frames holding room on the connection and its
    // lanes together): a peer whose frames took less than the floor within
    // the stall bound stopped or trickles, and is cut off. Input this side
    // has not read yet is not the peer's delay. One parked here for room is
    // not read by this side's choice, not its peer's: it is cut off only when
    // nothing else could give room back (no request holds any, no other
    // frame that holds some is read or stalls) for the stall bound, that is
    // when the parked ones hold it all.
    const bool waiting = m_budgetWaiting.load() > 0;
    const int64_t waitSince = m_budgetWaitSinceNs.load();
    const bool starved = waitSince != 0 && nowNs - waitSince >= stallNs;
    if (waitSince != 0 && !starved) soonest(waitSince + stallNs);
    {
        std::scoped_lock lock(m_lock);
        m_timerArmed = false;
        for (auto& [id, connection] : m_connections) {
            const bool awaits = connection->m_awaitsBudget.load();
            if ((waiting || connection->m_frameSlow.load()) && !awaits && !connection->m_paused.load()) {
                if (const int64_t since = connection->FrameStalledSinceNs(); since != 0) {
                    if (nowNs - since < stallNs) {
                        soonest(since + stallNs);
                    } else if (connection->HasUnreadInput()) {
                        unread.push_back(connection);
                    } else {
                        silent.push_back(
                            {connection, "its frames brought in less than 64 KiB a second while others waited for room",
                             since});
                        ++stalledFrames;
                    }
                }
            }
            if (starved && connection->m_charged.load() != 0) {
                if (awaits)
                    parked.push_back(connection);
                else
                    ++reading; // its frame comes in: it gives room back as it ends
            }
            // A peer that stopped in the middle of a frame, whether or not
            // the frame holds room: what it keeps is memory all the same.
            // One this side stopped reading (for room, or for its calls in
            // flight) is not.
            if (connection->m_partial.load(std::memory_order_relaxed) && !awaits && !connection->m_paused.load() &&
                connection->m_accepted != Clock::time_point{}) {
                const int64_t since = connection->m_inputAtNs.load(std::memory_order_relaxed);
                if (nowNs - since < stallNs)
                    soonest(since + stallNs);
                else if (connection->HasUnreadInput())
                    unread.push_back(connection);
                else
                    silent.push_back({connection, "a frame stalled midway", since});
            }
            // A connection this side holds back: its peer hears so again
            // before its own stall bound could pass.
            if ((awaits || connection->m_paused.load()) && !connection->m_main) {
                const int64_t due = connection->m_holdNoticeNs.load() + stallNs / 2;
                if (due <= nowNs)
                    notify.push_back(connection);
                else
                    soonest(due);
            }
            // A peer that takes nothing of what is queued for it and has
            // not said that it holds it back. A lane carries one client
            // thread's reply at a time (it sends no more meanwhile) and
            // goes with its connection: it is not cut off for a thread
            // slow to read.
            if (const int64_t since = connection->StalledSinceNs(); since != 0 && !connection->m_main) {
                if (since + stallNs > nowNs) {
                    soonest(since + stallNs);
                } else if (connection->Writable()) {
                    // The peer took some: this side is the one behind.
                    flush.push_back(connection);
                } else if (connection->HasUnreadInput()) {
                    // What the peer sent (its notice that it holds the
                    // connection back, say) is not read yet: this side is.
                    unread.push_back(connection);
                } else {
                    silent.push_back({connection, "it took nothing of its queue within the stall bound", since});
                }
            }
            if (connection->m_ready.load() || connection->m_accepted == Clock::time_point{}) continue;
            const auto deadline = connection->m_accepted + timeout;
            if (deadline > now) {
                soonest(deadline.time_since_epoch().count());
            } else if (connection->HasUnreadInput()) {
                // Its Hello came and this side has not read it yet: this
                // side is the one behind.
                unread.push_back(connection);
            } else {
                silent.push_back(
                    {connection, "its handshake took too long", connection->m_accepted.time_since_epoch().count()});
            }
        }
    }
    // On a machine short of processor a bound in time passes: the load may
    // hold a live peer back. Not beyond the ceiling, counted from when the
    // peer fell silent, whatever the peer's own threads do.
    const int64_t windowNs = std::min<int64_t>(stallNs, 1000000000);
    const int64_t ceilingNs = kCeilingStallBounds * stallNs;
    std::erase_if(silent, [&](const CCut& cut) {
        if (nowNs - cut.silentNs >= ceilingNs || !m_shortage.Short(nowNs, windowNs)) return false;
        soonest(std::min(nowNs + windowNs, cut.silentNs + ceilingNs));
        return true;
    });
    if (!parked.empty()) {
        if (stalledFrames == 0 && reading == 0 && m_requestsCharged.load() == 0)
            for (auto& connection : parked)
                silent.push_back({connection, "it held all of the incoming budget while parked for more", nowNs});
        else
            soonest(nowNs + stallNs); // still starved once the calls have run: looked at again
    }
    if (waiting) soonest(nowNs + stallNs);
    if (!unread.empty()) soonest(nowNs + std::min<int64_t>(stallNs, 1000000000));
    // Shut down: the reader sees the end and closes it.
    for (const CCut& cut : silent)
        if (cut.connection->CutOff()) ReportCutOff(*cut.connection, cut.bound);
    for (auto& connection : unread) ReadLater(connection);
    for (auto& connection : notify) TellHeld(*connection);
    for (auto& connection : flush) connection->Flush();
    if (!flush.empty()) soonest(nowNs + stallNs);
    if (next) ArmTimer(*next);
    WakeListener();
}

void CRpcEngine::TellHeld(CConnection& connection)
{
    // A lane carries its thread's replies alone; a connection's peer learns
    // that its queue waits here on purpose, at most twice per stall bound.
    if (connection.m_main || !connection.m_ready.load()) return;
    const int64_t stallNs = int64_t(g_sendStallMs.load()) * 1000000;
    const int64_t now = NowNs();
    int64_t last = connection.m_holdNoticeNs.load();
    if (now - last < stallNs / 2 || !connection.m_holdNoticeNs.compare_exchange_strong(last, now)) return;
    CBuffer frame;
    frame.Resize(sizeof(FrameHeader));
    Send(connection, frame, FrameType::Reply, 0, 0, 0);
    ArmTimer(Clock::now() + std::chrono::nanoseconds(stallNs / 2));
}

size_t CRpcEngine::FrameFloorBytes()
{
    return std::max<size_t>(1, kFrameFloorBytesPerSecond * g_sendStallMs.load() / 1000);
}

} // namespace com::rpc
