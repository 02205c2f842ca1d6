// Marker interface of class branches (the roots of templates): code that
// meets a node recognises one by querying for it.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IOPCTKClassBranch, 0x8AE7D891, 0x3D8B, 0x11D5, 0xB0, 0xED, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKClassBranch : IUnknown {};
DECLARE_INTERFACE_IID(IOPCTKClassBranch, IID_IOPCTKClassBranch);
