// A conversion between device and engineering values.
// The configuration keeps these objects by ID and hands them out; it calls
// none of their operations.
#pragma once

#include "platform/com/Unknwn.h"

DEFINE_GUID(IID_IOPCTKConversion, 0x811E5261, 0xCCA4, 0x11D2, 0xB0, 0x75, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKConversion : IUnknown {};
DECLARE_INTERFACE_IID(IOPCTKConversion, IID_IOPCTKConversion);
