// The running-class table in the exporter folder, and the start of local
// servers.
#include "platform/com/rpc/CClassDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/com/ComErrors.h"
#include "platform/com/ObjBase.h"
#include "platform/win/WinString.h"

namespace com::rpc {
namespace {

std::string ClassText(REFCLSID rclsid)
{
    WCHAR text[40];
    StringFromGUID2(rclsid, text, 40);
    return win::Utf16ToUtf8(text);
}

} // namespace

CClassDirectory::CClassDirectory(std::string directory, std::string ownName)
    : m_directory(std::move(directory)), m_name(std::move(ownName))
{
}

std::string CClassDirectory::ClassFolder(REFCLSID rclsid) const
{
    return m_directory + "/classes/" + ClassText(rclsid);
}

void CClassDirectory::Publish(const std::vector<CLSID>& classes)
{
    std::scoped_lock lock(m_lock);
    for (const CLSID& clsid : m_published)
        if (std::find(classes.begin(), classes.end(), clsid) == classes.end())
            ::unlink((ClassFolder(clsid) + "/" + m_name).c_str());
    for (const CLSID& clsid : classes) {
        if (std::find(m_published.begin(), m_published.end(), clsid) != m_published.end()) continue;
        const std::string folder = ClassFolder(clsid);
        ::mkdir(folder.c_str(), 0700);
        int fd = ::open((folder + "/" + m_name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    m_published = classes;
}

void CClassDirectory::RemoveAll() { Publish({}); }

std::vector<std::string> CClassDirectory::Publishers(REFCLSID rclsid) const
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(ClassFolder(rclsid).c_str());
    if (dir == nullptr) return names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != m_name) names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

void CClassDirectory::Remove(REFCLSID rclsid, const std::string& name) const
{
    ::unlink((ClassFolder(rclsid) + "/" + name).c_str());
}

int CClassDirectory::LockClass(REFCLSID rclsid, std::chrono::steady_clock::time_point deadline) const
{
    const std::string path = m_directory + "/classes/" + ClassText(rclsid) + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // Polled so that the wait keeps its bound.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fd;
}

void CClassDirectory::Unlock(int fd)
{
    if (fd >= 0) ::close(fd);
}

pid_t CClassDirectory::PidOf(const std::string& name)
{
    pid_t pid = 0;
    for (char c : name) {
        if (c < '0' || c > '9') break;
        pid = pid * 10 + (c - '0');
        if (pid > 1 << 30) return 0;
    }
    return pid;
}

bool CClassDirectory::ProcessAlive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

namespace {

// Splits a command line into words: blanks separate them, double quotes
// group them.
std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) words.push_back(std::move(word));
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(std::move(word));
    return words;
}

} // namespace

HRESULT LaunchLocalServer(const std::u16string& commandLine, pid_t& pid)
{
    pid = 0;
    std::vector<std::string> words = SplitCommandLine(win::Utf16ToUtf8(commandLine));
    if (words.empty()) return CO_E_SERVER_EXEC_FAILURE;
    words.push_back("-Embedding");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // Started through an intermediate child that exits at once, so that the
    // server is nobody's child here; a pipe brings back its pid and, when
    // exec fails, the error.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return CO_E_SERVER_EXEC_FAILURE;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return CO_E_SERVER_EXEC_FAILURE;
    }
    if (child == 0) {
        ::setsid();
        pid_t server = ::fork();
        if (server != 0) {
            int64_t value = server;
            (void)!::write(pipeFds[1], &value, sizeof value);
            ::_exit(0);
        }
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        ::execvp(argv[0], argv.data());
        int32_t error = errno;
        (void)!::write(pipeFds[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int64_t server = -1;
    int32_t error = 0;
    bool ok = ::read(pipeFds[0], &server, sizeof server) == sizeof server && server > 0;
    if (ok) ok = ::read(pipeFds[0], &error, sizeof error) == 0;   // closed by a successful exec
    ::close(pipeFds[0]);
    if (!ok) return CO_E_SERVER_EXEC_FAILURE;
    pid = pid_t(server);
    return S_OK;
}

} // namespace com::rpc
