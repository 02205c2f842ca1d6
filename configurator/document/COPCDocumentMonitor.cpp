// What the live monitor asks of the document: the connection to the
// running DA server, the items' names and OPC item IDs, and the values.
#include "configurator/document/COPCDocument.h"

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "platform/win/WinString.h"

namespace configdoc {

using namespace configuiseam;

// The monitor is made on first use and kept if the server can't be identified. A failed connection
// discards it, so the next attempt starts with a new one.
bool COPCDocument::Connect()
{
    if (m_monitor == nullptr && m_monitorFactory) m_monitor = m_monitorFactory();
    SERVER_IDENT server;
    if (!GetDAServerIdent(server)) return false;
    bool connected = false;
    if (m_monitor) {
        CWaitCursor wait;
        connected = m_monitor->Connect(server);
    }
    if (connected) return true;
    ShowError(LoadConfigString(50024));
    m_monitor.reset();
    return false;
}

void COPCDocument::Disconnect()
{
    if (m_monitor == nullptr) return;
    m_monitor->Disconnect();
    // Comes between disconnecting and the reset, so that a connection found lost is still
    // reported.
    DropLostMonitor();
    m_monitor.reset();
}

void COPCDocument::DropLostMonitor()
{
    if (m_monitor == nullptr || !m_monitor->IsLost()) return;
    // Dropped before the message appears, so nothing that runs while the box is open finds the
    // lost monitor.
    m_monitor.reset();
    ShowError(LoadConfigString(50024));
}

bool COPCDocument::AddMonitoredItems(const std::vector<CTagItem*>& items)
{
    if (m_monitor == nullptr) return false;
    // The result is kept first, because the next call may destroy the monitor.
    const bool added = m_monitor->AddItems(items);
    DropLostMonitor();
    return added;
}

bool COPCDocument::RemoveMonitoredItems(const std::vector<DWORD>& handles)
{
    if (m_monitor == nullptr) return false;
    const bool removed = m_monitor->RemoveItems(handles);
    DropLostMonitor();
    return removed;
}

// Climbs from the item and puts each name in front, so the list runs from the top down without the
// root. False means that no address space root was met.
bool COPCDocument::GetItemPathNames(std::vector<std::string>& names, CTagItem* item)
{
    names.clear();
    for (; item; item = item->GetParent()) {
        if (item->GetTable() && win::EqualNoCase(item->GetTable()->GetOwnName(), "AddressSpaceRoot")) return true;
        std::string name;
        GetItemName(item, name, false);
        names.insert(names.begin(), name);
    }
    return false;
}

std::string COPCDocument::GetOPCItemID(CTagItem* item)
{
    if (item == nullptr || GetDatabase().FindLevel(item->GetHandle())) return {};
    if (item->IsOPCItemIDResolved()) return item->GetOPCItemID();
    std::string itemId;
    // Only a resolved ID is stored on the item; after a failure the next call asks the monitor
    // again.
    if (m_monitor && m_monitor->ResolveItemID(item, *this, itemId)) item->SetOPCItemID(itemId);
    DropLostMonitor();
    return itemId;
}

bool COPCDocument::GetMonitorValue(DWORD& clientHandle, CComVariant& value, WORD& quality, FILETIME& timeStamp,
                                   bool byHandle)
{
    if (m_monitor == nullptr) return false;
    CMonitorUpdate update;
    // By handle, clientHandle selects the item; otherwise it is output only and receives the
    // handle of the oldest update.
    if (!(byHandle ? m_monitor->GetUpdate(clientHandle, update) : m_monitor->GetOldestUpdate(update))) return false;
    clientHandle = update.clientHandle;
    value = update.value;
    quality = update.quality;
    timeStamp = update.timeStamp;
    return true;
}

} // namespace configdoc
