/*
 * Reads the current values of named OPC items from a server's devices. Calls go in the order
 * Connect, AddItems, ReadItems; each hands the worker one command and waits for it. Requests
 * travel in the worker's adds, results come back in its values, and neither has a lock: the caller
 * touches them only between commands. Client handles link the two sides, each being the index of
 * an item ID in m_itemIds.
 */
#include "configurator/autoconfig/AutoConfigClient.h"

#include "platform/com/ObjBase.h"
#include "platform/win/WinString.h"

namespace configauto {

// The station read's calls: the group's items inactive, read once from the
// devices through the synchronous interface, by client handle. The
// user-interface thread reads the values a read left after it.
struct AutoConfigClient::CWorker : configopc::CDaClientWorker {
    CWorker() : CDaClientWorker(false) {}

    std::vector<std::pair<DWORD, CComVariant>> values; // client handle, value
    CComPtr<IOPCSyncIO> syncIO;

    bool OnGroupAdded() override
    {
        // The result is not checked here: without the interface syncIO stays null, the group is
        // still accepted, and DoReadItems fails later.
        m_itemMgt->QueryInterface(IID_IOPCSyncIO, reinterpret_cast<void**>(&syncIO));
        return true;
    }
    void OnRelease() override { syncIO.Release(); }

    bool DoAddItems()
    {
        if (!m_itemMgt) return false;
        const CAddResult added = AddItems(FALSE);
        // When nothing had to be asked of the server, that counts as success.
        return !added.asked || (added.allTaken && added.hr == S_OK);
    }
    bool DoReadItems();
};

bool AutoConfigClient::CWorker::DoReadItems()
{
    values.clear();
    if (m_handles.empty()) return true;
    if (!syncIO) return false; // a group without synchronous reads
    std::vector<DWORD> clients;
    std::vector<OPCHANDLE> servers;
    for (const auto& [client, serverHandle] : m_handles) {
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
            // The mask drops the vendor's high byte. Good starts at 0xC0, so 0xD8 keeps its value
            // while uncertain 0x40 leaves it empty.
            if (SUCCEEDED(errors[i]) && (states[i].wQuality & 0xFF) >= OPC_QUALITY_GOOD) value = states[i].vDataValue;
            values.emplace_back(clients[i], std::move(value));
        }
    }
    // The caller owns both arrays, even after a failed read. Each variant must be cleared before
    // its array is freed, or its strings would leak.
    if (states)
        for (size_t i = 0; i < servers.size(); ++i) VariantClear(&states[i].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return read;
}

AutoConfigClient::AutoConfigClient(CAutoConfigClientOptions options)
    : m_worker(std::make_shared<CWorker>()), m_client(m_worker, {.wait = options.wait})
{
    m_worker->updateRateMs = options.updateRateMs;
    m_worker->localeId = options.localeId;
}

AutoConfigClient::~AutoConfigClient() = default;

bool AutoConfigClient::Connect(const configdoc::SERVER_IDENT& server)
{
    if (!m_client.IsRunning()) return false;
    m_worker->clsid = server.clsid;
    return m_client.Connect();
}

void AutoConfigClient::Disconnect()
{
    m_client.Disconnect();
}

bool AutoConfigClient::AddItems(const std::vector<std::string>& itemIds)
{
    if (!m_client.IsRunning()) return false;
    if (itemIds.empty()) return true;
    m_worker->adds.clear();
    for (const std::string& itemId : itemIds) {
        // A known ID keeps its handle: after A and B got 0 and 1, asking for B and C gives 1 and
        // 2.
        auto [found, added] = m_clientHandles.try_emplace(itemId, DWORD(m_itemIds.size()));
        if (added) m_itemIds.push_back(itemId);
        m_worker->adds.push_back({found->second, win::Utf8ToUtf16(itemId)});
    }
    return m_client.Run(m_worker, &CWorker::DoAddItems);
}

bool AutoConfigClient::ReadItems(std::unordered_map<std::string, CComVariant>& values)
{
    values.clear();
    if (!m_client.Run(m_worker, &CWorker::DoReadItems)) return false;
    for (auto& [client, value] : m_worker->values) values[m_itemIds[client]] = std::move(value);
    m_worker->values.clear();
    return true;
}

} // namespace configauto
