/*
 * Keeps a process-wide list of threads so that each can be joined after its body returns. Starting
 * a thread first joins those already marked ended; EndRuntimeThreads wakes whoever sleeps in
 * WaitOnRuntimeThread and joins the rest. One lock guards the list and the ending flag, and joins
 * are made outside it.
 */
#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "ServerToolkit/RuntimeLIB/base/NeverDestroyed.h"

namespace {

struct CRuntimeThread {
    std::thread thread;
    std::atomic<bool> ended{false};
};

struct CRuntimeThreads {
    std::mutex lock;
    std::condition_variable endingChanged;
    bool ending = false; // guarded by lock
    std::list<std::shared_ptr<CRuntimeThread>> threads;
};

// Lives for the process: a thread may still end while globals are destroyed.
CRuntimeThreads& Threads()
{
    static CNeverDestroyed<CRuntimeThreads> threads;
    return threads.Get();
}

} // namespace

void StartRuntimeThread(std::function<void()> body)
{
    JoinEndedRuntimeThreads();
    auto entry = std::make_shared<CRuntimeThread>();
    // Held from the thread's creation until it is listed, so EndRuntimeThreads cannot find the
    // list empty in between. If std::thread throws, nothing has been listed.
    std::scoped_lock lock(Threads().lock);
    entry->thread = std::thread([entry, body = std::move(body)] {
        body();
        entry->ended = true;
    });
    Threads().threads.push_back(std::move(entry));
}

size_t JoinEndedRuntimeThreads()
{
    std::list<std::shared_ptr<CRuntimeThread>> ended;
    size_t running = 0;
    {
        std::scoped_lock lock(Threads().lock);
        for (auto it = Threads().threads.begin(); it != Threads().threads.end();) {
            if ((*it)->ended) {
                ended.push_back(*it);
                it = Threads().threads.erase(it);
            } else {
                ++running;
                ++it;
            }
        }
    }
    // A thread marked ended has only its return left: the join is short.
    for (auto& entry : ended) entry->thread.join();
    return running;
}

void WaitOnRuntimeThread(DWORD ms)
{
    CRuntimeThreads& all = Threads();
    std::unique_lock lock(all.lock);
    // The predicate is tested before sleeping, so once ending is set this returns at once,
    // whatever ms is.
    all.endingChanged.wait_for(lock, std::chrono::milliseconds(ms), [&all] { return all.ending; });
}

void EndRuntimeThreads()
{
    CRuntimeThreads& all = Threads();
    // A body being joined may itself start a thread, which lands in the emptied list, so this
    // repeats until a pass finds none. Joining under the lock would deadlock with such a start.
    for (;;) {
        std::list<std::shared_ptr<CRuntimeThread>> joining;
        {
            std::scoped_lock lock(all.lock);
            all.ending = true;
            joining.swap(all.threads);
        }
        if (joining.empty()) return;
        all.endingChanged.notify_all();
        for (auto& entry : joining) entry->thread.join();
    }
}
