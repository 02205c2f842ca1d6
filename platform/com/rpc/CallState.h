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
    bool done = false; // guarded by owner->lock, like the fields below
    bool lost = false; // the connection closed before the reply came
    uint8_t flags = 0;
    CBuffer reply; // the reply's payload
};

// A lane of this thread (see RpcProtocol.h): a socket to the exporter at
// the other end of connection connectionId; busy while a call uses it.
struct CLane {
    uint64_t connectionId;
    int fd;
    bool busy = false;
};

struct CThreadState {
    CThreadState() = default;
    CThreadState(const CThreadState&) = delete;
    CThreadState& operator=(const CThreadState&) = delete;
    ~CThreadState();
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> nested; // apartment calls that came while waiting
    int staWaits = 0;                         // guarded by the engine's waiting-thread lock
    bool poolThread = false;
    std::vector<std::unique_ptr<CCallSlot>> slots;
    size_t slotDepth = 0;
    std::vector<std::unique_ptr<CBuffer>> buffers;
    size_t bufferDepth = 0;
    std::vector<std::unique_ptr<CCallArena>> arenas;
    size_t arenaDepth = 0;
    // The thread's lanes: used by this thread alone, but those of a closed
    // connection that no call uses are closed by the thread that closes it.
    std::mutex laneLock;
    std::vector<CLane> lanes; // guarded by laneLock
    bool laneOwner = false;   // known to the exporter as a thread with lanes
    // A read buffer that the connections this thread reads take when they
    // start a frame and give back when idle.
    CBuffer spareRead;
    // What the buffers above keep between calls, counted in the bound of
    // the whole process (see Settle).
    size_t keptBytes = 0;

    // Once the thread uses none of its buffers: counts what they keep in
    // the process's bound, or gives all of it back when the bound would
    // be passed.
    void Settle();
    // Gives back what the thread keeps between calls (it is idle or ends).
    void GiveBack();

private:
    size_t HeldBytes() const;
};

CThreadState& ThisThread();

// Scratch, reply and read buffers keep up to this much memory between
// calls, so that calls of up to this size (a data callback of some ten
// thousand values) reuse their buffers instead of mapping new ones; a larger
// one (left by a large call) is given back. All threads together keep at
// most kKeptProcessBytes: a thread that would pass it keeps nothing.
constexpr size_t kKeepScratchBytes = 1024 * 1024;
constexpr size_t kKeptProcessBytes = 16 * 1024 * 1024;

// One object of a per-thread stack, one per nesting level (a thread that
// waits for a reply may run calls for its apartment), for as long as this
// lives.
template <class T> class CLevelLease {
public:
    CLevelLease(std::vector<std::unique_ptr<T>>& levels, size_t& depth) : m_depth(depth)
    {
        if (depth == levels.size()) levels.push_back(std::make_unique<T>());
        m_item = levels[depth++].get();
    }
    ~CLevelLease()
    {
        --m_depth;
        ThisThread().Settle();
    }
    CLevelLease(const CLevelLease&) = delete;
    CLevelLease& operator=(const CLevelLease&) = delete;

protected:
    T& Item() { return *m_item; }

private:
    size_t& m_depth;
    T* m_item;
};

// A scratch buffer of the calling thread, for as long as this lives.
class CScratch : CLevelLease<CBuffer> {
public:
    CScratch() : CLevelLease(ThisThread().buffers, ThisThread().bufferDepth) { Item().Clear(); }
    ~CScratch()
    {
        if (Item().Capacity() > kKeepScratchBytes) Item().Release();
    }
    CBuffer& Buffer() { return Item(); }
};

// An arena of the calling thread for the call a stub runs, emptied when
// this ends.
class CArenaLease : CLevelLease<CCallArena> {
public:
    CArenaLease() : CLevelLease(ThisThread().arenas, ThisThread().arenaDepth) {}
    ~CArenaLease() { Item().Reset(); }
    CCallArena& Arena() { return Item(); }
};

// A reply slot of the calling thread, for as long as this lives.
class CSlotLease : CLevelLease<CCallSlot> {
public:
    CSlotLease() : CLevelLease(ThisThread().slots, ThisThread().slotDepth)
    {
        CCallSlot& slot = Item();
        slot.owner = &ThisThread();
        slot.done = slot.lost = false;
        slot.flags = 0;
    }
    ~CSlotLease()
    {
        if (Item().reply.Capacity() > kKeepScratchBytes) Item().reply.Release();
    }
    CCallSlot& Slot() { return Item(); }
};

} // namespace com::rpc
