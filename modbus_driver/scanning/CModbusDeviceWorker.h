// The thread of one device node: runs the node's request jobs one after
// another, so that a device that does not answer holds only its own thread
// and never a worker that another device's poll needs. A job may also be
// posted for later (a poll waiting for its next mark): the thread waits for
// it, running the jobs that come meanwhile. The thread starts with a job
// and ends after the idle bound without one, so that a device nobody reads
// holds no thread.
// Threads: any thread posts; the worker's own thread runs the jobs. The
// queue, the stop flag and whether the thread runs live in a state shared
// with the thread, guarded by its lock, which is never held while a job
// runs or a hold is released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com/ole/AtlCom.h"

namespace modbus {

class CModbusDeviceWorker {
public:
    using Job = DWORD (*)(void* context);

    static constexpr std::chrono::milliseconds kIdleBound{10000};

    explicit CModbusDeviceWorker(std::chrono::milliseconds idleBound = kIdleBound) : m_idleBound(idleBound) {}
    ~CModbusDeviceWorker() { Stop(); }
    CModbusDeviceWorker(const CModbusDeviceWorker&) = delete;
    CModbusDeviceWorker& operator=(const CModbusDeviceWorker&) = delete;

    // Queues job(context) behind the jobs posted before; hold is released
    // after the run, or unrun when the worker stops first. The thread starts
    // with the job when none runs. false (hold released) once stopped or
    // when no thread could be made.
    bool Post(Job job, void* context, IUnknown* hold);
    // Called by a job: queues job(context) on the thread running it, to run
    // once delay has passed, after the jobs posted meanwhile. false (hold
    // released) off a worker's thread or once its worker stops.
    static bool PostHereAfter(std::chrono::milliseconds delay, Job job, void* context, IUnknown* hold);
    // Drops the jobs not yet run and ends the thread after the running one;
    // called on the worker's own thread (its last job released the owner)
    // it lets the thread end by itself.
    void Stop();

private:
    struct CQueued {
        Job job;
        void* context;
        CComPtr<IUnknown> hold;
    };
    using Clock = std::chrono::steady_clock;
    struct CState {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<CQueued> jobs;
        std::multimap<Clock::time_point, CQueued> later; // by due time
        bool stopping = false;
        bool running = false; // the thread is in its loop
    };
    static thread_local CState* s_ownState; // of the worker whose thread this is
    static void Loop(std::shared_ptr<CState> state, std::chrono::milliseconds idleBound);

    const std::chrono::milliseconds m_idleBound;
    std::shared_ptr<CState> m_state = std::make_shared<CState>();
    mutable std::mutex m_threadLock; // guards m_thread; taken before the state's lock
    std::jthread m_thread;
};

} // namespace modbus
