// The systemd unit that runs a recorded service under systemd: the program
// and arguments of its ImagePath, the environment that makes the program
// connect as that service and its account (unless LocalSystem). A service
// that starts automatically gets an [Install] section that makes it wanted
// by the multi-user target, so that `systemctl enable` starts it at boot.
// One that starts on demand or is disabled gets none: `systemctl enable`
// then links it nowhere, though a link made before stays until `systemctl
// disable` removes it. Started anyway, a disabled service's program ends at
// once with ERROR_SERVICE_DISABLED.
#pragma once

#include <string>

#include "platform/service/ServiceRecord.h"

namespace sc {

// ERROR_INVALID_DATA when a value cannot be written into a unit (a control
// character, which would end the line and start another setting) or the
// ImagePath does not split.
DWORD BuildSystemdUnit(const svc::CServiceRecord& record, const std::string& stateDirectory, std::string& unit);

} // namespace sc
