// Starting the service an AppID's LocalService names, for the object layer's
// activation.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

namespace svc {

// Starts the named service; one that already runs is fine. An HRESULT.
HRESULT StartServiceForActivation(const std::u16string& name);

} // namespace svc
