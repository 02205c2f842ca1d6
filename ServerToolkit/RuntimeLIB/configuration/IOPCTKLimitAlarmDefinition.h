// A limit alarm definition.
// The configuration keeps these objects by ID and hands them out; it calls
// none of their operations.
#pragma once

#include "platform/com/Unknwn.h"

DEFINE_GUID(IID_IOPCTKLimitAlarmDefinition, 0xACD7FF23, 0xFF03, 0x11D2, 0xB0, 0x78, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKLimitAlarmDefinition : IUnknown {};
DECLARE_INTERFACE_IID(IOPCTKLimitAlarmDefinition, IID_IOPCTKLimitAlarmDefinition);
