// Starts a service program as the service control manager would: detached
// from the caller (a new session, not the caller's child, working
// directory "/"), standard input from /dev/null, standard output and error appended to
// a log file, and the environment naming the service and the state
// directory. The program is executed directly, never through a shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace svc {

// args[0] is the program's absolute path. `beforeRun` is called with the new
// process's id while that process still waits to execute the program; when
// it fails (a Win32 error code), the process ends without running anything
// and that code is returned. Returns ERROR_SUCCESS once the program runs,
// else the error of its execution (ERROR_FILE_NOT_FOUND ...).
DWORD LaunchDetached(const std::vector<std::string>& args, const std::string& serviceName, const std::string& logPath,
                     const std::function<DWORD(DWORD pid)>& beforeRun);

} // namespace svc
