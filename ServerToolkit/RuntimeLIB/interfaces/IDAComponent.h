// The DA server's internal interfaces between the server objects, their
// groups and the DA component manager. In-process only: none of them is
// described for marshaling, so a client in another process never reaches
// them.
#pragma once

#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcDa.h"

struct IOPCComponentInternal;
struct IOPCServer;
struct IOPCTKAddressSpace;
struct IOPCTKConfiguration;
struct IOPCTKGroup;
struct IOPCTKScanner;

DEFINE_GUID(IID_IDAComponent, 0x5E8AE1B2, 0x090E, 0x11D3, 0xAF, 0xF2, 0x00, 0xA0, 0x24, 0x9E, 0x35, 0x2D);
DEFINE_GUID(IID_IDAServerInternal, 0x8F090661, 0x9345, 0x11D1, 0x9B, 0xFC, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

// The internal face of a DA server object, called by its groups and by the
// DA component manager.
struct IDAServerInternal : IUnknown {
    // Renames a group in the name map; OPC_E_DUPLICATENAME when another
    // group has the new name. Called by a group outside its own lock.
    STDMETHOD(RenameGroup)(LPCWSTR oldName, LPCWSTR newName) PURE;
    // The attached address space / configuration / scanner with a reference.
    STDMETHOD(GetBrowser)(IOPCTKAddressSpace** addressSpace) PURE;
    STDMETHOD(GetConfiguration)(IOPCTKConfiguration** configuration) PURE;
    STDMETHOD(GetScanner)(IOPCTKScanner** scanner) PURE;
    // The group of that handle if it belongs to this server, else
    // OPC_E_INVALIDHANDLE.
    STDMETHOD(GetGroupByHandle)(OPCHANDLE serverHandle, IOPCTKGroup** group) PURE;
    STDMETHOD(SetLastUpdateTime)(FILETIME time) PURE;
    // The OPC shutdown request to every advised IOPCShutdown sink; S_FALSE
    // when any failed.
    STDMETHOD(ShutdownRequest)(LPCWSTR reason) PURE;
    // Takes a (new) configuration and its address space.
    STDMETHOD(AttachAddressSpace)(IOPCTKConfiguration* configuration) PURE;
    STDMETHOD(GetComponent)(IOPCComponentInternal** component) PURE;
    // A group's last reference went; S_OK.
    STDMETHOD(NotifyGroupReleased)(IOPCTKGroup* group) PURE;
    // Disconnects and removes every group.
    STDMETHOD(Disconnect)() PURE;
    // A reference when the object is not being destroyed (S_OK), else
    // S_FALSE and none: the manager's server set holds no references.
    STDMETHOD(AddRefIfAlive)() PURE;
};
DECLARE_INTERFACE_IID(IDAServerInternal, IID_IDAServerInternal);

// What the DA component manager keeps by name (group definitions): their
// first operation tells the name, their second whether the entry may be
// removed by name.
struct INamedEntry : IUnknown {
    STDMETHOD(GetName)(LPWSTR* name) PURE;
    // Nonzero when RemoveNamedEntry may remove it.
    STDMETHOD(GetRemovable)(BOOL* removable) PURE;
};

// The DA component manager as server objects and groups see it.
struct IDAComponent : IUnknown {
    // A new internal DA server (it counts no connection) as IOPCServer.
    STDMETHOD(CreateInternalServer)(IOPCServer** server) PURE;
    // The component's GetBandWidth, unchanged.
    STDMETHOD(GetBandWidth)(DWORD* bandWidth) PURE;
    // The local time-zone bias in minutes; E_FAIL without one.
    STDMETHOD(GetTimeZoneBias)(LONG* bias) PURE;
    // The component's GetServerState, unchanged.
    STDMETHOD(GetServerState)(DWORD* state) PURE;
    // The set of DA server objects, without references: each registers
    // while it is made and unregisters while it goes away. Unregistering
    // one that is not registered gives E_INVALIDARG.
    STDMETHOD(RegisterServer)(IDAServerInternal* server) PURE;
    STDMETHOD(UnregisterServer)(IDAServerInternal* server) PURE;
    // Named objects (group definitions): registered under the name the
    // object tells; OPC_E_DUPLICATENAME for a name in use.
    STDMETHOD(AddNamedEntry)(INamedEntry* object) PURE;
    STDMETHOD(RemoveNamedEntry)(LPCWSTR name) PURE;
    STDMETHOD(FindNamedEntry)(LPCWSTR name, INamedEntry** object) PURE;
    // Group update rates in ms.
    STDMETHOD(GetMinUpdateRate)(DWORD* rate) PURE;
    STDMETHOD(GetDefaultUpdateRate)(DWORD* rate) PURE;
    STDMETHOD(SetMinUpdateRate)(DWORD rate) PURE;
    STDMETHOD(SetDefaultUpdateRate)(DWORD rate) PURE;
};
DECLARE_INTERFACE_IID(IDAComponent, IID_IDAComponent);
