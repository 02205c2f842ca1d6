// CWxFileDialogProvider: the file-open dialog of wxWidgets (GTK 3), shown on
// a GUI thread of the library's own. GTK wants all its calls on one thread,
// while BrowseFile's callers may be any thread: each caller hands its
// request to the GUI thread and waits; dialogs of several callers are shown
// one after another. The thread starts with the first dialog and sets wx
// up there; Stop closes a dialog still shown (as Cancel), ends wx and joins
// the thread. When wx cannot start (no display, or the process already runs
// a wx application of its own) every dialog answers as Cancel.
//
// Threads: callers, any; the GUI thread. m_turn lets one caller in at a
// time; m_lock (taken after m_turn) guards the job, the counters, the flags
// and the thread's start. m_dialog is touched on the GUI thread only.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "filepicker/IFileDialogProvider.h"

class wxDialog;

class CWxFileDialogProvider final : public IFileDialogProvider {
public:
    CWxFileDialogProvider() = default;
    ~CWxFileDialogProvider() override { Stop(); }
    CWxFileDialogProvider(const CWxFileDialogProvider&) = delete;
    CWxFileDialogProvider& operator=(const CWxFileDialogProvider&) = delete;

    std::optional<std::string> ShowOpenFileDialog(const COpenFileRequest& request) override;

    // No dialog is shown and no caller waits for one.
    bool IsIdle() const;
    // Ends the GUI thread; later dialogs answer as Cancel.
    void Stop();

private:
    struct CJob {
        const COpenFileRequest* request;
        std::optional<std::string> result;
        bool done = false;
    };

    void Run();
    std::optional<std::string> ShowDialog(const COpenFileRequest& request);

    std::mutex m_turn;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    CJob* m_job = nullptr;
    int m_callers = 0;
    bool m_stopping = false;
    bool m_dialogShown = false;
    std::jthread m_thread;
    wxDialog* m_dialog = nullptr;
};
