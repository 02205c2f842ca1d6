/*
 * Runs reads of holding registers over blocking calls with time limits. ReadControllerName drives
 * the whole path: it connects, runs one transaction on the name slot, decodes the reply into
 * registers and turns these into a text. ModbusTransaction sends one frame, then reads the
 * fixed-size header, whose check yields the length of the body, and then the body. A connection
 * can carry a further transaction only after kTransactionOk; any other result closes it.
 */
#include "configurator/autoconfig/CModbusTcpClient.h"

#include <chrono>

#include "configurator/autoconfig/ModbusTcpFrames.h"

namespace configauto {

namespace {

using Clock = std::chrono::steady_clock;

// A passed deadline gives 0; cast to the unsigned DWORD, a negative rest would become a wait of
// weeks.
DWORD MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(left);
}

// Receives exactly size bytes before the deadline: kTransactionOk,
// kTransactionTimeout when not one byte came, else kTransactionIncomplete
// (cut short by the deadline, the peer's end or an error).
int ReceiveWhole(net::CTcpConnection& connection, BYTE* data, std::size_t size, Clock::time_point deadline)
{
    std::size_t total = 0;
    while (total < size) {
        if (connection.WaitReadable(MsLeft(deadline)) != 0)
            return total == 0 ? kTransactionTimeout : kTransactionIncomplete;
        std::size_t received = 0;
        // A receive of 0 bytes is the peer's end of the stream; without this test the loop would
        // add nothing to total and go round again.
        if (connection.Receive(data + total, size - total, &received) != 0 || received == 0)
            return kTransactionIncomplete;
        // The rest of the reply may wait for this part's acknowledgement.
        connection.AcknowledgeNow();
        total += received;
    }
    return kTransactionOk;
}

} // namespace

net::CTcpConnection CModbusTcpClient::ConnectModbusTcp(DWORD addressNetworkOrder)
{
    net::CTcpConnection connection;
    if (connection.Open() != 0 || connection.Connect(addressNetworkOrder, m_settings.port) != 0 ||
        connection.WaitWritable(m_settings.sendTimeoutMs) != 0)
        throw modbus_connect_failed;
    return connection;
}

int CModbusTcpClient::ModbusTransaction(net::CTcpConnection& connection, const ReadHoldingRequest& request, int slot,
                                        std::vector<BYTE>& reply)
{
    reply.clear();
    // The lambda brings each early return to the one clean-up below.
    const int result = [&]() -> int {
        if (slot < 0 || slot >= kSlotCount) return kTransactionSendFailed;
        // The count moves on even when sending fails, so the next transaction on this slot gets
        // another number. Slot 2 at count 5 gives the frame the number 0x0205.
        const BYTE sentLow = m_counters[slot]++;
        const auto frame = BuildRequestFrame(MAKEWORD(sentLow, slot), request);
        if (connection.WaitWritable(m_settings.sendTimeoutMs) != 0) return kTransactionTimeout;
        std::size_t sent = 0;
        if (connection.Send(frame.data(), frame.size(), &sent) != 0 || sent != frame.size())
            return kTransactionSendFailed;

        // One deadline for the whole reply, however TCP splits it.
        const auto deadline = Clock::now() + std::chrono::milliseconds(ReplyTimeoutMs(slot));
        BYTE header[kMbapHeaderLength];
        if (const int received = ReceiveWhole(connection, header, sizeof header, deadline); received != 0)
            return received;
        std::size_t bodyLength = 0;
        if (const int checked = CheckReplyHeader(header, sentLow, request.ExpectedReplyLength(), &bodyLength);
            checked != 0)
            return checked;
        reply.resize(bodyLength);
        if (ReceiveWhole(connection, reply.data(), bodyLength, deadline) != 0) return kTransactionIncomplete;
        return kTransactionOk;
    }();
    // Bytes of a late or half-read reply could otherwise be taken as the start of the next one,
    // and the caller would get a partial body.
    if (result != kTransactionOk) {
        reply.clear();
        connection.Close();
    }
    return result;
}

std::string CModbusTcpClient::ReadControllerName(DWORD addressNetworkOrder)
{
    const ReadHoldingRequest request{1, kNameRegister, kNameRegisterCount};
    std::vector<BYTE> reply;
    try {
        net::CTcpConnection connection = ConnectModbusTcp(addressNetworkOrder);
        const int result = ModbusTransaction(connection, request, kNameSlot, reply);
        connection.Close();
        if (result != kTransactionOk) return {};
    } catch (modbus_socket_error) {
        return {};
    }
    WORD values[kNameRegisterCount];
    if (request.Decode(values, reply.data(), reply.size()) != kDecodeOk) return {};
    return NameFromRegisters(values);
}

} // namespace configauto
