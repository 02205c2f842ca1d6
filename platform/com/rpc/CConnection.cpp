// Frames out, replies to their waiting calls, and the end of a connection.
#include "platform/com/rpc/CConnection.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/com/rpc/EngineSockets.h"

namespace com::rpc {

CConnection::CConnection(int fd, uint64_t id, std::string peerName)
    : m_fd(fd), m_id(id), m_peerName(std::move(peerName))
{
}

CConnection::~CConnection()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool CConnection::Send(CBuffer& frame, FrameType type, uint8_t flags, uint16_t method, uint64_t callId)
{
    FrameHeader header{uint32_t(frame.Size() - sizeof(FrameHeader)), uint8_t(type), flags, method, callId};
    std::memcpy(frame.Data(), &header, sizeof header);
    Touch();
    std::scoped_lock lock(m_writeLock);
    if (m_fd < 0 || m_shutDown || Closed()) return false;
    // Behind a queue, what the socket takes of it goes out first: every
    // thread that sends moves the queue on, not only the one woken because
    // the socket has room (many threads that queue at once would keep that
    // one from the lock on a loaded machine, and the peer from its bytes).
    if (!m_out.empty() && !SendQueuedLocked()) {
        DropQueueLocked();
        ::shutdown(m_fd, SHUT_RDWR);
        m_shutDown = true;
        return false;
    }
    const uint8_t* p = frame.Data();
    size_t left = frame.Size();
    // Frames go out in order: behind a queue, this one queues too.
    while (left > 0 && m_out.empty()) {
        ssize_t n = ::send(m_fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && m_epoll >= 0) break;
        if (n <= 0) {
            // The peer went away.
            ::shutdown(m_fd, SHUT_RDWR);
            m_shutDown = true;
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    if (left == 0) return true;
    // The peer does not take it now: queued, within the budget of what
    // peers make this process hold; beyond it, the peer is cut off. A
    // reply is queued whatever the budget holds (the call it answers ran
    // already, and calls running are few), and so is a request whose
    // thread waits for its reply (a thread has one such at a time).
    if (type == FrameType::Reply || type == FrameType::Request) {
        m_budget->ChargeAnyway(left);
    } else if (!m_budget->Charge(left)) {
        DropQueueLocked();
        ::shutdown(m_fd, SHUT_RDWR);
        m_shutDown = true;
        return false;
    }
    const bool first = m_out.empty();
    if (first) {
        m_backlogSinceNs.store(NowNs());
        m_backlogStarted.store(true);
        WatchLocked(true);
    }
    try {
        // A large frame is queued as it is, not copied (its writer is done
        // with it); small ones share a block. What was queued is never
        // copied again, however long the queue grows.
        if (left > kReadChunk) {
            const size_t sent = frame.Size() - left;
            m_out.push_back(std::move(frame));
            if (first) m_outPos = sent;
        } else if (first || m_out.back().Size() + left > kReadChunk) {
            CBuffer block;
            block.Assign(p, left);
            m_out.push_back(std::move(block));
            if (first) m_outPos = 0;
        } else {
            CBuffer& block = m_out.back();
            block.Resize(block.Size() + left);
            std::memcpy(block.Data() + block.Size() - left, p, left);
        }
    } catch (const std::bad_alloc&) {
        // No memory to queue it: the peer cannot be sent the rest of its
        // stream, and is cut off.
        m_budget->Uncharge(left);
        DropQueueLocked();
        ::shutdown(m_fd, SHUT_RDWR);
        m_shutDown = true;
        return false;
    }
    return true;
}

void CConnection::Flush()
{
    std::scoped_lock lock(m_writeLock);
    if (m_fd < 0 || m_shutDown || m_out.empty()) return;
    if (!SendQueuedLocked()) {
        DropQueueLocked();
        ::shutdown(m_fd, SHUT_RDWR);
        m_shutDown = true;
    }
}

bool CConnection::SendQueuedLocked()
{
    constexpr size_t kBlocksAtOnce = 16;
    size_t sent = 0;
    while (!m_out.empty()) {
        iovec parts[kBlocksAtOnce];
        size_t count = 0;
        for (auto it = m_out.begin(); it != m_out.end() && count < kBlocksAtOnce; ++it, ++count) {
            const size_t from = count == 0 ? m_outPos : 0;
            parts[count] = {it->Data() + from, it->Size() - from};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        sent += size_t(n);
        // Blocks sent whole are given back at once.
        for (size_t done = size_t(n); done > 0;) {
            const size_t rest = m_out.front().Size() - m_outPos;
            if (done < rest) {
                m_outPos += done;
                break;
            }
            done -= rest;
            m_out.pop_front();
            m_outPos = 0;
        }
    }
    if (sent == 0) return true;
    m_budget->Uncharge(sent);
    if (!m_out.empty()) {
        m_backlogSinceNs.store(NowNs());
        return true;
    }
    // All sent: an idle connection keeps no queue.
    m_out.clear();
    m_backlogSinceNs.store(0);
    WatchLocked(false);
    return true;
}

void CConnection::DropQueueLocked()
{
    if (m_budget != nullptr) m_budget->Uncharge(QueuedLocked());
    m_out.clear();
    m_outPos = 0;
    m_backlogSinceNs.store(0);
}

size_t CConnection::QueuedLocked() const
{
    size_t bytes = 0;
    for (const CBuffer& block : m_out) bytes += block.Size();
    return bytes - (m_out.empty() ? 0 : m_outPos);
}

void CConnection::WatchLocked(bool writable)
{
    const uint32_t input = m_reportInput ? uint32_t(EPOLLIN | EPOLLRDHUP) : 0u;
    epoll_event event{input | EPOLLET | (writable ? uint32_t(EPOLLOUT) : 0u), {.u64 = m_id}};
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_fd, &event);
}

void CConnection::ReportInput(bool on)
{
    std::scoped_lock lock(m_writeLock);
    if (m_fd < 0 || m_reportInput == on) return;
    m_reportInput = on;
    // Turned on again, the set reports input that came meanwhile at once.
    WatchLocked(!m_out.empty());
}

bool CConnection::Backlogged()
{
    std::scoped_lock lock(m_writeLock);
    return !m_out.empty();
}

bool CConnection::Writable()
{
    std::scoped_lock lock(m_writeLock);
    pollfd p{m_fd, POLLOUT, 0};
    return m_fd >= 0 && !m_shutDown && ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

bool CConnection::HasUnreadInput()
{
    std::scoped_lock lock(m_writeLock);
    int bytes = 0;
    return m_fd >= 0 && !m_shutDown && ::ioctl(m_fd, FIONREAD, &bytes) == 0 && bytes > 0;
}

void CConnection::Shutdown()
{
    std::scoped_lock lock(m_writeLock);
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
    m_shutDown = true;
    DropQueueLocked();
}

bool CConnection::Gone()
{
    {
        std::scoped_lock lock(m_lock);
        if (m_inputEnded) return true;
    }
    std::scoped_lock lock(m_writeLock);
    if (m_fd < 0 || m_shutDown || Closed()) return true;
    // The peer's close is known to the socket before the reader gets to it.
    pollfd p{m_fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void CConnection::Close()
{
    m_closed.store(true, std::memory_order_release);
    {
        std::scoped_lock lock(m_writeLock);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        DropQueueLocked();
    }
    FailPending();
}

void CConnection::EndInput()
{
    {
        std::scoped_lock lock(m_lock);
        m_inputEnded = true;
    }
    FailPending();
}

void CConnection::FailPending()
{
    std::vector<CCallSlot*> pending;
    {
        std::scoped_lock lock(m_lock);
        pending.swap(m_pending);
    }
    for (CCallSlot* slot : pending) {
        CThreadState& owner = *slot->owner;
        // Notified under the lock: the waiting thread may end as soon as it sees done.
        std::scoped_lock lock(owner.lock);
        slot->lost = true;
        slot->done = true;
        owner.wake.notify_one();
    }
}

bool CConnection::AddPending(CCallSlot* slot)
{
    std::scoped_lock lock(m_lock);
    if (m_inputEnded) return false;
    m_pending.push_back(slot);
    return true;
}

void CConnection::RemovePending(CCallSlot* slot)
{
    {
        std::scoped_lock lock(m_lock);
        if (std::erase(m_pending, slot) != 0) return;
    }
    // Close() took the slot already: wait until it has marked it, as the
    // calling thread reuses the slot for its next call.
    CThreadState& owner = *slot->owner;
    std::unique_lock lock(owner.lock);
    owner.wake.wait(lock, [slot] { return slot->done; });
}

bool CConnection::Awaits(uint64_t callId)
{
    std::scoped_lock lock(m_lock);
    return std::any_of(m_pending.begin(), m_pending.end(),
                       [callId](const CCallSlot* s) { return s->callId == callId; });
}

bool CConnection::DeliverReply(uint64_t callId, uint8_t flags, const uint8_t* payload, size_t size)
{
    CCallSlot* slot = nullptr;
    {
        std::scoped_lock lock(m_lock);
        auto it = std::find_if(m_pending.begin(), m_pending.end(),
                               [callId](const CCallSlot* s) { return s->callId == callId; });
        if (it == m_pending.end()) return false;
        slot = *it;
        m_pending.erase(it);
    }
    CThreadState& owner = *slot->owner;
    std::scoped_lock lock(owner.lock);
    try {
        slot->reply.Assign(payload, size);
    } catch (const std::bad_alloc&) {
        // No memory for the outs: the call fails alone.
        const int32_t failure = E_OUTOFMEMORY;
        slot->reply.Release();
        slot->reply.Assign(&failure, sizeof failure);
        flags = kReplyNoOuts;
    }
    slot->flags = flags;
    slot->done = true;
    owner.wake.notify_one();
    return true;
}

} // namespace com::rpc
