// Settings and seams of the object layer between processes (the object
// exporter). The layer is part of platform_com and installs itself in every
// process that links it; nothing needs to be called to use it.
#pragma once

#include <functional>
#include <string>

#include "platform/win/WinTypes.h"

namespace com::rpc {

// How long a local activation waits for a server it started to register
// its class (30 s unless set).
void SetActivationTimeout(DWORD milliseconds);

// Starts the service that an AppID's LocalService names; the activation
// then waits for the class as for a started LocalServer32. Installed by the
// service layer; without it such classes fall back to LocalServer32.
using LocalServiceStarter = std::function<HRESULT(const std::u16string& serviceName)>;
void SetLocalServiceStarter(LocalServiceStarter starter);

// The per-user folder of the exporters' sockets and the running-class table
// (in the state directory).
std::string ExporterDirectory();

} // namespace com::rpc
