// What the exporter's files share: the bounds of its pool, its reader and
// its incoming budget, and what the calling thread does for it now.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/com/RpcProtocol.h"
#include "platform/com/rpc/CConnection.h"
#include "platform/win/WinTypes.h"

namespace com::rpc {

inline constexpr int kInitialThreads = 2;
inline constexpr int kMaxThreads = 64;
inline constexpr int kMaxCallsInFlight = 16;
// Requests a peer may have read and held back besides those in flight.
inline constexpr size_t kMaxHeld = 16;

inline std::atomic<DWORD> g_idleThreadMs{30000};
// Twice the largest frame: one call of the largest size and others beside it.
inline std::atomic<size_t> g_incomingLimit{size_t(512) << 20};
// A peer whose queued frames make no progress for this long is cut off,
// and so is one whose frame holds room in the incoming budget while others
// wait for it and takes longer than this for kFrameFloorBytesPerSecond.
inline std::atomic<DWORD> g_sendStallMs{5000};
inline constexpr size_t kFrameFloorBytesPerSecond = 64 * 1024;
// A peer past a bound in time on a machine short of processor is spared
// until it has been silent for this many stall bounds at most (55 s at the
// default 5 s: within a minute, sweeps late on a loaded machine included).
inline constexpr int kCeilingStallBounds = 11;
// How far ahead of the bytes that came a frame slow to come holds room
// while others wait for some.
inline constexpr size_t kFrameReadAheadBytes = 4 << 20;
// and no more than this share of the budget.
inline constexpr size_t kReadAheadsInBudget = 64;
// A frame's first read while connections wait for room in the incoming budget.
inline constexpr size_t kTightReadBytes = 4 * 1024;

// Whether this thread runs calls now (RunAndDrain): what it reads meanwhile
// is queued, and its loop takes it.
inline thread_local bool t_running = false;
// The lane this thread waits on for its next request, which the epoll set
// does not report meanwhile (CRpcEngine::WaitOnLane): reported again
// before the thread turns to anything else.
inline thread_local CConnection* t_quietLane = nullptr;

// A call whose request or reply passes this leaves the allocator with
// memory it would keep: it is given back to the system once the call is over.
// So is what calls of any size left once the process is idle, when they
// moved this much since the last time.
inline constexpr size_t kTrimAfterBytes = size_t(1) << 20;
// Blocks from this size on are mapped from the system for themselves.
inline constexpr size_t kMapFromBytes = 256 * 1024;
inline thread_local bool t_largeReply = false;

// What a running call may take beyond its frame's charge uncounted (small
// calls then never ask for room), and the least room it asks for at a time.
inline constexpr size_t kCallSlackBytes = 64 * 1024;
inline constexpr size_t kCallChargeStep = 256 * 1024;
// The call this pool thread runs, and whether it goes on beyond the budget.
inline thread_local CCallCharge* t_call = nullptr;
inline thread_local bool t_overdraft = false;
// A pool thread that keeps buffers, or sees memory to give back, waits no
// longer than this for work before it gives them back.
inline constexpr int kGiveBackMs = 1000;

// What all threads keep between calls (CThreadState::Settle), and the bytes
// that calls moved or threads gave back since the allocator was last trimmed.
inline std::atomic<size_t> g_keptBytes{0};
inline std::atomic<size_t> g_untrimmedBytes{0};

// A read buffer that is done with: kept as the thread's spare when it is
// larger than the spare it has and no larger than scratch memory is kept
// (a stream of large frames, such as the data callbacks of a big group, is
// then read without growing a buffer for each), else given back.
inline void GiveBackReadBuffer(CBuffer& buffer)
{
    CBuffer& spare = ThisThread().spareRead;
    if (buffer.Capacity() > spare.Capacity() && buffer.Capacity() <= kKeepScratchBytes) {
        buffer.Clear();
        spare = std::move(buffer);
    } else {
        buffer.Release();
    }
    ThisThread().Settle();
}

// A release of references (the control object's kRemRelease): requests
// that come after it on its connection run only once it has.
inline bool IsRelease(const FrameHeader& header, const uint8_t* payload)
{
    if (header.type != uint8_t(FrameType::OneWay) || header.method != kRemRelease || header.size < sizeof(uint64_t))
        return false;
    uint64_t object = 0;
    std::memcpy(&object, payload, sizeof object);
    return object == kControlObject;
}

} // namespace com::rpc
