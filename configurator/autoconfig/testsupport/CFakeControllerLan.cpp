/*
 * Plays a set of Modbus/TCP controllers on real sockets, driven by one thread. The constructor
 * binds the sockets and makes the wake pair, then starts Serve, which hands datagrams to
 * AnswerDatagram, new connections to AcceptOn and peer bytes to ServePeer, which passes complete
 * requests to Answer. Both answer paths build their frames in BuildReply. One index means the same
 * controller in m_script, m_nodes and the observation vectors. Once the thread runs, only those
 * observation vectors are shared with the test's thread while they change, so they alone take
 * m_lock.
 */
#include "configurator/autoconfig/testsupport/CFakeControllerLan.h"

#include <chrono>
#include <stdexcept>

#include "configurator/autoconfig/ModbusTcpFrames.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/TcpConnection.h"

namespace autoconfigtest {

using configauto::kMbapHeaderLength;

namespace {

constexpr BYTE kReadHolding = 3;
constexpr BYTE kIllegalFunction = 1;
constexpr BYTE kIllegalAddress = 2;
// Long enough that the client sees the first piece of a split reply alone.
constexpr auto kSplitPause = std::chrono::milliseconds(50);

// A malformed address throws through Bind and out of the constructor, so it is not retried as a
// taken port is.
DWORD ParseAddress(const std::string& text)
{
    DWORD address = 0;
    if (!net::CTcpConnection::ParseIPv4(text.c_str(), &address))
        throw std::runtime_error("fake controller: bad address " + text);
    return address;
}

// The reply to one request frame (header included) from the registers.
std::vector<BYTE> BuildReply(const std::vector<BYTE>& request, const std::map<WORD, WORD>& registers, EFakeReply how)
{
    // Reads up to request[11] without a check, so both callers first compare the size with
    // kRequestFrameLength.
    const BYTE unit = request[6], function = request[7];
    // MAKEWORD takes the low byte first, while the frame holds the high byte first: bytes 0x00
    // 0x64 at 8 and 9 give register 100.
    const WORD start = MAKEWORD(request[9], request[8]), count = MAKEWORD(request[11], request[10]);
    std::vector<BYTE> pdu{unit, function};
    BYTE exception = function == kReadHolding ? 0 : kIllegalFunction;
    if (how == EFakeReply::Exception) exception = kIllegalAddress;
    std::vector<BYTE> data;
    for (WORD i = 0; i < count && exception == 0; ++i) {
        // The cast wraps the address as 16 bits do: start 65535 plus 1 asks for register 0.
        const auto found = registers.find(static_cast<WORD>(start + i));
        // One missing register refuses the whole read; values gathered so far are dropped, since
        // the exception branch replaces the PDU.
        if (found == registers.end()) {
            exception = kIllegalAddress;
            break;
        }
        data.push_back(HIBYTE(found->second));
        data.push_back(LOBYTE(found->second));
    }
    if (exception != 0) {
        // The high bit marks an exception: function 3 is answered as 0x83, followed by the code.
        pdu = {unit, static_cast<BYTE>(function | 0x80), exception};
    } else {
        // Trimming comes before the byte count is written, so the frame agrees with itself and
        // only the request shows it is short: 6 registers give 10 bytes, not 12.
        if (how == EFakeReply::Short && data.size() >= 2) data.resize(data.size() - 2);
        if (how == EFakeReply::Oversized) data.push_back(0);
        pdu.push_back(static_cast<BYTE>(data.size()));
        pdu.insert(pdu.end(), data.begin(), data.end());
    }
    // Counts everything from the unit identifier on: 6 registers give 2 + 1 + 12 = 15, in a frame
    // of 21 bytes.
    const WORD length = static_cast<WORD>(pdu.size());
    std::vector<BYTE> reply{request[0], request[1], 0, 0, HIBYTE(length), LOBYTE(length)};
    // 0xFF wraps to 0 without a carry into the high byte, which still differs from the request.
    if (how == EFakeReply::ForeignTransaction) ++reply[1];
    reply.insert(reply.end(), pdu.begin(), pdu.end());
    return reply;
}

} // namespace

struct CFakeControllerLan::CNode {
    DWORD address = 0;
    net::CUdpSocket datagrams; // answers the discovery from the controller's address
    net::CTcpListener listener;
};

struct CFakeControllerLan::CPeer {
    std::size_t node = 0;
    net::CTcpConnection connection;
    // Bytes of a request not yet complete, kept between calls of ServePeer.
    std::vector<BYTE> received;
};

// Packs two characters into a register, the first in the high byte: "ABC" gives 0x4142, 0x4300,
// then zeros. Characters beyond the last name register are dropped.
std::map<WORD, WORD> ControllerRegisters(const std::string& name, WORD mark)
{
    std::map<WORD, WORD> registers{{0, mark}};
    for (WORD i = 0; i < configauto::kNameRegisterCount; ++i) {
        const std::size_t at = 2u * i;
        const BYTE high = at < name.size() ? static_cast<BYTE>(name[at]) : 0;
        const BYTE low = at + 1 < name.size() ? static_cast<BYTE>(name[at + 1]) : 0;
        registers[static_cast<WORD>(configauto::kNameRegister + i)] = MAKEWORD(low, high);
    }
    return registers;
}

CFakeControllerLan::CFakeControllerLan(std::vector<CFakeController> controllers, const std::string& listenAddress,
                                       WORD port)
    : m_script(std::move(controllers)), m_transactionIds(m_script.size()), m_connections(m_script.size())
{
    m_listenAddress = ParseAddress(listenAddress);
    // A free port of the listener may be taken on a controller's address:
    // then try another.
    bool bound = false;
    for (int attempt = 0; attempt < 20 && !bound; ++attempt) {
        bound = Bind(m_listenAddress, port);
        // A fixed port gets one attempt, since a retry would ask for the same port again.
        if (port != 0) break;
    }
    if (!bound) throw std::runtime_error("fake controllers: cannot bind their sockets");
    if (!net::CreateSocketPair(m_wake, m_wakeSender)) throw std::runtime_error("fake controllers: no socket pair");
    // Started last, because Serve uses the nodes and the wake pair without a lock.
    m_thread = std::jthread([this] { Serve(); });
}

CFakeControllerLan::~CFakeControllerLan()
{
    // Serve waits without a timeout and looks at no stop token, so only this byte ends it; without
    // it the join would hang.
    const BYTE stop = 1;
    net::SendAll(m_wakeSender.Get(), &stop, 1);
    m_thread.join();
}

bool CFakeControllerLan::Bind(DWORD listenAddress, WORD port)
{
    m_nodes.clear();
    // A free port is taken for this listener alone, so that fakes of tests
    // running side by side never share one; a fixed port is shared with the
    // controllers' own sockets.
    if (m_listener.Open() != 0 || (port != 0 && m_listener.EnableAddressReuse() != 0) ||
        m_listener.Bind(listenAddress, port) != 0)
        return false;
    // With port 0 this is the port the system picked; every controller must then bind the same
    // one.
    m_port = m_listener.LocalPort();
    for (const CFakeController& controller : m_script) {
        auto node = std::make_unique<CNode>();
        node->address = ParseAddress(controller.address);
        if (node->datagrams.Open() != 0 || node->datagrams.EnableAddressReuse() != 0 ||
            node->datagrams.Bind(node->address, m_port) != 0)
            return false;
        // A silent controller's unopened listener still takes a slot in Serve, which keeps the
        // slot numbers in step with m_nodes.
        if (controller.readReply != EFakeReply::Silent && node->listener.Listen(node->address, m_port) != 0)
            return false;
        m_nodes.push_back(std::move(node));
    }
    return true;
}

configauto::CDiscoverySettings CFakeControllerLan::Settings() const
{
    configauto::CDiscoverySettings settings;
    settings.broadcastAddress = m_listenAddress;
    settings.port = m_port;
    settings.broadcastWaitMs = 1000;
    settings.sendTimeoutMs = 5000;
    settings.nameReplyTimeoutMs = 5000;
    settings.replyTimeoutMs = 5000;
    return settings;
}

// Returns a copy made under the lock, as the serving thread may append meanwhile. An index out of
// range throws std::out_of_range.
std::vector<WORD> CFakeControllerLan::TransactionIds(std::size_t index) const
{
    std::scoped_lock lock(m_lock);
    return m_transactionIds.at(index);
}

std::size_t CFakeControllerLan::Connections(std::size_t index) const
{
    std::scoped_lock lock(m_lock);
    return m_connections.at(index);
}

void CFakeControllerLan::Serve()
{
    // The set is rebuilt each round because peers come and go. With two controllers and one peer,
    // slot 0 is the wake pair, 1 the listener, 2 and 3 the controllers and 4 the peer.
    for (;;) {
        // Wake pair, the listener, each controller's listener, each peer.
        std::vector<int> fds{m_wake.Get(), m_listener.Get()};
        for (const auto& node : m_nodes) fds.push_back(node->listener.Get());
        for (const auto& peer : m_peers) fds.push_back(peer->connection.Get());
        std::vector<bool> ready;
        if (net::WaitAnyReadable(fds, INFINITE, ready) != 0 || ready[0]) return;
        if (ready[1]) AnswerDatagram();
        for (std::size_t i = 0; i < m_nodes.size(); ++i)
            if (ready[2 + i]) AcceptOn(i);
        // Peers accepted just now are not in this round's set.
        const std::size_t peerBase = 2 + m_nodes.size();
        // Runs backwards so that erasing a peer does not shift those still to be visited, whose
        // slots must match their places in m_peers.
        for (std::size_t i = fds.size() - peerBase; i-- > 0;)
            if (ready[peerBase + i] && !ServePeer(*m_peers[i]))
                m_peers.erase(m_peers.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void CFakeControllerLan::AnswerDatagram()
{
    std::vector<BYTE> request(262);
    std::size_t received = 0;
    DWORD from = 0;
    WORD fromPort = 0;
    if (m_listener.ReceiveFrom(request.data(), request.size(), &received, &from, &fromPort) != 0 ||
        received < configauto::kRequestFrameLength)
        return;
    request.resize(received);
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        const EFakeReply how = m_script[i].broadcastReply;
        if (how == EFakeReply::Silent) continue;
        // Only Exception is passed on; scripts meant for reads, such as Split or Oversized, give a
        // normal datagram here.
        std::vector<BYTE> reply =
            BuildReply(request, m_script[i].registers, how == EFakeReply::Exception ? how : EFakeReply::Normal);
        // Cuts the finished frame, so its length field still announces the full reply.
        if (how == EFakeReply::Short) reply.resize(9);
        for (int times = how == EFakeReply::Twice ? 2 : 1; times > 0; --times)
            m_nodes[i]->datagrams.SendTo(reply.data(), reply.size(), from, fromPort);
    }
}

void CFakeControllerLan::AcceptOn(std::size_t index)
{
    // Takes every waiting connection, and relies on Accept failing once none is left; a blocking
    // Accept would stall all controllers.
    for (;;) {
        auto peer = std::make_unique<CPeer>();
        peer->node = index;
        if (m_nodes[index]->listener.Accept(peer->connection) != 0) return;
        {
            std::scoped_lock lock(m_lock);
            ++m_connections[index];
        }
        m_peers.push_back(std::move(peer));
    }
}

// TCP keeps no message borders, so one read may bring part of a request or several. Bytes are
// collected, and each complete frame is cut off the front and answered in order.
bool CFakeControllerLan::ServePeer(CPeer& peer)
{
    BYTE buffer[512];
    std::size_t received = 0;
    if (peer.connection.ReceiveReady(buffer, sizeof buffer, &received) != 0 || received == 0) return false;
    peer.received.insert(peer.received.end(), buffer, buffer + received);
    for (;;) {
        if (peer.received.size() < kMbapHeaderLength) return true;
        const std::size_t frameLength = kMbapHeaderLength + MAKEWORD(peer.received[5], peer.received[4]);
        if (peer.received.size() < frameLength) return true;
        const std::vector<BYTE> request(peer.received.begin(),
                                        peer.received.begin() + static_cast<std::ptrdiff_t>(frameLength));
        peer.received.erase(peer.received.begin(), peer.received.begin() + static_cast<std::ptrdiff_t>(frameLength));
        // Shorter frames are consumed unanswered and unrecorded, since BuildReply reads fixed
        // positions.
        if (request.size() >= configauto::kRequestFrameLength) Answer(peer, request);
    }
}

void CFakeControllerLan::Answer(CPeer& peer, const std::vector<BYTE>& request)
{
    {
        // Recorded before the script is looked at, so reads left unanswered count too. The lock is
        // released before sending, so a pause does not hold up the test's thread.
        std::scoped_lock lock(m_lock);
        m_transactionIds[peer.node].push_back(MAKEWORD(request[1], request[0]));
    }
    const EFakeReply how = m_script[peer.node].readReply;
    if (how == EFakeReply::Late) return; // the client times out and closes; then the peer goes
    const std::vector<BYTE> reply = BuildReply(request, m_script[peer.node].registers, how);
    const int fd = peer.connection.Get();
    if (how != EFakeReply::Split) {
        net::SendAll(fd, reply.data(), reply.size());
        return;
    }
    // The first piece ends after unit, function and byte count, so the register data comes only
    // with the second.
    const std::size_t first = kMbapHeaderLength + 3;
    net::SendAll(fd, reply.data(), first);
    // Holds up the one serving thread, so the other controllers wait as well.
    std::this_thread::sleep_for(kSplitPause);
    net::SendAll(fd, reply.data() + first, reply.size() - first);
}

} // namespace autoconfigtest
