// Whether the machine is short of processor: a bound in time that a peer
// passes while it is may be the load's doing. Told from how long this
// process's own threads wait to run, and from the processors' idle time,
// neither of which a peer can change without loading every processor (its
// own threads' states, priorities, pinned processors and waits in the
// kernel leave them alone).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace com::rpc {

// What a thread has run and waited for a processor (ns), and how many turns
// on one it had.
struct ThreadTimes {
    pid_t tid = 0;
    int64_t ranNs = 0;
    int64_t waitedNs = 0;
    int64_t turns = 0;
};

// Those of the first threads of a process (by tid, at most limit); false
// when they cannot be told (the process ended, or is not visible).
bool ReadThreadTimes(pid_t pid, std::vector<ThreadTimes>& threads, size_t limit = SIZE_MAX);

// What the threads of after ran, waited and had turns since before: a
// thread that began meanwhile counts whole, one that ended not at all.
ThreadTimes Since(const std::vector<ThreadTimes>& before, const std::vector<ThreadTimes>& after);

// Whether threads that waited waitedNs for turns turns on a processor were
// short of it: kShortWaitNs or more a turn. A machine with processors to
// spare lets a thread that wakes run within tens of microseconds; one
// loaded far beyond them, milliseconds, though a thread that slept may be
// let in at once now and then.
inline constexpr int64_t kShortWaitNs = 500000;
bool ShortOfProcessor(double waitedNs, double turns);

// The processors' idle time (waiting for input or output included) and all
// of their time, in clock ticks, from /proc/stat; false when unread.
struct ProcessorTicks {
    uint64_t idle = 0;
    uint64_t total = 0;
};
bool ReadProcessorTicks(ProcessorTicks& ticks);
// Whether processors idle for less than 1/64 of their time are short.
bool NoProcessorIdle(double idle, double total);

// A process's threads (the first 64; this process's unless told) and the
// processors' idle time, watched window by window while it is asked, each
// window counting half as much as the one after it: short when either says
// so.
class CProcessorShortage {
public:
    explicit CProcessorShortage(pid_t process = 0) : m_process(process) {}
    // Whether the machine is short of processor at nowNs. The first question
    // after a while watches a window first, and is answered yes meanwhile.
    bool Short(int64_t nowNs, int64_t windowNs);

private:
    const pid_t m_process;
    std::mutex m_lock;
    int64_t m_sinceNs = 0;
    int64_t m_askedNs = 0;
    std::vector<ThreadTimes> m_threads;
    double m_waitedNs = 0;
    double m_turns = 0;
    ProcessorTicks m_ticks;
    double m_idle = 0;
    double m_total = 0;
    bool m_short = false;
};

} // namespace com::rpc
