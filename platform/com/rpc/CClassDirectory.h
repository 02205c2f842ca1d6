// The running-class table: one empty file <dir>/classes/{CLSID}/<exporter>
// for each class an exporter publishes. Publishing writes the entries of
// this process; readers skip and remove entries of exporters that are gone.
// m_lock guards m_published.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/oleaut/Unknwn.h"

namespace com::rpc {

class CClassDirectory {
public:
    CClassDirectory(std::string directory, std::string ownName);

    // Makes the entries of this process exactly `classes`.
    void Publish(const std::vector<CLSID>& classes);
    void RemoveAll();
    // The other exporters that publish rclsid.
    std::vector<std::string> Publishers(REFCLSID rclsid) const;
    void Remove(REFCLSID rclsid, const std::string& name) const;

    // Removes what exporters that are gone left behind: their sockets and
    // their entries in the table (run when an exporter starts).
    void RemoveStale() const;

    // The file whose lock lets one process at a time start the server of
    // rclsid, and the folder of its entries (both made when missing).
    std::string StartLockPath(REFCLSID rclsid) const;
    std::string EnsureClassFolder(REFCLSID rclsid) const;
    std::string ClassesFolder() const { return m_directory + "/classes"; }

    // The process id an exporter's name starts with, and whether it lives
    // (a process that has ended but not been reaped does not).
    static pid_t PidOf(const std::string& name);
    static bool ProcessAlive(pid_t pid);

private:
    std::string ClassFolder(REFCLSID rclsid) const;

    std::string m_directory;
    std::string m_name;
    std::mutex m_lock;
    std::vector<CLSID> m_published;
};

// The start lock of one class (a file lock): held by the one process that
// starts the class's server; released when the object goes.
class CStartLock {
public:
    explicit CStartLock(const std::string& path);
    ~CStartLock();
    CStartLock(const CStartLock&) = delete;
    CStartLock& operator=(const CStartLock&) = delete;
    // Takes the lock when nobody holds it; true when this object holds it.
    bool TryLock();
    bool Held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

// Tells an activation what it waits for: an entry published for the class,
// a start lock released, or the end of the server it started. Made before
// the activation looks at the table, so that nothing in between is missed.
class CClassWatch {
public:
    CClassWatch(const CClassDirectory& classes, REFCLSID rclsid);
    ~CClassWatch();
    CClassWatch(const CClassWatch&) = delete;
    CClassWatch& operator=(const CClassWatch&) = delete;

    enum class Event { Changed, ServerEnded, TimedOut };
    // Waits until something changed, the process behind serverFd (a pidfd,
    // or -1) ended, or the deadline passed.
    Event Wait(std::chrono::steady_clock::time_point deadline, int serverFd);
    // Takes in what changed without waiting; whether anything did.
    bool Drain();
    // Whether an entry of process pid was published since the watch began
    // (true when that cannot be known: the watch could not be set up).
    bool SawPublisher(pid_t pid) const;

private:
    int m_fd = -1;
    std::vector<int> m_watches;
    std::string m_lockName;
    std::vector<pid_t> m_publishers;
};

} // namespace com::rpc
