#include "platform/win/StateDir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace win {

static void MakeDirs(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        }
    }
}

// The user's home from the password database, for processes started
// without $HOME (services are).
static std::string HomeOfUser()
{
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

// A folder in a world-writable place is used only when it is ours alone:
// anyone could have made it first and so see or plant our state.
static bool IsPrivateFolder(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The state holds secrets (registry values) and the sockets of servers: a
// folder that other users can read or write is tightened when it is ours,
// and refused (with a message, once per folder) when it is not.
static bool ClosedToOthers(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) == 0) return true;
    if (st.st_uid == ::geteuid() && ::chmod(path.c_str(), st.st_mode & 07700) == 0) return true;
    static std::mutex lock;
    static std::set<std::string> reported;
    std::scoped_lock guard(lock);
    if (reported.insert(path).second)
        std::fprintf(stderr,
                     "velmora: the state directory %s can be read or written by other users and is not ours to "
                     "close (mode %03o); it is not used. Make it private to its owner (chmod 700).\n",
                     path.c_str(), unsigned(st.st_mode & 0777));
    return false;
}

// Makes the folder the first time this process uses it. One that vanished
// after that was removed by its owner (a test's folder, an uninstalled
// server's): the process's state is gone, and making the folder again would
// leave an orphan that nobody removes, so it is not made again.
static bool MadeOnce(const std::string& path)
{
    // Never destroyed: exit handlers still ask for the state directory.
    static std::mutex& lock = *new std::mutex;
    static std::set<std::string>& used = *new std::set<std::string>;
    std::scoped_lock guard(lock);
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (used.count(path) != 0) return exists;
    if (!exists) MakeDirs(path);
    if (::stat(path.c_str(), &st) == 0) used.insert(path);
    return true;
}

std::string StateDirectory()
{
    std::string dir;
    if (const char* env = std::getenv("VELMORA_STATE_DIR"); env && *env) {
        dir = env;
    } else if (::access("/var/lib/velmora", W_OK | X_OK) == 0) {
        dir = "/var/lib/velmora";
    } else {
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
            dir = std::string(xdg) + "/velmora";
        else if (const char* home = std::getenv("HOME"); home && *home)
            dir = std::string(home) + "/.local/share/velmora";
        else if (std::string home = HomeOfUser(); !home.empty())
            dir = home + "/.local/share/velmora";
    }
    if (dir.empty()) {
        dir = "/tmp/velmora-" + std::to_string(::getuid());
        ::mkdir(dir.c_str(), 0700);
        // Below /dev/null nothing can be made, so every use then fails cleanly.
        return IsPrivateFolder(dir) ? dir : "/dev/null/velmora";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!MadeOnce(dir)) return "/dev/null/velmora";
    return ClosedToOthers(dir) ? dir : "/dev/null/velmora";
}

} // namespace win
