#include "modbus_driver/scanning/CModbusDeviceWorker.h"

#include <system_error>

namespace modbus {

bool CModbusDeviceWorker::Post(Job job, void* context, IUnknown* hold)
{
    CComPtr<IUnknown> held(hold); // declared first: released after the locks
    std::scoped_lock threadLock(m_threadLock);
    bool start = false;
    {
        std::scoped_lock lock(m_state->lock);
        if (m_state->stopping) return false;
        m_state->jobs.push_back(CQueued{job, context, std::move(held)});
        // A thread that left its loop takes no more jobs: a new one does.
        start = !m_state->running;
        m_state->running = true;
    }
    if (!start) {
        m_state->changed.notify_one();
        return true;
    }
    if (m_thread.joinable()) m_thread.join(); // the idle one, past its loop
    try {
        m_thread = std::jthread(&CModbusDeviceWorker::Loop, m_state, m_idleBound);
    } catch (const std::system_error&) {
        std::scoped_lock lock(m_state->lock);
        m_state->running = false;
        held = std::move(m_state->jobs.back().hold);
        m_state->jobs.pop_back();
        return false;
    }
    return true;
}

void CModbusDeviceWorker::Stop()
{
    std::deque<CQueued> dropped;
    std::jthread thread;
    {
        std::scoped_lock threadLock(m_threadLock);
        {
            std::scoped_lock lock(m_state->lock);
            m_state->stopping = true;
            dropped.swap(m_state->jobs);
        }
        thread = std::move(m_thread);
    }
    m_state->changed.notify_all();
    dropped.clear(); // unrun: their holds tell their pollers
    if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) thread.detach();
}

bool CModbusDeviceWorker::Running() const
{
    std::scoped_lock lock(m_state->lock);
    return m_state->running;
}

void CModbusDeviceWorker::Loop(std::shared_ptr<CState> state, std::chrono::milliseconds idleBound)
{
    for (;;) {
        CQueued next;
        {
            std::unique_lock lock(state->lock);
            const bool work =
                state->changed.wait_for(lock, idleBound, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->stopping || !work) {
                state->running = false;
                return;
            }
            next = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        next.job(next.context);
        next.hold.Release();
    }
}

} // namespace modbus
