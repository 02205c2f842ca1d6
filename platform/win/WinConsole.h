// Console control handlers of platform/win.
//
// SIGINT reaches the handlers as CTRL_C_EVENT and SIGTERM as
// CTRL_CLOSE_EVENT, on a thread of this layer, never inside a signal
// handler: the handler added last is asked first, and the first one that
// answers TRUE ends the asking; the process goes on, ending it is that
// handler's business. When none answers TRUE, the signal takes the action
// it had before the first handler was added (by default the process ends).
// The two signals are caught from the first handler added until the last
// one is removed. All calls may be made from any thread.
#pragma once

#include "platform/win/WinTypes.h"

#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

using PHANDLER_ROUTINE = BOOL (*)(DWORD dwCtrlType);

// Adds a handler (once more when it is there already) or removes the one
// added last. A null handler, or removing one that is not there, fails with
// ERROR_INVALID_PARAMETER.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);
