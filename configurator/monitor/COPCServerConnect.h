// The live monitor's OPC Data Access client: connects to the running DA
// server, keeps one active group with the data callback advised, adds and
// removes the monitored items (the client handle of an item is its document
// item handle), resolves an item's OPC item ID by browsing, and queues the
// values the server reports in an update store.
//
// Threads: every call on the server is made by one worker thread in the
// multithreaded apartment, each bounded by the call time-out. The
// user-interface thread hands it one command at a time and waits for it at
// most the connection's wait. When that runs out the connection is lost:
// every later command fails at once, and the worker, which owns what it
// uses, releases the server and ends when its call returns. An idle worker
// asks the server for its status now and then: once the server process is
// gone or does not answer, every item of the group gets a value of bad
// quality (communication failure) and adding or removing items fails; once
// a server of the class runs (or answers) again, the worker connects again
// and adds the monitored items again, whose values then come anew. The
// update store is filled on the server's threads and guards itself.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "configurator/document/COPCDocument.h"
#include "configurator/document/IMonitorConnection.h"
#include "configurator/monitor/CDataUpdateStore.h"
#include "configurator/opcclient/CDaClient.h"

namespace configmonitor {

struct CConnectOptions {
    // The longest the user-interface thread waits for one command.
    std::chrono::milliseconds wait{30000};
    // The group's locale: the configurator's language.
    LCID localeId = 1033;
    // How often an idle worker asks whether the server is still there.
    std::chrono::milliseconds watchPeriod{1000};
    // The longest one call on the server may take before the server counts
    // as not answering.
    std::chrono::milliseconds callTimeout{2000};
};

class COPCServerConnect : public configdoc::IMonitorConnection {
public:
    explicit COPCServerConnect(CConnectOptions options = {});
    ~COPCServerConnect() override;
    COPCServerConnect(const COPCServerConnect&) = delete;
    COPCServerConnect& operator=(const COPCServerConnect&) = delete;

    bool Connect(const configdoc::SERVER_IDENT& server) override;
    void Disconnect() override;
    // True only when the server took every item; an item the group already
    // holds is not added again, but the server must still answer.
    bool AddItems(const std::vector<configdb::CTagItem*>& items) override;
    // Items the group does not hold are skipped; an item the server refuses
    // to remove stays in the group, and a failed call gives false.
    bool RemoveItems(const std::vector<DWORD>& clientHandles) override;
    bool ResolveItemID(configdb::CTagItem* item, configdoc::COPCDocument& document, std::string& itemId) override;
    bool GetUpdate(DWORD clientHandle, configdoc::CMonitorUpdate& update) override;
    bool GetOldestUpdate(configdoc::CMonitorUpdate& update) override;
    bool IsLost() const override { return m_client.IsLost(); }

    CDataUpdateStore& Store() { return *m_store; }
    // Expires when the worker has ended and released what it held.
    std::weak_ptr<const void> WorkerLife() const { return m_client.WorkerLife(); }

private:
    struct CWorker;

    std::shared_ptr<CDataUpdateStore> m_store;
    std::shared_ptr<CWorker> m_worker;
    configopc::CDaClient m_client;
};

} // namespace configmonitor
