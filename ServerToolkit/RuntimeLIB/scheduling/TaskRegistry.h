// The registry of scheduler tasks: owns every task under its id, unique in
// the process across all schedulers and never 0. Its lock is taken inside a
// scheduler's lock, never around it. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "ServerToolkit/RuntimeLIB/scheduling/SchedulerTask.h"

class TaskRegistry {
public:
    // The registry that the runtime's schedulers share.
    static TaskRegistry& Process();

    TaskRegistry() = default;
    TaskRegistry(const TaskRegistry&) = delete;
    TaskRegistry& operator=(const TaskRegistry&) = delete;

    // Gives the task the next id that is not in use (after 0xFFFFFFFF comes 1)
    // and keeps it. Returns the id.
    DWORD Add(std::unique_ptr<SchedulerTask> task);
    // The task, or null. The pointer stays valid while the task's scheduler
    // lock is held.
    SchedulerTask* Find(DWORD id);
    // Hands the task back to be deleted (null for an unknown id).
    std::unique_ptr<SchedulerTask> Remove(DWORD id);
    // The search for the next id starts after this one.
    void SetLastId(DWORD id);

private:
    std::mutex m_lock;
    std::map<DWORD, std::unique_ptr<SchedulerTask>> m_tasks;
    DWORD m_lastId = 0;
};
