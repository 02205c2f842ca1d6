// The runtime type library VelmoraRuntimeLib: its classes, the administration
// interfaces that clients call from other processes (IOPCTKManager of the
// administrator object, IOPCTKComponentManager of the component) and the two
// member-less dispatch interfaces of the component managers.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/Registrar.h"

DEFINE_GUID(LIBID_VelmoraRuntimeLib, 0xC93542E8, 0xEEDB, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);
DEFINE_GUID(CLSID_VelmoraRuntimeServer, 0x9BC87883, 0xEEDA, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);
DEFINE_GUID(CLSID_VelmoraRuntimeEventServer, 0x9BC87884, 0xEEDA, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B,
            0x5A);
DEFINE_GUID(CLSID_VelmoraRuntimeManager, 0xB17D464C, 0x5C13, 0x4289, 0x9D, 0x4E, 0x09, 0x85, 0xBC, 0x90, 0x33, 0x5E);
// The application id shared by the classes of the program builds.
DEFINE_GUID(APPID_VelmoraRuntime, 0xF0C92A47, 0x6539, 0x48F0, 0xAE, 0xC9, 0xB7, 0x6D, 0xF8, 0xCA, 0x95, 0xA4);

DEFINE_GUID(IID_IOPCTKComponentManager, 0xDDD191E1, 0x5C17, 0x11D5, 0xB0, 0xF0, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IOPCTKManager, 0x3A0C6B41, 0x5B6D, 0x11D5, 0xB0, 0xF0, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IOPCTKDAComponentManager, 0x25691C91, 0xA923, 0x11D5, 0xB0, 0xF6, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IOPCTKAEComponentManager, 0x3BB90F71, 0xA923, 0x11D5, 0xB0, 0xF6, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

// Counters, status and shutdown of the runtime, served by the component.
struct IOPCTKComponentManager : IDispatch {
    STDMETHOD(ClearCounters)() PURE;
    STDMETHOD(ClearCounters2)(ULONG First, ULONG Count) PURE;
    STDMETHOD(get_Counter)(LONG Index, LONG* pVal) PURE;
    STDMETHOD(get_CountersClearedDateTime)(DATE* pVal) PURE;
    STDMETHOD(get_BandWidth)(LONG* pVal) PURE;
    STDMETHOD(ClearTagPerformanceCounts)() PURE;
    STDMETHOD(ConfigurationChanged)() PURE;
    STDMETHOD(ShutdownOPCServerRequest)(BSTR Reason) PURE;
    STDMETHOD(GetServerStatus)
    (ULONG* pdwServerState, DATE* pdtCurrentTime, DATE* pdtStartTime, ULONG* pdwBandWidth, USHORT* pwMajorVersion,
     USHORT* pwMinorVersion, USHORT* pwBuildNumber, BSTR* pbstrVendorInfo) PURE;
    STDMETHOD(GetCompanyName)(BSTR* CompanyName) PURE;
    STDMETHOD(GetApplicationName)(BSTR* ApplicationName) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKComponentManager, IID_IOPCTKComponentManager);

// The faces of the two component managers; no members of their own.
struct IOPCTKDAComponentManager : IDispatch {};
DECLARE_INTERFACE_IID(IOPCTKDAComponentManager, IID_IOPCTKDAComponentManager);
struct IOPCTKAEComponentManager : IDispatch {};
DECLARE_INTERFACE_IID(IOPCTKAEComponentManager, IID_IOPCTKAEComponentManager);

// The administrator object's interface.
struct IOPCTKManager : IDispatch {
    STDMETHOD(GetComponentManager)(IOPCTKComponentManager** ComponentManager) PURE;
    STDMETHOD(get_HoldDA)(LONG* pVal) PURE;
    STDMETHOD(put_HoldDA)(LONG newVal) PURE;
    STDMETHOD(get_HoldAE)(LONG* pVal) PURE;
    STDMETHOD(put_HoldAE)(LONG newVal) PURE;
    STDMETHOD(GetDAComponentManager)(IOPCTKDAComponentManager** DAComponentManager) PURE;
    STDMETHOD(GetAEComponentManager)(IOPCTKAEComponentManager** AEComponentManager) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKManager, IID_IOPCTKManager);

// What the registry says of the type library (there is no library file).
extern const TYPELIB_DESCRIPTION g_VelmoraRuntimeTypeLib;
