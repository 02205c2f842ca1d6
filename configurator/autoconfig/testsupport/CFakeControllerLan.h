// Scriptable controllers on loopback addresses for tests: a listener takes
// the discovery datagram (it stands in for the broadcast: every controller
// answers it from its own address), and each controller answers Modbus/TCP
// reads of holding registers from its register map on its own address and
// the same port. Each controller can misbehave in one scripted way. One
// thread serves everything until the object goes; the observations are
// guarded by a lock and may be read at any time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "configurator/autoconfig/CModbusTcpClient.h"
#include "configurator/autoconfig/ModbusTcpFrames.h"
#include "platform/net/SocketHandle.h"
#include "platform/net/TcpListener.h"
#include "platform/net/UdpSocket.h"
#include "platform/win/WinTypes.h"

namespace autoconfigtest {

enum class EFakeReply {
    Normal,             // the registers asked for
    Silent,             // no answer; for reads: no listener, connections are refused
    Exception,          // exception reply, code 2
    Short,              // a datagram of 9 bytes; a read answered with one register fewer
    Twice,              // the datagram answered twice
    Late,               // a read answered only after the client gave up
    Split,              // the read's reply in two pieces, with a pause between them
    ForeignTransaction, // the read's transaction identifier low byte off by one
    Oversized,          // the read's reply one byte longer than asked
};

struct CFakeController {
    std::string address;            // dotted 127.x.y.z
    std::map<WORD, WORD> registers; // holding registers; reads of others answer exception 2
    EFakeReply broadcastReply = EFakeReply::Normal;
    EFakeReply readReply = EFakeReply::Normal;
};

// The registers of a controller named name: the controller mark (or another
// value) in register 0, the name in registers 100 to 105.
std::map<WORD, WORD> ControllerRegisters(const std::string& name, WORD mark = configauto::kControllerMark);

class CFakeControllerLan {
public:
    // listenAddress takes the discovery datagram: "127.0.0.1" in the host's
    // network, "0.0.0.0" in a private one where it is broadcast; port 0
    // picks a port free on every address. Throws std::runtime_error when
    // the sockets cannot be bound.
    explicit CFakeControllerLan(std::vector<CFakeController> controllers,
                                const std::string& listenAddress = "127.0.0.1", WORD port = 0);
    ~CFakeControllerLan();
    CFakeControllerLan(const CFakeControllerLan&) = delete;
    CFakeControllerLan& operator=(const CFakeControllerLan&) = delete;

    WORD Port() const { return m_port; }
    // Settings that send the discovery here, with waits short enough for
    // tests and long enough for a loaded machine.
    configauto::CDiscoverySettings Settings() const;

    // Transaction identifiers of the reads controller index received, in order.
    std::vector<WORD> TransactionIds(std::size_t index) const;
    // Connections controller index accepted.
    std::size_t Connections(std::size_t index) const;

private:
    struct CNode;
    struct CPeer;

    bool Bind(DWORD listenAddress, WORD port);
    void Serve();
    void AnswerDatagram();
    void AcceptOn(std::size_t index);
    // False when the peer has gone.
    bool ServePeer(CPeer& peer);
    void Answer(CPeer& peer, const std::vector<BYTE>& request);

    std::vector<CFakeController> m_script;
    std::vector<std::unique_ptr<CNode>> m_nodes;
    std::vector<std::unique_ptr<CPeer>> m_peers;
    net::CUdpSocket m_listener;
    net::CSocketHandle m_wake, m_wakeSender;
    WORD m_port = 0;
    DWORD m_listenAddress = 0;

    mutable std::mutex m_lock; // guards the observations below
    std::vector<std::vector<WORD>> m_transactionIds;
    std::vector<std::size_t> m_connections;

    std::jthread m_thread; // last: stops first
};

} // namespace autoconfigtest
