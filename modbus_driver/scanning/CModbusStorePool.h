// A few threads that help a background read store its samples: the read's
// own thread runs parts of its batch and the helpers take others at the
// same time, so that a device's thread is back to asking its device sooner.
// Threads: any thread calls Run. A part no helper has taken is run by the
// caller itself, so Run never waits for a helper to come free, and it
// returns only when every part has run: nothing is stored after it.
// A helper that found no work for the idle bound ends; Run starts helpers
// again up to the pool's size. m_lock guards the queue and the threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace modbus {

class CModbusStorePool {
public:
    // The process's pool (never destroyed: a device's thread may use it
    // while the process ends).
    static CModbusStorePool& Instance();

    static constexpr std::chrono::milliseconds kIdleBound{30000};

    explicit CModbusStorePool(std::size_t helpers, std::chrono::milliseconds idleBound = kIdleBound);
    ~CModbusStorePool();
    CModbusStorePool(const CModbusStorePool&) = delete;
    CModbusStorePool& operator=(const CModbusStorePool&) = delete;

    // The helpers a run may use, and those running now (idle ones end).
    std::size_t Helpers() const { return m_size; }
    std::size_t Running() const;
    // Runs part(0) to part(parts - 1), each once, here and on the helpers.
    void Run(std::size_t parts, const std::function<void(std::size_t)>& part);

private:
    // One Run's parts; a helper that takes it after the parts are gone
    // finds none left and leaves the caller's function alone.
    struct CJob {
        const std::function<void(std::size_t)>* part = nullptr;
        std::size_t parts = 0;
        std::atomic<std::size_t> next{0};
        std::mutex lock;
        std::condition_variable finished;
        std::size_t done = 0;
    };
    static void Work(CJob& job);
    void Loop();
    // Starts helpers up to the pool's size; hands back those that ended, to
    // be joined outside the lock. Returns how many are running.
    std::size_t StartHelpersLocked(std::vector<std::jthread>& ended);

    const std::size_t m_size;
    const std::chrono::milliseconds m_idleBound;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<CJob>> m_queue;
    bool m_stopping = false;
    std::vector<std::jthread> m_threads;
    std::vector<std::thread::id> m_ended; // helpers that left their loop
};

} // namespace modbus
