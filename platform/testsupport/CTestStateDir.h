// CTestStateDir: a fresh temporary folder that is the state directory
// ($VELMORA_STATE_DIR) of the process from its construction on, so that a
// test's registry hives, service records and sockets start empty and go
// away with it. Construct it before anything reads the state directory.
// Before the folder is removed, every other process started with it as its
// state directory is ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/testsupport/CTempDir.h"

namespace test {

class CTestStateDir : public CTempDir {
public:
    explicit CTestStateDir(std::string_view prefix = "velmora-state");
    ~CTestStateDir();
    CTestStateDir(const CTestStateDir&) = delete;
    CTestStateDir& operator=(const CTestStateDir&) = delete;

    // Ends every other process started with the folder as its state
    // directory: asked by SIGTERM, killed when it has not ended after 10 s.
    // A server or service started for the test (a process of a session of
    // its own) that ended so asked with a failure status or by a signal
    // other than SIGTERM or SIGKILL fails the test: a sanitizer's report
    // among them.
    void EndProcesses() const;
};

// The processes, other than this one, started with dir as their state
// directory: the servers, services and clients a test started there.
std::vector<pid_t> ProcessesUsingStateDir(const std::string& dir);

} // namespace test
