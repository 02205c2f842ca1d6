// The systemd unit that runs a recorded service under systemd: the program
// and arguments of its ImagePath, the environment that makes the program
// connect as that service, its account (unless LocalSystem) and, for an
// automatic start, the multi-user target.
#pragma once

#include <string>

#include "platform/service/ServiceRecord.h"

namespace sc {

// ERROR_INVALID_DATA when a value cannot be written into a unit (a control
// character, which would end the line and start another setting) or the
// ImagePath does not split.
DWORD BuildSystemdUnit(const svc::CServiceRecord& record, const std::string& stateDirectory, std::string& unit);

} // namespace sc
