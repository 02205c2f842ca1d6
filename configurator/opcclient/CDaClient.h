// The user-interface thread's side of one OPC Data Access client: the
// worker thread in the multithreaded apartment that makes every call of a
// CDaClientWorker, one command at a time, each waited for at most the
// client's wait. When that runs out the client is lost: every later command
// fails at once, and the worker, which owns what it uses, releases the
// server and ends when its call returns. A watched client asks the server
// for its status whenever the worker is idle for the watch period, and
// connects again once a gone server runs again (CDaClientWorker::Watch).
//
// Threads: the user-interface thread only; the worker runs on its own.
#pragma once

#include <chrono>
#include <memory>

#include "configurator/document/CMtaWorker.h"
#include "configurator/opcclient/CDaClientWorker.h"

namespace configopc {

struct CDaClientOptions {
    // The longest the user-interface thread waits for one command.
    std::chrono::milliseconds wait{30000};
    // Whether an idle worker asks whether the server is still there (and
    // connects again once it is back), and how often.
    bool watch = false;
    std::chrono::milliseconds watchPeriod{1000};
};

class CDaClient {
public:
    CDaClient(std::shared_ptr<CDaClientWorker> worker, CDaClientOptions options);
    // Releases the server unless the client was lost.
    ~CDaClient();
    CDaClient(const CDaClient&) = delete;
    CDaClient& operator=(const CDaClient&) = delete;

    // Connects the worker to the server of its clsid.
    bool Connect();
    void Disconnect();
    // Runs the worker's command; its result, false when the worker is not
    // running or the wait ran out (the client is then lost).
    template <class Worker> bool Run(const std::shared_ptr<Worker>& worker, bool (Worker::*command)())
    {
        const bool result = m_thread.Call(worker, command);
        if (m_thread.IsLost()) m_connected = false;
        return result;
    }
    bool IsRunning() const { return m_thread.IsRunning(); }
    bool IsLost() const { return m_thread.IsLost(); }

    // Expires when the worker has ended and released what it held.
    std::weak_ptr<const void> WorkerLife() const { return m_worker; }

private:
    std::shared_ptr<CDaClientWorker> m_worker;
    configdoc::CMtaWorker m_thread;
    bool m_connected = false;
};

} // namespace configopc
