// The OPC Data Access client of the station read: connects to the running
// DA server, adds the "AutoConfig" items of the stations to one inactive
// group and reads them once from the devices. No browsing, no callbacks.
//
// Threads: every call on the server is made by one worker thread in the
// multithreaded apartment. The user-interface thread hands it one command
// at a time and waits for it at most the client's wait. When that runs out
// the client is lost: every later command fails at once, and the worker,
// which owns what it uses, releases the server and ends when its call
// returns.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "configurator/document/COPCDocument.h"
#include "configurator/opcclient/CDaClient.h"
#include "platform/com/oleaut/ComVariant.h"

namespace configauto {

struct CAutoConfigClientOptions {
    // The longest the user-interface thread waits for one command.
    std::chrono::milliseconds wait{30000};
    // The group's update rate and locale.
    DWORD updateRateMs = 500;
    LCID localeId = 1033;
};

class AutoConfigClient {
public:
    explicit AutoConfigClient(CAutoConfigClientOptions options = {});
    virtual ~AutoConfigClient();
    AutoConfigClient(const AutoConfigClient&) = delete;
    AutoConfigClient& operator=(const AutoConfigClient&) = delete;

    bool Connect(const configdoc::SERVER_IDENT& server);
    void Disconnect();
    // Adds the items the group does not hold yet; true when it then holds
    // every one of them. Asking again retries those the server refused.
    bool AddItems(const std::vector<std::string>& itemIds);
    // Reads every item the group holds from the devices, by item ID; an
    // item read with an error or without good quality is empty.
    bool ReadItems(std::unordered_map<std::string, CComVariant>& values);
    bool IsLost() const { return m_client.IsLost(); }

    // Expires when the worker has ended and released what it held.
    std::weak_ptr<const void> WorkerLife() const { return m_client.WorkerLife(); }

private:
    struct CWorker;

    std::shared_ptr<CWorker> m_worker;
    configopc::CDaClient m_client;
    // Item IDs by client handle, and the reverse.
    std::vector<std::string> m_itemIds;
    std::unordered_map<std::string, DWORD> m_clientHandles;
};

} // namespace configauto
