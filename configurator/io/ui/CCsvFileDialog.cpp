#include "configurator/io/ui/CCsvFileDialog.h"

#include <functional>
#include <vector>

#include <wx/filedlg.h>
#include <wx/filedlgcustomize.h>
#include <wx/filename.h>
#include <wx/textctrl.h>

#include "configurator/io/csv/CCsvFileDialogPresenter.h"
#include "configurator/io/ui/FileDialogWildcard.h"

namespace configui {

using configcsv::CCsvFileDialogPresenter;

namespace {

class CCsvOptionsHook final : public wxFileDialogCustomizeHook {
public:
    explicit CCsvOptionsHook(CCsvFileDialogPresenter& presenter) : m_presenter(presenter) {}

    void AddCustomControls(wxFileDialogCustomize& customizer) override
    {
        auto& options = m_presenter.Options();
        if (m_presenter.HasImportControls()) {
            customizer.AddStaticText("Import settings");
            m_insertNew = customizer.AddCheckBox("&Create new items");
            m_update = customizer.AddCheckBox("&Update existing items");
            m_displayErrors = customizer.AddCheckBox("&Display errors");
            m_insertNew->SetValue(options.insertNewItems);
            m_update->SetValue(options.updateExistingItems);
            m_displayErrors->SetValue(options.displayErrors);
        }
        customizer.AddStaticText("Delimiters");
        m_tab = customizer.AddRadioButton("&Tab");
        m_comma = customizer.AddRadioButton("&Comma");
        m_other = customizer.AddRadioButton("&Other:");
        m_delimiter = customizer.AddTextCtrl();
        m_delimiter->SetValue(wxString::FromUTF8(options.delimiter));
        (options.delimiterType == CCsvFileDialogPresenter::DELIMITER_TAB     ? m_tab
         : options.delimiterType == CCsvFileDialogPresenter::DELIMITER_OTHER ? m_other
                                                                              : m_comma)
            ->SetValue(true);
        for (auto* radio : {m_tab, m_comma, m_other}) radio->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Take(); });
        if (m_presenter.HasImportControls()) {
            m_insertInvalid = customizer.AddCheckBox("I&nsert all invalid records into file:");
            m_errorFile = customizer.AddTextCtrl();
            m_browse = customizer.AddButton("...");
            m_insertInvalid->SetValue(options.insertInvalidRecords);
            m_errorFile->SetValue(wxString::FromUTF8(options.errorFileName));
            m_insertInvalid->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { Take(); });
            m_browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Browse(); });
        }
        Enable();
    }
    void TransferDataFromCustomControls() override { Take(); }

private:
    // The controls into the presenter's copies, and the enabling after them.
    void Take()
    {
        auto& options = m_presenter.Options();
        if (m_presenter.HasImportControls()) {
            options.insertNewItems = m_insertNew->GetValue();
            options.updateExistingItems = m_update->GetValue();
            options.displayErrors = m_displayErrors->GetValue();
            options.insertInvalidRecords = m_insertInvalid->GetValue();
            options.errorFileName = m_errorFile->GetValue().utf8_string();
        }
        options.delimiterType = m_tab->GetValue()     ? CCsvFileDialogPresenter::DELIMITER_TAB
                                : m_other->GetValue() ? CCsvFileDialogPresenter::DELIMITER_OTHER
                                                      : CCsvFileDialogPresenter::DELIMITER_COMMA;
        m_presenter.SetDelimiter(m_delimiter->GetValue().utf8_string());
        Enable();
    }
    void Enable()
    {
        m_delimiter->Enable(m_presenter.IsDelimiterEnabled());
        if (!m_presenter.HasImportControls()) return;
        m_errorFile->Enable(m_presenter.IsErrorFileEnabled());
        m_browse->Enable(m_presenter.IsErrorFileEnabled());
    }
    void Browse()
    {
        wxFileDialog dialog(nullptr, wxFileSelectorPromptStr, wxString(), m_errorFile->GetValue(),
                            "Text files (*.csv)|*.csv|Text files (*.txt)|*.txt|All files (*.*)|*",
                            wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (dialog.ShowModal() == wxID_OK) m_errorFile->SetValue(dialog.GetPath());
    }

    CCsvFileDialogPresenter& m_presenter;
    wxFileDialogCheckBox* m_insertNew = nullptr;
    wxFileDialogCheckBox* m_update = nullptr;
    wxFileDialogCheckBox* m_displayErrors = nullptr;
    wxFileDialogCheckBox* m_insertInvalid = nullptr;
    wxFileDialogTextCtrl* m_errorFile = nullptr;
    wxFileDialogButton* m_browse = nullptr;
    wxFileDialogRadioButton* m_tab = nullptr;
    wxFileDialogRadioButton* m_comma = nullptr;
    wxFileDialogRadioButton* m_other = nullptr;
    wxFileDialogTextCtrl* m_delimiter = nullptr;
};

// Puts the caret into the custom text field at fault: the delimiter is the
// first of them, the error file the second. The toolkit's chooser makes
// the custom controls real windows; where it does not, nothing moves.
void FocusField(wxFileDialog& dialog, CCsvFileDialogPresenter::EFocus focus)
{
    if (focus == CCsvFileDialogPresenter::EFocus::None) return;
    std::vector<wxTextCtrl*> fields;
    std::function<void(wxWindow*)> collect = [&](wxWindow* window) {
        for (wxWindow* child : window->GetChildren()) {
            if (auto* field = dynamic_cast<wxTextCtrl*>(child)) fields.push_back(field);
            collect(child);
        }
    };
    if (wxWindow* extra = dialog.GetExtraControl()) collect(extra);
    const size_t index = focus == CCsvFileDialogPresenter::EFocus::Delimiter ? 0 : 1;
    if (index >= fields.size()) return;
    fields[index]->SetFocus();
    fields[index]->SelectAll();
}

} // namespace

bool RunCsvFileDialog(wxWindow* parent, bool open, configcsv::CCsvFile::CDialogParams& params)
{
    CCsvFileDialogPresenter presenter(open);
    const long style = open ? wxFD_OPEN | wxFD_FILE_MUST_EXIST : wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    CCsvFileDialogPresenter::EFocus focus = CCsvFileDialogPresenter::EFocus::None;
    for (;;) {
        CCsvOptionsHook hook(presenter);
        wxFileDialog dialog(parent, params.title.empty() ? wxString(wxFileSelectorPromptStr) : wxString::FromUTF8(params.title),
                            wxString(), wxString::FromUTF8(params.path), FileDialogWildcard(params.filters), style);
        dialog.SetCustomizeHook(hook);
        dialog.CallAfter([&dialog, focus] { FocusField(dialog, focus); });
        if (dialog.ShowModal() != wxID_OK) return false;
        params.path = dialog.GetPath().utf8_string();
        if (!open && !params.defaultExtension.empty() && wxFileName(dialog.GetPath()).GetExt().empty())
            params.path += "." + params.defaultExtension;
        if (presenter.CheckOnOK(params.path, focus)) break;
    }
    presenter.Commit();
    return true;
}

} // namespace configui
