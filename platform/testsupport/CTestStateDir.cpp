#include "platform/testsupport/CTestStateDir.h"

#include <cstdlib>

namespace test {

CTestStateDir::CTestStateDir(std::string_view prefix) : CTempDir(prefix)
{
    ::setenv("VELMORA_STATE_DIR", Path().c_str(), 1);
}

} // namespace test
