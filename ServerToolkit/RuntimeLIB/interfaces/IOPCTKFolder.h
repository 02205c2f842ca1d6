// Internal interface of folder branches (the root, devices, folders): the
// folder's text and its simulate flag, inherited from the folders above.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IOPCTKFolder, 0xB922DB81, 0xD872, 0x11D2, 0xB0, 0x76, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKFolder : IUnknown {
    STDMETHOD(GetFolderText)(LPWSTR* text) PURE;
    STDMETHOD(GetSimulate)(DWORD* simulate) PURE;
    // S_OK when this folder or a folder above it simulates, else S_FALSE.
    STDMETHOD(IsSimulated)() PURE;
};
DECLARE_INTERFACE_IID(IOPCTKFolder, IID_IOPCTKFolder);
