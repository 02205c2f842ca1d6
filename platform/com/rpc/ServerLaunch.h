// The start of a local server for an activation.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/win/WinTypes.h"

namespace com::rpc {

// Starts a local server from its LocalServer32 command line with
// "-Embedding" added, detached from this process: its own session, not a
// child of this process (it outlives the client), standard input and output
// on /dev/null, the calling thread's signal mask. A program name without a
// '/' is looked up on PATH. CO_E_SERVER_EXEC_FAILURE when it cannot be
// started; pid is then 0.
HRESULT LaunchLocalServer(const std::u16string& commandLine, pid_t& pid);

} // namespace com::rpc
