/*
 * Reads from /proc how long a process's threads ran and waited for a processor and how idle the
 * machine was, and judges from the growth between readings whether processor time is short.
 * CProcessorShortage::Short drives this: under its lock it takes both readings, subtracts the
 * previous ones, adds the differences to decaying sums and puts these to the two threshold tests.
 * Between readings it repeats its last answer.
 */
#include "platform/com/rpc/PeerScheduling.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace com::rpc {

namespace {

// The text of a thread's file under /proc/<pid>/task (ended with a NUL in
// text), "" when it is gone.
std::string_view ReadTaskFile(int tasks, const char* tid, const char* name, char (&text)[512])
{
    char file[sizeof(dirent::d_name) + 16];
    std::snprintf(file, sizeof file, "%s/%s", tid, name);
    const int fd = ::openat(tasks, file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // A failed read gives an empty text too, so the caller skips that thread as if it had ended.
    const size_t length = n > 0 ? size_t(n) : 0;
    text[length] = '\0';
    return std::string_view(text, length);
}

} // namespace

bool ReadThreadTimes(pid_t pid, std::vector<ThreadTimes>& threads, size_t limit)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    const int tasks = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return false;
    DIR* dir = ::fdopendir(tasks);
    // On success the directory stream owns the descriptor and closedir closes it; only a failure
    // leaves it to be closed here.
    if (!dir) {
        ::close(tasks);
        return false;
    }
    threads.clear();
    char text[512];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        if (threads.size() >= limit) break;
        // Time on a processor, time waiting on a run queue (counted as a
        // wait ends), turns on a processor.
        if (ReadTaskFile(tasks, entry->d_name, "schedstat", text).empty()) continue; // the thread ended meanwhile
        ThreadTimes thread{pid_t(std::atol(entry->d_name))};
        char* end = nullptr;
        thread.ranNs = std::strtoll(text, &end, 10);
        thread.waitedNs = std::strtoll(end, &end, 10);
        thread.turns = std::strtoll(end, nullptr, 10);
        threads.push_back(thread);
    }
    ::closedir(dir);
    // Since finds threads by binary search, so the list must be in tid order.
    std::ranges::sort(threads, {}, &ThreadTimes::tid);
    return !threads.empty();
}

// Threads that ended meanwhile add nothing. With waits of 40 for tid 7 before, and 90 for tid 7
// and 20 for tid 9 after, the sum is 50 + 20 = 70.
ThreadTimes Since(const std::vector<ThreadTimes>& before, const std::vector<ThreadTimes>& after)
{
    ThreadTimes sum;
    for (const ThreadTimes& thread : after) {
        ThreadTimes delta = thread;
        const auto it = std::ranges::lower_bound(before, thread.tid, {}, &ThreadTimes::tid);
        // A tid used again by a thread that began meanwhile counts whole.
        if (it != before.end() && it->tid == thread.tid && it->ranNs <= thread.ranNs &&
            it->waitedNs <= thread.waitedNs && it->turns <= thread.turns) {
            delta.ranNs -= it->ranNs;
            delta.waitedNs -= it->waitedNs;
            delta.turns -= it->turns;
        }
        sum.ranNs += delta.ranNs;
        sum.waitedNs += delta.waitedNs;
        sum.turns += delta.turns;
    }
    return sum;
}

bool ShortOfProcessor(double waitedNs, double turns)
{
    return turns > 0 && waitedNs >= double(kShortWaitNs) * turns;
}

bool ReadProcessorTicks(ProcessorTicks& ticks)
{
    char text[512];
    const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    // "cpu  user nice system idle iowait irq softirq steal ...".
    if (std::strncmp(text, "cpu ", 4) != 0) return false;
    ticks = {};
    char* p = text + 4;
    // Stops after steal: the guest times that follow are already part of user and nice. Fields 3
    // and 4, idle and iowait, both count as idle.
    for (int field = 0; field < 8; ++field) {
        char* end = nullptr;
        const uint64_t value = std::strtoull(p, &end, 10);
        if (end == p) return false;
        ticks.total += value;
        if (field == 3 || field == 4) ticks.idle += value;
        p = end;
    }
    return true;
}

bool NoProcessorIdle(double idle, double total)
{
    // Idle must be under 1/64 of the total: of 6400 ticks, 99 idle pass and 100 do not.
    return total > 0 && idle * 64 < total;
}

bool CProcessorShortage::Short(int64_t nowNs, int64_t windowNs)
{
    std::scoped_lock lock(m_lock);
    // Asked again within one sweep, or within the window: the last answer.
    if (m_askedNs == nowNs) return m_short;
    // After a gap of more than three windows the old sums say nothing about the present, so they
    // start over.
    const bool fresh = m_askedNs == 0 || nowNs - m_askedNs > 3 * windowNs;
    m_askedNs = nowNs;
    if (!fresh && nowNs - m_sinceNs < windowNs) return m_short;
    std::vector<ThreadTimes> threads;
    ProcessorTicks ticks;
    if (!ReadThreadTimes(m_process != 0 ? m_process : ::getpid(), threads, 64) || !ReadProcessorTicks(ticks))
        return m_short = false;
    if (fresh) {
        m_waitedNs = m_turns = m_idle = m_total = 0;
        // One reading has no growth to judge, so the answer is short until a later reading
        // replaces it.
        m_short = true;
    } else {
        const ThreadTimes since = Since(m_threads, threads);
        // Each reading halves the weight of those before: waits of 8, 2 and 0 give sums of 8, 6
        // and 3.
        m_waitedNs = m_waitedNs / 2 + double(since.waitedNs);
        m_turns = m_turns / 2 + double(since.turns);
        // The min keeps the unsigned difference from wrapping when a counter went down: it then
        // adds 0.
        m_idle = m_idle / 2 + double(ticks.idle - std::min(ticks.idle, m_ticks.idle));
        m_total = m_total / 2 + double(ticks.total - std::min(ticks.total, m_ticks.total));
        m_short = ShortOfProcessor(m_waitedNs, m_turns) || NoProcessorIdle(m_idle, m_total);
    }
    m_ticks = ticks;
    m_sinceNs = nowNs;
    m_threads = std::move(threads);
    return m_short;
}

} // namespace com::rpc
