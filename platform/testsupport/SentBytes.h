// What a test's own end of a TCP connection knows of the bytes it sent.
#pragma once

namespace test {

// Waits up to timeoutMs until the peer has acknowledged every byte sent on
// the connection fd (they wait in the peer's receive queue); false when not.
bool WaitAcknowledged(int fd, int timeoutMs);

} // namespace test
