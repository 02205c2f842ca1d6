#include "platform/com/rpc/PeerScheduling.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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
    times = {};
    bool any = false;
    char text[512];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // Time on a processor, time waiting on a run queue (counted as a
        // wait ends), time slices.
        std::string_view stat = ReadTaskFile(tasks, entry->d_name, "schedstat", text);
        if (stat.empty()) continue; // the thread ended meanwhile
        char* end = nullptr;
        times.ranNs += std::strtoll(text, &end, 10);
        times.waitedNs += std::strtoll(end, nullptr, 10);
        any = true;
        // "tid (name) state ...": one that waits to run now has not had its
        // wait counted yet; one in an uninterruptible wait (paging in on a
        // machine short of memory) is held back the same.
        stat = ReadTaskFile(tasks, entry->d_name, "stat", text);
        const size_t name = stat.rfind(')');
        if (name != stat.npos && name + 2 < stat.size() && (stat[name + 2] == 'R' || stat[name + 2] == 'D'))
            ++times.runnable;
    }
    ::closedir(dir);
    return any;
}

bool HeldBackByProcessor(const ProcessorTimes& before, const ProcessorTimes& after, int64_t elapsedNs)
{
    const int64_t waited = after.waitedNs - before.waitedNs;
    const int64_t ran = after.ranNs - before.ranNs;
    if (elapsedNs <= 0) return false;
    // Waits counted, or a thread that is runnable and has hardly run.
    return (waited * 4 >= elapsedNs && waited >= 2 * ran) || (after.runnable > 0 && ran * 4 < elapsedNs);
}

bool CLoadProbes::Spare(pid_t pid, int64_t nowNs, int64_t windowNs)
{
    if (pid <= 0) return false;
    std::scoped_lock lock(m_lock);
    // Probes not asked about for a while are over.
    std::erase_if(m_probes, [&](const auto& entry) { return nowNs - entry.second.askedNs > 3 * windowNs; });
    auto it = m_probes.find(pid);
    if (it != m_probes.end() && it->second.askedNs == nowNs) return it->second.spared;
    ProcessorTimes times;
    if (!ReadProcessorTimes(pid, times)) {
        if (it != m_probes.end()) m_probes.erase(it);
        return false;
    }
    if (it == m_probes.end()) {
        m_probes[pid] = CProbe{nowNs, times, nowNs, true};
        return true;
    }
    CProbe& probe = it->second;
    probe.askedNs = nowNs;
    if (nowNs - probe.sinceNs < windowNs) return probe.spared = true;
    probe.spared = HeldBackByProcessor(probe.times, times, nowNs - probe.sinceNs);
    probe.sinceNs = nowNs;
    probe.times = times;
    return probe.spared;
}

} // namespace com::rpc
