/*
 * Builds a modal dialog of eight labelled text fields from a table and moves their contents to and
 * from m_texts. The caller fills m_texts before ShowModal, which loads the controls, and reads it
 * back after wxID_OK. OK runs the same Exchange in the other direction and closes the dialog if
 * nothing is refused. Browse buttons write the chosen path into the edit field, so it reaches
 * m_texts by the same route as typed text.
 */
#include "configurator/app/views/forms/CDataItemAP.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "configurator/app/views/forms/CFormDataExchange.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/IConfigUI.h"

namespace configapp {

namespace {

enum : UINT {
    IDC_AVI = 1040,
    IDC_BMP = 1039,
    IDC_CLOSE = 1035,
    IDC_DISPLAY = 1038,
    IDC_EU = 1037,
    IDC_HTML = 1042,
    IDC_OPEN = 1036,
    IDC_SOUND = 1041,
};
constexpr int kLimit = 50;

using Filters = std::vector<configuiseam::CFileDialogFilter>;

} // namespace

CDataItemAP::CDataItemAP(wxWindow* parent) : wxDialog(parent, wxID_ANY, "Data Item - Additional Properties")
{
    // One row of the dialog. A browseId of 0 means the text is not a file, and filters is then
    // unused.
    struct CField {
        UINT id;
        const char* label;
        UINT browseId;
        Filters filters;
    };
    const CField fields[] = {
        {IDC_AVI, "&AVI file:", 1046, {{"AVI files (*.avi)", "avi"}, {"All files (*.*)", "*"}}},
        {IDC_BMP, "&BMP file:", 1043, {{"BMP files (*.bmp)", "bmp"}, {"All files (*.*)", "*"}}},
        {IDC_CLOSE, "&Close label:", 0, {}},
        {IDC_DISPLAY, "&Default display:", 1047, {{"Display files (*.*)", "*"}}},
        {IDC_EU, "&EU units:", 0, {}},
        {IDC_HTML, "&HTML file:", 1044, {{"HTML files (*.htm)", "htm"}, {"All files (*.*)", "*"}}},
        {IDC_OPEN, "&Open label:", 0, {}},
        {IDC_SOUND, "&Sound file:", 1045, {{"Sound files (*.*)", "*"}}},
    };
    auto* grid = new wxFlexGridSizer(3, 4, 4);
    grid->AddGrowableCol(1);
    for (const CField& field : fields) {
        grid->Add(new wxStaticText(this, wxID_ANY, field.label), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(new wxTextCtrl(this, int(field.id), "", wxDefaultPosition, wxSize(260, -1)), 1, wxEXPAND);
        if (field.browseId == 0) {
            // The grid has three columns and fills them in order, so a row without a button needs
            // this filler; otherwise the next label would land in the third column.
            grid->AddSpacer(0);
            continue;
        }
        // As narrow as the toolkit can draw "..." with its padding.
        auto* browse = new wxButton(this, int(field.browseId), "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        grid->Add(browse);
        // The id and filters are captured by copy because the fields array is gone when the
        // constructor returns, long before a click.
        browse->Bind(wxEVT_BUTTON,
                     [this, id = field.id, filters = field.filters](wxCommandEvent&) { BrowseForFile(id, filters); });
    }
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(grid, 1, wxEXPAND | wxALL, 8);
    outer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(outer);
    // The event is not skipped, so the dialog's own OK handling does not run and EndModal here is
    // what closes it. When Exchange throws, the dialog stays open for the user to correct the
    // text.
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            try {
                Exchange(true);
                EndModal(wxID_OK);
            } catch (const configdb::CUserException&) {
            }
        },
        wxID_OK);
}

int CDataItemAP::ShowModal()
{
    Exchange(false);
    return wxDialog::ShowModal();
}

void CDataItemAP::Exchange(bool save)
{
    CFormDataExchange dx(*this, save);
    // Works on a copy, so if the seventh text is refused the six before it have not reached
    // m_texts either.
    CDataItemView::CAdditionalTexts texts = m_texts;
    dx.Text(IDC_AVI, texts.aviFile, kLimit);
    dx.Text(IDC_BMP, texts.bmpFile, kLimit);
    dx.Text(IDC_CLOSE, texts.closeLabel, kLimit);
    dx.Text(IDC_DISPLAY, texts.defDisplay, kLimit);
    dx.Text(IDC_EU, texts.euUnits, kLimit);
    dx.Text(IDC_HTML, texts.htmlFile, kLimit);
    dx.Text(IDC_OPEN, texts.openLabel, kLimit);
    dx.Text(IDC_SOUND, texts.soundFile, kLimit);
    if (save) m_texts = texts;
}

void CDataItemAP::BrowseForFile(UINT editId, const std::vector<configuiseam::CFileDialogFilter>& filters)
{
    std::string path;
    if (!configuiseam::GetConfigUI().OpenFileDialog(path, filters)) return;
    // The input limit is for typing; a longer path is refused at OK.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(FindWindow(int(editId)))) {
        // A maximum of 0 lifts the control's limit, so a path of 80 characters is shown whole
        // instead of being cut at 50. ChangeValue, unlike SetValue, sends no text event.
        edit->SetMaxLength(0);
        edit->ChangeValue(wxString::FromUTF8(path));
    }
}

} // namespace configapp
