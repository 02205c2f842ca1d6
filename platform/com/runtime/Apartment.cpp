// Apartments: per-thread COM initialisation, and the hand-over of work to a
// single-threaded apartment's thread.
//
// Each thread keeps its apartment kind and count in thread-local state;
// single-threaded apartments are also listed by thread id (under
// g_apartmentsLock) so that other threads can post work to them. The work
// queue of one apartment has its own lock; dispatchers run outside any lock.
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
    std::deque<std::pair<uint64_t, ApartmentWork>> queue;   // with a sequence number each
    uint64_t nextSequence = 1;
    bool closed = false;   // the apartment was left: no more work is taken
};

std::mutex g_apartmentsLock;
std::map<DWORD, std::shared_ptr<CSingleThreadedApartment>> g_apartments;
std::atomic<int> g_mtaThreads{0};
std::atomic<IProcessActivation*> g_processActivation{nullptr};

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
            std::scoped_lock lock(g_apartmentsLock);
            g_apartments[threadId] = sta;
        } else {
            ++g_mtaThreads;
        }
    }
    // runQueued: work queued before the apartment closed (calls waiting for
    // replies, releases of its objects) runs here, as a last message loop
    // would; otherwise it is dropped.
    void Leave(bool runQueued)
    {
        if (kind == ApartmentKind::SingleThreaded) {
            {
                std::scoped_lock lock(g_apartmentsLock);
                g_apartments.erase(threadId);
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
    }
    ~CThreadApartment()
    {
        if (count > 0) Leave(false);
    }
};

thread_local CThreadApartment t_apartment;

} // namespace

bool IsComInitialized() { return t_apartment.count > 0 || g_mtaThreads.load() > 0; }

ApartmentKind CurrentApartment() { return t_apartment.kind; }

IProcessActivation* ProcessActivation() { return g_processActivation.load(); }

void SetProcessActivation(IProcessActivation* pActivation) { g_processActivation.store(pActivation); }

bool SetApartmentDispatcher(ApartmentDispatcher dispatcher)
{
    if (t_apartment.kind != ApartmentKind::SingleThreaded) return false;
    std::scoped_lock lock(t_apartment.sta->lock);
    t_apartment.sta->dispatcher = std::move(dispatcher);
    return true;
}

bool PostToApartment(DWORD threadId, ApartmentWork work)
{
    std::shared_ptr<CSingleThreadedApartment> sta;
    {
        std::scoped_lock lock(g_apartmentsLock);
        auto it = g_apartments.find(threadId);
        if (it == g_apartments.end()) return false;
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

STDAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

STDAPI_(void) CoUninitialize()
{
    auto& apartment = com::t_apartment;
    if (apartment.count == 0) return;
    if (apartment.count == 1)
        apartment.Leave(true);
    else
        --apartment.count;
}
