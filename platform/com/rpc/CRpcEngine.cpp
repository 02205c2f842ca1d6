// The exporter: its socket, pool threads, connections and incoming calls.
// The handshakes are in CRpcEngineHandshake.cpp, outgoing calls in
// CRpcEngineCalls.cpp, activation in CRpcEngineActivation.cpp.
#include "platform/com/rpc/CRpcEngine.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <thread>
#include <utility>

#include "platform/win/ComErrors.h"
#include "platform/com/Rpc.h"
#include "platform/com/rpc/EngineSockets.h"
#include "platform/com/rpc/InterfaceRegistry.h"
#include "platform/com/runtime/ComRuntime.h"
#include "platform/win/StateDir.h"
#include "platform/win/WinThread.h"

namespace com::rpc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInitialThreads = 2;
constexpr int kMaxThreads = 64;
constexpr int kMaxCallsInFlight = 16;
// Requests a peer may have read and held back besides those in flight.
constexpr size_t kMaxHeld = 16;

std::atomic<DWORD> g_idleThreadMs{30000};
// Twice the largest frame: one call of the largest size and others beside it.
std::atomic<size_t> g_incomingLimit{size_t(512) << 20};
// A peer whose queued frames make no progress for this long is cut off,
// and so is one whose frame holds room in the incoming budget while others
// wait for it and takes longer than this for kFrameFloorBytesPerSecond.
std::atomic<DWORD> g_sendStallMs{5000};
constexpr size_t kFrameFloorBytesPerSecond = 64 * 1024;
// A frame's first read while connections wait for room in the incoming budget.
constexpr size_t kTightReadBytes = 4 * 1024;

// Whether this thread runs calls now (RunAndDrain): what it reads meanwhile
// is queued, and its loop takes it.
thread_local bool t_running = false;
// The lane this thread waits on for its next request, which the epoll set
// does not report meanwhile (CRpcEngine::WaitOnLane): reported again
// before the thread turns to anything else.
thread_local CConnection* t_quietLane = nullptr;

// A call whose request or reply passes this leaves the allocator with
// memory it would keep: it is given back to the system once the call is over.
// So is what calls of any size left once the process is idle, when they
// moved this much since the last time.
constexpr size_t kTrimAfterBytes = size_t(1) << 20;
// Blocks from this size on are mapped from the system for themselves.
constexpr size_t kMapFromBytes = 256 * 1024;
thread_local bool t_largeReply = false;

// What a running call may take beyond its frame's charge uncounted (small
// calls then never ask for room), and the least room it asks for at a time.
constexpr size_t kCallSlackBytes = 64 * 1024;
constexpr size_t kCallChargeStep = 256 * 1024;
// The call this pool thread runs, and whether it goes on beyond the budget.
thread_local CCallCharge* t_call = nullptr;
thread_local bool t_overdraft = false;
// A pool thread that keeps buffers, or sees memory to give back, waits no
// longer than this for work before it gives them back.
constexpr int kGiveBackMs = 1000;

// What all threads keep between calls (CThreadState::Settle), and the bytes
// that calls moved or threads gave back since the allocator was last trimmed.
std::atomic<size_t> g_keptBytes{0};
std::atomic<size_t> g_untrimmedBytes{0};

// A read buffer that is done with: kept as the thread's spare when it is
// larger than the spare it has and no larger than scratch memory is kept
// (a stream of large frames, such as the data callbacks of a big group, is
// then read without growing a buffer for each), else given back.
void GiveBackReadBuffer(CBuffer& buffer)
{
    CBuffer& spare = ThisThread().spareRead;
    if (buffer.Capacity() > spare.Capacity() && buffer.Capacity() <= kKeepScratchBytes) {
        buffer.Clear();
        spare = std::move(buffer);
    } else {
        buffer.Release();
    }
    ThisThread().Settle();
}

std::atomic<CRpcEngine*> g_engine{nullptr};
std::mutex g_startLock;

// A release of references (the control object's kRemRelease): requests
// that come after it on its connection run only once it has.
bool IsRelease(const FrameHeader& header, const uint8_t* payload)
{
    if (header.type != uint8_t(FrameType::OneWay) || header.method != kRemRelease || header.size < sizeof(uint64_t))
        return false;
    uint64_t object = 0;
    std::memcpy(&object, payload, sizeof object);
    return object == kControlObject;
}

} // namespace

void SetHandshakeTimeout(DWORD milliseconds)
{
    g_handshakeTimeoutMs = milliseconds;
}
void SetIdleThreadTimeout(DWORD milliseconds)
{
    g_idleThreadMs = milliseconds;
}
void SetIncomingMemoryLimit(size_t bytes)
{
    g_incomingLimit = bytes;
}
void SetSendStallTimeout(DWORD milliseconds)
{
    g_sendStallMs = milliseconds;
}
void SetLaneWaitTimeout(DWORD milliseconds)
{
    g_laneWaitMs = milliseconds;
}

// ---- Start ------------------------------------------------------------------------------

CRpcEngine::CRpcEngine() : m_budget(g_incomingLimit, [this] { WakeBudgetWaiters(); }) {}

CRpcEngine* CRpcEngine::Started()
{
    return g_engine.load(std::memory_order_acquire);
}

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

    // A large call's buffers (its frame, values and reply) come from the
    // system and go back to it when freed: the allocator would otherwise
    // raise this bound after the first one and keep later ones in its
    // arenas, each pool thread's arena holding what it held at its peak.
    ::mallopt(M_MMAP_THRESHOLD, int(kMapFromBytes));
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_workFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    m_readLaterFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    // Kept for the moment descriptors run out: freed, it lets a pending
    // connection be accepted and closed.
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (m_epoll < 0 || m_workFd < 0 || m_readLaterFd < 0 || m_timerFd < 0) return false;
    epoll_event listenEvent{EPOLLIN | EPOLLONESHOT, {.u64 = kListenKey}};
    epoll_event workEvent{EPOLLIN, {.u64 = kWorkKey}};
    epoll_event readLaterEvent{EPOLLIN, {.u64 = kReadLaterKey}};
    epoll_event timerEvent{EPOLLIN, {.u64 = kTimerKey}};
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &listenEvent) != 0 ||
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_workFd, &workEvent) != 0 ||
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_readLaterFd, &readLaterEvent) != 0 ||
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_timerFd, &timerEvent) != 0)
        return false;
    for (int i = 0; i < kInitialThreads; ++i) {
        ++m_threads;
        ++m_idle;
        StartThread();
    }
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

bool CRpcEngine::StillListens(const std::string& name) const
{
    struct stat st {};
    return ::fstatat(m_directoryFd, (name + ".sock").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode);
}

// ---- Pool --------------------------------------------------------------------------------

void CRpcEngine::StartThread()
{
    // Pool threads run until they retire or the process ends; the engine is
    // never destroyed. The caller has counted the thread, and as one that
    // waits to read, which it does at once.
    try {
        std::thread([this] { WorkerLoop(); }).detach();
    } catch (const std::system_error&) {
        --m_threads;
        --m_idle;
    }
}

void CRpcEngine::EnsureIdleThread()
{
    // The thread that finds none waiting to read counts the one it starts
    // as waiting already, so that threads finding none at once start one
    // between them, not one each.
    int idle = 0;
    if (!m_idle.compare_exchange_strong(idle, 1)) return;
    int threads = m_threads.load();
    while (threads < kMaxThreads)
        if (m_threads.compare_exchange_weak(threads, threads + 1)) return StartThread();
    --m_idle;
}

bool CRpcEngine::RetireIdleThread()
{
    // Only while another thread waits to read: the pool is never left deaf.
    if (m_idle.load() == 0) return false;
    int threads = m_threads.load();
    while (threads > kInitialThreads)
        if (m_threads.compare_exchange_weak(threads, threads - 1)) return true;
    return false;
}

void CRpcEngine::WorkerLoop()
{
    // Pool threads belong to the multithreaded apartment: objects they make
    // for incoming calls are free-threaded.
    MarkServingThread();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CThreadState& thread = ThisThread();
    thread.poolThread = true;
    bool counted = true; // as waiting to read, by whoever started it
    Clock::time_point idleSince = Clock::now();
    for (;;) {
        epoll_event event{};
        if (!std::exchange(counted, false)) ++m_idle;
        // Memory to give back shortens the wait: an idle thread keeps none.
        int wait = int(g_idleThreadMs.load());
        if (thread.keptBytes != 0 || g_untrimmedBytes.load(std::memory_order_relaxed) >= kTrimAfterBytes)
            wait = std::min(wait, kGiveBackMs);
        int n = ::epoll_wait(m_epoll, &event, 1, wait);
        --m_idle;
        if (n == 0) {
            thread.GiveBack();
            TrimIfIdle();
            if (Clock::now() - idleSince >= std::chrono::milliseconds(g_idleThreadMs.load()) && RetireIdleThread())
                break;
        }
        if (n <= 0) continue;
        idleSince = Clock::now();
        switch (event.data.u64) {
        case kListenKey: Accept(); break;
        case kWorkKey: RunQueued(); break;
        case kReadLaterKey: ReadQueued(); break;
        case kTimerKey: Sweep(); break;
        default:
            if (std::shared_ptr<CConnection> connection = FindConnection(event.data.u64)) {
                // The peer's end may come in the same edge as its last bytes:
                // the reader must then read on to it, past a short read.
                if (event.events & (EPOLLRDHUP | EPOLLHUP)) connection->m_peerClosed.store(true);
                if (event.events & EPOLLOUT) connection->Flush();
                if (event.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) Read(connection, true);
            }
            break;
        }
    }
    thread.GiveBack();
    CoUninitialize();
}

void CRpcEngine::TrimIfIdle()
{
    // Freed memory of calls that ended sits in the allocator's arenas,
    // between blocks still in use, where only a trim reaches it.
    if (m_running.load() != 0 || g_untrimmedBytes.load() < kTrimAfterBytes) return;
    // Taken at once: of idle threads that got here together, one trims.
    const size_t untrimmed = g_untrimmedBytes.exchange(0);
    if (untrimmed < kTrimAfterBytes || m_running.load() != 0) {
        g_untrimmedBytes.fetch_add(untrimmed);
        return;
    }
    ::malloc_trim(0);
}

bool CRpcEngine::TryEnterRunning()
{
    // One thread of the pool is always left to read.
    return TryEnterRunningBelow(kMaxThreads - 1);
}

bool CRpcEngine::TryEnterRunningBelow(int bound)
{
    int running = m_running.load();
    while (running < bound)
        if (m_running.compare_exchange_weak(running, running + 1)) return true;
    return false;
}

void CRpcEngine::Enqueue(CRequest request)
{
    {
        std::scoped_lock lock(m_workLock);
        m_work.push_back(std::move(request));
    }
    uint64_t one = 1;
    (void)!::write(m_workFd, &one, sizeof one);
}

void CRpcEngine::ReadLater(std::shared_ptr<CConnection> connection)
{
    {
        std::scoped_lock lock(m_readLaterLock);
        m_readLater.push_back(std::move(connection));
    }
    uint64_t one = 1;
    (void)!::write(m_readLaterFd, &one, sizeof one);
}

void CRpcEngine::ReadQueued()
{
    uint64_t value = 0;
    if (::read(m_readLaterFd, &value, sizeof value) != sizeof value) return;
    std::shared_ptr<CConnection> connection;
    {
        std::scoped_lock lock(m_readLaterLock);
        if (m_readLater.empty()) return;
        connection = std::move(m_readLater.front());
        m_readLater.pop_front();
    }
    if (!connection->Closed()) Read(connection, true);
}

void CRpcEngine::RunQueued()
{
    uint64_t value = 0;
    if (::read(m_workFd, &value, sizeof value) != sizeof value) return;
    // At the bound, a thread that ends its call takes the work instead.
    if (TryEnterRunning()) RunAndDrain(std::nullopt);
}

void CRpcEngine::RunAndDrain(std::optional<CRequest> request)
{
    t_running = true;
    for (;;) {
        if (!request) {
            {
                std::scoped_lock lock(m_workLock);
                if (!m_work.empty()) {
                    request.emplace(std::move(m_work.front()));
                    m_work.pop_front();
                }
            }
            // Queued work may take long: a lane this thread waits beside
            // is read by others meanwhile.
            if (request && t_quietLane) ReportLaneAgain();
        }
        if (request) {
            EnsureIdleThread();
            RunRequest(*request);
            request.reset();
            continue;
        }
        --m_running;
        // Work queued while this thread was leaving may have found no
        // thread free to take it.
        bool more;
        {
            std::scoped_lock lock(m_workLock);
            more = !m_work.empty();
        }
        if (!more || !TryEnterRunning()) break;
    }
    t_running = false;
}

void CRpcEngine::RunRequest(CRequest& request)
{
    std::shared_ptr<CConnection> connection = std::move(request.connection);
    const bool largeRequest = request.payload.Size() - request.offset > kTrimAfterBytes;
    t_largeReply = false;
    const uint8_t* payload = request.payload.Data() + request.offset;
    const size_t size = request.payload.Size() - request.offset;
    // The frame's charge grows with the values its stub reads and its
    // reply, until the call is over.
    CRunningCall call(*this, std::exchange(request.charged, 0), size);
    t_call = &call;
    ++m_callsRunning;
    // Room for its reply and the values it is written from, as much as the
    // frame's charge (within the budget), is taken before the call runs: a
    // reply counted only once written would let every running call make
    // one beyond the budget.
    call.Reserve(std::min(2 * size, m_budget.Limit() - std::min(m_budget.Limit(), 2 * size)));
    if (BeginIncomingCall()) {
        Execute(connection, request.header, payload, size);
        EndIncomingCall();
    } else {
        Refuse(*connection, request.header, payload, size);
    }
    --m_callsRunning;
    t_call = nullptr;
    GiveBackReadBuffer(request.payload);
    UnchargeRequest(call.Charged());
    if (t_overdraft) EndOverdraft();
    FinishRequest(connection, request.release);
    g_untrimmedBytes.fetch_add(size, std::memory_order_relaxed);
    // The allocator keeps what a large call freed (in the arena of the
    // thread that ran it, below memory still in use): returned here.
    if (largeRequest || std::exchange(t_largeReply, false)) ::malloc_trim(0);
}

void CRpcEngine::FinishRequest(const std::shared_ptr<CConnection>& connection, bool release)
{
    std::vector<CRequest> start;
    bool readAgain = false;
    {
        std::scoped_lock lock(connection->m_heldLock);
        if (release) --connection->m_releasesRunning;
        --connection->m_inFlight;
        // Held requests start in the order they came, none before a
        // release ahead of it has run.
        while (!connection->m_held.empty() && connection->m_inFlight.load() < kMaxCallsInFlight &&
               connection->m_releasesRunning == 0) {
            CRequest& next = connection->m_held.front();
            ++connection->m_inFlight;
            if (next.release) ++connection->m_releasesRunning;
            start.push_back(std::move(next));
            connection->m_held.pop_front();
        }
        readAgain = connection->m_held.size() < kMaxHeld && connection->m_inFlight.load() < kMaxCallsInFlight &&
                    connection->m_paused.exchange(false);
    }
    for (CRequest& request : start) Post(std::move(request));
    if (readAgain) Read(connection, false);
}

void CRpcEngine::DropHeld(CConnection& connection)
{
    std::deque<CRequest> held;
    {
        std::scoped_lock lock(connection.m_heldLock);
        held.swap(connection.m_held);
    }
    for (CRequest& request : held) UnchargeRequest(request.charged);
}

bool CRpcEngine::Dispatch(std::vector<CRequest>& requests, bool mayRun)
{
    if (requests.empty()) return false;
    // All but the last go to other threads; the last runs here when this
    // thread may run it.
    for (size_t i = 0; i + 1 < requests.size(); ++i) Post(std::move(requests[i]));
    CRequest last = std::move(requests.back());
    requests.clear();
    if (mayRun && !t_running && TryEnterRunning()) {
        RunAndDrain(std::move(last));
        return true;
    }
    Post(std::move(last));
    return false;
}

void CRpcEngine::Post(CRequest request)
{
    // A queued request holds only its own bytes, not the read buffer it came in.
    if (request.offset != 0) {
        CBuffer exact;
        exact.Assign(request.payload.Data() + request.offset, request.payload.Size() - request.offset);
        GiveBackReadBuffer(request.payload);
        request.payload = std::move(exact);
        request.offset = 0;
    }
    Enqueue(std::move(request));
}

// ---- Connections ---------------------------------------------------------------------------

std::shared_ptr<CConnection> CRpcEngine::FindConnection(uint64_t id)
{
    std::scoped_lock lock(m_lock);
    auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : it->second;
}

CRpcEngine::Refusal CRpcEngine::RefuseOnePending()
{
    // Out of descriptors: the spare one makes room to accept the oldest
    // pending connection and close it, so that it is refused instead of
    // waking this thread again and again. accept fails so even when nothing
    // is pending: then there is nothing to refuse.
    if (m_spareFd >= 0) ::close(m_spareFd);
    m_spareFd = -1;
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    const bool none = fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (fd >= 0) ::close(fd);
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (m_spareFd < 0) return Refusal::NoSpare;
    return none ? Refusal::NonePending : Refusal::Refused;
}

void CRpcEngine::Accept()
{
    for (;;) {
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) {
                // accept fails so even when nothing is pending: with nobody
                // waiting, no peer is let go of.
                if (pollfd pending{m_listen, POLLIN, 0}; ::poll(&pending, 1, 0) != 1) break;
                // Peers idle longest that hold nothing make room; the
                // listener wakes as their descriptors come back.
                if (EvictIdlePeers(kEvictAtLimit) > 0) {
                    if (RestListener()) return;
                    continue;
                }
                const Refusal refusal = RefuseOnePending();
                if (refusal == Refusal::Refused) continue;
                // Nothing pending: the listener wakes this thread again only
                // when a peer comes.
                if (refusal == Refusal::NonePending) break;
                // No descriptor to refuse with: polling the listener would
                // wake again and again.
                if (RestListener()) return;
                continue;
            }
            break;
        }
        // A stranger is refused before it can send anything.
        if (!PeerAllowed(fd)) {
            ::close(fd);
            continue;
        }
        // Descriptors are taken lowest first: one this high means few are
        // left, and an idle peer makes room for the next client.
        if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
                            rlim_t(fd) + kReservedFiles >= files.rlim_cur)
            EvictIdlePeers(1);
        SetTimeout(fd, SO_SNDTIMEO, kSendTimeoutMs);
        std::shared_ptr<CConnection> connection;
        Clock::time_point deadline;
        {
            std::scoped_lock lock(m_lock);
            connection = std::make_shared<CConnection>(fd, m_nextConnectionId++, std::string());
            connection->m_accepted = Clock::now();
            connection->Touch();
            m_connections[connection->Id()] = connection;
            deadline = connection->m_accepted + std::chrono::milliseconds(g_handshakeTimeoutMs.load());
        }
        ArmTimer(deadline);
        connection->Watch(m_epoll, &m_budget);
        epoll_event event{EPOLLIN | EPOLLRDHUP | EPOLLET, {.u64 = connection->Id()}};
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) CloseConnection(connection);
    }
    epoll_event event{EPOLLIN | EPOLLONESHOT, {.u64 = kListenKey}};
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listen, &event);
}

bool CRpcEngine::RestListener()
{
    // The listener is not polled until a connection closes and gives a
    // descriptor back, or a second has passed (another owner may free one).
    {
        std::scoped_lock lock(m_lock);
        m_listenResting = true;
    }
    ArmTimer(Clock::now() + std::chrono::seconds(1));
    // A descriptor freed before the flag was up woke nobody: look again.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) return true;
    ::close(probe);
    std::scoped_lock lock(m_lock);
    // Woken meanwhile: another thread took the listener over.
    return !std::exchange(m_listenResting, false);
}

void CRpcEngine::WakeListener()
{
    {
        std::scoped_lock lock(m_lock);
        if (!std::exchange(m_listenResting, false)) return;
    }
    epoll_event event{EPOLLIN | EPOLLONESHOT, {.u64 = kListenKey}};
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listen, &event);
}

void CRpcEngine::ArmTimer(Clock::time_point deadline)
{
    std::scoped_lock lock(m_lock);
    if (m_timerArmed && m_timerDeadline <= deadline) return;
    m_timerArmed = true;
    m_timerDeadline = deadline;
    const auto wait = std::max<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(1));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    itimerspec spec{};
    spec.it_value.tv_sec = time_t(ns / 1000000000);
    spec.it_value.tv_nsec = long(ns % 1000000000);
    ::timerfd_settime(m_timerFd, 0, &spec, nullptr);
}

void CRpcEngine::Sweep()
{
    uint64_t expirations = 0;
    if (::read(m_timerFd, &expirations, sizeof expirations) != sizeof expirations) return;
    const auto now = Clock::now();
    const int64_t nowNs = now.time_since_epoch().count();
    const auto timeout = std::chrono::milliseconds(g_handshakeTimeoutMs.load());
    const auto stall = std::chrono::milliseconds(g_sendStallMs.load());
    const int64_t stallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(stall).count();
    std::vector<std::shared_ptr<CConnection>> silent, parked, unread, notify, flush;
    size_t stalledFrames = 0;
    std::optional<Clock::time_point> next;
    const auto soonest = [&](int64_t deadlineNs) {
        const Clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
        if (!next || deadline < *next) next = deadline;
    };
    // While connections wait for room in the incoming budget, a frame that
    // holds some is judged by its peer's progress (its frames holding room
    // on the connection and its lanes together): a peer whose frames took
    // less than the floor within the stall bound stopped or trickles, and
    // is cut off. Input this side has not read yet is not the peer's
    // delay. One parked here for room is not
    // read by this side's choice, not its peer's: it is cut off only when
    // nothing else could give room back (no request holds any, no other
    // peer stalls a frame) for the stall bound, that is when the parked
    // ones hold it all.
    const bool waiting = m_budgetWaiting.load() > 0;
    const int64_t waitSince = m_budgetWaitSinceNs.load();
    const bool starved = waitSince != 0 && nowNs - waitSince >= stallNs;
    if (waitSince != 0 && !starved) soonest(waitSince + stallNs);
    {
        std::scoped_lock lock(m_lock);
        m_timerArmed = false;
        for (auto& [id, connection] : m_connections) {
            const bool awaits = connection->m_awaitsBudget.load();
            if (waiting && !awaits && !connection->m_paused.load()) {
                if (const int64_t since = connection->FrameStalledSinceNs(); since != 0) {
                    if (nowNs - since < stallNs) {
                        soonest(since + stallNs);
                    } else if (connection->HasUnreadInput()) {
                        unread.push_back(connection);
                    } else {
                        silent.push_back(connection);
                        ++stalledFrames;
                    }
                }
            }
            if (starved && awaits && connection->m_charged.load() != 0) parked.push_back(connection);
            // A connection this side holds back: its peer hears so again
            // before its own stall bound could pass.
            if ((awaits || connection->m_paused.load()) && !connection->m_main) {
                const int64_t due = connection->m_holdNoticeNs.load() + stallNs / 2;
                if (due <= nowNs)
                    notify.push_back(connection);
                else
                    soonest(due);
            }
            // A peer that takes nothing of what is queued for it and has
            // not said that it holds it back. A lane carries one client
            // thread's reply at a time (it sends no more meanwhile) and
            // goes with its connection: it is not cut off for a thread
            // slow to read.
            if (const int64_t since = connection->StalledSinceNs(); since != 0 && !connection->m_main) {
                if (since + stallNs > nowNs) {
                    soonest(since + stallNs);
                } else if (connection->Writable()) {
                    // The peer took some: this side is the one behind.
                    flush.push_back(connection);
                } else {
                    silent.push_back(connection);
                }
            }
            if (connection->m_ready.load() || connection->m_accepted == Clock::time_point{}) continue;
            const auto deadline = connection->m_accepted + timeout;
            if (deadline > now) {
                soonest(deadline.time_since_epoch().count());
            } else if (connection->HasUnreadInput()) {
                // Its Hello came and this side has not read it yet: this
                // side is the one behind.
                unread.push_back(connection);
            } else {
                silent.push_back(connection);
            }
        }
    }
    if (!parked.empty()) {
        if (stalledFrames == 0 && m_requestsCharged.load() == 0)
            silent.insert(silent.end(), parked.begin(), parked.end());
        else
            soonest(nowNs + stallNs); // still starved once the calls have run: looked at again
    }
    if (waiting) soonest(nowNs + stallNs);
    if (!unread.empty()) soonest(nowNs + std::min<int64_t>(stallNs, 1000000000));
    // Shut down: the reader sees the end and closes it.
    for (auto& connection : silent) connection->Shutdown();
    for (auto& connection : unread) ReadLater(connection);
    for (auto& connection : notify) TellHeld(*connection);
    for (auto& connection : flush) connection->Flush();
    if (!flush.empty()) soonest(nowNs + stallNs);
    if (next) ArmTimer(*next);
    WakeListener();
}

void CRpcEngine::TellHeld(CConnection& connection)
{
    // A lane carries its thread's replies alone; a connection's peer learns
    // that its queue waits here on purpose, at most twice per stall bound.
    if (connection.m_main || !connection.m_ready.load()) return;
    const int64_t stallNs = int64_t(g_sendStallMs.load()) * 1000000;
    const int64_t now = NowNs();
    int64_t last = connection.m_holdNoticeNs.load();
    if (now - last < stallNs / 2 || !connection.m_holdNoticeNs.compare_exchange_strong(last, now)) return;
    CBuffer frame;
    frame.Resize(sizeof(FrameHeader));
    Send(connection, frame, FrameType::Reply, 0, 0, 0);
    ArmTimer(Clock::now() + std::chrono::nanoseconds(stallNs / 2));
}

size_t CRpcEngine::FrameFloorBytes()
{
    return std::max<size_t>(1, kFrameFloorBytesPerSecond * g_sendStallMs.load() / 1000);
}

// ---- Reading -------------------------------------------------------------------------------

bool CRpcEngine::Charge(size_t bytes)
{
    return m_budget.Charge(bytes);
}

void CRpcEngine::Uncharge(size_t bytes)
{
    m_budget.Uncharge(bytes);
}

void CRpcEngine::WakeBudgetWaiters()
{
    // Running calls that wait for room take it first: their calls are
    // under way, and end sooner than a frame still to be read.
    if (m_roomWaiters.load() > 0) {
        {
            std::scoped_lock lock(m_roomLock);
        }
        m_roomCame.notify_all();
        return;
    }
    if (m_budgetWaiting.load() == 0) return;
    // Connections that stopped reading for want of room read on, first
    // come first, as far as the room goes: one that does not fit yet keeps
    // its place, and those behind it wait.
    std::vector<std::shared_ptr<CConnection>> wake;
    {
        std::scoped_lock lock(m_budgetLock);
        size_t room = m_budget.Limit() - std::min(m_budget.Held(), m_budget.Limit());
        while (!m_budgetWaiters.empty()) {
            std::shared_ptr<CConnection>& next = m_budgetWaiters.front();
            if (next->m_budgetNeed > room) break;
            room -= next->m_budgetNeed;
            // Held here, its frame made no progress by its peer's doing.
            if (next->m_frameSinceNs.load() != 0) next->m_frameSinceNs.store(NowNs());
            next->m_awaitsBudget.store(false);
            wake.push_back(std::move(next));
            m_budgetWaiters.pop_front();
            --m_budgetWaiting;
        }
        // Room came back to somebody: the parked ones wait anew.
        if (m_budgetWaiters.empty())
            m_budgetWaitSinceNs.store(0);
        else if (!wake.empty())
            m_budgetWaitSinceNs.store(NowNs());
    }
    // What they hold already may be whole frames: read by the pool, not
    // on the socket's next edge.
    for (auto& connection : wake) ReadLater(std::move(connection));
}

void CRpcEngine::DropInput(CConnection& connection)
{
    // A frame left half read is memory a trim gives back once it is freed.
    g_untrimmedBytes.fetch_add(connection.m_in.Capacity(), std::memory_order_relaxed);
    connection.m_in.Release();
    Uncharge(connection.m_charged.exchange(0));
    connection.FrameStarts(false);
}

void CRpcEngine::UnchargeRequest(size_t bytes)
{
    --m_requestsCharged;
    Uncharge(bytes);
}

CRpcEngine::CRunningCall::CRunningCall(CRpcEngine& engine, size_t charged, size_t frameBytes)
    : CCallCharge(charged + kCallSlackBytes, frameBytes), m_engine(engine)
{
}

size_t CRpcEngine::CRunningCall::Charged() const
{
    return m_held - kCallSlackBytes;
}

void CRpcEngine::CRunningCall::Reserve(size_t bytes)
{
    m_reserved = bytes;
    Add(bytes);
}

void CRpcEngine::CRunningCall::CountReply(size_t bytes)
{
    m_wait = false;
    Add(bytes - std::min(bytes, std::exchange(m_reserved, 0)));
    m_wait = true;
}

bool CRpcEngine::CRunningCall::More()
{
    const size_t step = std::max(m_used - m_held, kCallChargeStep);
    if (!m_engine.ChargeRunning(Charged() + step, step, m_wait)) return false;
    m_held += step;
    return true;
}

bool CRpcEngine::ChargeRunning(size_t total, size_t bytes, bool wait)
{
    // A call whose frame and values could never fit the budget is refused.
    if (wait && total > m_budget.Limit()) return false;
    if (!wait || t_overdraft) {
        m_budget.ChargeAnyway(bytes);
        return true;
    }
    if (m_budget.Charge(bytes)) return true;
    // No locks are held here (a stub reads its values before the object
    // runs): the call waits for room as calls before it end.
    const auto giveUp = Clock::now() + std::chrono::milliseconds(g_sendStallMs.load());
    std::unique_lock lock(m_roomLock);
    ++m_roomWaiters;
    for (;;) {
        if (m_budget.Charge(bytes)) break;
        // Every running call waits for room (what holds it waits for a
        // thread), or none came back for the stall bound (a call waits for
        // something else): one call at a time goes on beyond the budget.
        if (!m_overdraft && (m_roomWaiters.load() >= m_callsRunning.load() || Clock::now() >= giveUp)) {
            m_overdraft = true;
            t_overdraft = true;
            m_budget.ChargeAnyway(bytes);
            break;
        }
        m_roomCame.wait_for(lock, std::chrono::milliseconds(100));
    }
    --m_roomWaiters;
    return true;
}

void CRpcEngine::EndOverdraft()
{
    t_overdraft = false;
    {
        std::scoped_lock lock(m_roomLock);
        m_overdraft = false;
    }
    m_roomCame.notify_all();
}

bool CRpcEngine::AwaitBudget(const std::shared_ptr<CConnection>& connection, size_t bytes)
{
    // A frame that could never fit, or a peer that left: cut off.
    if (bytes > m_budget.Limit() || connection->m_peerClosed.load()) return false;
    {
        std::scoped_lock lock(m_budgetLock);
        if (connection->m_awaitsBudget.load()) return true;
        ++m_budgetWaiting;
        // Room that came before this waiter could be seen: read on.
        if (m_budget.Held() + bytes <= m_budget.Limit()) {
            --m_budgetWaiting;
            ReadLater(connection);
            return true;
        }
        connection->m_budgetNeed = bytes;
        connection->m_awaitsBudget.store(true);
        m_budgetWaiters.push_back(connection);
        if (m_budgetWaitSinceNs.load() == 0) m_budgetWaitSinceNs.store(NowNs());
    }
    return true;
}

void CRpcEngine::ForgetBudgetWaiter(const std::shared_ptr<CConnection>& connection)
{
    if (!connection->m_awaitsBudget.load()) return;
    std::scoped_lock lock(m_budgetLock);
    auto it = std::find(m_budgetWaiters.begin(), m_budgetWaiters.end(), connection);
    if (it == m_budgetWaiters.end()) return;
    m_budgetWaiters.erase(it);
    --m_budgetWaiting;
    connection->m_awaitsBudget.store(false);
}

void CRpcEngine::Read(const std::shared_ptr<CConnection>& connection, bool mayRun)
{
    if (!connection->BeginRead()) return;
    // A lane carries one client thread's calls, the next sent right after
    // the reply to the last: the thread that ran one waits a moment on the
    // socket itself for the next (WaitOnLane).
    bool waiting = false;
    for (;;) {
        std::vector<CRequest> mine;
        ReadResult result;
        bool block = waiting;
        do result = ReadFrames(connection, mine, std::exchange(block, false));
        while (result == ReadResult::Open && !connection->EndRead());
        if (std::exchange(waiting, false)) --m_running;
        // The reader's turn is over (or the connection is ending: nobody
        // reads it again); what it read runs now.
        if (result == ReadResult::Malformed) {
            // A malformed frame ends this connection and nothing else.
            {
                std::scoped_lock lock(connection->m_heldLock);
                for (CRequest& request : mine) {
                    UnchargeRequest(request.charged);
                    --connection->m_inFlight;
                    if (request.release) --connection->m_releasesRunning;
                }
            }
            mine.clear();
            CloseConnection(connection);
            break;
        }
        // Nobody reads the connection after its end: a call it runs that
        // calls the peer back must not wait for a reply.
        if (result == ReadResult::Ended) connection->EndInput();
        // Only while a call runs whose reply its client waits for does the
        // lane stay unreported: nothing else comes on it meanwhile.
        const bool call = !mine.empty() && mine.back().header.type == uint8_t(FrameType::Request);
        if (!call && t_quietLane == connection.get()) ReportLaneAgain();
        const bool ranHere = Dispatch(mine, mayRun);
        // Calls that came just before the end (one-way ones) still ran.
        if (result == ReadResult::Ended) {
            CloseConnection(connection);
            break;
        }
        if (!ranHere || !call || !connection->m_main || connection->BacklogSinceNs() != 0 || !WaitOnLane(connection))
            break;
        waiting = true;
    }
    if (t_quietLane == connection.get()) ReportLaneAgain();
}

bool CRpcEngine::WaitOnLane(const std::shared_ptr<CConnection>& connection)
{
    // Only while another thread waits to read: the pool does not grow for
    // it. The waiting thread counts as running a call, so that one thread
    // of the pool is still left to read; at most half the pool waits, so
    // that calls do not queue behind them.
    if (m_idle.load() == 0 || !TryEnterRunningBelow(kMaxThreads / 2)) return false;
    if (!connection->BeginRead()) {
        --m_running;
        return false;
    }
    if (t_quietLane != connection.get()) {
        connection->ReportInput(false);
        t_quietLane = connection.get();
    }
    return true;
}

void CRpcEngine::ReportLaneAgain()
{
    std::exchange(t_quietLane, nullptr)->ReportInput(true);
}

CRpcEngine::Intake CRpcEngine::TakeRequestLocked(CConnection& connection)
{
    const bool full = connection.m_inFlight.load() >= kMaxCallsInFlight;
    if (!full && connection.m_held.empty() && connection.m_releasesRunning == 0) return Intake::Start;
    // Waiting for its turn. While a thread here waits for this peer's
    // reply, its input is read on (the reply may be behind), the requests
    // held: a peer that sends more meanwhile than it may is cut off.
    // Otherwise a full peer is not read until a request ends. The flag is
    // set before the waiters are counted again, so that a thread starting
    // to wait meanwhile either is seen or sees the flag (and reads on).
    if (connection.m_held.size() < kMaxHeld && (!full || connection.m_waiters.load() > 0)) return Intake::Hold;
    connection.m_paused.store(true);
    if (connection.m_waiters.load() == 0 || !connection.m_paused.exchange(false)) return Intake::Pause;
    return connection.m_held.size() < kMaxHeld ? Intake::Hold : Intake::CutOff;
}

CRpcEngine::ReadResult CRpcEngine::ParseFrames(const std::shared_ptr<CConnection>& connection,
                                               std::vector<CRequest>& requests, bool& paused)
{
    CBuffer& in = connection->m_in;
    ReadResult result = ReadResult::Open;
    size_t pos = 0;
    bool held = false;
    while (in.Size() - pos >= sizeof(FrameHeader)) {
        FrameHeader header;
        std::memcpy(&header, in.Data() + pos, sizeof header);
        if (header.size > kMaxFrameBytes) return ReadResult::Malformed;
        if (in.Size() - pos - sizeof header < header.size) break;
        const uint8_t* payload = in.Data() + pos + sizeof header;
        const FrameType type = FrameType(header.type);
        if (type != FrameType::Hello && !connection->m_ready.load()) return ReadResult::Malformed;
        if (type == FrameType::Hello) {
            if (connection->m_ready.load() || !HandleHello(connection, payload, header.size))
                return ReadResult::Malformed;
        } else if (type == FrameType::Reply) {
            if (header.callId == 0)
                connection->PeerHolds();
            else
                connection->DeliverReply(header.callId, header.flags, payload, header.size);
        } else if (type == FrameType::Request || type == FrameType::OneWay) {
            // A client thread sends on its lane only once it has read the
            // reply to its last call: a lane that sends while its reply
            // waits here is no such thread's, and would queue without end.
            if (connection->m_main && connection->BacklogSinceNs() != 0 && connection->Backlogged())
                return ReadResult::Malformed;
            CRequest request;
            request.connection = connection;
            request.header = header;
            // A call counts twice its frame while it waits and runs: its
            // bytes, and what reading its values out of them takes.
            const size_t cost = size_t(header.size) * 2;
            request.charged = cost;
            request.release = IsRelease(header, payload);
            // Decided and held under the lock: a request ending meanwhile
            // must see what is held.
            std::scoped_lock lock(connection->m_heldLock);
            const Intake intake = TakeRequestLocked(*connection);
            if (intake == Intake::Pause) {
                paused = true;
                held = true;
                break;
            }
            if (intake == Intake::CutOff || cost > m_budget.Limit()) return ReadResult::Malformed;
            // A request that takes the read buffer takes its charge along
            // (a large frame's whole cost, taken before it was read), and
            // the rest is counted whatever the budget holds: its bytes are
            // here. One copied out of the buffer is charged anew; with no
            // room, this peer is read again once calls give some back.
            const bool whole = intake == Intake::Start && pos == 0 && in.Size() == sizeof header + header.size;
            const size_t carried = whole ? std::min<size_t>(connection->m_charged.load(), cost) : 0;
            if (whole) {
                m_budget.ChargeAnyway(cost - carried);
            } else if (!Charge(cost)) {
                if (!AwaitBudget(connection, cost)) return ReadResult::Malformed;
                paused = true;
                held = true;
                break;
            }
            connection->m_charged -= carried;
            ++m_requestsCharged;
            if (whole) {
                // The request is all that was read: it takes the buffer.
                request.payload = std::move(in);
                request.offset = sizeof header;
            } else {
                request.payload.Assign(payload, header.size);
            }
            if (intake == Intake::Start) {
                ++connection->m_inFlight;
                if (request.release) ++connection->m_releasesRunning;
                requests.push_back(std::move(request));
            } else {
                connection->m_held.push_back(std::move(request));
            }
            if (whole) break;
        } else {
            return ReadResult::Malformed;
        }
        pos += sizeof header + header.size;
    }
    if (pos > 0) {
        const size_t rest = in.Size() - pos;
        if (rest) std::memmove(in.Data(), in.Data() + pos, rest);
        in.Resize(rest);
    }
    // An idle connection holds no buffer.
    if (in.Size() == 0) {
        GiveBackReadBuffer(in);
        Uncharge(connection->m_charged.exchange(0));
        connection->FrameStarts(false);
    }
    if (held) TellHeld(*connection);
    return result;
}

CRpcEngine::ReadResult CRpcEngine::ReadFrames(const std::shared_ptr<CConnection>& connection,
                                              std::vector<CRequest>& requests, bool wait)
{
    CBuffer& in = connection->m_in;
    bool drained = false;
    for (;;) {
        // What is buffered first (frames left behind by back-pressure).
        bool paused = false;
        if (ParseFrames(connection, requests, paused) == ReadResult::Malformed) return ReadResult::Malformed;
        // Waiting for room: peers whose frames make no progress meanwhile
        // are cut off.
        if (connection->m_awaitsBudget.load()) {
            ArmTimer(Clock::now() + std::chrono::milliseconds(g_sendStallMs.load()));
            return ReadResult::Open;
        }
        // Drained for now: the edge of new data wakes a reader again.
        if (paused || drained) return ReadResult::Open;

        // Room for what comes: a chunk, and once a frame's header is in,
        // the whole frame, within the budget of all connections. A frame
        // the budget has no room for is not read on until calls give some
        // back: every frame under way can then be finished, and no peer
        // waits for another's half-read one.
        size_t want = kReadChunk;
        size_t allowance = 0;
        uint64_t replyTo = 0; // the call whose reply is being read
        // While connections wait for room, a frame's first read takes little
        // more than its header: one that finds no room then waits holding a
        // few bytes, not a chunk (thousands of peers may wait so).
        const bool tight = in.Size() < sizeof(FrameHeader) && m_budgetWaiting.load(std::memory_order_relaxed) > 0;
        if (tight)
            want = kTightReadBytes - in.Size();
        else if (in.Capacity() == 0)
            in = std::move(ThisThread().spareRead);
        if (in.Size() >= sizeof(FrameHeader)) {
            FrameHeader header;
            std::memcpy(&header, in.Data(), sizeof header);
            const size_t frame = sizeof header + header.size;
            // Exactly the rest of the frame: room for it is taken once.
            if (in.Size() < frame) want = frame - in.Size();
            allowance = header.size;
            if (header.type == uint8_t(FrameType::Reply)) replyTo = header.callId;
        }
        // A frame larger than a chunk counts once its header is in, as its
        // request will (its bytes and what reading its values takes),
        // whatever buffer it is read into (a thread's spare one may hold it
        // already): each of thousands of peers may have one under way. A
        // large buffer is mapped as it fills.
        const size_t target = std::max(in.Size() + want, size_t(256));
        const size_t counted = allowance != 0 && target > kReadChunk ? target - sizeof(FrameHeader) + allowance : 0;
        if (const size_t held = connection->m_charged.load(); counted > held) {
            const size_t charge = counted - held;
            // The reply to a call of this side is read whatever the budget
            // holds: waiting for room, it could wait for the very frames
            // its caller queued for that peer.
            if (replyTo != 0 && connection->Awaits(replyTo)) {
                m_budget.ChargeAnyway(charge);
            } else if (!Charge(charge)) {
                if (!AwaitBudget(connection, charge)) return ReadResult::Malformed;
                TellHeld(*connection);
                ArmTimer(Clock::now() + std::chrono::milliseconds(g_sendStallMs.load()));
                return ReadResult::Open;
            }
            // A frame given room is judged by its peer's progress from here.
            if (allowance != 0) connection->FrameStarts(true);
            connection->m_charged += charge;
        }
        if (in.Capacity() - in.Size() < want) in.Reserve(target);
        const size_t space = tight ? want : in.Capacity() - in.Size();
        // Waiting for a request (none read yet), the socket's receive
        // timeout bounds the wait.
        const bool block = std::exchange(wait, false) && requests.empty();
        ssize_t n = ::recv(connection->Fd(), in.Data() + in.Size(), space, block ? 0 : MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return ReadResult::Ended;
        if (n < 0) return ReadResult::Open;
        in.Resize(in.Size() + size_t(n));
        connection->Touch();
        connection->FrameProgress(size_t(n), FrameFloorBytes());
        drained = size_t(n) < space && !connection->m_peerClosed.load();
    }
}

// ---- Incoming calls ------------------------------------------------------------------------

void CRpcEngine::Reply(CConnection& connection, uint64_t callId, CBuffer& frame, CWriter& w, HRESULT hr)
{
    // The reply and the values it was written from, beyond the room taken for them.
    if (t_call) static_cast<CRunningCall*>(t_call)->CountReply(2 * frame.Size());
    uint8_t flags = 0;
    if (w.Failed() || frame.Size() - sizeof(FrameHeader) > kMaxFrameBytes) {
        // The outs cannot cross: the caller gets the failure alone.
        hr = w.Failed() ? w.Error() : E_OUTOFMEMORY;
        frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
        flags = kReplyNoOuts;
    }
    const int32_t result = hr;
    std::memcpy(frame.Data() + sizeof(FrameHeader), &result, sizeof result);
    if (frame.Size() > kTrimAfterBytes) t_largeReply = true;
    g_untrimmedBytes.fetch_add(frame.Size(), std::memory_order_relaxed);
    Send(connection, frame, FrameType::Reply, flags, 0, callId);
}

void CRpcEngine::ReplyFailure(CConnection& connection, uint64_t callId, HRESULT hr)
{
    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
    CWriter w(frame, &connection.Context());
    w.Fail(hr);
    Reply(connection, callId, frame, w, hr);
}

void CRpcEngine::Refuse(CConnection& connection, const FrameHeader& header, const uint8_t* p, size_t n)
{
    if (header.type != uint8_t(FrameType::Request)) return;
    uint64_t id = ~uint64_t(0);
    if (n >= sizeof id) std::memcpy(&id, p, sizeof id);
    const bool activation = id == kControlObject && (header.method == kActivate || header.method == kCreateInstance);
    ReplyFailure(connection, header.callId, activation ? CO_E_SERVER_STOPPING : RPC_E_DISCONNECTED);
}

bool CRpcEngine::Send(CConnection& connection, CBuffer& frame, FrameType type, uint8_t flags, uint16_t method,
                      uint64_t callId)
{
    const bool sent = connection.Send(frame, type, flags, method, callId);
    // A queue that began is watched: no progress within the bound cuts the peer off.
    if (connection.TakeBacklogStarted()) ArmTimer(Clock::now() + std::chrono::milliseconds(g_sendStallMs.load()));
    return sent;
}

void CRpcEngine::Execute(const std::shared_ptr<CConnection>& connection, const FrameHeader& header, const uint8_t* p,
                         size_t n)
{
    CReader r(p, n, &connection->Context());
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
    HRESULT hr = m_exports.Resolve(&connection->Context(), id, iid, target);
    if (FAILED(hr)) {
        if (oneWay) return;
        return ReplyFailure(*connection, header.callId, hr);
    }
    if (target.apartment != 0 && target.apartment != GetCurrentThreadId()) {
        // An object of a single-threaded apartment: its thread runs the call.
        auto copy = std::make_shared<CBuffer>();
        copy->Assign(p + (n - r.Remaining()), r.Remaining());
        IUnknown* itf = target.itf;
        bool handed = DispatchToApartment(target.apartment, [this, connection, header, method, itf, copy] {
            CReader in(copy->Data(), copy->Size(), &connection->Context());
            RunStub(connection, header, *method, itf, in);
        });
        if (handed) return;
        itf->Release();
        if (oneWay) return;
        return ReplyFailure(*connection, header.callId, RPC_E_DISCONNECTED);
    }
    RunStub(connection, header, *method, target.itf, r);
}

void CRpcEngine::RunStub(const std::shared_ptr<CConnection>& connection, const FrameHeader& header,
                         const CMethodSlot& method, IUnknown* itf, CReader& r)
{
    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
    CWriter w(frame, &connection->Context());
    // The call's reference to the object goes before the reply: a caller
    // that releases its own next finds no reference of the call left.
    struct CReplyTo final : CStubReply {
        CRpcEngine& engine;
        CConnection& connection;
        uint64_t callId;
        CBuffer& frame;
        IUnknown* target;
        CReplyTo(CRpcEngine& e, CConnection& c, uint64_t id, CBuffer& f, IUnknown* t)
            : engine(e), connection(c), callId(id), frame(f), target(t)
        {
        }
        void Send(CWriter& writer, HRESULT hr) override
        {
            if (target) std::exchange(target, nullptr)->Release();
            engine.Reply(connection, callId, frame, writer, hr);
        }
    } reply(*this, *connection, header.callId, frame, itf);
    {
        // What the stub reads lives in the arena until the call is over,
        // counted in the call's charge as it is read.
        CArenaLease arena;
        r.SetArena(&arena.Arena());
        r.SetCharge(t_call);
        // Malformed parameters: the connection goes, the server goes on.
        if (!method.stub(itf, r, w, reply)) connection->Shutdown();
    }
    if (reply.target) reply.target->Release();
}

void CRpcEngine::Control(const std::shared_ptr<CConnection>& connection, const FrameHeader& header, CReader& r)
{
    const bool oneWay = header.type == uint8_t(FrameType::OneWay);
    if (oneWay != (header.method == kRemRelease)) return connection->Shutdown();
    CScratch scratch;
    CBuffer& frame = scratch.Buffer();
    frame.Resize(sizeof(FrameHeader) + sizeof(int32_t));
    CWriter w(frame, &connection->Context());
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
        hr = FindInterface(a) ? m_exports.QueryInterface(&connection->Context(), id, a) : E_NOINTERFACE;
        break;
    case kRemRelease:
        if (!r.Get(id) || !r.Get(token)) return connection->Shutdown();
        m_exports.Release(&connection->Context(), id, token);
        return;
    case kRemAddRefForTransfer:
        if (!r.Get(id)) return connection->Shutdown();
        hr = m_exports.AddRefForTransfer(&connection->Context(), id, token);
        w.Put(token);
        break;
    case kRemRedeem:
        if (!r.Get(id) || !r.Get(token)) return connection->Shutdown();
        hr = m_exports.Redeem(&connection->Context(), id, token);
        break;
    default: return connection->Shutdown();
    }
    Reply(*connection, header.callId, frame, w, hr);
}

// ---- The hooks of the COM runtime --------------------------------------------------------

HRESULT CRpcEngine::DisconnectObject(IUnknown* pUnk)
{
    return m_exports.Disconnect(pUnk);
}

void CRpcEngine::ClassTableChanged()
{
    m_classes->Publish(PublishedClasses());
}

CThreadState::~CThreadState()
{
    if (laneOwner) CRpcEngine::Started()->ForgetLaneThread(*this);
    for (const CLane& lane : lanes) ::close(lane.fd);
    GiveBack();
}

size_t CThreadState::HeldBytes() const
{
    size_t held = spareRead.Capacity();
    for (const auto& buffer : buffers) held += buffer->Capacity();
    for (const auto& slot : slots) held += slot->reply.Capacity();
    for (const auto& arena : arenas) held += arena->HeldBytes();
    return held;
}

void CThreadState::Settle()
{
    if (bufferDepth != 0 || slotDepth != 0 || arenaDepth != 0) return;
    const size_t held = HeldBytes();
    if (held <= keptBytes) {
        g_keptBytes.fetch_sub(keptBytes - held);
        g_untrimmedBytes.fetch_add(keptBytes - held, std::memory_order_relaxed);
        keptBytes = held;
        return;
    }
    size_t total = g_keptBytes.load();
    do {
        if (total + (held - keptBytes) > kKeptProcessBytes) return GiveBack();
    } while (!g_keptBytes.compare_exchange_weak(total, total + (held - keptBytes)));
    keptBytes = held;
}

void CThreadState::GiveBack()
{
    if (bufferDepth != 0 || slotDepth != 0 || arenaDepth != 0) return;
    const size_t held = HeldBytes();
    for (auto& buffer : buffers) buffer->Release();
    for (auto& slot : slots) slot->reply.Release();
    for (auto& arena : arenas) *arena = CCallArena();
    spareRead.Release();
    g_keptBytes.fetch_sub(keptBytes);
    g_untrimmedBytes.fetch_add(held, std::memory_order_relaxed);
    keptBytes = 0;
}

CThreadState& ThisThread()
{
    thread_local CThreadState state;
    return state;
}

} // namespace com::rpc
