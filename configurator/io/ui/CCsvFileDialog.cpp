/*
 * Shows the file chooser with a panel of CSV options inside it and repeats this until the checks
 * pass or the user cancels. The presenter outlives the rounds and carries the options between
 * them: each new panel fills its controls from it, and Take copies them back before the check. The
 * chosen path travels the same way through params. Commit is reached only after an accepted round,
 * since a cancel returns earlier.
 */
#include "configurator/io/ui/CCsvFileDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "configurator/io/csv/CCsvFileDialogPresenter.h"
#include "configurator/io/ui/FileDialogWildcard.h"

namespace configui {

using configcsv::CCsvFileDialogPresenter;

namespace {

// The CSV options below the file chooser, in rows so that they fit a
// narrow screen: the import settings, the delimiters, the error file.
class CCsvOptionsPanel final : public wxPanel {
public:
    // Fills the controls from the presenter's options, so a reopened dialog shows what Take stored
    // in the round before. The import controls are made only if the presenter has them; in an
    // export their pointers stay null.
    CCsvOptionsPanel(wxWindow* parent, CCsvFileDialogPresenter& presenter) : wxPanel(parent), m_presenter(presenter)
    {
        auto& options = m_presenter.Options();
        auto* rows = new wxBoxSizer(wxVERTICAL);
        const auto flags = wxSizerFlags().CentreVertical().Border(wxRIGHT, 8);
        if (m_presenter.HasImportControls()) {
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            row->Add(new wxStaticText(this, wxID_ANY, "Import settings"), flags);
            m_insertNew = new wxCheckBox(this, wxID_ANY, "&Create new items");
            m_update = new wxCheckBox(this, wxID_ANY, "&Update existing items");
            m_displayErrors = new wxCheckBox(this, wxID_ANY, "&Display errors");
            for (auto* box : {m_insertNew, m_update, m_displayErrors}) row->Add(box, flags);
            m_insertNew->SetValue(options.insertNewItems);
            m_update->SetValue(options.updateExistingItems);
            m_displayErrors->SetValue(options.displayErrors);
            rows->Add(row, 0, wxBOTTOM, 4);
        }
        auto* delimiters = new wxBoxSizer(wxHORIZONTAL);
        delimiters->Add(new wxStaticText(this, wxID_ANY, "Delimiters"), flags);
        // wxRB_GROUP starts a group that the next two radio buttons join because they are created
        // right after it without the flag. Another radio button created in between would become
        // part of the choice.
        m_tab = new wxRadioButton(this, wxID_ANY, "&Tab", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
        m_comma = new wxRadioButton(this, wxID_ANY, "&Comma");
        m_other = new wxRadioButton(this, wxID_ANY, "&Other:");
        m_delimiter =
            new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(options.delimiter), wxDefaultPosition, wxSize(40, -1));
        for (wxWindow* control : std::initializer_list<wxWindow*>{m_tab, m_comma, m_other, m_delimiter})
            delimiters->Add(control, flags);
        (options.delimiterType == CCsvFileDialogPresenter::DELIMITER_TAB     ? m_tab
         : options.delimiterType == CCsvFileDialogPresenter::DELIMITER_OTHER ? m_other
                                                                             : m_comma)
            ->SetValue(true);
        // Choosing another delimiter must at once enable or disable the text field, which Take
        // does through the presenter. Setting a value from code sends no event, so the constructor
        // calls UpdateEnabling itself at its end.
        for (auto* radio : {m_tab, m_comma, m_other})
            radio->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Take(); });
        rows->Add(delimiters);
        if (m_presenter.HasImportControls()) {
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            m_insertInvalid = new wxCheckBox(this, wxID_ANY, "I&nsert all invalid records into file:");
            m_errorFile = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(options.errorFileName), wxDefaultPosition,
                                         wxSize(280, -1));
            m_browse = new wxButton(this, wxID_ANY, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
            row->Add(m_insertInvalid, flags);
            row->Add(m_errorFile, wxSizerFlags(1).CentreVertical().Border(wxRIGHT, 4));
            row->Add(m_browse, wxSizerFlags().CentreVertical());
            m_insertInvalid->SetValue(options.insertInvalidRecords);
            m_insertInvalid->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { Take(); });
            m_browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Browse(); });
            rows->Add(row, 0, wxEXPAND | wxTOP, 4);
        }
        SetSizerAndFit(rows);
        UpdateEnabling();
    }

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
        // Comma is the fallback when neither of the other two is on, matching the constructor,
        // which shows any other type as comma.
        options.delimiterType = m_tab->GetValue()     ? CCsvFileDialogPresenter::DELIMITER_TAB
                                : m_other->GetValue() ? CCsvFileDialogPresenter::DELIMITER_OTHER
                                                      : CCsvFileDialogPresenter::DELIMITER_COMMA;
        m_presenter.SetDelimiter(m_delimiter->GetValue().utf8_string());
        // Comes last because the enabling is asked of the presenter, not read from the controls,
        // and so needs the values just stored.
        UpdateEnabling();
    }

    // Puts the caret into the field a failed check named.
    void FocusField(CCsvFileDialogPresenter::EFocus focus)
    {
        // EFocus::None gives no field, and in an export the error file field is null too; both end
        // here without moving the focus. Otherwise the whole text is selected, so that typing
        // replaces the refused value.
        wxTextCtrl* field = focus == CCsvFileDialogPresenter::EFocus::Delimiter   ? m_delimiter
                            : focus == CCsvFileDialogPresenter::EFocus::ErrorFile ? m_errorFile
                                                                                  : nullptr;
        if (field == nullptr) return;
        field->SetFocus();
        field->SelectAll();
    }

private:
    void UpdateEnabling()
    {
        m_delimiter->Enable(m_presenter.IsDelimiterEnabled());
        // The controls below exist only in an import; without this return an export would use null
        // pointers.
        if (!m_presenter.HasImportControls()) return;
        m_errorFile->Enable(m_presenter.IsErrorFileEnabled());
        m_browse->Enable(m_presenter.IsErrorFileEnabled());
    }
    void Browse()
    {
        // Starts from the name already in the field and leaves it alone on cancel. The new name
        // reaches the presenter with the next Take, at the latest when the outer dialog closes
        // with OK.
        wxFileDialog dialog(this, wxFileSelectorPromptStr, wxString(), m_errorFile->GetValue(),
                            "Text files (*.csv)|*.csv|Text files (*.txt)|*.txt|All files (*.*)|*",
                            wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (dialog.ShowModal() == wxID_OK) m_errorFile->SetValue(dialog.GetPath());
    }

    // Owned by RunCsvFileDialog, which declares it before the dialog so that it outlives the
    // panel.
    CCsvFileDialogPresenter& m_presenter;
    wxCheckBox* m_insertNew = nullptr;
    wxCheckBox* m_update = nullptr;
    wxCheckBox* m_displayErrors = nullptr;
    wxCheckBox* m_insertInvalid = nullptr;
    wxTextCtrl* m_errorFile = nullptr;
    wxButton* m_browse = nullptr;
    wxRadioButton* m_tab = nullptr;
    wxRadioButton* m_comma = nullptr;
    wxRadioButton* m_other = nullptr;
    wxTextCtrl* m_delimiter = nullptr;
};

// The file dialog makes its extra controls through a plain function: the
// presenter of the dialog being shown.
CCsvFileDialogPresenter* g_showing = nullptr;

// Called by the chooser when it builds its window, so g_showing must be set before ShowModal. The
// panel belongs to its parent window and isn't deleted here.
wxWindow* CreateOptionsPanel(wxWindow* parent)
{
    return new CCsvOptionsPanel(parent, *g_showing);
}

} // namespace

bool RunCsvFileDialog(wxWindow* parent, bool open, configcsv::CCsvFile::CDialogParams& params)
{
    // Kept outside the loop together with focus, so that the entered options and the field to
    // correct survive a failed check.
    CCsvFileDialogPresenter presenter(open);
    const long style = open ? wxFD_OPEN | wxFD_FILE_MUST_EXIST : wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    CCsvFileDialogPresenter::EFocus focus = CCsvFileDialogPresenter::EFocus::None;
    for (;;) {
        wxFileDialog dialog(parent,
                            params.title.empty() ? wxString(wxFileSelectorPromptStr) : wxString::FromUTF8(params.title),
                            wxString(), wxString::FromUTF8(params.path), FileDialogWildcard(params.filters), style);
        g_showing = &presenter;
        dialog.SetExtraControlCreator(&CreateOptionsPanel);
        // The panel doesn't exist until ShowModal builds the chooser, so the focus is set by a
        // call queued for the dialog's event loop. The cast gives null if no panel was made. In
        // the first round focus is None and nothing happens.
        dialog.CallAfter([&dialog, focus] {
            if (auto* panel = dynamic_cast<CCsvOptionsPanel*>(dialog.GetExtraControl())) panel->FocusField(focus);
        });
        const int result = dialog.ShowModal();
        g_showing = nullptr;
        if (result != wxID_OK) return false;
        // The text fields and several check boxes have no handler of their own, so their last
        // state is fetched here, before CheckOnOK looks at the options.
        if (auto* panel = dynamic_cast<CCsvOptionsPanel*>(dialog.GetExtraControl())) panel->Take();
        params.path = dialog.GetPath().utf8_string();
        // Saving "/tmp/report" with the default extension "csv" gives "/tmp/report.csv", while
        // "/tmp/report.txt" stays as it is. The extension is expected without its point.
        if (!open && !params.defaultExtension.empty() && wxFileName(dialog.GetPath()).GetExt().empty())
            params.path += "." + params.defaultExtension;
        // A failed check leaves in focus the field to correct, and the next round starts from the
        // path stored above.
        if (presenter.CheckOnOK(params.path, focus)) break;
    }
    presenter.Commit();
    return true;
}

} // namespace configui
