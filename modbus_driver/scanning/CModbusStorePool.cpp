/*
 * Runs a numbered set of parts on the calling thread together with a few helper threads. Run
 * queues the same job once per helper wanted; caller and helpers then draw part indexes from the
 * job's counter until none is left. Because the caller draws too, the job completes even when no
 * helper could be started. Idle helpers leave after a bound, and a later Run that wants helpers
 * replaces them.
 */
#include "modbus_driver/scanning/CModbusStorePool.h"

#include <algorithm>
#include <system_error>

namespace modbus {

CModbusStorePool& CModbusStorePool::Instance()
{
    // Half the hardware threads, held within 1 to 3: 4 give 2, 16 give 3, and an unknown count,
    // reported as 0, gives 1.
    static auto* pool = new CModbusStorePool(std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 3));
    return *pool;
}

CModbusStorePool::CModbusStorePool(std::size_t helpers, std::chrono::milliseconds idleBound)
    : m_size(helpers), m_idleBound(idleBound)
{
    std::vector<std::jthread> ended;
    std::scoped_lock lock(m_lock);
    StartHelpersLocked(ended);
}

CModbusStorePool::~CModbusStorePool()
{
    {
        std::scoped_lock lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Destroying the jthreads joins them. The lock must be free by now, since Loop needs it to see
    // m_stopping.
    m_threads.clear();
}

std::size_t CModbusStorePool::Running() const
{
    std::scoped_lock lock(m_lock);
    return m_threads.size() - m_ended.size();
}

std::size_t CModbusStorePool::StartHelpersLocked(std::vector<std::jthread>& ended)
{
    for (const std::thread::id id : m_ended) {
        const auto it =
            std::find_if(m_threads.begin(), m_threads.end(), [&](const std::jthread& t) { return t.get_id() == id; });
        ended.push_back(std::move(*it));
        m_threads.erase(it);
    }
    m_ended.clear();
    while (m_threads.size() < m_size) {
        try {
            m_threads.emplace_back([this] { Loop(); });
        } catch (const std::system_error&) {
            break; // fewer helpers; the callers run the rest
        }
    }
    return m_threads.size();
}

void CModbusStorePool::Work(CJob& job)
{
    for (;;) {
        const std::size_t i = job.next.fetch_add(1);
        // With 3 parts the fourth draw gets 3 and leaves. A helper that comes to a finished job
        // therefore never touches job.part, which points at the caller's function.
        if (i >= job.parts) return;
        (*job.part)(i);
        std::scoped_lock lock(job.lock);
        if (++job.done == job.parts) job.finished.notify_all();
    }
}

void CModbusStorePool::Run(std::size_t parts, const std::function<void(std::size_t)>& part)
{
    if (parts == 0) return;
    auto job = std::make_shared<CJob>();
    job->part = &part;
    job->parts = parts;
    std::size_t asked = 0;
    std::vector<std::jthread> ended; // joined after the lock: they are leaving
    if (parts > 1 && m_size > 0) {
        {
            std::scoped_lock lock(m_lock);
            // The caller counts as one worker: 2 parts ask for one helper, 4 parts for at most
            // three.
            asked = std::min(parts - 1, StartHelpersLocked(ended));
            for (std::size_t i = 0; i < asked; ++i) m_queue.push_back(job);
        }
        if (asked == 1)
            m_changed.notify_one();
        else if (asked > 1)
            m_changed.notify_all();
    }
    Work(*job);
    std::unique_lock lock(job->lock);
    job->finished.wait(lock, [&] { return job->done == parts; });
}

void CModbusStorePool::Loop()
{
    for (;;) {
        std::shared_ptr<CJob> job;
        {
            std::unique_lock lock(m_lock);
            // The condition is checked once more at the time-out, so a job queued at the last
            // moment is still taken.
            if (!m_changed.wait_for(lock, m_idleBound, [&] { return m_stopping || !m_queue.empty(); })) {
                m_ended.push_back(std::this_thread::get_id());
                return;
            }
            if (m_stopping) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Work(*job);
    }
}

} // namespace modbus
