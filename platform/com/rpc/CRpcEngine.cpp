// The exporter: its socket and pool threads. Accepting and the timer's
// sweep are in CRpcEngineAccept.cpp, reading frames within the incoming
// budget in CRpcEngineReading.cpp, running incoming calls in
// CRpcEngineIncoming.cpp, the handshakes in CRpcEngineHandshake.cpp,
// outgoing calls in CRpcEngineCalls.cpp, activation in
// CRpcEngineActivation.cpp.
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
#include "platform/win/HeapArenas.h"
#include "platform/win/StateDir.h"
#include "platform/win/WinThread.h"
#include "platform/com/rpc/EngineShared.h"

namespace com::rpc {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<CRpcEngine*> g_engine{nullptr};
std::mutex g_startLock;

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
void FailAllocationsAbove(size_t bytes)
{
    g_failAllocationsAbove = bytes;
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
    win::GiveBackFreeHeap();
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
    if (largeRequest || std::exchange(t_largeReply, false)) win::GiveBackFreeHeap();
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
                    connection->Resume();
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
    // Without memory for the copy, it waits in the buffer it came in.
    if (request.offset != 0) {
        try {
            CBuffer exact;
            exact.Assign(request.payload.Data() + request.offset, request.payload.Size() - request.offset);
            GiveBackReadBuffer(request.payload);
            request.payload = std::move(exact);
            request.offset = 0;
        } catch (const std::bad_alloc&) {
        }
    }
    Enqueue(std::move(request));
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
