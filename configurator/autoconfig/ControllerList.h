// The controllers found on the local network: a discovery broadcasts one
// read of register 0, keeps every controller that answers with the
// controller mark, orders them and reads each one's station name. Not
// thread-safe: the user-interface thread owns it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "configurator/autoconfig/CModbusTcpClient.h"
#include "platform/win/WinTypes.h"

namespace configauto {

struct ControllerEntry {
    DWORD address = 0; // the sender's IPv4 address, network byte order
    BYTE unitId = 0;   // the reply's unit identifier
    std::string name;  // at most 12 characters; kUnknownName when unread
};

inline constexpr char kUnknownName[] = "*unknown*";

class ControllerList {
public:
    // Results of DiscoverControllers.
    enum : DWORD {
        kDiscovered = 0,
        kSocketFailed = 1, // creating, enabling broadcast or binding
        kSendFailed = 2,
        kReceiveFailed = 3,
    };

    // Replaces the content with the controllers that answer within the
    // client's broadcast wait after the last answer, ordered by the fourth
    // address octet, then the third, second and first (equal ones in their
    // arrival order; a repeated answer from one address counts once), each
    // named by a name read of client.
    DWORD DiscoverControllers(CModbusTcpClient& client);
    // The next entry, null after the last one; the first call gives the
    // first entry.
    const ControllerEntry* GetNext();
    std::size_t GetCount() const { return m_entries.size(); }

private:
    void InsertSorted(ControllerEntry entry);

    std::vector<ControllerEntry> m_entries;
    std::size_t m_next = 0;
};

} // namespace configauto
