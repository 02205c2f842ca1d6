// The driver's entry point into the runtime library.
#pragma once

namespace modbus {

// Name of the driver as it appears in traces.
inline constexpr char16_t kDriverName[] = u"Modbus/TCP";

}  // namespace modbus
