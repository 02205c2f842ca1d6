#include "platform/db/CDatabaseLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace db {

namespace {

// The byte that is locked, far beyond anything SQLite locks or writes, so
// that this lock never meets SQLite's own on the same file.
constexpr off_t kLockOffset = off_t(1) << 40;

struct flock LockRecord(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockOffset;
    lock.l_len = 1;
    return lock;
}

// Whether fd and path name the same file: a lock taken on a lock file that
// an exclusive holder removed meanwhile guards nothing.
bool StillNamed(int fd, const std::string& path)
{
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

} // namespace

std::string CDatabaseLock::LockFileOf(const std::string& databasePath)
{
    return databasePath + "-lock";
}

bool CDatabaseLock::Share(const std::string& databasePath)
{
    bool inUse = false;
    return Lock(databasePath, false, true, inUse);
}

bool CDatabaseLock::TryExclusive(const std::string& databasePath, bool& inUse)
{
    inUse = false;
    return Lock(databasePath, true, false, inUse);
}

bool CDatabaseLock::Lock(const std::string& databasePath, bool exclusive, bool wait, bool& inUse)
{
    Release();
    const std::string lockFile = LockFileOf(databasePath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 && !exclusive) fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // Another user's lock file may only be read: ask whether it is held.
            if (exclusive && (fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC)) >= 0) {
                struct flock probe = LockRecord(F_WRLCK);
                inUse = ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
                ::close(fd);
            }
            return false;
        }
        struct flock lock = LockRecord(exclusive ? F_WRLCK : F_RDLCK);
        int rc;
        while ((rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock)) != 0 && errno == EINTR) {}
        if (rc != 0) {
            inUse = errno == EAGAIN || errno == EACCES;
            ::close(fd);
            return false;
        }
        if (StillNamed(fd, lockFile)) {
            m_fd = fd;
            m_exclusive = exclusive;
            m_lockFile = lockFile;
            return true;
        }
        ::close(fd); // removed by its last exclusive holder: take the new one
    }
    return false;
}

void CDatabaseLock::Release()
{
    if (m_fd < 0) return;
    // The last holder removes the file: a shared holder that can turn its
    // lock exclusive is the last. A late opener of the removed file sees
    // that it is gone and makes a new one.
    struct flock lock = LockRecord(F_WRLCK);
    if (m_exclusive || (!m_lockFile.empty() && ::fcntl(m_fd, F_OFD_SETLK, &lock) == 0)) ::unlink(m_lockFile.c_str());
    ::close(m_fd);
    m_fd = -1;
    m_exclusive = false;
    m_lockFile.clear();
}

bool CDatabaseLock::CreateLockedTemporary(std::string& pattern, unsigned mode)
{
    Release();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::fchmod(fd, mode & 07777);
    struct flock lock = LockRecord(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        errno = error;
        return false;
    }
    m_fd = fd;
    m_exclusive = false; // the temporary is renamed away, never unlinked here
    return true;
}

bool CDatabaseLock::IsTemporaryInUse(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe = LockRecord(F_WRLCK);
    const bool inUse = ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
    ::close(fd);
    return inUse;
}

} // namespace db
