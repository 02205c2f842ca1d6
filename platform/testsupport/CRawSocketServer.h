// The baseline of the activation benchmarks: raw_socket_server, a small
// Unix-socket server as a plain program would be, started as a child that
// serves `clients` clients one after another, and a client's round trip to
// it. Also the medians and waits those benchmarks share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test {

class CRawSocketServer {
public:
    // program: the path of raw_socket_server; it answers each `request`
    // bytes of a client with `reply` bytes.
    CRawSocketServer(const std::string& program, const std::string& socketPath, size_t request, size_t reply,
                     long clients);
    // Ends it (if its clients have not) and waits for it.
    ~CRawSocketServer();
    CRawSocketServer(const CRawSocketServer&) = delete;
    CRawSocketServer& operator=(const CRawSocketServer&) = delete;
    // It said that it listens.
    bool Ready() const { return m_ready; }
    // Connects, makes one round trip and closes.
    bool ConnectAndCall() const;

private:
    std::string m_path;
    size_t m_request, m_reply;
    pid_t m_pid = -1;
    bool m_ready = false;
};

// The median of v (0 when empty).
double Median(std::vector<double> v);
// Seconds of the steady clock since start.
double SecondsSince(std::chrono::steady_clock::time_point start);
// Waits until process pid has ended, 10 s at most.
void WaitForProcessEnd(pid_t pid);

} // namespace test
