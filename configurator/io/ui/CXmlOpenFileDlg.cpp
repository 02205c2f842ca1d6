/*
 * Runs the XML import's file chooser in a loop until it is cancelled or at least one box is
 * ticked. A hook adds the two boxes and copies their state to and from a working copy of the
 * options, which reaches the caller only at the end.
 */
#include "configurator/io/ui/CXmlOpenFileDlg.h"

#include <wx/filedlg.h>
#include <wx/filedlgcustomize.h>

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/io/ui/FileDialogWildcard.h"

namespace configui {

namespace {

enum : UINT { IDS_NO_IMPORT_CHOICE = 50050 };

class CXmlImportHook final : public wxFileDialogCustomizeHook {
public:
    explicit CXmlImportHook(configio::CXmlImportOptions& options) : m_options(options) {}

    void AddCustomControls(wxFileDialogCustomize& customizer) override
    {
        m_createNew = customizer.AddCheckBox("&Create new items");
        m_updateExisting = customizer.AddCheckBox("&Update existing items");
        m_createNew->SetValue(m_options.createNew);
        m_updateExisting->SetValue(m_options.updateExisting);
    }
    // Called when the chooser is accepted, while the controls still exist; on cancel the options
    // stay as they were.
    void TransferDataFromCustomControls() override
    {
        m_options.createNew = m_createNew->GetValue();
        m_options.updateExisting = m_updateExisting->GetValue();
    }

private:
    configio::CXmlImportOptions& m_options;
    wxFileDialogCheckBox* m_createNew = nullptr;
    wxFileDialogCheckBox* m_updateExisting = nullptr;
};

} // namespace

bool RunXmlImportDialog(wxWindow* parent, std::string& path, const std::string& title,
                        const std::vector<configuiseam::CFileDialogFilter>& filters,
                        configio::CXmlImportOptions& options)
{
    // Carries the boxes from one round to the next: both cleared gives false/false, the warning,
    // then a chooser with both still cleared. A cancel then leaves the caller's options untouched.
    configio::CXmlImportOptions chosen = options;
    for (;;) {
        // Declared before the dialog so that it outlives it.
        CXmlImportHook hook(chosen);
        wxFileDialog dialog(parent, wxString::FromUTF8(title), wxString(), wxString::FromUTF8(path),
                            FileDialogWildcard(filters), wxFD_OPEN);
        dialog.SetCustomizeHook(hook);
        if (dialog.ShowModal() != wxID_OK) return false;
        // Set before the boxes are checked, so the next round starts at the file just picked.
        path = dialog.GetPath().utf8_string();
        if (chosen.createNew || chosen.updateExisting) break;
        configuiseam::GetConfigUI().MessageBox(configuiseam::LoadConfigString(IDS_NO_IMPORT_CHOICE),
                                               configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION);
    }
    options = chosen;
    return true;
}

} // namespace configui
