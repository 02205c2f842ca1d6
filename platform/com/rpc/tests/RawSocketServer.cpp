// raw_socket_server PATH REQUEST REPLY [CLIENTS]: the baseline of the
// activation benchmark, a small server as a plain program would be. It
// listens on the Unix socket PATH, says "ready" on standard output, answers
// each REQUEST bytes of a client with REPLY bytes, and ends when CLIENTS
// clients (one unless given), served one after another, have gone.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) return 2;
    long clients = argc == 5 ? std::atol(argv[4]) : 1;
    const size_t request = size_t(std::atol(argv[2])), reply = size_t(std::atol(argv[3]));
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path) return 2;
    std::strcpy(address.sun_path, argv[1]);
    ::unlink(argv[1]);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<char> buffer(request > reply ? request : reply);
    for (; clients > 0; --clients) {
        int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        for (bool open = peer >= 0; open;) {
            size_t got = 0;
            while (open && got < request) {
                ssize_t n = ::read(peer, buffer.data() + got, request - got);
                open = n > 0;
                got += open ? size_t(n) : 0;
            }
            open = open && ::write(peer, buffer.data(), reply) == ssize_t(reply);
        }
        ::close(peer);
    }
    ::unlink(argv[1]);
    return 0;
}
