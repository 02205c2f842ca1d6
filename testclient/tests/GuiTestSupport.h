// What the test client's GUI tests share: wx started in this process on the
// test's Xvfb display, the user-interface thread in a single-threaded
// apartment whose incoming calls go to wx's event loop (as in the program),
// running the event loop until something a user would see has happened,
// clicking buttons and running menu commands, and answering the modal
// dialogs through the seam.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "platform/com/ComProcessHooks.h"
#include "platform/com/ObjBase.h"
#include "platform/testsupport/CXvfbDisplay.h"
#include "testclient/CMainFrame.h"
#include "testclient/ModalSeam.h"

namespace testclient::gui {

// wx, started once per process (it does not start twice), on the display.
inline bool StartWx()
{
    static const bool started = [] {
        wxApp::SetInstance(new wxApp);
        static char arg0[] = "tagprobe-test";
        static char* argv[] = {arg0, nullptr};
        int argc = 1;
        if (!wxEntryStart(argc, argv)) return false;
        wxTheApp->OnInit();
        wxImage::AddHandler(new wxPNGHandler);
        return true;
    }();
    return started;
}

// wx and the apartment for one test; the display must be up before, and the
// state directory made before (COM's sockets live in it).
class CGuiSession {
public:
    CGuiSession()
    {
        EXPECT_TRUE(StartWx()) << "wx could not start on " << test::XvfbDisplay().Name();
        m_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        EXPECT_TRUE(m_com);
        com::SetApartmentDispatcher([](com::ApartmentWork work) {
            wxTheApp->CallAfter([work = std::move(work)] { work(); });
            return true;
        });
        SetModalHandler([this](wxDialog& dialog) { Answer(dialog); });
        SetMessageHandler(
            [this](const std::string& text, const std::string& caption) { messages.emplace_back(text, caption); });
        m_inputBound = std::make_unique<wxTimer>(); // once wx runs
        m_inputBound->Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (m_inputDialog && m_inputDialog->IsModal()) {
                ADD_FAILURE() << "the input left " << m_inputDialog->GetTitle() << " open";
                m_inputDialog->EndModal(wxID_CANCEL);
            }
        });
    }
    ~CGuiSession()
    {
        SetModalHandler(nullptr);
        SetMessageHandler(nullptr);
        com::SetApartmentDispatcher(nullptr);
        if (m_com) CoUninitialize();
    }
    CGuiSession(const CGuiSession&) = delete;
    CGuiSession& operator=(const CGuiSession&) = delete;

    // The next modal dialog is answered by action, which fills it and clicks
    // a button; a dialog it leaves open (a failed expectation) is cancelled.
    void ThenAnswer(std::function<void(wxDialog&)> action) { m_answers.push_back({std::move(action), false}); }
    // The next modal dialog is worked by real input: action sends the keys
    // that end it, and the dialog's own loop takes them (a dialog cannot end
    // a loop that runs inside it). One still open a while later is
    // cancelled as a failure.
    void ThenAnswerByInput(std::function<void(wxDialog&)> action) { m_answers.push_back({std::move(action), true}); }

    std::vector<std::pair<std::string, std::string>> messages; // text, caption

private:
    struct CAnswer {
        std::function<void(wxDialog&)> action;
        bool byInput;
    };

    void Answer(wxDialog& dialog)
    {
        if (m_answers.empty()) {
            ADD_FAILURE() << "unexpected dialog " << dialog.GetTitle();
        } else {
            CAnswer answer = std::move(m_answers.front());
            m_answers.pop_front();
            answer.action(dialog);
            if (answer.byInput && dialog.IsModal()) {
                m_inputDialog = &dialog;
                m_inputBound->StartOnce(kInputBoundMs);
                return;
            }
        }
        if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
    }

    static constexpr int kInputBoundMs = 30000;
    bool m_com = false;
    std::deque<CAnswer> m_answers;
    std::unique_ptr<wxTimer> m_inputBound;
    wxWeakRef<wxDialog> m_inputDialog;
};

// Runs the event loop until done() holds; false when timeout ran out first.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30))
{
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        loop.DispatchTimeout(50);
        wxTheApp->ProcessPendingEvents();
    }
    return true;
}

// A click on the button with that id, as its own event.
inline void Click(wxWindow& parent, int id)
{
    wxWindow* button = parent.FindWindow(id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// Whether the menu command is enabled now, after the frame's update handlers ran.
inline bool IsEnabled(wxFrame& frame, UINT id)
{
    frame.UpdateWindowUI(wxUPDATE_UI_RECURSE);
    frame.DoMenuUpdates();
    return frame.GetMenuBar()->IsEnabled(WxCommandId(id));
}

// Runs a menu command as choosing it would.
inline void RunCommand(wxFrame& frame, UINT id)
{
    ASSERT_TRUE(IsEnabled(frame, id)) << "command " << id << " is disabled";
    wxCommandEvent command(wxEVT_MENU, WxCommandId(id));
    command.SetEventObject(&frame);
    frame.GetEventHandler()->ProcessEvent(command);
}

// The window as it shows on the screen, saved as a PNG.
inline bool SaveScreenshot(wxWindow& window, const std::string& path)
{
    // Everything drawn first: the window and what closed over it.
    window.Raise();
    window.Refresh();
    window.Update();
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        for (int round = 0; round < 20 && loop.Pending(); ++round) loop.Dispatch();
    }
    const wxRect rect = window.GetScreenRect();
    wxBitmap bitmap(rect.GetSize());
    wxScreenDC screen;
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    memory.SelectObject(wxNullBitmap);
    return bitmap.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

} // namespace testclient::gui
