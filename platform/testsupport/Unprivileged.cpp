#include "platform/testsupport/Unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace test {

namespace {

constexpr uid_t kNobody = 65534;

} // namespace

bool RunUnprivileged(const std::function<bool()>& check, const std::vector<std::string>& handedOver)
{
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::geteuid() == 0) {
            for (const std::string& path : handedOver)
                if (::chown(path.c_str(), kNobody, kNobody) != 0) ::_exit(2);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        }
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace test
