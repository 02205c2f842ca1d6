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

#include "platform/com/Unknwn.h"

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

    // A lock (a file lock, held until Unlock) that lets one process at a
    // time start the server of rclsid; -1 when it was not had by deadline.
    int LockClass(REFCLSID rclsid, std::chrono::steady_clock::time_point deadline) const;
    static void Unlock(int fd);

    // The process id an exporter's name starts with, and whether it lives.
    static pid_t PidOf(const std::string& name);
    static bool ProcessAlive(pid_t pid);

private:
    std::string ClassFolder(REFCLSID rclsid) const;

    std::string m_directory;
    std::string m_name;
    std::mutex m_lock;
    std::vector<CLSID> m_published;
};

// Starts a local server from its LocalServer32 command line with
// "-Embedding" added, detached from this process (its own session, its
// standard input and output on /dev/null). CO_E_SERVER_EXEC_FAILURE when it
// cannot be started.
HRESULT LaunchLocalServer(const std::u16string& commandLine, pid_t& pid);

} // namespace com::rpc
