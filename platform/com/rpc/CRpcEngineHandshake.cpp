// The exporter's handshakes: dialling an exporter, the hello that opens a
// connection or a lane and its answer.
#include "platform/com/rpc/CRpcEngine.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>

#include "platform/win/ComErrors.h"
#include "platform/com/rpc/CProxyManager.h"
#include "platform/com/rpc/EngineSockets.h"
#include "platform/com/runtime/ComRuntime.h"
#include "platform/win/WinError.h"

namespace com::rpc {
namespace {

// Exporter names are "<pid>-<hex>": safe as file names.
bool ValidName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
    return true;
}

// Lane tokens are not to be guessed by another process of the user.
uint64_t RandomToken()
{
    static std::mutex lock;
    static std::random_device device;
    std::scoped_lock guard(lock);
    uint64_t token = 0;
    while (token == 0) token = (uint64_t(device()) << 32) | device();
    return token;
}

// closed, when given, tells whether the peer hung up before sending a byte.
bool ReadFully(int fd, void* p, size_t n, bool* closed = nullptr)
{
    auto* bytes = static_cast<uint8_t*>(p);
    const size_t wanted = n;
    while (n > 0) {
        ssize_t got = ::recv(fd, bytes, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (closed) *closed = n == wanted && (got == 0 || errno == ECONNRESET);
            return false;
        }
        bytes += got;
        n -= size_t(got);
    }
    return true;
}

void PutName(CWriter& w, const std::string& name)
{
    w.Put(uint16_t(name.size()));
    w.Put(name.data(), name.size());
}

bool GetName(CReader& r, std::string& name)
{
    uint16_t length = 0;
    if (!r.Get(length) || length > kMaxNameBytes) return r.Fail();
    const uint8_t* p = r.Take(length);
    if (p == nullptr) return false;
    name.assign(reinterpret_cast<const char*>(p), length);
    return ValidName(name);
}

} // namespace

int CRpcEngine::Dial(const std::string& name, HRESULT& hr, bool& stale)
{
    hr = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    stale = false;
    sockaddr_un address{};
    socklen_t length = 0;
    if (!SocketAddress(name, address, length)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        stale = errno == ENOENT || errno == ECONNREFUSED;
        ::close(fd);
        return -1;
    }
    if (!PeerAllowed(fd)) {
        ::close(fd);
        hr = E_ACCESSDENIED;
        return -1;
    }
    SetTimeout(fd, SO_SNDTIMEO, kSendTimeoutMs);
    hr = S_OK;
    return fd;
}

bool CRpcEngine::Greet(int fd, const std::string& name, uint8_t kind, uint64_t token, uint64_t& peerToken,
                       bool& closedOn)
{
    closedOn = false;
    if (!SendHello(fd, kind, token)) {
        closedOn = errno == ECONNRESET || errno == EPIPE;
        return false;
    }
    return ReadHelloAck(fd, name, peerToken, &closedOn);
}

bool CRpcEngine::SendHello(int fd, uint8_t kind, uint64_t token)
{
    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    frame.Resize(sizeof(FrameHeader));
    CWriter w(frame, nullptr);
    w.Put(kHelloMagic);
    w.Put(kLowestVersion);
    w.Put(kHighestVersion);
    w.Put(uint32_t(::getpid()));
    PutName(w, m_name);
    w.Put(kind);
    w.Put(token);
    FrameHeader header{uint32_t(frame.Size() - sizeof header), uint8_t(FrameType::Hello), 0, 0, 0};
    std::memcpy(frame.Data(), &header, sizeof header);
    return SendFully(fd, frame.Data(), frame.Size());
}

bool CRpcEngine::ReadHelloAck(int fd, const std::string& name, uint64_t& peerToken, bool* closedOn)
{
    SetTimeout(fd, SO_RCVTIMEO, int(g_handshakeTimeoutMs.load()));
    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    FrameHeader header{};
    bool ok = ReadFully(fd, &header, sizeof header, closedOn) && header.type == uint8_t(FrameType::HelloAck) &&
              header.size <= kMaxHelloBytes;
    if (ok) {
        frame.Resize(header.size);
        ok = ReadFully(fd, frame.Data(), header.size);
    }
    if (ok) {
        CReader r(frame.Data(), frame.Size(), nullptr);
        uint16_t version = 0;
        std::string peer;
        peerToken = 0;
        ok = r.Get(version) && version >= kLowestVersion && version <= kHighestVersion && GetName(r, peer) &&
             peer == name && (r.Remaining() == 0 || r.Get(peerToken));
    }
    // The reason of a failure is kept for the caller.
    const int error = errno;
    SetTimeout(fd, SO_RCVTIMEO, 0);
    errno = error;
    return ok;
}

std::shared_ptr<CConnection> CRpcEngine::Connect(const std::string& name, HRESULT& hr, bool& stale, bool* refused)
{
    hr = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    stale = false;
    if (refused) *refused = false;
    if (!ValidName(name)) {
        stale = true;
        return nullptr;
    }
    {
        std::scoped_lock lock(m_lock);
        // One whose peer has gone would only fail the next call.
        auto it = m_byName.find(name);
        if (it != m_byName.end() && !it->second->Gone()) {
            hr = S_OK;
            return it->second;
        }
    }
    int fd = Dial(name, hr, stale);
    if (fd < 0) return nullptr;
    hr = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    uint64_t id = 0;
    {
        std::scoped_lock lock(m_lock);
        id = m_nextConnectionId++;
    }
    auto connection = std::make_shared<CConnection>(fd, id, name);
    connection->m_laneToken = RandomToken();
    {
        // Known before the peer learns it: its lanes may come at once.
        std::scoped_lock lock(m_lock);
        m_byLaneToken[connection->m_laneToken] = connection;
    }
    bool closedOn = false;
    if (!Greet(fd, name, kHelloConnection, connection->m_laneToken, connection->m_peerLaneToken, closedOn)) {
        // Closed on before its answer by a server that lives and listens: it
        // has no descriptor left for this peer (and none it may free). One
        // that is leaving removed its socket before its descriptors closed,
        // and a wrong answer or none in time is not that either: the server
        // is unreachable, and another one serves.
        if (refused && closedOn)
            *refused = CClassDirectory::ProcessAlive(CClassDirectory::PidOf(name)) && StillListens(name);
        {
            std::scoped_lock lock(m_lock);
            m_byLaneToken.erase(connection->m_laneToken);
        }
        connection->Close();
        return nullptr;
    }
    connection->m_ready = true;
    connection->Watch(m_epoll, &m_budget);
    {
        std::scoped_lock lock(m_lock);
        auto it = m_byName.find(name);
        if (it != m_byName.end() && !it->second->Gone()) {
            // Another thread connected meanwhile: keep one connection.
            m_byLaneToken.erase(connection->m_laneToken);
            connection->Close();
            hr = S_OK;
            return it->second;
        }
        m_byName[name] = connection;
        m_connections[connection->Id()] = connection;
    }
    epoll_event event{EPOLLIN | EPOLLRDHUP | EPOLLET, {.u64 = connection->Id()}};
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        CloseConnection(connection);
        return nullptr;
    }
    hr = S_OK;
    return connection;
}

bool CRpcEngine::HandleHello(const std::shared_ptr<CConnection>& connection, const uint8_t* p, size_t n)
{
    if (n > kMaxHelloBytes) return false;
    CReader r(p, n, nullptr);
    uint32_t magic = 0, pid = 0;
    uint16_t lowest = 0, highest = 0;
    uint8_t kind = kHelloConnection;
    uint64_t token = 0;
    std::string peer;
    if (!r.Get(magic) || magic != kHelloMagic || !r.Get(lowest) || !r.Get(highest) || !r.Get(pid) ||
        !GetName(r, peer) || (r.Remaining() != 0 && (!r.Get(kind) || !r.Get(token))) || r.Remaining() != 0)
        return false;
    const uint16_t version = std::min(highest, kHighestVersion);
    const bool agreed = version >= std::max(lowest, kLowestVersion);
    std::shared_ptr<CConnection> main;
    if (kind == kHelloLane) {
        // A lane shows the token of a connection with the same peer.
        std::scoped_lock lock(m_lock);
        auto it = m_byLaneToken.find(token);
        if (it == m_byLaneToken.end() || it->second->Closed() || it->second->PeerName() != peer) return false;
        main = it->second;
    } else if (kind != kHelloConnection) {
        return false;
    }
    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    frame.Resize(sizeof(FrameHeader));
    CWriter w(frame, nullptr);
    w.Put(uint16_t(agreed ? version : 0));
    PutName(w, m_name);
    if (!main) {
        connection->m_laneToken = RandomToken();
        connection->m_peerLaneToken = token;
        w.Put(connection->m_laneToken);
    }
    connection->SetPeerName(peer);
    {
        // Looked at by the closing of its main connection, on another thread.
        std::scoped_lock lock(m_lock);
        connection->m_main = main;
    }
    if (agreed && !main) {
        std::scoped_lock lock(m_lock);
        m_byLaneToken[connection->m_laneToken] = connection;
    }
    if (!Send(*connection, frame, FrameType::HelloAck, 0, 0, 0) || !agreed) return false;
    connection->m_ready = true;
    if (main) {
        // How long a thread that ran a call of the lane waits for the next.
        SetTimeout(connection->Fd(), SO_RCVTIMEO, int(g_laneWaitMs.load()));
        return true;
    }
    std::scoped_lock lock(m_lock);
    auto it = m_byName.find(peer);
    if (it == m_byName.end() || it->second->Gone()) m_byName[peer] = connection;
    return true;
}

size_t CRpcEngine::EvictIdlePeers(size_t count)
{
    const std::unordered_set<const CConnection*> held = m_exports.Holders();
    const std::unordered_set<const CConnection*> called = CProxyManager::Connections();
    std::vector<std::shared_ptr<CConnection>> idle;
    {
        std::scoped_lock lock(m_lock);
        for (const auto& [id, connection] : m_connections) {
            // Peers that came in, said Hello and are quiet; a lane goes
            // with its connection.
            if (connection->m_accepted == std::chrono::steady_clock::time_point{} || !connection->m_ready.load() ||
                connection->m_main || connection->Gone())
                continue;
            if (connection->m_inFlight.load() != 0 || connection->m_waiters.load() != 0 ||
                held.contains(connection.get()) || called.contains(connection.get()))
                continue;
            idle.push_back(connection);
        }
    }
    count = std::min(count, idle.size());
    std::partial_sort(idle.begin(), idle.begin() + std::ptrdiff_t(count), idle.end(),
                      [](const auto& a, const auto& b) { return a->LastActiveNs() < b->LastActiveNs(); });
    // Shut down: the reader sees the end, closes it and wakes the listener.
    for (size_t i = 0; i < count; ++i) idle[i]->Shutdown();
    return count;
}

void CRpcEngine::CloseConnection(const std::shared_ptr<CConnection>& connection)
{
    if (connection->Fd() >= 0) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection->Fd(), nullptr);
    ForgetBudgetWaiter(connection);
    connection->Close();
    std::vector<std::shared_ptr<CConnection>> lanes;
    {
        std::scoped_lock lock(m_lock);
        m_connections.erase(connection->Id());
        auto it = m_byName.find(connection->PeerName());
        if (it != m_byName.end() && it->second == connection) m_byName.erase(it);
        auto token = m_byLaneToken.find(connection->m_laneToken);
        if (token != m_byLaneToken.end() && token->second == connection) m_byLaneToken.erase(token);
        for (auto& [id, other] : m_connections)
            if (other->m_main == connection) lanes.push_back(other);
    }
    // Its lanes end with it, on both sides.
    for (auto& lane : lanes) lane->Shutdown();
    CloseLanesTo(connection->Id());
    WakeListener();
    DropInput(*connection);
    DropHeld(*connection);
    // What the peer held is released, as if it had released it; not once
    // the program has left its apartments, as no call reaches it then.
    if (BeginIncomingCall()) {
        m_exports.ReleaseConnection(connection.get());
        EndIncomingCall();
    }
}

} // namespace com::rpc
