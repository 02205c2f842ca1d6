// CDatabaseLock: the one owner of a database's lock file ("<file>-lock"
// beside it) and of the open-file-description lock this process holds on
// it. Every data source holds the shared lock while it has the database
// open; replacing or deleting the file takes the exclusive lock first, so a
// database that any process (this one included) has open is never replaced
// under it. The system drops the locks of a process that dies. A folder in
// which the lock file can be neither made nor opened gives no lock: nobody
// can replace a file there either. Not shared between threads.
//
// Temporary files (a compaction's copy, a copy about to replace a database)
// carry an exclusive lock of their own while they are being written, so that
// the leftovers of an interrupted run are told apart from a run in progress.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

namespace db {

class CDatabaseLock {
public:
    CDatabaseLock() = default;
    ~CDatabaseLock() { Release(); }
    CDatabaseLock(const CDatabaseLock&) = delete;
    CDatabaseLock& operator=(const CDatabaseLock&) = delete;

    static std::string LockFileOf(const std::string& databasePath);

    // Shares the database's lock, waiting while a replace holds it. False
    // when there is no lock file to be had (the folder can't be written).
    bool Share(const std::string& databasePath);
    // Takes the lock exclusively without waiting: false when another data
    // source, in any process, has the database open (inUse true) or the
    // lock file can't be made (inUse false).
    bool TryExclusive(const std::string& databasePath, bool& inUse);
    // Lets go; the last holder removes the lock file.
    void Release();

    // Makes a temporary file from a mkstemp pattern (ending in XXXXXX) with
    // the given mode and holds it as being written; false with errno.
    bool CreateLockedTemporary(std::string& pattern, unsigned mode);
    // Whether a temporary file is still being written by a live process.
    static bool IsTemporaryInUse(const std::string& path);

private:
    bool Lock(const std::string& databasePath, bool exclusive, bool wait, bool& inUse);

    int m_fd = -1;
    bool m_exclusive = false;
    std::string m_lockFile;
};

} // namespace db
