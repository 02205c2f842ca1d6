// Everything of platform/win: base types, strings, time, kernel objects,
// threads and message queues, global memory, errors and their texts, module
// paths, file helpers and the state directory. The rest of the system
// includes this header.
#pragma once

#include "platform/win/WinTypes.h"
#include "platform/win/WinString.h"
#include "platform/win/StateDir.h"
#include "platform/win/WinError.h"
#include "platform/win/WinTime.h"
#include "platform/win/WinSync.h"
#include "platform/win/WinThread.h"
#include "platform/win/WinMemory.h"
#include "platform/win/WinModule.h"
#include "platform/win/WinFile.h"
