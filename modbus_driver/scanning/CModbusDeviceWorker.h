// The thread of one device node: runs the node's request jobs one after
// another, so that a device that does not answer holds only its own thread
// and never a worker that another device's poll needs.
// Threads: any thread posts; the worker's own thread runs the jobs. The
// queue and the stop flag live in a state shared with the thread, guarded
// by its lock, which is never held while a job runs or a hold is released.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com/AtlCom.h"

namespace modbus {

class CModbusDeviceWorker {
public:
    using Job = DWORD (*)(void* context);

    CModbusDeviceWorker() = default;
    ~CModbusDeviceWorker() { Stop(); }
    CModbusDeviceWorker(const CModbusDeviceWorker&) = delete;
    CModbusDeviceWorker& operator=(const CModbusDeviceWorker&) = delete;

    // Queues job(context) behind the jobs posted before; hold is released
    // after the run, or unrun when the worker stops first. The thread starts
    // with the first job. false (hold released) once stopped or when no
    // thread could be made.
    bool Post(Job job, void* context, IUnknown* hold);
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
    struct CState {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<CQueued> jobs;
        bool stopping = false;
    };
    static void Loop(std::shared_ptr<CState> state);

    std::shared_ptr<CState> m_state = std::make_shared<CState>();
    std::mutex m_threadLock; // guards m_thread; taken before the state's lock
    std::jthread m_thread;
};

} // namespace modbus
