// OPC Common: the locale and error-text interface that every OPC server
// object serves, and the shutdown callback a client advises through the
// server's connection point. OPCHANDLE is the 32-bit handle type of both the
// Data Access and the Alarms and Events interfaces.
#pragma once

#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcMarshaling.h"
#include "platform/win/WinTypes.h"

using OPCHANDLE = DWORD;

DEFINE_GUID(IID_IOPCShutdown, 0xF31DFDE1, 0x07B6, 0x11D2, 0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB);
DEFINE_GUID(IID_IOPCCommon, 0xF31DFDE2, 0x07B6, 0x11D2, 0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB);

// Implemented by the client, called by the server before it goes away.
struct IOPCShutdown : IUnknown {
    STDMETHOD(ShutdownRequest)(LPCWSTR szReason) PURE;
};
DECLARE_INTERFACE_IID(IOPCShutdown, IID_IOPCShutdown);

struct IOPCCommon : IUnknown {
    STDMETHOD(SetLocaleID)(LCID dwLcid) PURE;
    STDMETHOD(GetLocaleID)(LCID* pdwLcid) PURE;
    // *pdwLcid: task-allocated array of *pdwCount entries.
    STDMETHOD(QueryAvailableLocaleIDs)(DWORD* pdwCount, LCID** pdwLcid) PURE;
    // *ppString: task-allocated.
    STDMETHOD(GetErrorString)(HRESULT dwError, LPWSTR* ppString) PURE;
    STDMETHOD(SetClientName)(LPCWSTR szName) PURE;
};
DECLARE_INTERFACE_IID(IOPCCommon, IID_IOPCCommon);
