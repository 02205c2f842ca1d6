#include "modbus_driver/scanning/CModbusDeviceWorker.h"

#include <system_error>

namespace modbus {

thread_local CModbusDeviceWorker::CState* CModbusDeviceWorker::s_ownState = nullptr;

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

bool CModbusDeviceWorker::PostHereAfter(std::chrono::milliseconds delay, Job job, void* context, IUnknown* hold)
{
    CComPtr<IUnknown> held(hold); // declared first: released after the lock
    CState* state = s_ownState;
    if (state == nullptr) return false;
    // The thread is in its loop: it needs neither a start nor a wake-up.
    std::scoped_lock lock(state->lock);
    if (state->stopping) return false;
    state->later.emplace(Clock::now() + delay, CQueued{job, context, std::move(held)});
    return true;
}

void CModbusDeviceWorker::Stop()
{
    std::deque<CQueued> dropped;
    std::multimap<Clock::time_point, CQueued> droppedLater;
    std::jthread thread;
    {
        std::scoped_lock threadLock(m_threadLock);
        {
            std::scoped_lock lock(m_state->lock);
            m_state->stopping = true;
            dropped.swap(m_state->jobs);
            droppedLater.swap(m_state->later);
        }
        thread = std::move(m_thread);
    }
    m_state->changed.notify_all();
    dropped.clear(); // unrun: their holds tell their pollers
    droppedLater.clear();
    if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) thread.detach();
}

void CModbusDeviceWorker::Loop(std::shared_ptr<CState> state, std::chrono::milliseconds idleBound)
{
    s_ownState = state.get();
    for (;;) {
        CQueued next;
        {
            std::unique_lock lock(state->lock);
            const Clock::time_point idleEnd = Clock::now() + idleBound;
            for (;;) {
                if (state->stopping) {
                    state->running = false;
                    return;
                }
                if (!state->jobs.empty()) {
                    next = std::move(state->jobs.front());
                    state->jobs.pop_front();
                    break;
                }
                const Clock::time_point now = Clock::now();
                if (!state->later.empty() && state->later.begin()->first <= now) {
                    next = std::move(state->later.begin()->second);
                    state->later.erase(state->later.begin());
                    break;
                }
                if (state->later.empty() && now >= idleEnd) {
                    state->running = false;
                    return;
                }
                // A copy: the wait reads its deadline again after waking,
                // when a Stop may have freed the queue's entry.
                const Clock::time_point until = state->later.empty() ? idleEnd : state->later.begin()->first;
                state->changed.wait_until(lock, until);
            }
        }
        next.job(next.context);
        next.hold.Release();
    }
}

} // namespace modbus
