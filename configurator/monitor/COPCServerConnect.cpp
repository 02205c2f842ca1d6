/*
 * Carries out the monitor's commands on an OPC server through a worker. Each public command first
 * checks that the client is running, then copies its input into the worker's fields and has the
 * client run one of the worker's Do methods; a result is read back only after a successful run.
 * Values take another path: the server calls the sink, the sink has the update store, and
 * GetUpdate and GetOldestUpdate read that store without going through the worker.
 */
#include "configurator/monitor/COPCServerConnect.h"

#include <algorithm>
#include <utility>

#include "configurator/database/RegistryOptions.h"
#include "configurator/monitor/CDataCallbackBase.h"
#include "platform/com/ObjBase.h"
#include "platform/opc/OpcDa.h"
#include "platform/win/WinString.h"
#include "platform/win/WinTime.h"

namespace configmonitor {

// The monitor's calls: the group's items active, their values delivered to
// the store by the data callback, item IDs resolved by browsing, and a
// server gone or not answering shown as a failed communication on every
// item it held.
struct COPCServerConnect::CWorker : configopc::CDaClientWorker {
    CWorker() : CDaClientWorker(true) {}

    // Input and output of DoResolveItemID: the path from the root with the item's own name last,
    // and the ID found for it.
    std::vector<std::u16string> names;
    std::string itemId;

    // Set by the connection's constructor, before any command, and shared with the sink so that it
    // lives as long as either needs it.
    std::shared_ptr<CDataUpdateStore> store;
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    CComPtr<CComObject<CDataCallbackBase>> sink;
    DWORD cookie = 0;
    bool advised = false;

    // The result of QueryInterface is not looked at because a failure leaves container null, which
    // the next line tests.
    bool OnGroupAdded() override
    {
        m_itemMgt->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
        return container && AdviseCallback();
    }
    void OnRelease() override
    {
        UnadviseCallback();
        container.Release();
    }
    void OnServerGone() override;

    bool DoAddItems();
    bool DoRemoveItems();
    bool DoResolveItemID();
    bool AdviseCallback();
    void UnadviseCallback();
    void ReleaseCallback();
};

// Either everything is set up or nothing is kept: each failure goes through ReleaseCallback, so a
// later try starts with empty pointers.
bool COPCServerConnect::CWorker::AdviseCallback()
{
    if (advised) return true;
    CComObject<CDataCallbackBase>* created = nullptr;
    if (FAILED(container->FindConnectionPoint(IID_IOPCDataCallback, &point)) || !point ||
        FAILED(CComObject<CDataCallbackBase>::CreateInstance(&created))) {
        ReleaseCallback();
        return false;
    }
    // CreateInstance returns an object with no reference yet; this assignment takes the first one
    // and so owns it.
    sink = created;
    // The store has to be in place before Advise, since the server may call the sink from then on.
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
    // A server that is gone is not called any more, but the references held here are dropped all
    // the same.
    if (advised && !m_gone) point->Unadvise(cookie);
    ReleaseCallback();
}

void COPCServerConnect::CWorker::ReleaseCallback()
{
    sink.Release();
    cookie = 0;
    point.Release();
    advised = false;
}

// Puts an empty value with one common time on every client handle of the group, so that the
// monitor shows the failure instead of the last good value.
void COPCServerConnect::CWorker::OnServerGone()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const VARIANT empty{};
    for (const auto& [client, serverHandle] : m_handles) store->Put(client, empty, OPC_QUALITY_COMM_FAILURE, now);
}

bool COPCServerConnect::CWorker::DoAddItems()
{
    // Without a server the items are added once it is back.
    const CAddResult added = AddItems(TRUE);
    if (FAILED(added.hr)) return false;
    // Items the group holds already are only as good as the server.
    if (!added.asked) return CheckServer();
    // S_FALSE means that the server refused some of the items, which counts as a failure here
    // although the others were added.
    return added.hr == S_OK;
}

bool COPCServerConnect::CWorker::DoRemoveItems()
{
    // Items a failed call left in the group are still monitored.
    return SUCCEEDED(RemoveItems());
}

bool COPCServerConnect::CWorker::DoResolveItemID()
{
    if (!m_browse || names.empty() || m_gone) return false;
    // The server remembers the browse position between calls, so each search starts again at the
    // root.
    Note(m_browse->ChangeBrowsePosition(OPC_BROWSE_TO, u""));
    // Every name but the last is a branch to step into. For "Dev", "A" the calls are: to the root,
    // down to "Dev", then GetItemID for "A". S_FALSE stops the search too, as the position would
    // be wrong.
    for (size_t i = 0; i + 1 < names.size(); ++i)
        if (Note(m_browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, names[i].c_str())) != S_OK) return false;
    LPWSTR found = nullptr;
    const HRESULT hr = Note(m_browse->GetItemID(names.back().data(), &found));
    // A success without a string counts as not found. CoTaskMemFree accepts null, so both cases
    // share this exit.
    if (FAILED(hr) || found == nullptr) {
        CoTaskMemFree(found);
        return false;
    }
    itemId = win::Utf16ToUtf8(found);
    CoTaskMemFree(found);
    return true;
}

COPCServerConnect::COPCServerConnect(CConnectOptions options)
    : m_store(std::make_shared<CDataUpdateStore>()), m_worker(std::make_shared<CWorker>()),
      m_client(m_worker, {.wait = options.wait, .watch = true, .watchPeriod = options.watchPeriod})
{
    m_worker->store = m_store;
    m_worker->localeId = options.localeId;
    // Brings the time-out into 1 to 0x7FFFFFFF before the cast: 0 or a negative count becomes 1 ms
    // instead of a huge unsigned number.
    m_worker->callTimeoutMs = DWORD(std::clamp<long long>(options.callTimeout.count(), 1, 0x7FFFFFFF));
}

COPCServerConnect::~COPCServerConnect() = default;

bool COPCServerConnect::Connect(const configdoc::SERVER_IDENT& server)
{
    // Checked before the worker's fields are written, because the worker of a lost connection may
    // still be inside a call that uses them.
    if (!m_client.IsRunning()) return false;
    m_worker->clsid = server.clsid;
    // Read at each connect, so a changed setting takes effect with the next connection.
    m_worker->updateRateMs = configdb::GetProfileInt("Settings", "UpdateRate", 500);
    return m_client.Connect();
}

void COPCServerConnect::Disconnect()
{
    m_client.Disconnect();
}

bool COPCServerConnect::AddItems(const std::vector<configdb::CTagItem*>& items)
{
    if (!m_client.IsRunning()) return false;
    if (items.empty()) return true;
    // The items are read here, on their own thread; the worker gets copies.
    m_worker->adds.clear();
    // Null entries are skipped. The IDs are converted to UTF-16, the form the server's interface
    // takes.
    for (auto* item : items)
        if (item) m_worker->adds.push_back({item->GetHandle(), win::Utf8ToUtf16(item->GetOPCItemID())});
    return m_client.Run(m_worker, &CWorker::DoAddItems);
}

bool COPCServerConnect::RemoveItems(const std::vector<DWORD>& clientHandles)
{
    if (!m_client.IsRunning()) return false;
    // A copy, since the worker may outlast this call when the wait runs out and the caller's list
    // is gone by then.
    m_worker->removes = clientHandles;
    return m_client.Run(m_worker, &CWorker::DoRemoveItems);
}

// The document supplies the path of names and the worker browses along it. itemId is written only
// on success, so a caller's earlier text survives a failure.
bool COPCServerConnect::ResolveItemID(configdb::CTagItem* item, configdoc::COPCDocument& document, std::string& itemId)
{
    if (!m_client.IsRunning() || item == nullptr) return false;
    std::vector<std::string> names;
    if (!document.GetItemPathNames(names, item)) return false;
    m_worker->names.clear();
    for (auto& name : names) m_worker->names.push_back(win::Utf8ToUtf16(name));
    if (!m_client.Run(m_worker, &CWorker::DoResolveItemID)) return false;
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

} // namespace configmonitor
