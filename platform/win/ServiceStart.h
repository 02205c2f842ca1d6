// Starting a service by name from a layer that stands below the service
// control manager (the object layer starts the service an AppID names). The
// service layer installs the starter when it is loaded; a process without it
// cannot start services.
#pragma once

#include <functional>
#include <string>

#include "platform/win/WinTypes.h"

namespace win {

// Starts the named service; one that already runs is fine. An HRESULT.
using ServiceStarter = std::function<HRESULT(const std::u16string& serviceName)>;

// Installs the starter (an empty one removes it).
void SetServiceStarter(ServiceStarter starter);
// The installed starter, or an empty one.
ServiceStarter GetServiceStarter();

} // namespace win
