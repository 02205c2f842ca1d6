// Per-thread state of the calls a thread makes through proxies: a reply slot
// and scratch buffers for each nesting level (a thread that waits for a
// reply may run calls for its apartment, which make calls of their own), and
// the apartment calls handed to the thread while it waits.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/RpcDescription.h"

namespace com::rpc {

struct CThreadState;

// Where the reply of one outgoing call lands.
struct CCallSlot {
    uint64_t callId = 0;
    CThreadState* owner = nullptr;
    bool done = false;   // guarded by owner->lock, like the fields below
    bool lost = false;   // the connection closed before the reply came
    uint8_t flags = 0;
    CBuffer reply;       // the reply's payload
};

// A lane of this thread (see RpcProtocol.h): a socket to the exporter at
// the other end of connection connectionId.
struct CLane {
    uint64_t connectionId;
    int fd;
};

struct CThreadState {
    CThreadState() = default;
    CThreadState(const CThreadState&) = delete;
    CThreadState& operator=(const CThreadState&) = delete;
    ~CThreadState();
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> nested;   // apartment calls that came while waiting
    int staWaits = 0;                           // guarded by the engine's waiting-thread lock
    bool poolThread = false;
    std::vector<std::unique_ptr<CCallSlot>> slots;
    size_t slotDepth = 0;
    std::vector<std::unique_ptr<CBuffer>> buffers;
    size_t bufferDepth = 0;
    std::vector<CLane> lanes;   // used by this thread alone
};

CThreadState& ThisThread();

// Scratch and reply buffers keep up to this much memory between calls; a
// larger one (left by a large call) is given back.
constexpr size_t kKeepScratchBytes = 256 * 1024;

// A scratch buffer of the calling thread, for as long as this lives.
class CScratch {
public:
    CScratch() : m_thread(ThisThread())
    {
        if (m_thread.bufferDepth == m_thread.buffers.size()) m_thread.buffers.push_back(std::make_unique<CBuffer>());
        m_buffer = m_thread.buffers[m_thread.bufferDepth++].get();
        m_buffer->Clear();
    }
    ~CScratch()
    {
        if (m_buffer->Capacity() > kKeepScratchBytes) m_buffer->Release();
        --m_thread.bufferDepth;
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;
    CBuffer& Buffer() { return *m_buffer; }

private:
    CThreadState& m_thread;
    CBuffer* m_buffer;
};

// A reply slot of the calling thread, for as long as this lives.
class CSlotLease {
public:
    CSlotLease() : m_thread(ThisThread())
    {
        if (m_thread.slotDepth == m_thread.slots.size()) m_thread.slots.push_back(std::make_unique<CCallSlot>());
        m_slot = m_thread.slots[m_thread.slotDepth++].get();
        m_slot->owner = &m_thread;
        m_slot->done = m_slot->lost = false;
        m_slot->flags = 0;
    }
    ~CSlotLease()
    {
        if (m_slot->reply.Capacity() > kKeepScratchBytes) m_slot->reply.Release();
        --m_thread.slotDepth;
    }
    CSlotLease(const CSlotLease&) = delete;
    CSlotLease& operator=(const CSlotLease&) = delete;
    CCallSlot& Slot() { return *m_slot; }

private:
    CThreadState& m_thread;
    CCallSlot* m_slot;
};

} // namespace com::rpc
