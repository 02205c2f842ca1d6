// OPCClientDoc: the test client's document. It connects to one OPC Data
// Access server by ProgID, keeps one group, adds items one at a time, reads,
// writes and refreshes them through DA 1.0a or DA 2.0 and takes the values
// that the sinks deliver. Its windows are reached through IClientUi.
//
// Threads: the user-interface thread in a single-threaded apartment; the
// sinks are called on it while it waits for a reply or runs its event loop,
// so no call to the server is made with m_lock held. m_lock guards the item
// records and the handle map. While the document lives, every call of that
// thread to another process ends after kCallTimeoutMs at the latest
// (RPC_E_TIMEOUT), so a hung server holds the window no longer than that.
//
// Client handles are counters, never addresses: a callback that names a
// handle the document does not hold (a removed item) changes nothing, and a
// record is freed only after its item was removed and the advises ended.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Atl.h"
#include "platform/com/OCIdl.h"
#include "platform/opc/OpcDa.h"
#include "testclient/document/DataStreamReader.h"
#include "testclient/document/IClientUi.h"
#include "testclient/document/OPCClientItem.h"

namespace testclient {

class OPCAdviseSink;
class OPCDataCallbackSink;

// The ids of the DA 1.0 stream formats, registered once per process.
struct CStreamFormats {
    UINT dataTime = 0;
    UINT writeComplete = 0;
};
const CStreamFormats& StreamFormats();

// The row of the item list: the item's ID and its value text.
struct CItemRow {
    OPCHANDLE hClient = 0;
    std::string itemId;
    std::string valueText;
};

class OPCClientDoc {
public:
    static constexpr DWORD kCallTimeoutMs = 5000;
    static constexpr DWORD kWatchTimeoutMs = 100;

    explicit OPCClientDoc(IClientUi& ui);
    ~OPCClientDoc();
    OPCClientDoc(const OPCClientDoc&) = delete;
    OPCClientDoc& operator=(const OPCClientDoc&) = delete;

    // The commands of the "OPC" menu.
    void OnConnect();
    void OnDisconnect();
    void OnServerStatus();
    void OnGroupParameters();
    void OnAddItem();
    void OnItemParameters() {}
    void OnWriteValue();
    void OnReadItem();
    void OnRefresh();
    // Whether the command with that id may run now.
    bool IsCommandEnabled(UINT id) const;

    // Asks a connected server for its status, waiting kWatchTimeoutMs at
    // most; once its process is gone, every item shows a failed
    // communication and the status line says so. Run by a timer.
    void CheckServer();

    bool IsConnected() const { return m_server != nullptr; }
    bool HasGroup() const { return m_group != nullptr; }
    bool IsDa20() const { return m_da20; }

    // The rows in the order of adding, and the value text of one row.
    std::vector<CItemRow> Rows() const;
    std::string ValueText(OPCHANDLE hClient) const;
    // The row that changed last; 0 for none.
    void SetSelectedItem(OPCHANDLE hClient) { m_selected = hClient; }
    OPCHANDLE SelectedItem() const { return m_selected; }

    // From the sinks: values of the items named by client handle; unknown
    // handles are ignored. Posts the notice.
    void ApplyValues(DWORD count, const OPCHANDLE* phClient, const VARIANT* pValues, const WORD* pQualities);
    void ApplyStreamValues(const std::vector<CStreamItemValue>& values);
    void PostValuesNotice() { m_ui.PostValuesNotice(); }

private:
    void AdviseDa10();
    void ReleaseGroup();
    OPCClientItem* FindLocked(OPCHANDLE hClient) const;
    // The selected item's server handle, or false when none is selected.
    bool SelectedServerHandle(OPCHANDLE& hServer, VARTYPE& type) const;
    void AfterAddItem(IOPCItemMgt* itemMgt, OPCHANDLE hServer, OPCHANDLE hClient, VARTYPE requestedType);

    IClientUi& m_ui;
    mutable std::mutex m_lock;
    std::map<OPCHANDLE, std::unique_ptr<OPCClientItem>> m_items; // under m_lock
    std::vector<OPCHANDLE> m_order;                              // rows in the order of adding, under m_lock
    OPCHANDLE m_nextHandle = 1;
    OPCHANDLE m_selected = 0;

    CComPtr<IOPCServer> m_server;
    CComPtr<IOPCGroupStateMgt> m_group;
    OPCHANDLE m_hServerGroup = 0;
    DWORD m_dataConnection = 0;
    DWORD m_writeConnection = 0;
    DWORD m_transactionId = 0;
    CComPtr<IConnectionPoint> m_callbackPoint;
    DWORD m_callbackCookie = 0;
    bool m_da20 = false;
    bool m_gone = false; // the connected server's process is gone
    DWORD m_outerCallTimeoutMs = 0;

    CComPtr<CComObject<OPCAdviseSink>> m_adviseSink;
    CComPtr<CComObject<OPCDataCallbackSink>> m_dataCallback;
};

} // namespace testclient
