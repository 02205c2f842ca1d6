// One OPC Data Access client's calls on a server: connects, adds one group,
// adds and removes items by client handle, and releases it all again. The
// monitor's and the Auto Config's clients derive their workers from it and
// add what only they do (callbacks, browsing, synchronous reads).
//
// Threads: used only by the one worker thread of its CDaClient, which makes
// every call; the user-interface thread writes the arguments before a call
// and reads the results after it, never during one. No lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/com/AtlComPtr.h"
#include "platform/opc/OpcDa.h"

namespace configopc {

class CDaClientWorker {
public:
    struct CItemDef {
        DWORD clientHandle;
        std::u16string itemId;
    };
    // What an add of items did: asked is false when the group held every
    // item already (nothing was sent), allTaken only when the server took
    // each item it was asked for.
    struct CAddResult {
        bool asked = false;
        HRESULT hr = S_OK;
        bool allTaken = false;
    };

    virtual ~CDaClientWorker() = default;

    // Creates the server and adds the group; false, with nothing held, when
    // the server, its browse interface (if wanted), the group or what the
    // derived worker needs of it is missing.
    bool Connect();
    // Removes the group and releases the server; every server handle goes.
    void Release();
    // Adds the items of adds the group does not hold yet, once each.
    CAddResult AddItems(BOOL active);
    // Removes the held items of removes; those the server refuses stay. S_OK
    // when none was held, a failure when the server is gone.
    HRESULT RemoveItems();
    // Asks the server for its status; false once it is gone.
    bool CheckServer();

    // Set before a call by the user-interface thread.
    GUID clsid{};
    DWORD updateRateMs = 500;
    LCID localeId = 1033;
    std::vector<CItemDef> adds;
    std::vector<DWORD> removes;

protected:
    explicit CDaClientWorker(bool wantsBrowse) : m_wantsBrowse(wantsBrowse) {}

    // A call's result: a gone server is noted once (OnServerGone).
    HRESULT Note(HRESULT hr);
    // The group was added: takes what the derived worker needs of it; false
    // gives the connection up.
    virtual bool OnGroupAdded() { return true; }
    // Before the group is removed: lets go of what OnGroupAdded took.
    virtual void OnRelease() {}
    // The server process is gone; the group's items are still held.
    virtual void OnServerGone() {}

    bool m_wantsBrowse;
    CComPtr<IOPCServer> m_server;
    CComPtr<IOPCBrowseServerAddressSpace> m_browse;
    CComPtr<IOPCItemMgt> m_itemMgt;
    CComPtr<IOPCGroupStateMgt> m_groupState;
    OPCHANDLE m_hServerGroup = 0;
    // Set once the server is found gone, until the release.
    bool m_gone = false;
    std::map<DWORD, OPCHANDLE> m_handles;   // client handle -> server handle
};

} // namespace configopc
