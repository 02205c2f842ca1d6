/*
 * Maps ids to the tasks it owns, with one mutex held through each operation on the map: Add
 * numbers a task and takes it over, Find lends a raw pointer, and Remove gives ownership back to
 * the caller.
 */
#include "ServerToolkit/RuntimeLIB/scheduling/TaskRegistry.h"

#include "ServerToolkit/RuntimeLIB/base/NeverDestroyed.h"

TaskRegistry& TaskRegistry::Process()
{
    // Never destroyed: scheduler threads and late releases from clients may
    // still reach it while the process ends.
    static CNeverDestroyed<TaskRegistry> registry;
    return registry.Get();
}

DWORD TaskRegistry::Add(std::unique_ptr<SchedulerTask> task)
{
    std::scoped_lock lock(m_lock);
    do {
        // Skips 0 on wrapping: after SetLastId(0xFFFFFFFE) the next ids are 0xFFFFFFFF and then 1,
        // or 2 while 1 is still in use.
        m_lastId = m_lastId == 0xFFFFFFFFu ? 1 : m_lastId + 1;
    } while (m_tasks.contains(m_lastId));
    task->m_id = m_lastId;
    m_tasks.emplace(m_lastId, std::move(task));
    return m_lastId;
}

SchedulerTask* TaskRegistry::Find(DWORD id)
{
    std::scoped_lock lock(m_lock);
    auto it = m_tasks.find(id);
    return it == m_tasks.end() ? nullptr : it->second.get();
}

std::unique_ptr<SchedulerTask> TaskRegistry::Remove(DWORD id)
{
    std::scoped_lock lock(m_lock);
    auto it = m_tasks.find(id);
    if (it == m_tasks.end()) return nullptr;
    // Moved out before the erase, which would otherwise delete the task under the lock.
    std::unique_ptr<SchedulerTask> task = std::move(it->second);
    m_tasks.erase(it);
    return task;
}

void TaskRegistry::SetLastId(DWORD id)
{
    std::scoped_lock lock(m_lock);
    m_lastId = id;
}
