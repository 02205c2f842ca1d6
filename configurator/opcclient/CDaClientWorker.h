// One OPC Data Access client's calls on a server: connects, adds one group,
// adds and removes items by client handle, and releases it all again. The
// monitor's and the Auto Config's clients derive their workers from it and
// add what only they do (callbacks, browsing, synchronous reads). With a
// call bound, a server that does not answer within it counts as gone until
// it answers again. A watching client connects again once a server of the
// class runs again (it starts none itself), with the items it wanted.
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
    // each item it was asked for; without a server (gone, or not connected
    // again yet) the add fails with RPC_E_DISCONNECTED.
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
    // Removes the group and releases the server; every server handle goes,
    // and no item is wanted any more.
    void Release();
    // Adds the items of adds the group does not hold yet, once each. The
    // items the server took, or could not be asked about because it is gone,
    // are wanted: a reconnection adds them again.
    CAddResult AddItems(BOOL active);
    // Removes the held items of removes; S_OK when none was held, a failure
    // when the server is gone. Those the server refuses, or could not be
    // asked about, stay in the group and are still wanted: a reconnection
    // adds them again, as the view still shows them monitored.
    HRESULT RemoveItems();
    // Asks the server for its status; false once it is gone.
    bool CheckServer();
    // While connected: asks the server for its status; once it is gone,
    // connects again as soon as a live server publishes the class (a gone
    // server's group is removed first when it answers again) and adds the
    // wanted items again. Whether the server is there.
    bool Watch();

    // Set before a call by the user-interface thread.
    GUID clsid{};
    // The longest one call on the server may take (0: no bound); set before
    // Connect, which binds the calls of the worker's thread.
    DWORD callTimeoutMs = 0;
    DWORD updateRateMs = 500;
    LCID localeId = 1033;
    std::vector<CItemDef> adds;
    std::vector<DWORD> removes;

protected:
    explicit CDaClientWorker(bool wantsBrowse) : m_wantsBrowse(wantsBrowse) {}

    // A call's result: a server gone or not answering is noted once
    // (OnServerGone).
    HRESULT Note(HRESULT hr);
    // The group was added: takes what the derived worker needs of it; false
    // gives the connection up.
    virtual bool OnGroupAdded() { return true; }
    // Before the group is removed: lets go of what OnGroupAdded took.
    virtual void OnRelease() {}
    // The server process is gone or does not answer; the group's items are
    // still held.
    virtual void OnServerGone() {}

    bool m_wantsBrowse;
    CComPtr<IOPCServer> m_server;
    CComPtr<IOPCBrowseServerAddressSpace> m_browse;
    CComPtr<IOPCItemMgt> m_itemMgt;
    CComPtr<IOPCGroupStateMgt> m_groupState;
    OPCHANDLE m_hServerGroup = 0;
    // Set once the server is found gone (or not answering), until the
    // release.
    bool m_gone = false;
    std::map<DWORD, OPCHANDLE> m_handles; // client handle -> server handle

private:
    bool ConnectServer();
    // Lets go of the server: its group is removed unless it is gone.
    void ReleaseServer();
    CAddResult AddItemsOf(const std::vector<CItemDef>& items, BOOL active);

    // Between Connect and Release: a gone server is connected to again.
    bool m_connected = false;
    std::map<DWORD, std::u16string> m_wanted; // client handle -> item ID
};

} // namespace configopc
