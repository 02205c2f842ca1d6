/*
 * Finds controllers by sending one broadcast read and collecting the replies until a wait passes
 * with no datagram. Accepted senders go into a vector kept sorted by address; once the socket is
 * closed, each gets its name through the client. GetNext then walks that vector with a cursor that
 * DiscoverControllers resets.
 */
#include "configurator/autoconfig/ControllerList.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "configurator/autoconfig/ModbusTcpFrames.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/UdpSocket.h"

namespace configauto {

namespace {

constexpr std::size_t kDatagramBuffer = 262;

// The address's four bytes in network order taken as a little-endian
// number: the fourth octet counts most.
DWORD OrderKey(DWORD addressNetworkOrder)
{
    BYTE bytes[4];
    std::memcpy(bytes, &addressNetworkOrder, sizeof bytes);
    // An address ending in 1.2 sorts before one ending in 0.9, because the top byte of its key is
    // 2 against 9.
    return DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
}

} // namespace

void ControllerList::InsertSorted(ControllerEntry entry)
{
    // The binary search needs the vector sorted already; it is, since entries enter only here and
    // later changes touch only the name.
    const auto after = std::upper_bound(
        m_entries.begin(), m_entries.end(), entry,
        [](const ControllerEntry& a, const ControllerEntry& b) { return OrderKey(a.address) < OrderKey(b.address); });
    m_entries.insert(after, std::move(entry));
}

DWORD ControllerList::DiscoverControllers(CModbusTcpClient& client)
{
    m_entries.clear();
    m_next = 0;
    const CDiscoverySettings& settings = client.Settings();
    net::CUdpSocket socket;
    if (socket.Open() != 0 || socket.EnableBroadcast() != 0 || socket.Bind(0, 0) != 0) return kSocketFailed;
    const auto request = BuildRequestFrame(0, ReadHoldingRequest{1, 0, 1});
    if (socket.SendTo(request.data(), request.size(), settings.broadcastAddress, settings.port) != 0)
        return kSendFailed;

    std::array<BYTE, kDatagramBuffer> datagram;
    DWORD waited;
    // The wait starts anew after every datagram, even an ignored one, so the timeout that ends the
    // loop runs from the last arrival.
    while ((waited = socket.WaitReadable(settings.broadcastWaitMs)) == 0) {
        std::size_t received = 0;
        DWORD from = 0;
        WORD fromPort = 0;
        if (socket.ReceiveFrom(datagram.data(), datagram.size(), &received, &from, &fromPort) != 0)
            return kReceiveFailed;
        BYTE unitId = 0;
        if (!DecodeDiscoveryReply(datagram.data(), received, &unitId)) continue;
        // A controller that answers twice is still one station.
        if (std::any_of(m_entries.begin(), m_entries.end(),
                        [&](const ControllerEntry& e) { return e.address == from; }))
            continue;
        InsertSorted({from, unitId, {}});
    }
    // A timeout is the normal end; another result is a failure, and the entries collected so far
    // then remain without names.
    if (waited != net::kErrorTimeout) return kReceiveFailed;
    socket.Close();

    for (ControllerEntry& entry : m_entries) {
        entry.name = client.ReadControllerName(entry.address);
        if (entry.name.empty()) entry.name = kUnknownName;
    }
    return kDiscovered;
}

const ControllerEntry* ControllerList::GetNext()
{
    // The pointer refers into the vector and is valid until the next DiscoverControllers.
    return m_next < m_entries.size() ? &m_entries[m_next++] : nullptr;
}

} // namespace configauto
