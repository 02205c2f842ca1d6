#include "configurator/opcclient/CDaClientWorker.h"

#include <algorithm>
#include <set>

#include "platform/com/ObjBase.h"
#include "platform/com/Rpc.h"

namespace configopc {

namespace {

// Every server context: in-process, handler, local and remote.
constexpr DWORD kServerContexts =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

} // namespace

bool CDaClientWorker::Connect()
{
    com::rpc::SetThreadCallTimeout(callTimeoutMs);
    m_wanted.clear();
    m_connected = ConnectServer();
    return m_connected;
}

void CDaClientWorker::Release()
{
    m_connected = false;
    m_wanted.clear();
    ReleaseServer();
}

bool CDaClientWorker::Watch()
{
    if (!m_connected) return false;
    if (m_server && !m_gone) return CheckServer();
    // Only a server that runs is connected to: one stopped on purpose stays so.
    if (!com::rpc::IsClassRunning(clsid)) return false;
    if (m_server) {
        OPCSERVERSTATUS* status = nullptr;
        const HRESULT hr = m_server->GetStatus(&status);
        if (status) CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
        if (hr == RPC_E_TIMEOUT) return false;
        // A server that answers again has its group removed.
        m_gone = FAILED(hr);
    }
    ReleaseServer();
    if (!ConnectServer()) return false;
    std::vector<CItemDef> again;
    for (const auto& [client, itemId] : m_wanted) again.push_back({client, itemId});
    AddItemsOf(again, TRUE);
    return !m_gone;
}

bool CDaClientWorker::ConnectServer()
{
    MULTI_QI qi[2] = {{&IID_IOPCServer, nullptr, S_OK}, {&IID_IOPCBrowseServerAddressSpace, nullptr, S_OK}};
    const DWORD asked = m_wantsBrowse ? 2 : 1;
    const HRESULT hr = CoCreateInstanceEx(clsid, nullptr, kServerContexts, nullptr, asked, qi);
    // Whatever came back is released unless it is kept.
    CComPtr<IUnknown> serverUnknown;
    CComPtr<IUnknown> browseUnknown;
    if (SUCCEEDED(qi[0].hr)) serverUnknown.Attach(qi[0].pItf);
    if (m_wantsBrowse && SUCCEEDED(qi[1].hr)) browseUnknown.Attach(qi[1].pItf);
    if (hr != S_OK || !serverUnknown || (m_wantsBrowse && !browseUnknown)) return false;
    m_server.Release();
    m_server.Attach(static_cast<IOPCServer*>(serverUnknown.Detach()));
    m_browse.Release();
    m_browse.Attach(static_cast<IOPCBrowseServerAddressSpace*>(browseUnknown.Detach()));
    DWORD revisedRate = 0;
    CComPtr<IUnknown> group;
    if (FAILED(m_server->AddGroup(u"", TRUE, updateRateMs, 0, nullptr, nullptr, localeId, &m_hServerGroup, &revisedRate,
                                  IID_IOPCItemMgt, &group)) ||
        !group) {
        m_hServerGroup = 0;
        m_browse.Release();
        m_server.Release();
        return false;
    }
    m_itemMgt.Attach(static_cast<IOPCItemMgt*>(group.Detach()));
    m_itemMgt->QueryInterface(IID_IOPCGroupStateMgt, reinterpret_cast<void**>(&m_groupState));
    if (m_groupState && OnGroupAdded()) return true;
    ReleaseServer();
    return false;
}

void CDaClientWorker::ReleaseServer()
{
    if (m_server) {
        OnRelease();
        m_groupState.Release();
        m_itemMgt.Release();
        if (!m_gone) m_server->RemoveGroup(m_hServerGroup, FALSE);
        m_hServerGroup = 0;
        m_browse.Release();
        m_server.Release();
    }
    m_gone = false;
    // The group is gone, and with it every server handle it gave.
    m_handles.clear();
}

CDaClientWorker::CAddResult CDaClientWorker::AddItems(BOOL active)
{
    return AddItemsOf(adds, active);
}

CDaClientWorker::CAddResult CDaClientWorker::AddItemsOf(const std::vector<CItemDef>& items, BOOL active)
{
    CAddResult result;
    if (!m_itemMgt || m_gone) {
        // Asked for once the server is back.
        if (m_connected)
            for (const auto& item : items) m_wanted[item.clientHandle] = item.itemId;
        result.asked = true;
        result.hr = RPC_E_DISCONNECTED;
        return result;
    }
    std::vector<OPCITEMDEF> defs;
    std::set<DWORD> asked;
    for (auto& add : items) {
        // An item already in the group would get a second server item.
        if (m_handles.count(add.clientHandle) || !asked.insert(add.clientHandle).second) continue;
        OPCITEMDEF def{};
        def.szAccessPath = const_cast<LPWSTR>(u"");
        def.szItemID = const_cast<LPWSTR>(add.itemId.c_str());
        def.bActive = active;
        def.hClient = add.clientHandle;
        def.vtRequestedDataType = VT_EMPTY;
        defs.push_back(def);
    }
    if (defs.empty()) {
        result.allTaken = true;
        return result;
    }
    result.asked = true;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    result.hr = Note(m_itemMgt->AddItems(DWORD(defs.size()), defs.data(), &results, &errors));
    result.allTaken = SUCCEEDED(result.hr) && results && errors;
    if (result.allTaken) {
        for (size_t i = 0; i < defs.size(); ++i) {
            // Only an accepted item has a server handle of its own.
            if (SUCCEEDED(errors[i])) {
                m_handles[defs[i].hClient] = results[i].hServer;
                m_wanted[defs[i].hClient] = defs[i].szItemID;
            } else {
                result.allTaken = false;
            }
            CoTaskMemFree(results[i].pBlob);
        }
    } else if (m_gone && m_connected) {
        for (const auto& def : defs) m_wanted[def.hClient] = def.szItemID;
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return result;
}

HRESULT CDaClientWorker::RemoveItems()
{
    std::vector<DWORD> clients;
    std::vector<OPCHANDLE> servers;
    for (DWORD client : removes) {
        auto found = m_handles.find(client);
        if (found == m_handles.end()) {
            // Not in the group (perhaps only asked for while the server was
            // away): nothing to refuse.
            m_wanted.erase(client);
            continue;
        }
        if (std::find(clients.begin(), clients.end(), client) != clients.end()) continue;
        clients.push_back(client);
        servers.push_back(found->second);
    }
    if (servers.empty()) return S_OK;
    // A refused removal leaves the items in the group, also once the server
    // is back.
    if (!m_itemMgt || m_gone) return E_FAIL;
    HRESULT* errors = nullptr;
    const HRESULT hr = Note(m_itemMgt->RemoveItems(DWORD(servers.size()), servers.data(), &errors));
    if (SUCCEEDED(hr) && errors)
        for (size_t i = 0; i < clients.size(); ++i)
            if (SUCCEEDED(errors[i])) {
                m_handles.erase(clients[i]);
                m_wanted.erase(clients[i]);
            }
    CoTaskMemFree(errors);
    return hr;
}

bool CDaClientWorker::CheckServer()
{
    if (!m_server || m_gone) return false;
    OPCSERVERSTATUS* status = nullptr;
    Note(m_server->GetStatus(&status));
    if (status) CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    return !m_gone;
}

HRESULT CDaClientWorker::Note(HRESULT hr)
{
    // A server that did not answer in time counts as gone too.
    if (m_gone || !(com::rpc::IsServerGone(hr) || hr == RPC_E_TIMEOUT)) return hr;
    m_gone = true;
    OnServerGone();
    return hr;
}

} // namespace configopc
