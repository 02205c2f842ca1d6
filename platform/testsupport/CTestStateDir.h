// CTestStateDir: a fresh temporary folder that is the state directory
// ($VELMORA_STATE_DIR) of the process from its construction on, so that a
// test's registry hives, service records and sockets start empty and go
// away with it. Construct it before anything reads the state directory.
#pragma once

#include <string_view>

#include "platform/testsupport/CTempDir.h"

namespace test {

class CTestStateDir : public CTempDir {
public:
    explicit CTestStateDir(std::string_view prefix = "velmora-state");
};

} // namespace test
