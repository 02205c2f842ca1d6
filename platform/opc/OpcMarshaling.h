// The marshaling descriptions of the OPC interfaces are part of platform_opc
// and register with the object layer when the library loads. Every file
// that includes the OPC declarations refers to the library through the
// variable below, so that a program that calls OPC interfaces only across
// processes (and no function of the library) still loads it.
#pragma once

namespace opc {

bool MarshalingLinked();
inline const bool kMarshalingLinked = MarshalingLinked();

} // namespace opc
