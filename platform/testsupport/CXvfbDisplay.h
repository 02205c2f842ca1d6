// CXvfbDisplay: a private X display for the GUI tests of one process. The
// first call of XvfbDisplay() starts Xvfb on a free display number with an
// authority file of its own and sets DISPLAY, XAUTHORITY and NO_AT_BRIDGE
// for the process, so parallel test programs never share a display; the
// server ends with the process. From then on a diagnostic of the toolkit
// fails the running test (GtkDiagnostics.h). A missing or failing Xvfb
// throws std::runtime_error: a GUI test fails rather than skips.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/testsupport/CTempDir.h"

namespace test {

class CXvfbDisplay {
public:
    CXvfbDisplay();
    ~CXvfbDisplay();
    CXvfbDisplay(const CXvfbDisplay&) = delete;
    CXvfbDisplay& operator=(const CXvfbDisplay&) = delete;

    // ":N", as DISPLAY names it.
    const std::string& Name() const { return m_name; }

private:
    CTempDir m_dir{"velmora-xvfb"};
    std::string m_authority;
    std::string m_name;
    pid_t m_server = -1;
};

// The process's display, started on first use and ended at exit.
const CXvfbDisplay& XvfbDisplay();

// Where tests keep what a person may want to look at afterwards
// (screenshots): build/test-artifacts/<name>, the folder made on demand.
std::string TestArtifactPath(std::string_view name);

} // namespace test
