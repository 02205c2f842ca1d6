#include "ServerToolkit/RuntimeLIB/base/public/CSmallLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

std::uint32_t CSmallLock::ThreadId()
{
    thread_local const std::uint32_t id = std::uint32_t(::gettid());
    return id;
}

void CSmallLock::Wait(std::uint32_t state)
{
    // Marked contended before sleeping, so that the holder's unlock wakes
    // a sleeper; taken when the exchange finds it free.
    if (state != kContended) state = m_state.exchange(kContended, std::memory_order_acquire);
    while (state != kFree) {
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_state), FUTEX_WAIT_PRIVATE, kContended, nullptr,
                  nullptr, 0);
        state = m_state.exchange(kContended, std::memory_order_acquire);
    }
}

void CSmallLock::Wake()
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
