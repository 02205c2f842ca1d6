#include "configurator/document/CMtaWorker.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "platform/com/ObjBase.h"
#include "platform/win/WinSync.h"

namespace configdoc {

// The owner sets call (or quit) before it sets the request event and looks
// at what the call left after the done event; once the worker is given up
// it touches nothing here again.
struct CMtaWorker::CShared {
    HANDLE request = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE done = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> abandoned{false};
    bool quit = false;
    std::function<void()> call;
    std::function<void()> finish;
    std::function<void()> idle;
    DWORD idlePeriodMs = INFINITE;

    ~CShared()
    {
        CloseHandle(request);
        CloseHandle(done);
    }

    void Run()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        SetEvent(done); // running
        for (;;) {
            if (WaitForSingleObject(request, idle ? idlePeriodMs : INFINITE) == WAIT_TIMEOUT) {
                idle();
                continue;
            }
            if (abandoned || quit) break;
            call();
            SetEvent(done);
        }
        finish();
        CoUninitialize();
    }
};

CMtaWorker::CMtaWorker(std::chrono::milliseconds wait, std::function<void()> finish, std::function<void()> idle,
                       std::chrono::milliseconds idlePeriod)
    : m_wait(wait), m_shared(std::make_shared<CShared>())
{
    m_shared->finish = std::move(finish);
    m_shared->idle = std::move(idle);
    m_shared->idlePeriodMs = DWORD(std::clamp<long long>(idlePeriod.count(), 1, INFINITE - 1));
    if (!m_shared->request || !m_shared->done) return;
    try {
        m_thread = std::jthread([shared = m_shared] { shared->Run(); });
    } catch (const std::system_error&) {
        return; // every call fails
    }
    m_running = true;
    Wait();
}

CMtaWorker::~CMtaWorker()
{
    if (!IsRunning()) return; // a worker given up ends on its own
    m_shared->quit = true;
    SetEvent(m_shared->request);
    m_thread.join();
}

bool CMtaWorker::Run(std::function<void()> call)
{
    if (!IsRunning()) return false;
    m_shared->call = std::move(call);
    SetEvent(m_shared->request);
    return Wait();
}

bool CMtaWorker::Wait()
{
    const LONGLONG ms = m_wait.count();
    const DWORD timeout = ms < 0 ? 0 : ms >= LONGLONG(INFINITE) ? INFINITE - 1 : DWORD(ms);
    if (WaitForSingleObject(m_shared->done, timeout) == WAIT_OBJECT_0) return true;
    // The call does not return: leave the thread to it. It ends once the
    // call returns; it is no longer ours.
    m_lost = true;
    m_shared->abandoned = true;
    SetEvent(m_shared->request);
    m_thread.detach();
    return false;
}

} // namespace configdoc
