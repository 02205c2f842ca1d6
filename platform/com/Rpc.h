// Settings and seams of the object layer between processes (the object
// exporter). The layer is part of platform_com and installs itself in every
// process that links it; nothing needs to be called to use it.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

namespace com::rpc {

// How long a local activation waits for a server it started to register
// its class (30 s unless set).
void SetActivationTimeout(DWORD milliseconds);

// The per-user folder of the exporters' sockets and the running-class table
// (in the state directory).
std::string ExporterDirectory();

} // namespace com::rpc
