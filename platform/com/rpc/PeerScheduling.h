// Whether a bound in time that a peer passed is the load's doing: the
// machine is short of processor (this process's own threads wait to run,
// which a peer cannot make them do without loading every processor), and
// the peer's threads wait to run too. What the kernel counts of threads'
// running and waiting to run tells both.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace com::rpc {

// The process at the other end of a Unix socket; 0 when it is not known.
pid_t PeerProcess(int fd);

// What each thread of a process has run and waited for a processor (ns)
// and how many turns on one it had, and how many of them run or wait to
// run now.
struct ThreadTimes {
    pid_t tid = 0;
    int64_t ranNs = 0;
    int64_t waitedNs = 0;
    int64_t turns = 0;
};
struct ProcessorTimes {
    std::vector<ThreadTimes> threads; // by tid
    int runnable = 0;
};

// False when they cannot be told (the process ended, or is not visible).
bool ReadProcessorTimes(pid_t pid, ProcessorTimes& times);

// What the threads of after ran, waited and had turns since before: a
// thread that began meanwhile counts whole, one that ended not at all.
ThreadTimes Since(const ProcessorTimes& before, const ProcessorTimes& after);

// Whether, between two readings elapsedNs apart, the process's threads were
// held back by the processor: they waited to run a quarter of that time or
// more, and twice as long as they ran (a busy process on a machine with
// processors to spare waits a little at each wake-up; a starved one waits
// for most of its time), or one of them waits to run now and they ran less
// than a quarter of the time (a wait is counted only once it ends). A
// thread in an uninterruptible wait is not held back by the processor.
bool HeldBackByProcessor(const ProcessorTimes& before, const ProcessorTimes& after, int64_t elapsedNs);

// Whether the machine is short of processor: this process's threads
// waited, on average, kShortWaitNs or more for each turn on a processor.
// A machine with processors to spare lets a thread that wakes run within
// tens of microseconds; one loaded far beyond them, milliseconds.
inline constexpr int64_t kShortWaitNs = 500000;
bool ShortOfProcessor(const ProcessorTimes& before, const ProcessorTimes& after);

// Peer processes about to be cut off for a bound in time, each watched for
// a window first, and this process with them: a peer held back by the
// processor over it, while the machine was short of processor, is spared,
// and watched again.
class CLoadProbes {
public:
    // Whether process pid is spared at nowNs (the same answer for all of its
    // connections at one nowNs); a spared one is asked again a window on.
    // A process that cannot be watched is not spared.
    bool Spare(pid_t pid, int64_t nowNs, int64_t windowNs);

private:
    struct CProbe {
        int64_t sinceNs = 0;
        ProcessorTimes times;
        int64_t askedNs = 0;
        bool spared = false;
    };
    // Watches pid (this process for the machine) over the window; true
    // while the window is not over yet.
    static bool Watch(CProbe& probe, pid_t pid, int64_t nowNs, int64_t windowNs, bool& answer,
                      bool (*judge)(const ProcessorTimes&, const ProcessorTimes&, int64_t));
    std::mutex m_lock;
    std::unordered_map<pid_t, CProbe> m_probes;
    CProbe m_self;
};

} // namespace com::rpc
