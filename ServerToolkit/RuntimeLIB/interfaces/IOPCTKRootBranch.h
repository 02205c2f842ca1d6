// Marker interface of the one root branch of an address space.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IOPCTKRootBranch, 0xAE1B5461, 0x936B, 0x11D2, 0xB0, 0x6A, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKRootBranch : IUnknown {};
DECLARE_INTERFACE_IID(IOPCTKRootBranch, IID_IOPCTKRootBranch);
