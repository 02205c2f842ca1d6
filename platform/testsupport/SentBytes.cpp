/*
 * Polls the kernel's count of bytes still in a TCP socket's send queue until it is zero, the ioctl
 * fails or the deadline passes.
 */
#include "platform/testsupport/SentBytes.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <thread>

namespace test {

bool WaitAcknowledged(int fd, int timeoutMs)
{
    // No event tells of an acknowledgement: look again every millisecond.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int unacknowledged = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return false;
        if (unacknowledged == 0) return true;
        // Checked after the count, so a timeout of 0 still gets one look.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace test
