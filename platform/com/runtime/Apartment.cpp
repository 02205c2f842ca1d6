// Apartments: per-thread COM initialisation, and the hand-over of work to a
// single-threaded apartment's thread.
//
// Each thread keeps its apartment kind and count in thread-local state;
// single-threaded apartments are also listed by thread id (in Apartments(),
// under its lock) so that other threads can post work to them. The work
// queue of one apartment has its own lock; dispatchers run outside any lock.
//
// The program's apartments (those of threads other than the object
// exporter's) are counted, with the incoming calls that run, in atomics:
// a call counts itself and then looks at the apartments, the last
// CoUninitialize clears the apartments and then looks at the calls, so one
// of the two always sees the other.
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/com/runtime/ComRuntime.h"
#include "platform/win/WinThread.h"

namespace com {
namespace {

struct CSingleThreadedApartment {
    std::mutex lock;
    ApartmentDispatcher dispatcher;
    std::deque<std::pair<uint64_t, ApartmentWork>> queue; // with a sequence number each
    uint64_t nextSequence = 1;
    bool closed = false; // the apartment was left: no more work is taken
};

struct CApartmentTable {
    std::mutex lock;
    std::map<DWORD, std::shared_ptr<CSingleThreadedApartment>> byThread;
};

// Never destroyed: the exporter's threads may still post to it while the
// process exits.
CApartmentTable& Apartments()
{
    static CApartmentTable& table = *new CApartmentTable;
    return table;
}

std::atomic<int> g_mtaThreads{0};
std::atomic<IProcessActivation*> g_processActivation{nullptr};
// Apartments of the program's threads, and the incoming calls running.
std::atomic<int> g_programApartments{0};
std::atomic<int> g_incomingCalls{0};
thread_local bool t_servingThread = false;

// The calling thread's apartment; left when the thread ends without
// CoUninitialize.
struct CThreadApartment {
    ApartmentKind kind = ApartmentKind::None;
    ULONG count = 0;
    DWORD threadId = 0;
    std::shared_ptr<CSingleThreadedApartment> sta;

    void Enter(ApartmentKind k)
    {
        kind = k;
        count = 1;
        threadId = GetCurrentThreadId();
        if (k == ApartmentKind::SingleThreaded) {
            sta = std::make_shared<CSingleThreadedApartment>();
            CApartmentTable& table = Apartments();
            std::scoped_lock lock(table.lock);
            table.byThread[threadId] = sta;
        } else {
            ++g_mtaThreads;
        }
        if (!t_servingThread) ++g_programApartments;
    }
    // runQueued: work queued before the apartment closed (calls waiting for
    // replies, releases of its objects) runs here, as a last message loop
    // would; otherwise it is dropped.
    void Leave(bool runQueued)
    {
        if (kind == ApartmentKind::SingleThreaded) {
            {
                CApartmentTable& table = Apartments();
                std::scoped_lock lock(table.lock);
                table.byThread.erase(threadId);
            }
            std::deque<std::pair<uint64_t, ApartmentWork>> queued;
            {
                std::scoped_lock lock(sta->lock);
                sta->closed = true;
                queued.swap(sta->queue);
                sta->dispatcher = nullptr;
            }
            if (runQueued)
                for (auto& item : queued) item.second();
            sta.reset();
        } else if (kind == ApartmentKind::MultiThreaded) {
            --g_mtaThreads;
        }
        kind = ApartmentKind::None;
        count = 0;
        // The program's last apartment: no call begins from now on. On the
        // main thread, whose return from main destroys the statics, the
        // calls that began run to their end first. Elsewhere they are not
        // waited for: one of them may be joining this very thread.
        if (!t_servingThread && --g_programApartments == 0 && ::gettid() == ::getpid())
            for (int calls = g_incomingCalls.load(); calls > 0; calls = g_incomingCalls.load())
                g_incomingCalls.wait(calls);
    }
    ~CThreadApartment()
    {
        if (count > 0) Leave(false);
    }
};

thread_local CThreadApartment t_apartment;

} // namespace

bool IsComInitialized()
{
    return t_apartment.count > 0 || g_mtaThreads.load() > 0;
}

ApartmentKind CurrentApartment()
{
    return t_apartment.kind;
}

IProcessActivation* ProcessActivation()
{
    return g_processActivation.load();
}

void SetProcessActivation(IProcessActivation* pActivation)
{
    g_processActivation.store(pActivation);
}

bool SetApartmentDispatcher(ApartmentDispatcher dispatcher)
{
    if (t_apartment.kind != ApartmentKind::SingleThreaded) return false;
    std::scoped_lock lock(t_apartment.sta->lock);
    t_apartment.sta->dispatcher = std::move(dispatcher);
    return true;
}

void MarkServingThread()
{
    t_servingThread = true;
}

bool BeginIncomingCall()
{
    ++g_incomingCalls;
    if (g_programApartments.load() > 0) return true;
    EndIncomingCall();
    return false;
}

void EndIncomingCall()
{
    if (--g_incomingCalls == 0) g_incomingCalls.notify_all();
}

bool PostToApartment(DWORD threadId, ApartmentWork work)
{
    std::shared_ptr<CSingleThreadedApartment> sta;
    {
        CApartmentTable& table = Apartments();
        std::scoped_lock lock(table.lock);
        auto it = table.byThread.find(threadId);
        if (it == table.byThread.end()) return false;
        sta = it->second;
    }
    ApartmentDispatcher dispatcher;
    uint64_t sequence = 0;
    {
        std::scoped_lock lock(sta->lock);
        if (sta->closed) return false;
        dispatcher = sta->dispatcher;
        if (!dispatcher) {
            sequence = sta->nextSequence++;
            sta->queue.emplace_back(sequence, std::move(work));
        }
    }
    if (dispatcher) return dispatcher(std::move(work));
    if (PostThreadMessageW(threadId, kApartmentCallMessage, 0, 0)) return true;
    // No message queue to wake (the thread may have ended): take the work
    // back, unless the apartment took it meanwhile (it ran, or runs, there),
    // so that a caller that does the work itself never does it twice.
    std::scoped_lock lock(sta->lock);
    return std::erase_if(sta->queue, [sequence](const auto& item) { return item.first == sequence; }) == 0;
}

size_t RunApartmentCalls()
{
    if (t_apartment.kind != ApartmentKind::SingleThreaded) return 0;
    std::deque<std::pair<uint64_t, ApartmentWork>> work;
    {
        std::scoped_lock lock(t_apartment.sta->lock);
        work.swap(t_apartment.sta->queue);
    }
    for (auto& item : work) item.second();
    return work.size();
}

} // namespace com

STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    if (pvReserved != nullptr) return E_INVALIDARG;
    using com::ApartmentKind;
    const ApartmentKind kind =
        (dwCoInit & COINIT_APARTMENTTHREADED) ? ApartmentKind::SingleThreaded : ApartmentKind::MultiThreaded;
    auto& apartment = com::t_apartment;
    if (apartment.count > 0) {
        if (apartment.kind != kind) return RPC_E_CHANGED_MODE;
        ++apartment.count;
        return S_FALSE;
    }
    apartment.Enter(kind);
    return S_OK;
}

STDAPI CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

STDAPI_(void) CoUninitialize()
{
    auto& apartment = com::t_apartment;
    if (apartment.count == 0) return;
    if (apartment.count == 1)
        apartment.Leave(true);
    else
        --apartment.count;
}
