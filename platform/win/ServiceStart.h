// How the object layer starts the service an AppID names. A process may
// install a starter of its own here (tests do); without one the object
// layer starts services through the service layer it links.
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
