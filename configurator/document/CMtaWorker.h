// A thread in the multithreaded apartment that makes the calls of an OPC
// client for the user-interface thread: it is handed one call at a time
// and waited for at most a bound. When the wait runs out the worker is
// given up: every later call fails at once, and the thread ends by itself
// once its call returns, after its final step (which releases what the
// calls held). Calls and the final step share what they use with the
// client, so a worker given up keeps it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace configdoc {

class CMtaWorker {
public:
    // Starts the thread and waits, at most wait, until it runs. finish runs
    // on the thread last, also after the worker was given up. idle, when
    // given, runs on the thread whenever no call came for idlePeriod.
    CMtaWorker(std::chrono::milliseconds wait, std::function<void()> finish, std::function<void()> idle = {},
               std::chrono::milliseconds idlePeriod = std::chrono::milliseconds(1000));
    // Ends the thread and waits for it, unless it was given up.
    ~CMtaWorker();
    CMtaWorker(const CMtaWorker&) = delete;
    CMtaWorker& operator=(const CMtaWorker&) = delete;

    // Runs call on the thread; false when the thread is not running or the
    // wait ran out (the worker is then given up).
    bool Run(std::function<void()> call);
    // Runs command on state on the thread; its result, false when it could
    // not run or the wait ran out.
    template <class State> bool Call(const std::shared_ptr<State>& state, bool (State::*command)())
    {
        auto result = std::make_shared<bool>(false);
        return Run([state, command, result] { *result = (state.get()->*command)(); }) && *result;
    }
    bool IsRunning() const { return m_running && !m_lost; }
    bool IsLost() const { return m_lost; }

private:
    struct CShared;
    bool Wait();

    std::chrono::milliseconds m_wait;
    std::shared_ptr<CShared> m_shared;
    std::jthread m_thread;
    bool m_running = false;
    bool m_lost = false;
};

} // namespace configdoc
