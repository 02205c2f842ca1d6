// The exporter: its socket, pool threads, connections, incoming calls and
// the waiting of outgoing ones.
#include "platform/com/rpc/CRpcEngine.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/com/ComErrors.h"
#include "platform/com/Rpc.h"
#include "platform/com/rpc/InterfaceRegistry.h"
#include "platform/win/StateDir.h"
#include "platform/win/WinThread.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace com::rpc {
namespace {

constexpr int kInitialThreads = 2;
constexpr int kMaxThreads = 256;
constexpr int kHandshakeTimeoutMs = 10000;
// A peer that does not take a frame for this long is cut off.
constexpr int kSendTimeoutMs = 30000;
constexpr size_t kReadChunk = 64 * 1024;

std::atomic<CRpcEngine*> g_engine{nullptr};
std::mutex g_startLock;

void SetTimeout(int fd, int option, int milliseconds)
{
    timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Only the same user and root may talk to an exporter.
bool PeerAllowed(int fd)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return cred.uid == ::geteuid() || cred.uid == 0;
}

// Exporter names are "<pid>-<hex>": safe as file names.
bool ValidName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
    return true;
}

bool ReadFully(int fd, void* p, size_t n)
{
    auto* bytes = static_cast<uint8_t*>(p);
    while (n > 0) {
        ssize_t got = ::recv(fd, bytes, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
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

// ---- Start ------------------------------------------------------------------------------

CRpcEngine* CRpcEngine::Started() { return g_engine.load(std::memory_order_acquire); }

CRpcEngine* CRpcEngine::Get()
{
    if (CRpcEngine* engine = Started()) return engine;
    std::scoped_lock lock(g_startLock);
    if (CRpcEngine* engine = Started()) return engine;
    std::unique_ptr<CRpcEngine> engine(new CRpcEngine());
    if (!engine->Start()) return nullptr;
    // Lives as long as the process: pool threads and proxies use it to the end.
    g_engine.store(engine.release(), std::memory_order_release);
    std::atexit([] { Started()->RemoveFiles(); });
    AtExitProcess([] { Started()->RemoveFiles(); });
    return Started();
}

bool CRpcEngine::Start()
{
    const uid_t uid = ::geteuid();
    m_directory = ExporterDirectory();
    ::mkdir(m_directory.c_str(), 0700);
    struct stat st {};
    // The folder must be this user's own and closed to others.
    if (::lstat(m_directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return false;
    if ((st.st_mode & 0777) != 0700) ::chmod(m_directory.c_str(), 0700);
    ::mkdir((m_directory + "/classes").c_str(), 0700);
    m_directoryFd = ::open(m_directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);

    std::random_device random;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
    m_name = std::to_string(::getpid()) + "-" + suffix;
    m_classes = std::make_unique<CClassDirectory>(m_directory, m_name);
    m_classes->RemoveStale();

    sockaddr_un address{};
    socklen_t length = 0;
    if (!SocketAddress(m_name, address, length)) return false;
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0) return false;
    const std::string path = m_directory + "/" + m_name + ".sock";
    ::unlink(path.c_str());
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0) return false;
    ::chmod(path.c_str(), 0600);
    if (::listen(m_listen, 128) != 0) return false;

    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_workFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (m_epoll < 0 || m_workFd < 0) return false;
    epoll_event listenEvent{EPOLLIN | EPOLLONESHOT, {.ptr = &m_listenTag}};
    epoll_event workEvent{EPOLLIN, {.ptr = &m_workTag}};
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &listenEvent) != 0 ||
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_workFd, &workEvent) != 0)
        return false;
    for (int i = 0; i < kInitialThreads; ++i) StartThread();
    return true;
}

bool CRpcEngine::SocketAddress(const std::string& name, sockaddr_un& address, socklen_t& length) const
{
    address.sun_family = AF_UNIX;
    std::string path = m_directory + "/" + name + ".sock";
    // A long state directory is reached through the folder's descriptor.
    if (path.size() >= sizeof address.sun_path)
        path = "/proc/self/fd/" + std::to_string(m_directoryFd) + "/" + name + ".sock";
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

void CRpcEngine::RemoveFiles()
{
    m_classes->RemoveAll();
    ::unlink((m_directory + "/" + m_name + ".sock").c_str());
}

// ---- Pool --------------------------------------------------------------------------------

void CRpcEngine::StartThread()
{
    ++m_threads;
    // Pool threads run until the process ends; the engine is never destroyed.
    std::thread([this] { WorkerLoop(); }).detach();
}

void CRpcEngine::EnsureIdleThread()
{
    if (m_idle.load() == 0 && m_threads.load() < kMaxThreads) StartThread();
}

void CRpcEngine::WorkerLoop()
{
    // Pool threads belong to the multithreaded apartment: objects they make
    // for incoming calls are free-threaded.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ThisThread().poolThread = true;
    for (;;) {
        epoll_event event{};
        ++m_idle;
        int n = ::epoll_wait(m_epoll, &event, 1, -1);
        --m_idle;
        if (n <= 0) continue;
        if (event.data.ptr == &m_listenTag)
            Accept();
        else if (event.data.ptr == &m_workTag)
            RunPostedWork();
        else {
#if defined(__SANITIZE_THREAD__)
            __tsan_acquire(event.data.ptr); // pairs with the release in Rearm()
#endif
            OnReadable(static_cast<CConnection*>(event.data.ptr));
        }
    }
}

void CRpcEngine::Post(std::function<void()> work)
{
    {
        std::scoped_lock lock(m_workLock);
        m_work.push_back(std::move(work));
    }
    uint64_t one = 1;
    (void)!::write(m_workFd, &one, sizeof one);
}

void CRpcEngine::RunPostedWork()
{
    uint64_t value = 0;
    if (::read(m_workFd, &value, sizeof value) != sizeof value) return;
    std::function<void()> work;
    {
        std::scoped_lock lock(m_workLock);
        if (m_work.empty()) return;
        work = std::move(m_work.front());
        m_work.pop_front();
    }
    EnsureIdleThread();
    work();
}

// ---- Connections ---------------------------------------------------------------------------

void CRpcEngine::Accept()
{
    for (;;) {
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A stranger is refused before it can send anything.
        if (!PeerAllowed(fd)) {
            ::close(fd);
            continue;
        }
        SetTimeout(fd, SO_SNDTIMEO, kSendTimeoutMs);
        auto connection = std::make_shared<CConnection>(fd, std::string());
        {
            std::scoped_lock lock(m_lock);
            m_connections[connection.get()] = connection;
        }
        epoll_event event{EPOLLIN | EPOLLONESHOT, {.ptr = connection.get()}};
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) CloseConnection(connection);
    }
    epoll_event event{EPOLLIN | EPOLLONESHOT, {.ptr = &m_listenTag}};
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listen, &event);
}

std::shared_ptr<CConnection> CRpcEngine::Connect(const std::string& name, HRESULT& hr, bool& stale)
{
    hr = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    stale = false;
    if (!ValidName(name)) {
        stale = true;
        return nullptr;
    }
    {
        std::scoped_lock lock(m_lock);
        auto it = m_byName.find(name);
        if (it != m_byName.end() && !it->second->Closed()) {
            hr = S_OK;
            return it->second;
        }
    }
    sockaddr_un address{};
    socklen_t length = 0;
    if (!SocketAddress(name, address, length)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        stale = errno == ENOENT || errno == ECONNREFUSED;
        ::close(fd);
        return nullptr;
    }
    if (!PeerAllowed(fd)) {
        ::close(fd);
        hr = E_ACCESSDENIED;
        return nullptr;
    }
    SetTimeout(fd, SO_RCVTIMEO, kHandshakeTimeoutMs);
    SetTimeout(fd, SO_SNDTIMEO, kSendTimeoutMs);
    auto connection = std::make_shared<CConnection>(fd, name);

    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    frame.Resize(sizeof(FrameHeader));
    CWriter w(frame, nullptr);
    w.Put(kHelloMagic);
    w.Put(kLowestVersion);
    w.Put(kHighestVersion);
    w.Put(uint32_t(::getpid()));
    PutName(w, m_name);
    FrameHeader header{};
    bool ok = connection->Send(frame, FrameType::Hello, 0, 0, 0) && ReadFully(fd, &header, sizeof header) &&
              header.type == uint8_t(FrameType::HelloAck) && header.size <= kMaxHelloBytes;
    if (ok) {
        frame.Resize(header.size);
        ok = ReadFully(fd, frame.Data(), header.size);
    }
    if (ok) {
        CReader r(frame.Data(), frame.Size(), nullptr);
        uint16_t version = 0;
        std::string peer;
        ok = r.Get(version) && version >= kLowestVersion && version <= kHighestVersion && GetName(r, peer) &&
             peer == name;
    }
    if (!ok) {
        connection->Close();
        return nullptr;
    }
    SetTimeout(fd, SO_RCVTIMEO, 0);
    connection->m_ready = true;
    {
        std::scoped_lock lock(m_lock);
        auto it = m_byName.find(name);
        if (it != m_byName.end() && !it->second->Closed()) {
            // Another thread connected meanwhile: keep one connection.
            connection->Close();
            hr = S_OK;
            return it->second;
        }
        m_byName[name] = connection;
        m_connections[connection.get()] = connection;
    }
    epoll_event event{EPOLLIN | EPOLLONESHOT, {.ptr = connection.get()}};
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
    std::string peer;
    if (!r.Get(magic) || magic != kHelloMagic || !r.Get(lowest) || !r.Get(highest) || !r.Get(pid) ||
        !GetName(r, peer))
        return false;
    const uint16_t version = std::min(highest, kHighestVersion);
    const bool agreed = version >= std::max(lowest, kLowestVersion);
    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    frame.Resize(sizeof(FrameHeader));
    CWriter w(frame, nullptr);
    w.Put(uint16_t(agreed ? version : 0));
    PutName(w, m_name);
    if (!connection->Send(frame, FrameType::HelloAck, 0, 0, 0) || !agreed) return false;
    connection->SetPeerName(peer);
    connection->m_ready = true;
    std::scoped_lock lock(m_lock);
    auto it = m_byName.find(peer);
    if (it == m_byName.end() || it->second->Closed()) m_byName[peer] = connection;
    return true;
}

void CRpcEngine::Rearm(CConnection& connection)
{
    epoll_event event{EPOLLIN | EPOLLONESHOT, {.ptr = &connection}};
#if defined(__SANITIZE_THREAD__)
    // The next thread to get the event takes over the reader state and may
    // close the socket at once; ThreadSanitizer sees neither hand-over in a
    // one-shot re-arm, so a sanitized build states it.
    __tsan_release(&connection);
    __tsan_ignore_thread_begin();
    const int rc = ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.Fd(), &event);
    __tsan_ignore_thread_end();
#else
    const int rc = ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.Fd(), &event);
#endif
    if (rc != 0) connection.Shutdown();
}

void CRpcEngine::CloseConnection(const std::shared_ptr<CConnection>& connection)
{
    if (connection->Fd() >= 0) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection->Fd(), nullptr);
    connection->Close();
    {
        std::scoped_lock lock(m_lock);
        m_connections.erase(connection.get());
        auto it = m_byName.find(connection->PeerName());
        if (it != m_byName.end() && it->second == connection) m_byName.erase(it);
    }
    // What the peer held is released, as if it had released it.
    m_exports.ReleaseConnection(connection.get());
}

void CRpcEngine::OnReadable(CConnection* raw)
{
    std::shared_ptr<CConnection> connection = raw->shared_from_this();
    CBuffer& in = connection->m_in;
    bool ended = false, malformed = false;
    for (;;) {
        size_t want = kReadChunk;
        if (in.Size() >= sizeof(FrameHeader)) {
            FrameHeader header;
            std::memcpy(&header, in.Data(), sizeof header);
            if (header.size > kMaxFrameBytes) {
                malformed = true;
                break;
            }
            want = std::max(want, sizeof header + header.size - std::min(in.Size(), sizeof header + header.size));
        }
        in.Reserve(in.Size() + want);
        const size_t space = in.Capacity() - in.Size();
        ssize_t n = ::recv(connection->Fd(), in.Data() + in.Size(), space, MSG_DONTWAIT);
        if (n > 0) {
            in.Resize(in.Size() + size_t(n));
            // Drained, or enough buffered for now (the rest wakes the socket again).
            if (size_t(n) < space || in.Size() > kMaxFrameBytes) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }

    // Whole frames: replies and the handshake at once, requests after.
    struct CFrame {
        FrameHeader header;
        size_t offset;
    };
    thread_local std::vector<CFrame> requests;
    requests.clear();
    size_t pos = 0;
    while (!malformed && in.Size() - pos >= sizeof(FrameHeader)) {
        FrameHeader header;
        std::memcpy(&header, in.Data() + pos, sizeof header);
        if (header.size > kMaxFrameBytes) {
            malformed = true;
            break;
        }
        if (in.Size() - pos - sizeof header < header.size) break;
        const uint8_t* payload = in.Data() + pos + sizeof header;
        switch (FrameType(header.type)) {
        case FrameType::Hello:
            malformed = connection->m_ready || !HandleHello(connection, payload, header.size);
            break;
        case FrameType::Reply:
            malformed = !connection->m_ready;
            if (!malformed) connection->DeliverReply(header.callId, header.flags, payload, header.size);
            break;
        case FrameType::Request:
        case FrameType::OneWay:
            malformed = !connection->m_ready;
            requests.push_back({header, pos + sizeof header});
            break;
        default:
            malformed = true;
            break;
        }
        pos += sizeof header + header.size;
    }
    if (malformed) {
        // A malformed frame ends this connection and nothing else.
        CloseConnection(connection);
        return;
    }

    // All but the last request go to other threads; the last runs here.
    CScratch last;
    FrameHeader lastHeader{};
    for (size_t i = 0; i < requests.size(); ++i) {
        const CFrame& frame = requests[i];
        const uint8_t* payload = in.Data() + frame.offset;
        if (i + 1 == requests.size()) {
            lastHeader = frame.header;
            last.Buffer().Assign(payload, frame.header.size);
        } else {
            auto copy = std::make_shared<CBuffer>();
            copy->Assign(payload, frame.header.size);
            Post([this, connection, header = frame.header, copy] {
                Execute(connection, header, copy->Data(), copy->Size());
            });
        }
    }
    const bool run = !requests.empty();
    if (pos > 0) {
        const size_t rest = in.Size() - pos;
        if (rest) std::memmove(in.Data(), in.Data() + pos, rest);
        in.Resize(rest);
    }
    if (!ended) Rearm(*connection);
    if (run) {
        EnsureIdleThread();
        Execute(connection, lastHeader, last.Buffer().Data(), last.Buffer().Size());
    }
    // Calls that came just before the end (one-way ones) still ran.
    if (ended) CloseConnection(connection);
}

// ---- Incoming calls ------------------------------------------------------------------------

void CRpcEngine::Reply(CConnection& connection, uint64_t callId, CBuffer& frame, CWriter& w, HRESULT hr)
{
    uint8_t flags = 0;
    if (w.Failed() || frame.Size() - sizeof(FrameHeader) > kMaxFrameBytes) {
        // The outs cannot cross: the caller gets the failure alone.
        hr = w.Failed() ? w.Error() : E_OUTOFMEMORY;
        frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
        flags = kReplyNoOuts;
    }
    const int32_t result = hr;
    std::memcpy(frame.Data() + sizeof(FrameHeader), &result, sizeof result);
    connection.Send(frame, FrameType::Reply, flags, 0, callId);
}

void CRpcEngine::Execute(const std::shared_ptr<CConnection>& connection, const FrameHeader& header, const uint8_t* p,
                         size_t n)
{
    CReader r(p, n, connection.get());
    uint64_t id = 0;
    IID iid{};
    if (!r.Get(id) || !r.Get(iid)) return connection->Shutdown();
    if (id == kControlObject) return Control(connection, header, r);

    const bool oneWay = header.type == uint8_t(FrameType::OneWay);
    const CInterfaceDescription* description = FindInterface(iid);
    const CMethodSlot* method = description ? description->Slot(header.method) : nullptr;
    // A method that is not described cannot have come from a proxy.
    if (method == nullptr || method->oneWay != oneWay) return connection->Shutdown();

    CExportTable::CTarget target;
    HRESULT hr = m_exports.Resolve(id, iid, target);
    if (FAILED(hr)) {
        if (oneWay) return;
        CScratch scratch;
        CBuffer& frame = scratch.Buffer();
        frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
        CWriter w(frame, connection.get());
        w.Fail(hr);
        return Reply(*connection, header.callId, frame, w, hr);
    }
    if (target.apartment != 0 && target.apartment != GetCurrentThreadId()) {
        // An object of a single-threaded apartment: its thread runs the call.
        auto copy = std::make_shared<CBuffer>();
        copy->Assign(p + (n - r.Remaining()), r.Remaining());
        IUnknown* itf = target.itf;
        bool handed = DispatchToApartment(target.apartment, [this, connection, header, method, itf, copy] {
            CReader in(copy->Data(), copy->Size(), connection.get());
            RunStub(connection, header, *method, itf, in);
            itf->Release();
        });
        if (handed) return;
        itf->Release();
        if (oneWay) return;
        CScratch scratch;
        CBuffer& frame = scratch.Buffer();
        frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
        CWriter w(frame, connection.get());
        w.Fail(RPC_E_DISCONNECTED);
        return Reply(*connection, header.callId, frame, w, RPC_E_DISCONNECTED);
    }
    RunStub(connection, header, *method, target.itf, r);
    target.itf->Release();
}

void CRpcEngine::RunStub(const std::shared_ptr<CConnection>& connection, const FrameHeader& header,
                         const CMethodSlot& method, IUnknown* itf, CReader& r)
{
    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
    CWriter w(frame, connection.get());
    HRESULT result = S_OK;
    if (!method.stub(itf, r, w, result)) {
        // Malformed parameters: the connection goes, the server goes on.
        connection->Shutdown();
        return;
    }
    if (!method.oneWay) Reply(*connection, header.callId, frame, w, result);
}

void CRpcEngine::Control(const std::shared_ptr<CConnection>& connection, const FrameHeader& header, CReader& r)
{
    const bool oneWay = header.type == uint8_t(FrameType::OneWay);
    if (oneWay != (header.method == kRemRelease)) return connection->Shutdown();
    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
    CWriter w(frame, connection.get());
    HRESULT hr = S_OK;
    uint64_t id = 0, token = 0;
    GUID a{}, b{};
    switch (header.method) {
    case kActivate:
    case kCreateInstance: {
        if (!r.Get(a) || !r.Get(b)) return connection->Shutdown();
        IUnknown* object = nullptr;
        hr = header.method == kActivate ? GetClassObjectForRemote(a, b, reinterpret_cast<void**>(&object))
                                        : CreateInstanceForRemote(a, b, reinterpret_cast<void**>(&object));
        if (SUCCEEDED(hr)) {
            MarshalInterface(w, object, b);
            object->Release();
        }
        break;
    }
    case kRemQueryInterface:
        if (!r.Get(id) || !r.Get(a)) return connection->Shutdown();
        hr = FindInterface(a) ? m_exports.QueryInterface(id, a) : E_NOINTERFACE;
        break;
    case kRemRelease:
        if (!r.Get(id) || !r.Get(token)) return connection->Shutdown();
        m_exports.Release(connection.get(), id, token);
        return;
    case kRemAddRefForTransfer:
        if (!r.Get(id)) return connection->Shutdown();
        hr = m_exports.AddRefForTransfer(connection.get(), id, token);
        w.Put(token);
        break;
    case kRemRedeem:
        if (!r.Get(id) || !r.Get(token)) return connection->Shutdown();
        hr = m_exports.Redeem(connection.get(), id, token);
        break;
    default:
        return connection->Shutdown();
    }
    Reply(*connection, header.callId, frame, w, hr);
}

// ---- Outgoing calls ------------------------------------------------------------------------

HRESULT CRpcEngine::Call(CConnection& connection, CBuffer& frame, FrameType type, uint16_t method, CCallSlot* slot)
{
    if (slot) {
        slot->callId = connection.NextCallId();
        slot->done = slot->lost = false;
        connection.AddPending(slot);
    }
    if (!connection.Send(frame, type, 0, method, slot ? slot->callId : 0)) {
        if (slot) connection.RemovePending(slot);
        return RPC_E_DISCONNECTED;
    }
    if (slot == nullptr) return S_OK;
    Wait(*slot);
    return slot->lost ? RPC_E_DISCONNECTED : S_OK;
}

void CRpcEngine::Wait(CCallSlot& slot)
{
    CThreadState& thread = *slot.owner;
    if (thread.poolThread) EnsureIdleThread();
    if (CurrentApartment() != ApartmentKind::SingleThreaded) {
        std::unique_lock lock(thread.lock);
        thread.wake.wait(lock, [&] { return slot.done; });
        return;
    }
    const DWORD threadId = GetCurrentThreadId();
    {
        std::scoped_lock lock(m_waitLock);
        if (thread.staWaits++ == 0) m_waitingSta[threadId] = &thread;
    }
    // Calls for this apartment run here while it waits (callbacks of the
    // very call it waits for among them).
    RunApartmentCalls();
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(thread.lock);
            thread.wake.wait(lock, [&] { return slot.done || !thread.nested.empty(); });
            if (thread.nested.empty()) break;
            work = std::move(thread.nested.front());
            thread.nested.pop_front();
        }
        work();
    }
    bool outermost;
    {
        std::scoped_lock lock(m_waitLock);
        outermost = --thread.staWaits == 0;
        if (outermost) m_waitingSta.erase(threadId);
    }
    // What came after the reply but before the thread stopped waiting.
    while (outermost) {
        std::function<void()> work;
        {
            std::scoped_lock lock(thread.lock);
            if (thread.nested.empty()) break;
            work = std::move(thread.nested.front());
            thread.nested.pop_front();
        }
        work();
    }
}

bool CRpcEngine::DispatchToApartment(DWORD threadId, std::function<void()> work)
{
    {
        std::scoped_lock lock(m_waitLock);
        auto it = m_waitingSta.find(threadId);
        if (it != m_waitingSta.end()) {
            CThreadState& thread = *it->second;
            std::scoped_lock threadLock(thread.lock);
            thread.nested.push_back(std::move(work));
            thread.wake.notify_all();
            return true;
        }
    }
    return PostToApartment(threadId, std::move(work));
}

void CRpcEngine::BeginControl(CBuffer& frame)
{
    frame.Resize(sizeof(FrameHeader));
    CWriter w(frame, nullptr);
    w.Put(kControlObject);
    w.Put(GUID{});
}

HRESULT CRpcEngine::ControlCall(const std::shared_ptr<CConnection>& connection, uint16_t method, CBuffer& frame,
                                CCallSlot& slot, HRESULT& result)
{
    HRESULT hr = Call(*connection, frame, FrameType::Request, method, &slot);
    if (FAILED(hr)) return hr;
    if (slot.reply.Size() < sizeof(int32_t)) {
        connection->Shutdown();
        return RPC_E_INVALID_DATA;
    }
    int32_t value;
    std::memcpy(&value, slot.reply.Data(), sizeof value);
    result = value;
    return S_OK;
}

HRESULT CRpcEngine::RemQueryInterface(const std::shared_ptr<CConnection>& connection, uint64_t id, REFIID iid)
{
    CScratch scratch;
    CSlotLease lease;
    BeginControl(scratch.Buffer());
    CWriter w(scratch.Buffer(), nullptr);
    w.Put(id);
    w.Put(iid);
    HRESULT result = S_OK;
    HRESULT hr = ControlCall(connection, kRemQueryInterface, scratch.Buffer(), lease.Slot(), result);
    return FAILED(hr) ? hr : result;
}

void CRpcEngine::RemRelease(const std::shared_ptr<CConnection>& connection, uint64_t id, uint64_t count)
{
    CScratch scratch;
    BeginControl(scratch.Buffer());
    CWriter w(scratch.Buffer(), nullptr);
    w.Put(id);
    w.Put(count);
    Call(*connection, scratch.Buffer(), FrameType::OneWay, kRemRelease, nullptr);
}

HRESULT CRpcEngine::RemAddRefForTransfer(const std::shared_ptr<CConnection>& connection, uint64_t id,
                                         uint64_t& token)
{
    CScratch scratch;
    CSlotLease lease;
    BeginControl(scratch.Buffer());
    CWriter w(scratch.Buffer(), nullptr);
    w.Put(id);
    HRESULT result = S_OK;
    HRESULT hr = ControlCall(connection, kRemAddRefForTransfer, scratch.Buffer(), lease.Slot(), result);
    if (FAILED(hr)) return hr;
    CReader r(lease.Slot().reply.Data() + sizeof(int32_t), lease.Slot().reply.Size() - sizeof(int32_t), nullptr);
    if (SUCCEEDED(result) && !r.Get(token)) return RPC_E_INVALID_DATA;
    return result;
}

HRESULT CRpcEngine::RemRedeem(const std::shared_ptr<CConnection>& connection, uint64_t id, uint64_t token)
{
    CScratch scratch;
    CSlotLease lease;
    BeginControl(scratch.Buffer());
    CWriter w(scratch.Buffer(), nullptr);
    w.Put(id);
    w.Put(token);
    HRESULT result = S_OK;
    HRESULT hr = ControlCall(connection, kRemRedeem, scratch.Buffer(), lease.Slot(), result);
    return FAILED(hr) ? hr : result;
}

// ---- The hooks of the COM runtime --------------------------------------------------------

HRESULT CRpcEngine::DisconnectObject(IUnknown* pUnk) { return m_exports.Disconnect(pUnk); }

void CRpcEngine::ClassTableChanged() { m_classes->Publish(PublishedClasses()); }

CThreadState& ThisThread()
{
    thread_local CThreadState state;
    return state;
}

} // namespace com::rpc
