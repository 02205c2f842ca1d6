// The configuration object's face for data-link files: the layout and
// meaning of IPersistFile, with Load and GetCurFile on a data link (".udl")
// in place of a database file.
#pragma once

#include "platform/com/ObjIdl.h"

DEFINE_GUID(IID_IOPCTKConfigurationAux, 0xF1ED3411, 0xDAF6, 0x11D2, 0xB0, 0x76, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKConfigurationAux : IPersistFile {};
DECLARE_INTERFACE_IID(IOPCTKConfigurationAux, IID_IOPCTKConfigurationAux);
