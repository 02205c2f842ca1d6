/*
 * Gives up root in two ways: a forked child drops it for good and reports through its exit status,
 * while a scope drops it in this process and takes it back in its destructor. Both hand the given
 * paths over first, since changing owners needs root. Both leave user and files as they are when
 * the effective user is not root.
 */
#include "platform/testsupport/Unprivileged.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

namespace test {

namespace {

constexpr uid_t kNobody = 65534;

// Becomes nobody, for good or (savedId 0) with root kept as the saved ids.
bool BecomeNobody(uid_t savedId)
{
    // Groups go first and the user last: once the effective user is no longer root, the group
    // calls would be refused.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, gid_t(savedId)) == 0 &&
           ::setresuid(kNobody, kNobody, savedId) == 0;
}

} // namespace

bool RunUnprivileged(const std::function<bool()>& check, const std::vector<std::string>& handedOver)
{
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::geteuid() == 0) {
            for (const std::string& path : handedOver)
                if (::chown(path.c_str(), kNobody, kNobody) != 0) ::_exit(2);
            // With the saved ids nobody as well, check has no way back to root.
            if (!BecomeNobody(kNobody)) ::_exit(3);
        }
        // An exception ends the child here: it must not go on with the test.
        bool passed = false;
        try {
            passed = check();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "unprivileged check: %s\n", e.what());
        }
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

CUnprivilegedScope::CUnprivilegedScope(const std::vector<std::string>& handedOver)
{
    if (::geteuid() != 0) return;
    auto handOver = [this](const std::filesystem::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), path.string());
        // Noted before the change, so that the destructor knows the former owner; lstat and lchown
        // act on a link itself, not on its target.
        m_owners.push_back({path.string(), st.st_uid, st.st_gid});
        if (::lchown(path.c_str(), kNobody, kNobody) != 0)
            throw std::system_error(errno, std::generic_category(), path.string());
    };
    for (const std::string& path : handedOver) {
        handOver(path);
        // symlink_status does not follow links, so a given link to a folder is handed over but the
        // folder behind it is not walked.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path)))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) handOver(entry.path());
    }
    // A size of 0 only asks how many groups there are.
    m_groups.resize(size_t(::getgroups(0, nullptr)));
    if (::getgroups(int(m_groups.size()), m_groups.data()) < 0 || !BecomeNobody(0))
        throw std::system_error(errno, std::generic_category(), "becoming nobody");
    m_dropped = true;
}

// The user comes back first, because the group calls after it need root; the paths get their
// owners back last, for the same reason.
CUnprivilegedScope::~CUnprivilegedScope()
{
    // A test process that cannot come back to root cannot go on.
    if (m_dropped && (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 ||
                      ::setgroups(m_groups.size(), m_groups.data()) != 0)) {
        std::perror("coming back from nobody");
        std::abort();
    }
    for (const COwner& owner : m_owners)
        if (::lchown(owner.path.c_str(), owner.uid, owner.gid) != 0) std::perror(owner.path.c_str());
}

} // namespace test
