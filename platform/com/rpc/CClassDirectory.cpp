// The running-class table in the exporter folder.
#include "platform/com/rpc/CClassDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/win/ComErrors.h"
#include "platform/com/ObjBase.h"
#include "platform/win/WinString.h"

namespace com::rpc {
namespace {

std::string ClassText(REFCLSID rclsid)
{
    WCHAR text[40];
    StringFromGUID2(rclsid, text, 40);
    return win::Utf16ToUtf8(text);
}

} // namespace

CClassDirectory::CClassDirectory(std::string directory, std::string ownName)
    : m_directory(std::move(directory)), m_name(std::move(ownName))
{
}

std::string CClassDirectory::ClassFolder(REFCLSID rclsid) const
{
    return m_directory + "/classes/" + ClassText(rclsid);
}

void CClassDirectory::Publish(const std::vector<CLSID>& classes)
{
    std::scoped_lock lock(m_lock);
    for (const CLSID& clsid : m_published)
        if (std::find(classes.begin(), classes.end(), clsid) == classes.end())
            ::unlink((ClassFolder(clsid) + "/" + m_name).c_str());
    for (const CLSID& clsid : classes) {
        if (std::find(m_published.begin(), m_published.end(), clsid) != m_published.end()) continue;
        const std::string folder = ClassFolder(clsid);
        ::mkdir(folder.c_str(), 0700);
        int fd = ::open((folder + "/" + m_name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    m_published = classes;
}

void CClassDirectory::RemoveAll()
{
    Publish({});
}

std::vector<std::string> CClassDirectory::Publishers(REFCLSID rclsid) const
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(ClassFolder(rclsid).c_str());
    if (dir == nullptr) return names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != m_name) names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

void CClassDirectory::Remove(REFCLSID rclsid, const std::string& name) const
{
    ::unlink((ClassFolder(rclsid) + "/" + name).c_str());
}

std::string CClassDirectory::StartLockPath(REFCLSID rclsid) const
{
    return m_directory + "/classes/" + ClassText(rclsid) + ".lock";
}

std::string CClassDirectory::EnsureClassFolder(REFCLSID rclsid) const
{
    std::string folder = ClassFolder(rclsid);
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

pid_t CClassDirectory::PidOf(const std::string& name)
{
    pid_t pid = 0;
    for (char c : name) {
        if (c < '0' || c > '9') break;
        pid = pid * 10 + (c - '0');
        if (pid > 1 << 30) return 0;
    }
    return pid;
}

namespace {

// The text of /proc/<pid>/stat after the command name: "<state> <ppid> ...".
bool ReadProcessStat(pid_t pid, std::string& fields)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return false;
    std::string text(buffer, size_t(n));
    size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 >= text.size()) return false;
    fields = text.substr(end + 2);
    return true;
}

// Seconds since the epoch at which process pid started (its start is kept
// in clock ticks after boot).
bool ProcessStartTime(pid_t pid, double& seconds)
{
    std::string fields;
    if (!ReadProcessStat(pid, fields)) return false;
    // Field 22 of the line is the 20th after the command name.
    size_t pos = 0;
    for (int i = 0; i < 19; ++i) {
        pos = fields.find(' ', pos);
        if (pos == std::string::npos) return false;
        ++pos;
    }
    const unsigned long long ticks = std::strtoull(fields.c_str() + pos, nullptr, 10);
    FILE* stat = std::fopen("/proc/stat", "re");
    if (stat == nullptr) return false;
    unsigned long long bootTime = 0;
    char line[256];
    while (std::fgets(line, sizeof line, stat))
        if (std::sscanf(line, "btime %llu", &bootTime) == 1) break;
    std::fclose(stat);
    if (bootTime == 0) return false;
    seconds = double(bootTime) + double(ticks) / double(::sysconf(_SC_CLK_TCK));
    return true;
}

} // namespace

bool CClassDirectory::ProcessAlive(pid_t pid)
{
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
    // An ended process that nobody has reaped yet still answers kill.
    std::string fields;
    return !ReadProcessStat(pid, fields) || (fields[0] != 'Z' && fields[0] != 'X');
}

void CClassDirectory::RemoveStale() const
{
    // Sockets of processes that are gone, or whose process id now belongs to
    // a process started after the socket was made.
    if (DIR* dir = ::opendir(m_directory.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string file = e->d_name;
            if (file.size() <= 5 || file.compare(file.size() - 5, 5, ".sock") != 0) continue;
            const std::string name = file.substr(0, file.size() - 5);
            if (name == m_name) continue;
            const std::string path = m_directory + "/" + file;
            const pid_t pid = PidOf(name);
            bool stale = !ProcessAlive(pid);
            struct stat st {};
            double started = 0;
            if (!stale && ::lstat(path.c_str(), &st) == 0 && ProcessStartTime(pid, started))
                stale = started > double(st.st_mtime) + 2.0;
            if (stale) ::unlink(path.c_str());
        }
        ::closedir(dir);
    }
    // Entries whose exporter has no socket any more (an exporter makes its
    // socket before it publishes anything).
    const std::string classes = ClassesFolder();
    DIR* dir = ::opendir(classes.c_str());
    if (dir == nullptr) return;
    while (dirent* e = ::readdir(dir)) {
        const std::string folder = e->d_name;
        if (folder.empty() || folder[0] != '{' || folder.back() != '}') continue;
        DIR* entries = ::opendir((classes + "/" + folder).c_str());
        if (entries == nullptr) continue;
        while (dirent* entry = ::readdir(entries)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == m_name) continue;
            struct stat st {};
            if (::lstat((m_directory + "/" + name + ".sock").c_str(), &st) != 0 && errno == ENOENT)
                ::unlink((classes + "/" + folder + "/" + name).c_str());
        }
        ::closedir(entries);
    }
    ::closedir(dir);
}

CStartLock::CStartLock(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

CStartLock::~CStartLock()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool CStartLock::TryLock()
{
    if (!m_held && m_fd >= 0) m_held = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    return m_held;
}

namespace {

// One inotify instance is kept for the next watch: closing one waits until
// the kernel has retired its watches, which takes milliseconds on a busy
// machine and would hold up the activation that used it. Only one, since
// instances are a per-user resource. Plain statics (nothing to destroy at
// exit) guarded by g_keptLock.
std::mutex g_keptLock;
int g_keptInstance = -1;

int TakeInstance()
{
    {
        std::scoped_lock lock(g_keptLock);
        if (g_keptInstance >= 0) return std::exchange(g_keptInstance, -1);
    }
    return ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
}

// Removes the watches (their events go with them) and keeps the instance,
// or closes it when one is kept already.
void GiveBackInstance(int fd, const std::vector<int>& watches)
{
    for (int wd : watches) ::inotify_rm_watch(fd, wd);
    alignas(inotify_event) char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {}
    {
        std::scoped_lock lock(g_keptLock);
        if (g_keptInstance < 0) {
            g_keptInstance = fd;
            return;
        }
    }
    ::close(fd);
}

} // namespace

CClassWatch::CClassWatch(const CClassDirectory& classes, REFCLSID rclsid)
{
    const std::string lockPath = classes.StartLockPath(rclsid);
    m_lockName = lockPath.substr(lockPath.rfind('/') + 1);
    const std::string folder = classes.EnsureClassFolder(rclsid);
    m_fd = TakeInstance();
    if (m_fd < 0) return;
    // New entries of the class; a start lock given up (its holder closes it).
    const int entries = ::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    if (entries >= 0) m_watches.push_back(entries);
    const int locks = ::inotify_add_watch(m_fd, classes.ClassesFolder().c_str(), IN_CLOSE_WRITE);
    if (locks >= 0) m_watches.push_back(locks);
    if (entries < 0 || locks < 0) {
        GiveBackInstance(m_fd, m_watches);
        m_fd = -1;
        m_watches.clear();
    }
}

CClassWatch::~CClassWatch()
{
    if (m_fd >= 0) GiveBackInstance(m_fd, m_watches);
}

CClassWatch::Event CClassWatch::Wait(std::chrono::steady_clock::time_point deadline, int serverFd)
{
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return Event::TimedOut;
    // Without a watch (out of inotify instances) the table is looked at
    // again after a short while.
    constexpr long long kUnwatchedMs = 20;
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {serverFd, POLLIN, 0}};
    const int timeout = int(std::min<long long>(left, m_fd >= 0 ? INT_MAX : kUnwatchedMs));
    const int n = ::poll(fds, 2, timeout);
    // What was published is taken in first: a server may have published,
    // served and ended before this thread got to look.
    bool changed = m_fd < 0 || n < 0;
    if (n > 0 && (fds[0].revents & POLLIN)) changed |= Drain();
    if (n > 0 && (fds[1].revents & (POLLIN | POLLHUP))) return Event::ServerEnded;
    return changed || steady_clock::now() < deadline ? Event::Changed : Event::TimedOut;
}

bool CClassWatch::Drain()
{
    bool changed = false;
    if (m_fd < 0) return changed;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            p += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) changed = true;
            if (std::find(m_watches.begin(), m_watches.end(), event->wd) == m_watches.end()) continue;
            const std::string name = event->len ? event->name : "";
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                m_publishers.push_back(CClassDirectory::PidOf(name));
                changed = true;
            }
            if ((event->mask & IN_CLOSE_WRITE) && name == m_lockName) changed = true;
        }
    }
    return changed;
}

bool CClassWatch::SawPublisher(pid_t pid) const
{
    // Without a watch nobody knows: the server may have published.
    return m_fd < 0 || std::find(m_publishers.begin(), m_publishers.end(), pid) != m_publishers.end();
}

} // namespace com::rpc
