#include "platform/win/StateDir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
        else
            dir = "/tmp/velmora-" + std::to_string(::getuid());
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    MakeDirs(dir);
    return dir;
}

} // namespace win
