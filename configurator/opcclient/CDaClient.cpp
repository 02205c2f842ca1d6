/*
 * Turns connect and release into commands for the worker's thread, with m_connected recording
 * whether the destructor still has a server to release.
 */
#include "configurator/opcclient/CDaClient.h"

#include <functional>

namespace configopc {

// The commands hold the worker by shared pointer instead of capturing this, so they remain valid
// after the client is destroyed.
CDaClient::CDaClient(std::shared_ptr<CDaClientWorker> worker, CDaClientOptions options)
    : m_worker(std::move(worker)),
      // What a connect left held is released, also after the client was given up.
      m_thread(
          options.wait, [worker = m_worker] { worker->Release(); },
          options.watch ? std::function<void()>([worker = m_worker] { worker->Watch(); }) : std::function<void()>(),
          options.watchPeriod)
{
}

CDaClient::~CDaClient()
{
    // Skipped for a lost client, whose thread takes no more commands.
    if (m_connected && !m_thread.IsLost()) Disconnect();
}

bool CDaClient::Connect()
{
    if (!m_thread.IsRunning()) return false;
    m_connected = Run(m_worker, &CDaClientWorker::Connect);
    return m_connected;
}

void CDaClient::Disconnect()
{
    if (m_thread.Run([worker = m_worker] { worker->Release(); })) m_connected = false;
}

} // namespace configopc
