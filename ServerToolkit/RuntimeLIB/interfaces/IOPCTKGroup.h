// The internal face of a group (COPCGroup), in slot order: called by its
// server object, its subscription engine, its items, asynchronous requests,
// device operations and the runtime's own DA users. In-process only.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcDa.h"

struct IDAComponent;
struct IDAServerInternal;
struct IOPCComponentInternal;
struct IOPCTKConfiguration;
struct IOPCTKItem;
struct IOPCTKScanner;
struct IOPCTKSubscription;

DEFINE_GUID(IID_IOPCTKGroup, 0x7F5457A0, 0xF6E6, 0x11D1, 0x9C, 0x24, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

struct IOPCTKGroup : IUnknown {
    // A pending asynchronous request under both its ids.
    STDMETHOD(RegisterRequest)(DWORD firstId, DWORD secondId, IUnknown* request) PURE;
    STDMETHOD(AddItemIDs)
    (LPCWSTR itemId, DWORD count, DWORD* subItemIds, OPCITEMRESULT** results, HRESULT** errors) PURE;
    // Values of a batch from the items' caches, into the caller's arrays
    // of count entries (values empty on entry): items when given, else
    // serverHandles. S_FALSE when an entry failed.
    STDMETHOD(ReadFromCache)
    (DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items, OPCHANDLE* clientHandles, FILETIME* timeStamps,
     WORD* qualities, VARIANT* values, HRESULT* errors) PURE;
    STDMETHOD(CreateItemEnumeratorObject)(IUnknown** enumerator) PURE;
    STDMETHOD(GetClientHandle)(OPCHANDLE* handle) PURE;
    // S_OK when removed from its server, else S_FALSE.
    STDMETHOD(IsRemoved)() PURE;
    // Request index of a batch: items[index] when items is given, else the
    // item of serverHandles[index]; with a reference. E_INVALIDARG for an
    // index not below count.
    STDMETHOD(GetRequestItem)
    (DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items, DWORD index, OPCHANDLE* clientHandle,
     IOPCTKItem** item) PURE;
    STDMETHOD(GetLCID)(LCID* lcid) PURE;
    // The name, task-allocated.
    STDMETHOD(GetName)(LPWSTR* name) PURE;
    // With a reference; E_FAIL once detached.
    STDMETHOD(GetServer)(IDAServerInternal** server) PURE;
    STDMETHOD(GetPercentDeadband)(FLOAT* deadband) PURE;
    STDMETHOD(GetScanner)(IOPCTKScanner** scanner) PURE;
    STDMETHOD(GetServerHandle)(OPCHANDLE* handle) PURE;
    STDMETHOD(GetSubscriptionEngine)(IOPCTKSubscription** engine) PURE;
    // The revised update rate in ms.
    STDMETHOD(GetUpdateRate)(DWORD* rate) PURE;
    // The engine's callback enable flag (the client's IOPCAsyncIO2::SetEnable
    // tests the removed flag first).
    STDMETHOD(SetCallbackEnable)(BOOL enable) PURE;
    STDMETHOD(UnregisterRequest)(DWORD firstId, DWORD secondId) PURE;
    STDMETHOD(GetItemByHandle)(OPCHANDLE serverHandle, IOPCTKItem** item) PURE;
    STDMETHOD(SetActive)(BOOL active) PURE;
    STDMETHOD(SetClientHandle)(OPCHANDLE handle) PURE;
    STDMETHOD(SetRemoved)(BOOL removed) PURE;
    STDMETHOD(SetLCID)(LCID lcid) PURE;
    // Stores the name; renaming in the server's map is RenameGroup's.
    STDMETHOD(StoreName)(LPCWSTR name) PURE;
    // Attaches to a server (creating the subscription engine) or detaches.
    STDMETHOD(SetServer)(IDAServerInternal* server) PURE;
    STDMETHOD(SetPercentDeadband)(FLOAT deadband) PURE;
    STDMETHOD(SetServerHandle)(OPCHANDLE handle) PURE;
    STDMETHOD(SetTimeBias)(LONG bias) PURE;
    STDMETHOD(SetUpdateRate)(DWORD rate) PURE;
    STDMETHOD(SetAddressSpace)(IOPCTKConfiguration* configuration) PURE;
    STDMETHOD(IsAlwaysUpdateTimestamp)() PURE;
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) PURE;
    // The server's SetLastUpdateTime; E_FAIL without a server.
    STDMETHOD(ReportUpdateTime)(FILETIME time) PURE;
    STDMETHOD(IsAlwaysForceUpdate)() PURE;
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) PURE;
    STDMETHOD(SetDAComponent)(IDAComponent* daComponent) PURE;
    // Cuts the engine's client connections.
    STDMETHOD(Disconnect)() PURE;
    // IOPCSyncIO::Read for the runtime's own callers (counted as a client
    // Read).
    STDMETHOD(ReadSync)
    (OPCDATASOURCE source, DWORD count, OPCHANDLE* serverHandles, OPCITEMSTATE** states, HRESULT** errors) PURE;
    // Each item (null: an unknown handle) from its cache when not older
    // than its max age, else from the device; task-allocated outputs.
    STDMETHOD(ReadMaxAgeItems)
    (DWORD count, IOPCTKItem** items, DWORD* maxAges, VARIANT** values, WORD** qualities, FILETIME** timeStamps,
     HRESULT** errors) PURE;
    STDMETHOD(WriteVQTItems)(DWORD count, OPCHANDLE* serverHandles, OPCITEMVQT* vqts, HRESULT** errors) PURE;
    // The max-age read of every active item; task-allocated outputs.
    STDMETHOD(RefreshMaxAgeItems)
    (DWORD maxAge, DWORD* count, OPCHANDLE** clientHandles, VARIANT** values, WORD** qualities, FILETIME** timeStamps,
     HRESULT** errors) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKGroup, IID_IOPCTKGroup);
