#include "platform/com/rpc/PeerScheduling.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace com::rpc {

pid_t PeerProcess(int fd)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return 0;
    return cred.pid;
}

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
    const size_t length = n > 0 ? size_t(n) : 0;
    text[length] = '\0';
    return std::string_view(text, length);
}

} // namespace

bool ReadProcessorTimes(pid_t pid, ProcessorTimes& times)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    const int tasks = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return false;
    DIR* dir = ::fdopendir(tasks);
    if (!dir) {
        ::close(tasks);
        return false;
    }
    times.threads.clear();
    times.runnable = 0;
    char text[512];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // Time on a processor, time waiting on a run queue (counted as a
        // wait ends), turns on a processor.
        std::string_view stat = ReadTaskFile(tasks, entry->d_name, "schedstat", text);
        if (stat.empty()) continue; // the thread ended meanwhile
        ThreadTimes thread{pid_t(std::atol(entry->d_name))};
        char* end = nullptr;
        thread.ranNs = std::strtoll(text, &end, 10);
        thread.waitedNs = std::strtoll(end, &end, 10);
        thread.turns = std::strtoll(end, nullptr, 10);
        times.threads.push_back(thread);
        // "tid (name) state ...": one that waits to run now has not had its
        // wait counted yet.
        stat = ReadTaskFile(tasks, entry->d_name, "stat", text);
        const size_t name = stat.rfind(')');
        if (name != stat.npos && name + 2 < stat.size() && stat[name + 2] == 'R') ++times.runnable;
    }
    ::closedir(dir);
    std::ranges::sort(times.threads, {}, &ThreadTimes::tid);
    return !times.threads.empty();
}

ThreadTimes Since(const ProcessorTimes& before, const ProcessorTimes& after)
{
    ThreadTimes sum;
    for (const ThreadTimes& thread : after.threads) {
        ThreadTimes delta = thread;
        const auto it = std::ranges::lower_bound(before.threads, thread.tid, {}, &ThreadTimes::tid);
        // A tid used again by a thread that began meanwhile counts whole.
        if (it != before.threads.end() && it->tid == thread.tid && it->ranNs <= thread.ranNs &&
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

bool HeldBackByProcessor(const ProcessorTimes& before, const ProcessorTimes& after, int64_t elapsedNs)
{
    if (elapsedNs <= 0) return false;
    const ThreadTimes since = Since(before, after);
    // Waits counted, or a thread that is runnable and has hardly run.
    return (since.waitedNs * 4 >= elapsedNs && since.waitedNs >= 2 * since.ranNs) ||
           (after.runnable > 0 && since.ranNs * 4 < elapsedNs);
}

bool ShortOfProcessor(const ProcessorTimes& before, const ProcessorTimes& after)
{
    const ThreadTimes since = Since(before, after);
    return since.turns > 0 && since.waitedNs >= kShortWaitNs * since.turns;
}

bool CLoadProbes::Watch(CProbe& probe, pid_t pid, int64_t nowNs, int64_t windowNs, bool& answer,
                        bool (*judge)(const ProcessorTimes&, const ProcessorTimes&, int64_t))
{
    // Asked again within one sweep: the same answer.
    if (probe.askedNs == nowNs) {
        answer = probe.spared;
        return true;
    }
    // Not asked about for a while: watched anew.
    const bool fresh = probe.askedNs == 0 || nowNs - probe.askedNs > 3 * windowNs;
    probe.askedNs = nowNs;
    if (!fresh && nowNs - probe.sinceNs < windowNs) {
        answer = probe.spared;
        return true;
    }
    ProcessorTimes times;
    if (!ReadProcessorTimes(pid, times)) {
        probe = {};
        return false;
    }
    // A window is watched before anything is told.
    probe.spared = fresh || judge(probe.times, times, nowNs - probe.sinceNs);
    probe.sinceNs = nowNs;
    probe.times = std::move(times);
    answer = probe.spared;
    return true;
}

bool CLoadProbes::Spare(pid_t pid, int64_t nowNs, int64_t windowNs)
{
    if (pid <= 0) return false;
    std::scoped_lock lock(m_lock);
    // Probes not asked about for a while are over.
    std::erase_if(m_probes, [&](const auto& entry) { return nowNs - entry.second.askedNs > 3 * windowNs; });
    // While the machine has processor to spare, no peer is held back by it.
    bool machineShort = false;
    const auto shortOf = [](const ProcessorTimes& before, const ProcessorTimes& after, int64_t) {
        return ShortOfProcessor(before, after);
    };
    if (!Watch(m_self, ::getpid(), nowNs, windowNs, machineShort, shortOf) || !machineShort) return false;
    bool held = false;
    if (!Watch(m_probes[pid], pid, nowNs, windowNs, held, &HeldBackByProcessor)) {
        m_probes.erase(pid);
        return false;
    }
    return held;
}

} // namespace com::rpc
