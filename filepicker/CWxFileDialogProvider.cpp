#include "filepicker/CWxFileDialogProvider.h"

#include <cstdio>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/init.h>

#include "filepicker/FileFilter.h"

namespace {

// A failed check inside wx is written to standard error. wx's own handler
// would show a dialog in the host's process whose Stop button ends it.
void ReportToolkitCheck(const wxString& file, int line, const wxString& function, const wxString& condition,
                        const wxString& message)
{
    std::fprintf(stderr, "Pathpicker: toolkit check failed in %s (%s:%d): %s %s\n", function.utf8_str().data(),
                 file.utf8_str().data(), line, condition.utf8_str().data(), message.utf8_str().data());
}

// Sets wx up on the calling thread, which becomes wx's main thread.
bool StartWx()
{
    // A process with a wx application of its own has its GUI on another
    // thread; two applications cannot share wx.
    if (wxTheApp != nullptr) return false;
    wxSetAssertHandler(ReportToolkitCheck);
    // wx owns the application object: wxEntryCleanup (or a failed start)
    // deletes it.
    wxApp::SetInstance(new wxApp);
    static char name[] = "Pathpicker";
    char* argv[] = {name, nullptr};
    int argc = 1;
    return wxEntryStart(argc, argv);
}

} // namespace

std::optional<std::string> CWxFileDialogProvider::ShowOpenFileDialog(const COpenFileRequest& request)
{
    {
        std::scoped_lock lock(m_lock);
        if (m_stopping) return std::nullopt;
        ++m_callers;
    }
    CJob job{&request, std::nullopt};
    std::scoped_lock turn(m_turn);
    std::unique_lock lock(m_lock);
    if (!m_stopping) {
        if (!m_thread.joinable()) m_thread = std::jthread([this] { Run(); });
        m_job = &job;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return job.done; });
    }
    --m_callers;
    return std::move(job.result);
}

bool CWxFileDialogProvider::IsIdle() const
{
    std::scoped_lock lock(m_lock);
    return m_callers == 0;
}

void CWxFileDialogProvider::Stop()
{
    {
        std::scoped_lock lock(m_lock);
        m_stopping = true;
        // Under the lock wx is up while a dialog is shown: the GUI thread
        // ends wx only after it has taken the lock to clear the flag.
        // CallAfter only queues the call for the GUI thread.
        if (m_dialogShown)
            wxTheApp->CallAfter([this] {
                if (m_dialog) m_dialog->EndModal(wxID_CANCEL);
            });
        m_changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

void CWxFileDialogProvider::Run()
{
    const bool started = StartWx();
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [&] { return m_job != nullptr || m_stopping; });
        CJob* job = m_job;
        if (job == nullptr) break;
        if (started && !m_stopping) {
            m_dialogShown = true;
            lock.unlock();
            std::optional<std::string> result = ShowDialog(*job->request);
            lock.lock();
            m_dialogShown = false;
            job->result = std::move(result);
        }
        job->done = true;
        m_job = nullptr;
        m_changed.notify_all();
    }
    lock.unlock();
    if (started) wxEntryCleanup();
}

std::optional<std::string> CWxFileDialogProvider::ShowDialog(const COpenFileRequest& request)
{
    const wxFileName initial(wxString::FromUTF8(request.fileName));
    const wxString wildcard = request.filters.empty() ? wxString(wxFileSelectorDefaultWildcardStr)
                                                      : wxString::FromUTF8(WildcardOf(request.filters));
    wxFileDialog dialog(nullptr, wxFileSelectorPromptStr, initial.GetPath(), initial.GetFullName(), wildcard,
                        wxFD_OPEN);
    m_dialog = &dialog;
    const int answer = dialog.ShowModal();
    m_dialog = nullptr;
    if (answer != wxID_OK) return std::nullopt;
    // wx gives a name that is not UTF-8 as an empty path.
    return std::string(dialog.GetPath().utf8_str());
}
