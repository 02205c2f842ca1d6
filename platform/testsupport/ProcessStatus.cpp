/*
 * Looks one number up in a process's status text under /proc, opening and reading it afresh on
 * each call.
 */
#include "platform/testsupport/ProcessStatus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace test {

long ProcessStatus(pid_t pid, const char* field)
{
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t length = std::strlen(field);
    // The colon must follow the name directly, so "Vm" does not match "VmRSS:"; atol skips the
    // blanks and stops before "kB".
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') value = std::atol(line + length + 1);
    std::fclose(f);
    return value;
}

} // namespace test
