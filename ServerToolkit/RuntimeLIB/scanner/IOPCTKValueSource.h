// A source of simulated values.
// The configuration keeps these objects by ID and hands them out; it calls
// none of their operations.
#pragma once

#include "platform/com/Unknwn.h"

DEFINE_GUID(IID_IOPCTKValueSource, 0xA1DE0590, 0xFAF1, 0x11D1, 0x9C, 0x26, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

struct IOPCTKValueSource : IUnknown {};
DECLARE_INTERFACE_IID(IOPCTKValueSource, IID_IOPCTKValueSource);
