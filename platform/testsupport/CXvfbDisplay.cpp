#include "platform/testsupport/CXvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/testsupport/GtkDiagnostics.h"

extern char** environ;

namespace test {

namespace {

constexpr int kStartTimeoutMs = 30000;

// Runs a program with the given arguments and waits for it; its exit code,
// or -1 when it could not run.
int RunAndWait(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RandomCookie()
{
    std::ifstream random("/dev/urandom", std::ios::binary);
    unsigned char bytes[16] = {};
    if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        throw std::runtime_error("Xvfb: cannot read /dev/urandom");
    static const char hex[] = "0123456789abcdef";
    std::string cookie;
    for (unsigned char b : bytes) {
        cookie += hex[b >> 4];
        cookie += hex[b & 15];
    }
    return cookie;
}

void AddCookie(const std::string& file, const std::string& display, const std::string& cookie)
{
    if (RunAndWait({"xauth", "-q", "-f", file, "add", display, ".", cookie}) != 0)
        throw std::runtime_error("Xvfb: xauth could not write " + file + " (is xauth installed?)");
}

} // namespace

CXvfbDisplay::CXvfbDisplay()
{
    m_authority = m_dir.File("authority");
    const std::string cookie = RandomCookie();
    // The server loads every cookie of the file whatever display it names;
    // clients look theirs up by the number the server picks.
    AddCookie(m_authority, ":0", cookie);

    // The display serves the whole test program: it is started with no
    // state directory, so that no test's state directory, which ends the
    // processes started with it, ends the display with it.
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string_view(*variable).rfind("VELMORA_STATE_DIR=", 0) != 0) environment.push_back(*variable);
    environment.push_back(nullptr);

    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("Xvfb: pipe failed");
    const pid_t parent = ::getpid();
    m_server = ::fork();
    if (m_server < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        throw std::runtime_error("Xvfb: fork failed");
    }
    if (m_server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        const int fd = ::dup(ready[1]); // without close-on-exec
        const std::string fdText = std::to_string(fd);
        // No key repeat: a test stalled between a key's press and release
        // (a loaded machine) would get the key many times.
        const char* argv[] = {"Xvfb",      "-displayfd", fdText.c_str(), "-auth", m_authority.c_str(),
                              "-nolisten", "tcp",        "-screen",      "0",     "1280x1024x24",
                              "-noreset",  "-r",         nullptr};
        ::execvpe("Xvfb", const_cast<char* const*>(argv), environment.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string number;
    for (;;) {
        pollfd p{ready[0], POLLIN, 0};
        if (::poll(&p, 1, kStartTimeoutMs) <= 0) break;
        char c = 0;
        const ssize_t n = ::read(ready[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    ::close(ready[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        ::kill(m_server, SIGKILL);
        ::waitpid(m_server, nullptr, 0);
        m_server = -1;
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    m_name = ":" + number;
    AddCookie(m_authority, m_name, cookie);
    ::setenv("DISPLAY", m_name.c_str(), 1);
    ::setenv("XAUTHORITY", m_authority.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // Settings the toolkit writes (a file chooser's last folder) stay in the
    // process: no settings daemon runs here, nor should a test change a
    // person's own.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

CXvfbDisplay::~CXvfbDisplay()
{
    if (m_server <= 0) return;
    ::kill(m_server, SIGTERM);
    while (::waitpid(m_server, nullptr, 0) < 0 && errno == EINTR) {}
}

const CXvfbDisplay& XvfbDisplay()
{
    static CXvfbDisplay display;
    FailOnGtkDiagnostics();
    return display;
}

std::string TestArtifactPath(std::string_view name)
{
    std::filesystem::path dir;
    if (const char* bin = std::getenv("VELMORA_BIN_DIR"); bin != nullptr && *bin != '\0')
        dir = std::filesystem::path(bin).parent_path() / "test-artifacts";
    else
        dir = std::filesystem::temp_directory_path() / "velmora-test-artifacts";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

} // namespace test
