/*
 * Turns the configurator's requests for user interaction into modal wx windows owned by m_owner.
 * Message boxes translate Windows style flags and results to wx ones and back, and the save dialog
 * reuses MessageBox for its replace question. The file dialogs work on a copy of the caller's path
 * and write it back only on success. The other dialogs are built on the stack, run, and their
 * result is passed on.
 */
#include "configurator/app/CWxConfigUI.h"

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/dialogs/CCompactRepairDlg.h"
#include "configurator/app/dialogs/CDBPropertiesDlg.h"
#include "configurator/app/dialogs/CErrorsDialog.h"
#include "configurator/app/dialogs/CProgressDlg.h"
#include "configurator/database/ShownText.h"
#include "configurator/app/dialogs/CStartDBUpgradeDlg.h"
#include "configurator/app/dialogs/CYesToAllMsgBox.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/app/views/forms/CMultiplyDlg.h"
#include "configurator/io/ui/FileDialogWildcard.h"

namespace configapp {

using namespace configdb;
using namespace configuiseam;

using configui::FileDialogWildcard;

// Returns a Windows button id. For example, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2 becomes
// wxYES_NO | wxICON_EXCLAMATION | wxNO_DEFAULT, and wxID_NO comes back as IDNO.
int CWxConfigUI::MessageBox(const std::string& text, UINT type)
{
    long style = wxOK;
    // The low four bits hold one value for the button set, not separate flags, so they are
    // compared as a whole; the next four bits do the same for the icon.
    switch (type & 0x0f) {
    case MB_YESNOCANCEL: style = wxYES_NO | wxCANCEL; break;
    case MB_YESNO: style = wxYES_NO; break;
    default: break;
    }
    switch (type & 0xf0) {
    case MB_ICONSTOP: style |= wxICON_ERROR; break;
    case MB_ICONQUESTION: style |= wxICON_QUESTION; break;
    case MB_ICONEXCLAMATION: style |= wxICON_EXCLAMATION; break;
    case MB_ICONINFORMATION: style |= wxICON_INFORMATION; break;
    default: break;
    }
    // The second button is No only in boxes that have Yes and No; elsewhere the flag has no
    // effect.
    if ((type & MB_DEFBUTTON2) && (style & wxYES_NO)) style |= wxNO_DEFAULT;
    wxMessageDialog box(m_owner, wxString::FromUTF8(ShownText(text, kShownTextChars)),
                        wxString::FromUTF8(LoadConfigString(IDS_APP_TITLE)), style);
    switch (box.ShowModal()) {
    case wxID_YES: return IDYES;
    case wxID_NO: return IDNO;
    case wxID_CANCEL: return IDCANCEL;
    default: return IDOK;
    }
}

// The path is both the name first proposed and the result; it is left alone on cancel.
bool CWxConfigUI::ChooseFile(wxString& path, const wxString& title, const wxString& wildcard, long style)
{
    wxFileDialog dialog(m_owner, title, wxString(), path, wildcard, style);
    if (dialog.ShowModal() != wxID_OK) return false;
    path = dialog.GetPath();
    return true;
}

bool CWxConfigUI::OpenFileDialog(std::string& path, const std::vector<CFileDialogFilter>& filters)
{
    wxString chosen = wxString::FromUTF8(path);
    if (!ChooseFile(chosen, wxFileSelectorPromptStr, FileDialogWildcard(filters), wxFD_OPEN)) return false;
    path = chosen.utf8_string();
    return true;
}

bool CWxConfigUI::SaveFileDialog(std::string& path, const std::string& title, const std::string& defaultExtension,
                                 const std::vector<CFileDialogFilter>& filters)
{
    // The replace question is asked here, of the name with its extension
    // added, not by the toolkit's chooser, which sees the name as typed.
    wxString chosen = wxString::FromUTF8(path);
    // A chooser without a title of its own gets the standard one.
    const wxString caption = title.empty() ? wxString(_("Save As")) : wxString::FromUTF8(title);
    // Repeats until the name is free, the user agrees to overwrite, or the chooser is cancelled.
    for (;;) {
        if (!ChooseFile(chosen, caption, FileDialogWildcard(filters), wxFD_SAVE)) return false;
        // With default extension "txt", "report" becomes "report.txt", while "report.bak" stays as
        // it is. This must precede the existence test, so that the name tested is the one
        // returned.
        if (!defaultExtension.empty() && wxFileName(chosen).GetExt().empty())
            chosen += "." + wxString::FromUTF8(defaultExtension);
        if (!wxFileName::Exists(chosen)) break;
        const wxString question =
            wxString::Format(_("File '%s' already exists, do you really want to overwrite it?"), chosen);
        // Any answer but Yes opens the chooser again, now proposing the name just refused,
        // extension included. No is the default button, so a hasty Enter does not overwrite.
        if (MessageBox(question.utf8_string(), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) == IDYES) break;
    }
    path = chosen.utf8_string();
    return true;
}

bool CWxConfigUI::ConfirmUpgrade(const std::string& question)
{
    CStartDBUpgradeDlg dialog(m_owner, question);
    // The tick is tested again after OK, because the button's state is refreshed only by update
    // events; OK without the tick counts as a refusal.
    return dialog.ShowModal() == wxID_OK && dialog.Proceed()->IsChecked();
}

void CWxConfigUI::BeginWaitCursor()
{
    // Busy cursors nest: each call needs its own EndWaitCursor before the normal cursor returns.
    wxBeginBusyCursor();
}

void CWxConfigUI::EndWaitCursor()
{
    // wx asserts when a busy cursor is ended that was never begun, so a surplus call is ignored
    // here.
    if (wxIsBusy()) wxEndBusyCursor();
}

bool CWxConfigUI::Progress(size_t, size_t, const std::string&)
{
    // The operations that report this way are short; they keep the wait
    // cursor and are never cancelled.
    return true;
}

void CWxConfigUI::ShowErrors(const std::string& message, const std::vector<db::CDbErrorRecord>& records)
{
    CErrorsDialog dialog(m_owner, message, records);
    dialog.ShowModal();
}

std::unique_ptr<IProgressDialog> CWxConfigUI::CreateProgressDialog()
{
    // The caller owns the dialog, and its window goes when the pointer is released. It must not
    // outlive the owner window given here.
    return std::make_unique<CProgressDlg>(m_owner);
}

void CWxConfigUI::ShowConnectionProperties(const configuiseam::CConnectionProperties& properties)
{
    CDBPropertiesDlg dialog(m_owner, properties);
    dialog.ShowModal();
}

bool CWxConfigUI::RunCompactRepair(configuiseam::CCompactRepairData& data)
{
    CCompactRepairDlg dialog(m_owner, data);
    return dialog.Run();
}

int CWxConfigUI::AskYesToAll(const std::string& caption, const std::string& text)
{
    // The text gets the same length limit as in MessageBox; the caption is passed without one.
    return ShowYesToAllMessage(ShownText(caption), ShownText(text, kShownTextChars), m_owner);
}

bool CWxConfigUI::RunMultiplyDialog(CMultiplyDialogData& data)
{
    CMultiplyDlg dialog(m_owner, data);
    return dialog.Run();
}

} // namespace configapp
