// Whether a peer process is held back by the processor rather than by its
// own doing: what the kernel counts of its threads' running and waiting to
// run. A bound in time that a peer passes on a machine loaded far beyond
// its processors is the load's doing while its threads wait to run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace com::rpc {

// The process at the other end of a Unix socket; 0 when it is not known.
pid_t PeerProcess(int fd);

// What the threads of a process have run and waited for a processor in all
// (ns, each thread's counts summed), and how many run or wait to run now
// (or wait uninterruptibly in the kernel).
struct ProcessorTimes {
    int64_t ranNs = 0;
    int64_t waitedNs = 0;
    int runnable = 0;
};

// False when they cannot be told (the process ended, or is not visible).
bool ReadProcessorTimes(pid_t pid, ProcessorTimes& times);

// Whether, between two readings elapsedNs apart, the process's threads were
// held back by the processor: they waited to run a quarter of that time or
// more, and twice as long as they ran (a busy process on a machine with
// processors to spare waits a little at each wake-up; a starved one waits
// for most of its time), or one of them waits to run now (or in the kernel,
// paging in) and they ran less than a quarter of the time (a wait is counted
// only once it ends).
bool HeldBackByProcessor(const ProcessorTimes& before, const ProcessorTimes& after, int64_t elapsedNs);

// Peer processes about to be cut off for a bound in time, each watched for
// a window first: one held back by the processor over it is spared, and
// watched again.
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
    std::mutex m_lock;
    std::unordered_map<pid_t, CProbe> m_probes;
};

} // namespace com::rpc
