// The small Modbus/TCP client of controller discovery: connects to a
// controller, runs one read of holding registers on a transaction slot and
// reads a controller's station name. Its four slots each count their
// transactions in one byte (wrapping from 255 to 0); slot 0 serves the name
// reads. Every call blocks for at most the configured times. Not
// thread-safe: the user-interface thread owns it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "configurator/autoconfig/ReadHoldingRequest.h"
#include "platform/net/TcpConnection.h"
#include "platform/win/WinTypes.h"

namespace configauto {

// Where discovery sends its request and how long each step may take; tests
// use loopback addresses and shorter times.
struct CDiscoverySettings {
    DWORD broadcastAddress = 0xFFFFFFFFu; // network byte order: 255.255.255.255
    WORD port = 502;                      // the datagram's and the connections' port
    DWORD broadcastWaitMs = 2000;         // discovery ends this long after the last reply
    DWORD sendTimeoutMs = 1000;           // connecting, and sending a request
    DWORD nameReplyTimeoutMs = 10000;     // reply time-out of slot 0
    DWORD replyTimeoutMs = 1000;          // reply time-out of slots 1 to 3
};

// Thrown by ConnectModbusTcp.
enum modbus_socket_error : int { modbus_connect_failed = 4 };

// Sockets need no start-up here: always 1 (started).
inline int InitSockets()
{
    return 1;
}

class CModbusTcpClient {
public:
    static constexpr int kSlotCount = 4;
    static constexpr int kNameSlot = 0;

    explicit CModbusTcpClient(const CDiscoverySettings& settings = {}) : m_settings(settings) {}

    const CDiscoverySettings& Settings() const { return m_settings; }

    // A connection to the address's Modbus/TCP port, made within the send
    // time-out; throws modbus_connect_failed.
    net::CTcpConnection ConnectModbusTcp(DWORD addressNetworkOrder);
    // Sends request on slot (0 to 3) and receives its reply into reply, from
    // the unit identifier on: kTransactionOk or another result of
    // ModbusTcpFrames.h. The reply is read until whole within the slot's
    // time-out, and never beyond the expected reply. On any result but
    // kTransactionOk the connection is closed.
    int ModbusTransaction(net::CTcpConnection& connection, const ReadHoldingRequest& request, int slot,
                          std::vector<BYTE>& reply);
    // The station name of the controller at the address; "" when the read
    // failed in any way.
    std::string ReadControllerName(DWORD addressNetworkOrder);

private:
    DWORD ReplyTimeoutMs(int slot) const
    {
        return slot == kNameSlot ? m_settings.nameReplyTimeoutMs : m_settings.replyTimeoutMs;
    }

    CDiscoverySettings m_settings;
    std::array<BYTE, kSlotCount> m_counters{};
};

} // namespace configauto
