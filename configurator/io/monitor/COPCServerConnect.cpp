#include "configurator/io/monitor/COPCServerConnect.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "configurator/database/RegistryOptions.h"
#include "configurator/io/monitor/CDataCallbackBase.h"
#include "platform/com/ObjBase.h"
#include "platform/opc/OpcDa.h"
#include "platform/win/WinString.h"
#include "platform/win/WinTime.h"

namespace configio {

namespace {

// Every server context: in-process, handler, local and remote.
constexpr DWORD kServerContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                  CLSCTX_REMOTE_SERVER;

// The server process is gone or stopping: no call on it can succeed again.
bool IsServerGone(HRESULT hr)
{
    return hr == RPC_E_DISCONNECTED || hr == CO_E_OBJNOTCONNECTED || hr == CO_E_SERVER_STOPPING ||
           hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
}

} // namespace

// What the worker's calls use: the arguments and results, the server's
// interfaces and the handle map. The user-interface thread writes the
// arguments before a call and reads what it left after it; once the
// connection is lost it touches nothing here again. Shared, so that an
// abandoned worker keeps it.
struct COPCServerConnect::CWorker {
    struct CItemDef {
        DWORD clientHandle;
        std::u16string itemId;
    };

    GUID clsid{};
    DWORD updateRateMs = 500;
    LCID localeId = 1033;
    std::vector<CItemDef> adds;
    std::vector<DWORD> removes;
    std::vector<std::u16string> names;
    std::string itemId;

    std::shared_ptr<CDataUpdateStore> store;
    CComPtr<IOPCServer> server;
    CComPtr<IOPCBrowseServerAddressSpace> browse;
    CComPtr<IOPCItemMgt> itemMgt;
    CComPtr<IOPCGroupStateMgt> groupState;
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    CComPtr<CComObject<CDataCallbackBase>> sink;
    OPCHANDLE hServerGroup = 0;
    DWORD cookie = 0;
    bool advised = false;
    // Set once the server is found gone; the group's items keep their
    // entries until the disconnection.
    bool gone = false;
    std::unordered_map<DWORD, OPCHANDLE> handles;   // client handle -> server handle

    bool DoConnect();
    void DoDisconnect();
    bool DoAddItems();
    bool DoRemoveItems();
    bool DoResolveItemID();
    // Asks the server for its status; false once it is gone.
    bool CheckServer();
    // A call's result: a gone server is noted, and every item it held
    // shows the failed communication.
    HRESULT Note(HRESULT hr);
    bool AdviseCallback();
    void UnadviseCallback();
    void ReleaseCallback();
};

bool COPCServerConnect::CWorker::DoConnect()
{
    MULTI_QI qi[2] = {{&IID_IOPCServer, nullptr, S_OK}, {&IID_IOPCBrowseServerAddressSpace, nullptr, S_OK}};
    const HRESULT hr = CoCreateInstanceEx(clsid, nullptr, kServerContexts, nullptr, 2, qi);
    // Whatever came back is released unless it is kept.
    CComPtr<IUnknown> serverUnknown;
    CComPtr<IUnknown> browseUnknown;
    if (SUCCEEDED(qi[0].hr)) serverUnknown.Attach(qi[0].pItf);
    if (SUCCEEDED(qi[1].hr)) browseUnknown.Attach(qi[1].pItf);
    if (hr != S_OK || !serverUnknown || !browseUnknown) return false;   // also a server without browsing
    server.Attach(static_cast<IOPCServer*>(serverUnknown.Detach()));
    browse.Attach(static_cast<IOPCBrowseServerAddressSpace*>(browseUnknown.Detach()));
    DWORD revisedRate = 0;
    CComPtr<IUnknown> group;
    if (FAILED(server->AddGroup(u"", TRUE, updateRateMs, 0, nullptr, nullptr, localeId, &hServerGroup, &revisedRate,
                                IID_IOPCItemMgt, &group)) ||
        !group) {
        hServerGroup = 0;
        browse.Release();
        server.Release();
        return false;
    }
    itemMgt.Attach(static_cast<IOPCItemMgt*>(group.Detach()));
    itemMgt->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    itemMgt->QueryInterface(IID_IOPCGroupStateMgt, reinterpret_cast<void**>(&groupState));
    if (container && groupState && AdviseCallback()) return true;
    container.Release();
    itemMgt.Release();
    browse.Release();
    server.Release();
    groupState.Release();
    hServerGroup = 0;
    return false;
}

bool COPCServerConnect::CWorker::AdviseCallback()
{
    if (advised) return true;
    CComObject<CDataCallbackBase>* created = nullptr;
    if (FAILED(container->FindConnectionPoint(IID_IOPCDataCallback, &point)) || !point ||
        FAILED(CComObject<CDataCallbackBase>::CreateInstance(&created))) {
        ReleaseCallback();
        return false;
    }
    sink = created;
    sink->SetStore(store);
    if (FAILED(point->Advise(sink->GetUnknown(), &cookie))) {
        ReleaseCallback();
        return false;
    }
    advised = true;
    return true;
}

void COPCServerConnect::CWorker::UnadviseCallback()
{
    if (advised) point->Unadvise(cookie);
    ReleaseCallback();
}

void COPCServerConnect::CWorker::ReleaseCallback()
{
    sink.Release();
    cookie = 0;
    point.Release();
    advised = false;
}

bool COPCServerConnect::CWorker::CheckServer()
{
    if (!server || gone) return false;
    OPCSERVERSTATUS* status = nullptr;
    Note(server->GetStatus(&status));
    if (status) CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    return !gone;
}

HRESULT COPCServerConnect::CWorker::Note(HRESULT hr)
{
    if (gone || !IsServerGone(hr)) return hr;
    gone = true;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const VARIANT empty{};
    for (const auto& [client, serverHandle] : handles) store->Put(client, empty, OPC_QUALITY_COMM_FAILURE, now);
    return hr;
}

void COPCServerConnect::CWorker::DoDisconnect()
{
    gone = false;
    if (!server) return;
    UnadviseCallback();
    groupState.Release();
    itemMgt.Release();
    container.Release();
    server->RemoveGroup(hServerGroup, FALSE);
    hServerGroup = 0;
    browse.Release();
    server.Release();
    // The group is gone, and with it every server handle it gave.
    handles.clear();
}

bool COPCServerConnect::CWorker::DoAddItems()
{
    if (!itemMgt || gone) return false;
    std::vector<OPCITEMDEF> defs;
    std::unordered_set<DWORD> asked;
    for (auto& add : adds) {
        // An item already in the group would get a second server item.
        if (handles.count(add.clientHandle) || !asked.insert(add.clientHandle).second) continue;
        OPCITEMDEF def{};
        def.szAccessPath = const_cast<LPWSTR>(u"");
        def.szItemID = add.itemId.data();
        def.bActive = TRUE;
        def.hClient = add.clientHandle;
        def.vtRequestedDataType = VT_EMPTY;
        defs.push_back(def);
    }
    // Items the group holds already are only as good as the server.
    if (defs.empty()) return CheckServer();
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = Note(itemMgt->AddItems(DWORD(defs.size()), defs.data(), &results, &errors));
    if (SUCCEEDED(hr) && results && errors) {
        for (size_t i = 0; i < defs.size(); ++i) {
            // Only an accepted item has a server handle of its own.
            if (SUCCEEDED(errors[i])) handles[defs[i].hClient] = results[i].hServer;
            CoTaskMemFree(results[i].pBlob);
        }
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return hr == S_OK;
}

bool COPCServerConnect::CWorker::DoRemoveItems()
{
    std::vector<DWORD> clients;
    std::vector<OPCHANDLE> servers;
    for (DWORD client : removes) {
        auto found = handles.find(client);
        if (found == handles.end() || std::find(clients.begin(), clients.end(), client) != clients.end()) continue;
        clients.push_back(client);
        servers.push_back(found->second);
    }
    if (servers.empty()) return true;
    if (!itemMgt || gone) return false;
    HRESULT* errors = nullptr;
    const HRESULT hr = Note(itemMgt->RemoveItems(DWORD(servers.size()), servers.data(), &errors));
    if (SUCCEEDED(hr) && errors)
        for (size_t i = 0; i < clients.size(); ++i)
            if (SUCCEEDED(errors[i])) handles.erase(clients[i]);
    CoTaskMemFree(errors);
    // Items a failed call left in the group are still monitored.
    return SUCCEEDED(hr);
}

bool COPCServerConnect::CWorker::DoResolveItemID()
{
    if (!browse || names.empty() || gone) return false;
    Note(browse->ChangeBrowsePosition(OPC_BROWSE_TO, u""));
    for (size_t i = 0; i + 1 < names.size(); ++i)
        if (Note(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, names[i].c_str())) != S_OK) return false;
    LPWSTR found = nullptr;
    const HRESULT hr = Note(browse->GetItemID(names.back().data(), &found));
    if (FAILED(hr) || found == nullptr) {
        CoTaskMemFree(found);
        return false;
    }
    itemId = win::Utf16ToUtf8(found);
    CoTaskMemFree(found);
    return true;
}

COPCServerConnect::COPCServerConnect(CConnectOptions options)
    : m_options(options), m_store(std::make_shared<CDataUpdateStore>()), m_worker(std::make_shared<CWorker>()),
      // What a connect left held is released, also after the connection was given up.
      m_thread(
          options.wait, [worker = m_worker] { worker->DoDisconnect(); },
          [worker = m_worker] { worker->CheckServer(); }, options.watchPeriod)
{
    m_worker->store = m_store;
    m_worker->localeId = m_options.localeId;
}

COPCServerConnect::~COPCServerConnect()
{
    if (m_connected && !m_thread.IsLost()) Disconnect();
}

bool COPCServerConnect::RunCommand(bool (CWorker::*command)())
{
    const bool result = m_thread.Call(m_worker, command);
    if (m_thread.IsLost()) m_connected = false;
    return result;
}

bool COPCServerConnect::Connect(const configdoc::SERVER_IDENT& server)
{
    if (!m_thread.IsRunning()) return false;
    m_worker->clsid = server.clsid;
    m_worker->updateRateMs = configdb::GetProfileInt("Settings", "UpdateRate", 500);
    m_connected = RunCommand(&CWorker::DoConnect);
    return m_connected;
}

void COPCServerConnect::Disconnect()
{
    if (m_thread.Run([worker = m_worker] { worker->DoDisconnect(); })) m_connected = false;
}

bool COPCServerConnect::AddItems(const std::vector<configdb::CTagItem*>& items)
{
    if (!m_thread.IsRunning()) return false;
    if (items.empty()) return true;
    // The items are read here, on their own thread; the worker gets copies.
    m_worker->adds.clear();
    for (auto* item : items)
        if (item) m_worker->adds.push_back({item->GetHandle(), win::Utf8ToUtf16(item->GetOPCItemID())});
    return RunCommand(&CWorker::DoAddItems);
}

bool COPCServerConnect::RemoveItems(const std::vector<DWORD>& clientHandles)
{
    if (!m_thread.IsRunning()) return false;
    m_worker->removes = clientHandles;
    return RunCommand(&CWorker::DoRemoveItems);
}

bool COPCServerConnect::ResolveItemID(configdb::CTagItem* item, configdoc::COPCDocument& document,
                                      std::string& itemId)
{
    if (!m_thread.IsRunning() || item == nullptr) return false;
    std::vector<std::string> names;
    if (!document.GetItemPathNames(names, item)) return false;
    m_worker->names.clear();
    for (auto& name : names) m_worker->names.push_back(win::Utf8ToUtf16(name));
    if (!RunCommand(&CWorker::DoResolveItemID)) return false;
    itemId = m_worker->itemId;
    return true;
}

bool COPCServerConnect::GetUpdate(DWORD clientHandle, configdoc::CMonitorUpdate& update)
{
    return m_store->GetUpdate(clientHandle, update);
}

bool COPCServerConnect::GetOldestUpdate(configdoc::CMonitorUpdate& update)
{
    return m_store->GetOldestUpdate(update);
}

} // namespace configio
