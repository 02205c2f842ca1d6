// What the configurator's GUI tests share: wx started once per process on
// the test's Xvfb display with the configurator's application object, the
// apartment joined, modal dialogs answered through wxModalDialogHook (a
// message box is recorded and answered at once; any other dialog runs its
// scripted action once it is up), the event loop run until something
// shows, actions held until a state comes, menu commands run as a user
// chooses them, and screenshots (configapp_testsupport).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/CConfiguratorApp.h"
#include "configurator/app/frame/CMainFrame.h"
#include "platform/com/ObjBase.h"
#include "platform/testsupport/CXvfbDisplay.h"

namespace configapp::test {

// The item types of a folder and of a data item.
constexpr UINT kFolderType = 40502;
constexpr UINT kDataItemType = 203;

// wx with the configurator's application object, once per process.
inline CConfiguratorApp& App()
{
    static CConfiguratorApp* app = [] {
        ::test::XvfbDisplay();
        auto* created = new CConfiguratorApp;
        wxApp::SetInstance(created);
        static char arg0[] = "configurator-test";
        static char* argv[] = {arg0, nullptr};
        int argc = 1;
        if (!wxEntryStart(argc, argv) || !created->OnInitGui()) ADD_FAILURE() << "wx could not start";
        wxImage::AddHandler(new wxPNGHandler);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Ended at exit while the display still runs, so that wx frees its
        // modules, handlers and application object as a program's exit does.
        std::atexit([] {
            CoUninitialize();
            wxEntryCleanup();
        });
        return created;
    }();
    return *app;
}

// The application makes its documents with another factory while this
// lives, then with the one it had.
class CDocumentFactoryScope {
public:
    explicit CDocumentFactoryScope(CConfiguratorApp::DocumentFactory factory) : m_saved(App().GetDocumentFactory())
    {
        App().SetDocumentFactory(std::move(factory));
    }
    ~CDocumentFactoryScope() { App().SetDocumentFactory(std::move(m_saved)); }
    CDocumentFactoryScope(const CDocumentFactoryScope&) = delete;
    CDocumentFactoryScope& operator=(const CDocumentFactoryScope&) = delete;

private:
    CConfiguratorApp::DocumentFactory m_saved;
};

// Answers the modal dialogs of a test.
class CDialogAnswers : public wxModalDialogHook {
public:
    CDialogAnswers() { Register(); }
    ~CDialogAnswers() override { Unregister(); }

    // Message boxes: their texts, and the answers given in turn (wx ids;
    // wxID_NO when none is left, which an OK box takes as OK).
    std::vector<std::string> messages;
    std::deque<int> messageAnswers;
    // File dialogs are counted, their titles kept, and cancelled.
    int fileDialogs = 0;
    std::vector<std::string> fileDialogTitles;
    // Runs while a message box is up, before it is answered (what another
    // program sees meanwhile).
    std::function<void(const std::string&)> whileMessageShows;
    // The next other dialog is handed to action once its modal loop runs;
    // one it leaves open is cancelled a little later. The action must not
    // close the dialog from a loop of its own (wx can't end the modal loop
    // from a nested one): keys and clicks it sends are handled afterwards.
    void ThenAnswer(std::function<void(wxDialog&)> action) { m_actions.push_back(std::move(action)); }
    size_t PendingActions() const { return m_actions.size(); }

protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            messages.push_back(box->GetMessage().utf8_string());
            if (whileMessageShows) whileMessageShows(messages.back());
            if (messageAnswers.empty()) return wxID_NO;
            const int answer = messageAnswers.front();
            messageAnswers.pop_front();
            return answer;
        }
        if (auto* chooser = dynamic_cast<wxFileDialog*>(dialog)) {
            ++fileDialogs;
            // The chooser's title is the message it was made with.
            fileDialogTitles.push_back(chooser->GetMessage().utf8_string());
            return wxID_CANCEL;
        }
        if (m_actions.empty()) {
            ADD_FAILURE() << "unexpected dialog " << dialog->GetTitle();
            return wxID_CANCEL;
        }
        auto action = std::move(m_actions.front());
        m_actions.pop_front();
        RunWhenModal(dialog, std::move(action));
        return wxID_NONE;
    }
    // A dialog that ended leaves its runner idle.
    void Exit(wxDialog* dialog) override
    {
        for (auto& runner : m_runners) runner->Forget(dialog);
    }

private:
    // Runs the action once the dialog's modal loop runs (GTK may dispatch
    // posted calls while it shows the dialog, before the loop starts).
    class CDialogRunner : public wxTimer {
    public:
        CDialogRunner(wxDialog* dialog, std::function<void(wxDialog&)> action)
            : m_dialog(dialog), m_action(std::move(action))
        {
            Start(20);
        }
        void Forget(wxDialog* dialog)
        {
            if (dialog != m_dialog) return;
            Stop();
            m_dialog = nullptr;
        }
        void Notify() override
        {
            if (m_dialog == nullptr || !m_dialog->IsModal()) return;
            if (m_acted) {
                // The answer the action gave (keys the loop handles) did not
                // close the dialog.
                Stop();
                m_dialog->EndModal(wxID_CANCEL);
                return;
            }
            m_acted = true;
            Stop();
            m_action(*m_dialog);
            // The modal loop itself must end the dialog: a nested loop can't.
            if (m_dialog->IsModal()) Start(3000, wxTIMER_ONE_SHOT);
        }

    private:
        wxDialog* m_dialog;
        std::function<void(wxDialog&)> m_action;
        bool m_acted = false;
    };
    void RunWhenModal(wxDialog* dialog, std::function<void(wxDialog&)> action)
    {
        m_runners.push_back(std::make_unique<CDialogRunner>(dialog, std::move(action)));
    }

    std::vector<std::unique_ptr<CDialogRunner>> m_runners;
    std::deque<std::function<void(wxDialog&)>> m_actions;
};

// Runs the event loop until done() holds; false when timeout ran out first.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        loop.DispatchTimeout(20);
        wxTheApp->ProcessPendingEvents();
    }
    return true;
}

// Runs action from the event loop that runs once ready() holds, so a slow
// machine can't make a dialog answer early; past the timeout it records a
// failure and runs action anyway, so the dialog still ends.
inline void When(std::function<bool()> ready, std::function<void()> action,
                 std::chrono::seconds timeout = std::chrono::seconds(20))
{
    class CWaiter : public wxTimer {
    public:
        CWaiter(std::function<bool()> ready, std::function<void()> action, std::chrono::seconds timeout)
            : m_ready(std::move(ready)), m_action(std::move(action)),
              m_deadline(std::chrono::steady_clock::now() + timeout)
        {
            Start(20);
        }
        void Notify() override
        {
            const bool ready = m_ready();
            if (!ready && std::chrono::steady_clock::now() < m_deadline) return;
            Stop();
            if (!ready) ADD_FAILURE() << "the awaited state did not come";
            auto action = std::move(m_action);
            wxTheApp->CallAfter([this] { delete this; });
            action();
        }

    private:
        std::function<bool()> m_ready;
        std::function<void()> m_action;
        std::chrono::steady_clock::time_point m_deadline;
    };
    new CWaiter(std::move(ready), std::move(action), timeout);
}

// Whether a popup menu's window is on the screen.
bool IsPopupMenuShown();
// Whether the menu (of the menu bar or a submenu) is open on the screen.
bool IsMenuShown(const wxMenu& menu);
// Where the entry of an open menu shows on the screen; empty while closed.
wxRect MenuItemScreenRect(const wxMenuItem& item);
// Whether the toolkit draws the entry enabled (and lets it be chosen).
bool IsMenuItemDrawnEnabled(const wxMenuItem& item);

// Presses a key once the next popup menu is open, so the key reaches the
// menu and not the window under it (the menu's own loop runs this): a
// letter chooses the entry it underlines.
class CPressInTheMenu : public wxEventFilter {
public:
    // before: runs first, once the menu is drawn on the screen (a look at it).
    explicit CPressInTheMenu(int key, std::function<void()> before = nullptr)
    {
        wxEvtHandler::AddFilter(this);
        auto ready = [open = m_open, drawn = std::make_shared<int>(0), onScreen = before != nullptr] {
            // A few turns after the menu's window is mapped, it is drawn.
            return *open && (!onScreen || (IsPopupMenuShown() && ++*drawn > 5));
        };
        When(ready, [key, before = std::move(before)] {
            if (before) before();
            wxUIActionSimulator().Char(key);
        });
    }
    ~CPressInTheMenu() override { wxEvtHandler::RemoveFilter(this); }
    CPressInTheMenu(const CPressInTheMenu&) = delete;
    CPressInTheMenu& operator=(const CPressInTheMenu&) = delete;
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_MENU_OPEN) *m_open = true;
        return Event_Skip;
    }

private:
    std::shared_ptr<bool> m_open = std::make_shared<bool>(false);
};

// Presses Esc once the next popup menu is open.
class CEscapeTheMenu : public CPressInTheMenu {
public:
    CEscapeTheMenu() : CPressInTheMenu(WXK_ESCAPE) {}
};

// Runs what is waiting now (posted calls included).
inline void Settle()
{
    for (int round = 0; round < 5; ++round) {
        wxTheApp->ProcessPendingEvents();
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        while (loop.Pending()) loop.Dispatch();
        wxTheApp->ProcessIdle();
    }
}

// Whether the command is enabled after the frame's update handlers ran.
inline bool IsEnabled(wxFrame& frame, UINT id)
{
    wxUpdateUIEvent update(WxId(id));
    update.SetEventObject(&frame);
    frame.GetEventHandler()->ProcessEvent(update);
    return !update.GetSetEnabled() || update.GetEnabled();
}

inline bool IsChecked(wxFrame& frame, UINT id)
{
    wxUpdateUIEvent update(WxId(id));
    update.SetEventObject(&frame);
    frame.GetEventHandler()->ProcessEvent(update);
    return update.GetSetChecked() && update.GetChecked();
}

// Runs a menu command as choosing it would.
inline void RunCommand(wxFrame& frame, UINT id)
{
    wxCommandEvent command(wxEVT_MENU, WxId(id));
    command.SetEventObject(&frame);
    frame.GetEventHandler()->ProcessEvent(command);
}

// The document's address space, its children loaded; null when missing.
inline configdb::CTagLevel* AddressSpace(configdoc::COPCDocument& document)
{
    configdb::CRootLevel* root = document.GetRootLevel();
    if (!root || !document.LoadLevelChildren(root)) return nullptr;
    for (const auto& level : root->GetLevels())
        if (level->GetTable()->GetOwnName() == "AddressSpaceRoot")
            return document.LoadLevelChildren(level->AsLevel()) ? level->AsLevel() : nullptr;
    return nullptr;
}

// A new device of that name in the address space, saved.
inline configdb::CTagItem* AddDevice(configdoc::COPCDocument& document, const char* name)
{
    constexpr UINT kDeviceType = 201;
    configdb::CTagItem* device = document.InsertItem(AddressSpace(document), kDeviceType);
    if (device == nullptr) return nullptr;
    EXPECT_TRUE(document.SetItemName(device, name));
    EXPECT_TRUE(document.SaveItem(device));
    return device;
}

// The window as it shows on the screen now, saved as a PNG; a file dialog
// (the toolkit's chooser does not tell wx its place) with the whole screen.
// Raised first unless a popup of its own (a menu) is to show over it.
bool SaveScreenshot(wxWindow& window, const std::string& path, bool raise = true);

// Whether the picture lies somewhere in the screenshot, pixel for pixel.
inline bool ContainsPicture(const wxImage& shot, const wxImage& picture)
{
    auto same = [&](int x, int y, int px, int py) {
        for (int c = 0; c < 3; ++c) {
            const int a = shot.GetData()[(y * shot.GetWidth() + x) * 3 + c];
            const int b = picture.GetData()[(py * picture.GetWidth() + px) * 3 + c];
            if (std::abs(a - b) > 8) return false;
        }
        return true;
    };
    for (int y = 0; y + picture.GetHeight() <= shot.GetHeight(); ++y)
        for (int x = 0; x + picture.GetWidth() <= shot.GetWidth(); ++x) {
            bool all = true;
            for (int py = 0; all && py < picture.GetHeight(); ++py)
                for (int px = 0; all && px < picture.GetWidth(); ++px) all = same(x + px, y + py, px, py);
            if (all) return true;
        }
    return false;
}

// The colour of the text drawn in the rectangle of a screenshot: of the
// pixels, the one farthest from the commonest (the background).
inline wxColour TextColourIn(const wxImage& shot, const wxRect& rect)
{
    const wxRect inside = rect.Intersect(wxRect(shot.GetSize()));
    std::map<unsigned long, int> counts;
    auto pixel = [&](int x, int y) {
        const unsigned char* p = shot.GetData() + (y * shot.GetWidth() + x) * 3;
        return wxColour(p[0], p[1], p[2]);
    };
    for (int y = inside.y; y < inside.GetBottom(); ++y)
        for (int x = inside.x; x < inside.GetRight(); ++x) ++counts[pixel(x, y).GetRGB()];
    if (counts.empty()) return wxNullColour;
    wxColour background;
    background.SetRGB(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                      })->first);
    auto distance = [](const wxColour& a, const wxColour& b) {
        return std::abs(a.Red() - b.Red()) + std::abs(a.Green() - b.Green()) + std::abs(a.Blue() - b.Blue());
    };
    wxColour farthest = background;
    for (const auto& [rgb, count] : counts) {
        wxColour colour;
        colour.SetRGB(wxUint32(rgb));
        if (distance(colour, background) > distance(farthest, background)) farthest = colour;
    }
    return farthest;
}

// Whether two colours look alike (each channel within a few steps).
inline bool IsNear(const wxColour& a, const wxColour& b, int steps = 40)
{
    return a.IsOk() && b.IsOk() && std::abs(a.Red() - b.Red()) <= steps && std::abs(a.Green() - b.Green()) <= steps &&
           std::abs(a.Blue() - b.Blue()) <= steps;
}

// Starts a program with its output in a file and, when given, that
// descriptor as its standard input.
inline pid_t SpawnProgram(const char* program, const std::vector<std::string>& args, const std::string& outputPath,
                          int input = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        if (input >= 0) dup2(input, STDIN_FILENO);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    return pid;
}
// Waits for the program while this process runs its event loop; its
// exit status.
inline int WaitForProgram(pid_t pid)
{
    int status = 0;
    const bool ended = PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60));
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end";
    }
    Settle();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A drag by the pointer through xdotool (the program): press the button
// (1 left, 3 right) at the start, move in steps past the drag threshold
// (Ctrl held for a copy), release at the end; its exit status. Each step
// is an xdotool run of its own, made only once this process has taken
// everything the step before brought, so a loaded machine can't release
// the button before the drag saw the pointer over the target. Before the
// release, with the pointer over the target, beforeRelease runs.
int DragByPointer(const char* xdotool, const wxPoint& start, const wxPoint& end, bool ctrl, int button = 1,
                  std::function<void()> beforeRelease = {});

} // namespace configapp::test
