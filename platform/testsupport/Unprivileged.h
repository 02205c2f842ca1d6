// Checks that only a user without privileges can make: a refusal that root
// would never meet (a write-protected file, a folder it may not write).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace test {

// Runs check in a child process as a user without privileges: "nobody"
// (65534) when the test runs as root, after handing it the paths given
// (owner only, so that it meets the files as their owner would); the test's
// own user otherwise. True when check returned true. The child runs no
// destructor of the test's objects: it ends with _exit.
bool RunUnprivileged(const std::function<bool()>& check, const std::vector<std::string>& handedOver = {});

} // namespace test
