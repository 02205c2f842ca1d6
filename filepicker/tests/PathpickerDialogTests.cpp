// The real dialog under the test's Xvfb: a client process loads the library
// by ProgID and calls DoModal from a worker thread; the test works the
// dialog with xdotool as a user would and reads what the client got.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/init.h>

#include "platform/com/ObjBase.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/testsupport/CXvfbDisplay.h"

extern char** environ;

namespace {

constexpr int kDialogTimeoutMs = 60000;
constexpr int kKeyAnswerMs = 500;

// Runs xdotool (bounded in time) and answers its output.
std::string Xdotool(const std::string& args)
{
    std::string output;
    FILE* pipe = ::popen(("timeout 60 xdotool " + args + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "<xdotool did not run>";
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
    return output;
}

// wx of the test process itself, for screenshots of the display: started
// once, ended with the process.
class CScreen {
public:
    CScreen()
    {
        wxApp::SetInstance(new wxApp); // wx owns it: wxEntryCleanup deletes it
        static char name[] = "filepicker_dialog";
        char* argv[] = {name, nullptr};
        int argc = 1;
        m_started = wxEntryStart(argc, argv);
        wxImage::AddHandler(new wxPNGHandler);
    }
    ~CScreen()
    {
        if (m_started) wxEntryCleanup();
    }
    // The screen as an image; false when it shows one colour only (nothing
    // drawn yet).
    bool Grab(wxImage& image)
    {
        if (!m_started) return false;
        wxScreenDC screen;
        const wxSize size = screen.GetSize();
        wxBitmap bitmap(size);
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, size.x, size.y, &screen, 0, 0);
        memory.SelectObject(wxNullBitmap);
        image = bitmap.ConvertToImage();
        const unsigned char* data = image.GetData();
        const size_t bytes = size_t(size.x) * size_t(size.y) * 3;
        for (size_t i = 3; i < bytes; ++i)
            if (data[i] != data[i % 3]) return true;
        return false;
    }

private:
    bool m_started = false;
};

CScreen& Screen()
{
    static CScreen screen;
    return screen;
}

class PathpickerDialogTest : public ::testing::Test {
protected:
    // The display starts before any test's state directory: a state
    // directory ends the processes started while it was the process's.
    static void SetUpTestSuite()
    {
        test::XvfbDisplay();
        ::setenv("GSETTINGS_BACKEND", "memory", 1); // the dialog's settings stay in its process
    }
    void SetUp() override
    {
        void* library = dlopen(PATHPICKER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        ASSERT_EQ(reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"))(), S_OK);
        dlclose(library);
    }
    void TearDown() override
    {
        if (m_client > 0) ::kill(m_client, SIGKILL);
        if (m_client > 0) ::waitpid(m_client, nullptr, 0);
    }

    // Starts the client; the dialog's window once it is shown.
    std::string OpenDialog(const std::string& fileName, const std::string& filter)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = PATHPICKER_CLIENT, name = fileName, types = filter;
        char* argv[] = {program.data(), name.data(), types.data(), nullptr};
        const int rc = ::posix_spawn(&m_client, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return {};
        std::string window = Xdotool("search --sync --onlyvisible --pid " + std::to_string(m_client));
        window = window.substr(0, window.find('\n'));
        Xdotool("windowfocus --sync " + window);
        return window;
    }
    // What the client wrote when it ended; "<exit N>" when it failed,
    // "<still open>" when the dialog did not close.
    std::string ClientResult(int timeoutMs = kDialogTimeoutMs)
    {
        const int pidfd = int(::syscall(SYS_pidfd_open, m_client, 0));
        pollfd ended{pidfd, POLLIN, 0};
        const bool closed = pidfd >= 0 && ::poll(&ended, 1, timeoutMs) > 0;
        if (pidfd >= 0) ::close(pidfd);
        if (!closed) return "<still open>";
        int status = 0;
        ::waitpid(m_client, &status, 0);
        m_client = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<exit " + std::to_string(status) + ">";
        std::ifstream in(m_output);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Presses keys again each time they left the dialog open for a while,
    // until it closes (the dialog ignores them until it has read its
    // folder) or the dialog's bound passes; then what the client wrote.
    std::string PressUntilClosed(const std::string& keys)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDialogTimeoutMs);
        std::string result = "<still open>";
        while (result == "<still open>" && std::chrono::steady_clock::now() < deadline) {
            Xdotool("key --clearmodifiers " + keys);
            result = ClientResult(kKeyAnswerMs);
        }
        return result;
    }

    // What the client wrote to its standard error.
    std::string ClientError()
    {
        std::ifstream in(m_errors);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::CTestStateDir m_stateDir;
    std::string m_output = m_stateDir.File("client output");
    std::string m_errors = m_stateDir.File("client errors");
    pid_t m_client = -1;
};

TEST_F(PathpickerDialogTest, EscapeReturnsTheFileName)
{
    const std::string window = OpenDialog("C:\\report.txt", "Text files?*.txt?All files?*.*?");
    ASSERT_FALSE(window.empty());

    wxImage image;
    for (int attempt = 0; attempt < 1000 && !Screen().Grab(image); ++attempt) {}
    ASSERT_TRUE(image.IsOk());
    EXPECT_TRUE(
        image.SaveFile(wxString::FromUTF8(test::TestArtifactPath("pathpicker-open-dialog.png")), wxBITMAP_TYPE_PNG));

    Xdotool("key --clearmodifiers Escape");
    EXPECT_EQ(ClientResult(), "C:\\report.txt\n");
}

// A "|" in the Filter is a character of its description and pattern: the
// file dialog itself opens (no check of the toolkit fails, so no debug
// dialog can offer to stop the caller) and Escape answers FileName.
TEST_F(PathpickerDialogTest, AFilterWithABarOpensTheFileDialog)
{
    const std::string window = OpenDialog("C:\\report.txt", "Text | CSV?*.txt;*.csv?");
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(Xdotool("getwindowname " + window), "Select a file\n");

    wxImage image;
    for (int attempt = 0; attempt < 1000 && !Screen().Grab(image); ++attempt) {}
    ASSERT_TRUE(image.IsOk());
    EXPECT_TRUE(
        image.SaveFile(wxString::FromUTF8(test::TestArtifactPath("pathpicker-filter-bar.png")), wxBITMAP_TYPE_PNG));

    Xdotool("key --clearmodifiers Escape");
    EXPECT_EQ(ClientResult(), "C:\\report.txt\n");
    EXPECT_EQ(ClientError(), "");
}

// The dialog opens on the file that FileName names and the user takes it
// with Return. FileName goes through "." on purpose: the dialog answers the
// file's plain path, Cancel would answer FileName as it came.
TEST_F(PathpickerDialogTest, ChoosingAFileReturnsItsPath)
{
    test::CTempDir files("pathpicker files");
    const std::string chosen = files.File("plan.csv");
    std::ofstream(chosen) << "1;2\n";

    ASSERT_FALSE(OpenDialog(files.Path() + "/./plan.csv", "Tables?*.csv;*.txt?").empty());
    // Return before the folder is read takes nothing: press it until the
    // dialog closes.
    EXPECT_EQ(PressUntilClosed("Return"), chosen + "\n");
}

// A name that is not UTF-8 has no exact form in the answer's UTF-16: the
// client is told so by an error, never given an empty path as if chosen.
// The folder holds that one file; the dialog opens on the folder, Down
// selects the file and Return takes it.
TEST_F(PathpickerDialogTest, AFileNameThatIsNotUtf8IsAClearFailure)
{
    test::CTempDir files("pathpicker bytes");
    std::ofstream(files.Path() + "/plan\xFF.csv") << "1;2\n";

    ASSERT_FALSE(OpenDialog(files.Path() + "/", "").empty());
    EXPECT_EQ(PressUntilClosed("Down Return"), "<exit 256>");
    EXPECT_EQ(ClientError(), "pathpicker_client: 0x80070459\n"); // no mapping for the Unicode character
}

} // namespace
