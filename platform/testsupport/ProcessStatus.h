// The numbers a process shows in /proc/<pid>/status, for tests and tools
// that watch another process's threads and memory.
#pragma once

#include <sys/types.h>

namespace test {

// The number on line `field` ("VmRSS", "VmHWM", "Threads") of process pid's
// status (memory in KiB); -1 when the process or the line is not there.
long ProcessStatus(pid_t pid, const char* field);

} // namespace test
