#include "configurator/autoconfig/AutoConfigClient.h"

#include <map>
#include <set>

#include "platform/com/ObjBase.h"
#include "platform/opc/OpcDa.h"
#include "platform/win/WinString.h"

namespace configauto {

namespace {

// Every server context: in-process, handler, local and remote.
constexpr DWORD kServerContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                  CLSCTX_REMOTE_SERVER;

}  // namespace

// What the worker's calls use: the arguments and results, the server's
// interfaces and the handle map. The user-interface thread writes the
// arguments before a call and reads what it left after it; once the client
// is lost it touches nothing here again. Shared, so that an abandoned
// worker keeps it.
struct AutoConfigClient::CWorker {
    struct CItemDef {
        DWORD clientHandle;
        std::u16string itemId;
    };

    GUID clsid{};
    DWORD updateRateMs = 500;
    LCID localeId = 1033;
    std::vector<CItemDef> adds;
    std::vector<std::pair<DWORD, CComVariant>> values;   // client handle, value

    CComPtr<IOPCServer> server;
    CComPtr<IOPCItemMgt> itemMgt;
    CComPtr<IOPCGroupStateMgt> groupState;
    CComPtr<IOPCSyncIO> syncIO;
    OPCHANDLE hServerGroup = 0;
    std::map<DWORD, OPCHANDLE> handles;   // client handle -> server handle

    bool DoConnect();
    void DoDisconnect();
    bool DoAddItems();
    bool DoReadItems();
};

bool AutoConfigClient::CWorker::DoConnect()
{
    MULTI_QI qi{&IID_IOPCServer, nullptr, S_OK};
    const HRESULT hr = CoCreateInstanceEx(clsid, nullptr, kServerContexts, nullptr, 1, &qi);
    CComPtr<IUnknown> serverUnknown;
    if (SUCCEEDED(qi.hr)) serverUnknown.Attach(qi.pItf);
    if (hr != S_OK || !serverUnknown) return false;
    server.Release();
    server.Attach(static_cast<IOPCServer*>(serverUnknown.Detach()));
    DWORD revisedRate = 0;
    CComPtr<IUnknown> group;
    if (FAILED(server->AddGroup(u"", TRUE, updateRateMs, 0, nullptr, nullptr, localeId, &hServerGroup, &revisedRate,
                                IID_IOPCItemMgt, &group)) ||
        !group) {
        hServerGroup = 0;
        server.Release();
        return false;
    }
    itemMgt.Attach(static_cast<IOPCItemMgt*>(group.Detach()));
    itemMgt->QueryInterface(IID_IOPCGroupStateMgt, reinterpret_cast<void**>(&groupState));
    itemMgt->QueryInterface(IID_IOPCSyncIO, reinterpret_cast<void**>(&syncIO));
    if (groupState) return true;
    syncIO.Release();
    itemMgt.Release();
    server->RemoveGroup(hServerGroup, FALSE);
    hServerGroup = 0;
    server.Release();
    return false;
}

void AutoConfigClient::CWorker::DoDisconnect()
{
    if (!server) return;
    groupState.Release();
    syncIO.Release();
    itemMgt.Release();
    server->RemoveGroup(hServerGroup, FALSE);
    hServerGroup = 0;
    server.Release();
    // The group is gone, and with it every server handle it gave.
    handles.clear();
}

bool AutoConfigClient::CWorker::DoAddItems()
{
    if (!itemMgt) return false;
    std::vector<OPCITEMDEF> defs;
    std::set<DWORD> asked;
    for (auto& add : adds) {
        // An item already in the group would get a second server item.
        if (handles.count(add.clientHandle) || !asked.insert(add.clientHandle).second) continue;
        OPCITEMDEF def{};
        def.szAccessPath = const_cast<LPWSTR>(u"");
        def.szItemID = add.itemId.data();
        def.bActive = FALSE;
        def.hClient = add.clientHandle;
        def.vtRequestedDataType = VT_EMPTY;
        defs.push_back(def);
    }
    if (defs.empty()) return true;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = itemMgt->AddItems(DWORD(defs.size()), defs.data(), &results, &errors);
    bool all = SUCCEEDED(hr) && results && errors;
    if (all) {
        for (size_t i = 0; i < defs.size(); ++i) {
            // Only an accepted item has a server handle of its own.
            if (SUCCEEDED(errors[i]))
                handles[defs[i].hClient] = results[i].hServer;
            else
                all = false;
            CoTaskMemFree(results[i].pBlob);
        }
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return all && hr == S_OK;
}

bool AutoConfigClient::CWorker::DoReadItems()
{
    values.clear();
    if (handles.empty()) return true;
    if (!syncIO) return false;   // a group without synchronous reads
    std::vector<DWORD> clients;
    std::vector<OPCHANDLE> servers;
    for (const auto& [client, serverHandle] : handles) {
        clients.push_back(client);
        servers.push_back(serverHandle);
    }
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = syncIO->Read(OPC_DS_DEVICE, DWORD(servers.size()), servers.data(), &states, &errors);
    const bool read = SUCCEEDED(hr) && states && errors;
    if (read) {
        for (size_t i = 0; i < servers.size(); ++i) {
            CComVariant value;
            if (SUCCEEDED(errors[i]) && (states[i].wQuality & 0xFF) >= OPC_QUALITY_GOOD)
                value = states[i].vDataValue;
            values.emplace_back(clients[i], std::move(value));
        }
    }
    if (states)
        for (size_t i = 0; i < servers.size(); ++i) VariantClear(&states[i].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return read;
}

AutoConfigClient::AutoConfigClient(CAutoConfigClientOptions options)
    : m_options(options), m_worker(std::make_shared<CWorker>()),
      // What a connect left held is released, also after the client was given up.
      m_thread(options.wait, [worker = m_worker] { worker->DoDisconnect(); })
{
    m_worker->updateRateMs = m_options.updateRateMs;
    m_worker->localeId = m_options.localeId;
}

AutoConfigClient::~AutoConfigClient()
{
    if (m_connected && !m_thread.IsLost()) Disconnect();
}

bool AutoConfigClient::RunCommand(bool (CWorker::*command)())
{
    const bool result = m_thread.Call(m_worker, command);
    if (m_thread.IsLost()) m_connected = false;
    return result;
}

bool AutoConfigClient::Connect(const configdoc::SERVER_IDENT& server)
{
    if (!m_thread.IsRunning()) return false;
    m_worker->clsid = server.clsid;
    m_connected = RunCommand(&CWorker::DoConnect);
    return m_connected;
}

void AutoConfigClient::Disconnect()
{
    if (m_thread.Run([worker = m_worker] { worker->DoDisconnect(); })) m_connected = false;
}

bool AutoConfigClient::AddItems(const std::vector<std::string>& itemIds)
{
    if (!m_thread.IsRunning()) return false;
    if (itemIds.empty()) return true;
    m_worker->adds.clear();
    for (const std::string& itemId : itemIds) {
        auto [found, added] = m_clientHandles.try_emplace(itemId, DWORD(m_itemIds.size()));
        if (added) m_itemIds.push_back(itemId);
        m_worker->adds.push_back({found->second, win::Utf8ToUtf16(itemId)});
    }
    return RunCommand(&CWorker::DoAddItems);
}

bool AutoConfigClient::ReadItems(std::unordered_map<std::string, CComVariant>& values)
{
    values.clear();
    if (!RunCommand(&CWorker::DoReadItems)) return false;
    for (auto& [client, value] : m_worker->values) values[m_itemIds[client]] = std::move(value);
    m_worker->values.clear();
    return true;
}

}  // namespace configauto
