// One connection between this process's exporter and another's: a Unix
// domain stream socket carrying frames both ways (calls in either direction
// share it).
//
// Writers serialise on m_writeLock; only the pool thread that holds the
// socket's one-shot readiness event reads (m_in, m_ready) and closes it;
// m_lock guards the pending calls. Another thread that wants the connection
// closed shuts the socket down and the reader closes it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/RpcDescription.h"
#include "platform/com/rpc/CallState.h"

namespace com::rpc {

class CConnection : public std::enable_shared_from_this<CConnection> {
public:
    CConnection(int fd, std::string peerName);
    ~CConnection();
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    int Fd() const { return m_fd; }
    const std::string& PeerName() const { return m_peerName; }
    void SetPeerName(std::string name) { m_peerName = std::move(name); }
    bool Closed() const { return m_closed.load(std::memory_order_acquire); }
    uint64_t NextCallId() { return m_nextCallId.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Sends one frame; the frame's first sizeof(FrameHeader) bytes are
    // filled here. False when the connection is broken.
    bool Send(CBuffer& frame, FrameType type, uint8_t flags, uint16_t method, uint64_t callId);
    // Breaks the connection from any thread; the reader then closes it.
    void Shutdown();
    // Closes the socket; the reader's part (or the owner before the
    // connection is shared). Fails every pending call.
    void Close();

    void AddPending(CCallSlot* slot);
    // Withdraws a call whose frame could not be sent; returns once no other
    // thread touches its slot any more.
    void RemovePending(CCallSlot* slot);
    // Hands a reply to the call waiting for it; false when none waits.
    bool DeliverReply(uint64_t callId, uint8_t flags, const uint8_t* payload, size_t size);

    // Reader state.
    CBuffer m_in;
    bool m_ready = false;   // the handshake is done

private:
    int m_fd;
    std::string m_peerName;
    std::atomic<bool> m_closed{false};
    std::atomic<uint64_t> m_nextCallId{0};
    std::mutex m_writeLock;
    std::mutex m_lock;
    std::vector<CCallSlot*> m_pending;
};

} // namespace com::rpc
