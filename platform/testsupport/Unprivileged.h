// Checks that only a user without privileges can make: a refusal that root
// would never meet (a write-protected file, a folder it may not write).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace test {

// Runs check in a child process as a user without privileges: "nobody"
// (65534) when the test runs as root, after handing it the paths given
// (owner only, so that it meets the files as their owner would); the test's
// own user otherwise. True when check returned true (an exception is a
// failure). The child runs no destructor of the test's objects: it ends
// with _exit.
bool RunUnprivileged(const std::function<bool()>& check, const std::vector<std::string>& handedOver = {});

// While it lives, this whole process acts as a user without privileges:
// nobody when it runs as root (its real and effective user and group; the
// saved ones stay root, so that it comes back), with the paths given and all
// they hold handed to nobody until then; nothing changes otherwise. For
// checks that cannot run in a forked copy, as a window's (the copy would
// share the display's connection). Made and ended on the test's thread.
class CUnprivilegedScope {
public:
    explicit CUnprivilegedScope(const std::vector<std::string>& handedOver = {});
    ~CUnprivilegedScope();
    CUnprivilegedScope(const CUnprivilegedScope&) = delete;
    CUnprivilegedScope& operator=(const CUnprivilegedScope&) = delete;

private:
    struct COwner {
        std::string path;
        uid_t uid;
        gid_t gid;
    };
    std::vector<COwner> m_owners;
    std::vector<gid_t> m_groups;
    bool m_dropped = false;
};

} // namespace test
