// The document's one connection to the running DA server for the live
// monitor: connect to a server by its identity, add and remove monitored
// items, resolve an item's OPC item ID by browsing, and hand over the
// values its callbacks queued (under its own lock). Filled in by the live
// monitor; tests use a double. User-interface thread, except the queueing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "configurator/database/CTagItem.h"

namespace configdoc {

class COPCDocument;
struct SERVER_IDENT;

// One value for the monitor view: its item's handle, value, quality, time.
struct CMonitorUpdate {
    DWORD clientHandle = 0;
    CComVariant value;
    WORD quality = 0;
    FILETIME timeStamp{};
};

class IMonitorConnection {
public:
    virtual ~IMonitorConnection() = default;
    virtual bool Connect(const SERVER_IDENT& server) = 0;
    virtual void Disconnect() = 0;
    virtual bool AddItems(const std::vector<configdb::CTagItem*>& items) = 0;
    // By client handle: the items may be gone already.
    virtual bool RemoveItems(const std::vector<DWORD>& clientHandles) = 0;
    // Browses to the item (through the document's path names); false when
    // the server does not know it.
    virtual bool ResolveItemID(configdb::CTagItem* item, COPCDocument& document, std::string& itemId) = 0;
    // The pending update of a handle, or the oldest of all; false for none.
    virtual bool GetUpdate(DWORD clientHandle, CMonitorUpdate& update) = 0;
    virtual bool GetOldestUpdate(CMonitorUpdate& update) = 0;
    // True once the server stopped answering: every later call fails and
    // the document drops the connection.
    virtual bool IsLost() const { return false; }
};

} // namespace configdoc
