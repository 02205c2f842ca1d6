#include "modbus_driver/scanning/CModbusStorePool.h"

#include <algorithm>
#include <system_error>

namespace modbus {

CModbusStorePool& CModbusStorePool::Instance()
{
    static auto* pool = new CModbusStorePool(std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 3));
    return *pool;
}

CModbusStorePool::CModbusStorePool(std::size_t helpers)
{
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            m_threads.emplace_back([this] { Loop(); });
        } catch (const std::system_error&) {
            break;  // fewer helpers; the callers run the rest
        }
    }
}

CModbusStorePool::~CModbusStorePool()
{
    {
        std::scoped_lock lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_threads.clear();
}

void CModbusStorePool::Work(CJob& job)
{
    for (;;) {
        const std::size_t i = job.next.fetch_add(1);
        if (i >= job.parts)
            return;
        (*job.part)(i);
        std::scoped_lock lock(job.lock);
        if (++job.done == job.parts)
            job.finished.notify_all();
    }
}

void CModbusStorePool::Run(std::size_t parts, const std::function<void(std::size_t)>& part)
{
    if (parts == 0)
        return;
    auto job = std::make_shared<CJob>();
    job->part = &part;
    job->parts = parts;
    const std::size_t asked = std::min(parts - 1, m_threads.size());
    if (asked > 0) {
        {
            std::scoped_lock lock(m_lock);
            for (std::size_t i = 0; i < asked; ++i)
                m_queue.push_back(job);
        }
        if (asked == 1)
            m_changed.notify_one();
        else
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
            m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Work(*job);
    }
}

}  // namespace modbus
