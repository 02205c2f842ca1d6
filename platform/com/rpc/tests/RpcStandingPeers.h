// Peers that stand still (rpc_standing_peer) and busy loops, each a process
// and process group of its own, ended with the object.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/testsupport/CChildProcess.h"

namespace com::rpc::test {

class CStandingPeers {
public:
    // What the peers do: see rpc_standing_peer.
    struct CPlan {
        int connections = 0;
        int hellos = 0;
        uint32_t size = 0; // of the request each says it sends
        uint32_t sent = 0; // the bytes of it that follow
        const char* trick = "none";
    };

    CStandingPeers(const std::string& program, const std::string& socket, const CPlan& plan)
        : CStandingPeers(program, {socket, std::to_string(plan.connections), std::to_string(plan.hellos),
                                   std::to_string(plan.size), std::to_string(plan.sent), plan.trick})
    {
    }
    // A process of n busy loops.
    static CStandingPeers Busy(const std::string& program, int n)
    {
        return CStandingPeers(program, {"busy", std::to_string(n)});
    }
    ~CStandingPeers()
    {
        if (m_handles.pid <= 0) return;
        ::kill(-m_handles.pid, SIGKILL);
        ::kill(m_handles.pid, SIGKILL);
        ::waitpid(m_handles.pid, nullptr, 0);
        ::close(m_handles.input);
        ::close(m_handles.output);
    }
    CStandingPeers(CStandingPeers&& other) noexcept : m_handles(std::exchange(other.m_handles, {})) {}
    CStandingPeers& operator=(CStandingPeers&&) = delete;

    // Whether all of their bytes went out (within two minutes).
    bool Sent() const { return Line(120000) == "sent"; }
    // How long the server took to cut all of them off (ms) once Sent; -1
    // when it did not within timeoutMs, or the peers failed.
    int64_t CutAfterMs(int timeoutMs) const
    {
        const std::string line = Line(timeoutMs);
        return line.empty() ? -1 : std::atoll(line.c_str());
    }

private:
    CStandingPeers(const std::string& program, std::vector<std::string> args)
    {
        args.insert(args.begin(), program);
        m_handles = ::test::CChildProcess(args).Detach();
    }
    // The next line of its output within timeoutMs; "" when none came.
    std::string Line(int timeoutMs) const
    {
        std::string line;
        char c = 0;
        pollfd p{m_handles.output, POLLIN, 0};
        while (::poll(&p, 1, timeoutMs) == 1 && ::read(m_handles.output, &c, 1) == 1 && c != '\n') line += c;
        return c == '\n' ? line : std::string();
    }

    ::test::CChildProcess::CHandles m_handles;
};

} // namespace com::rpc::test
