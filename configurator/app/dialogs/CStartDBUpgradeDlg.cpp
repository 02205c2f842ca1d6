/*
 * Builds a warning dialog whose OK button depends on a check box. The constructor does all the
 * work: it measures the question to size its box, lays out the controls and ties the button to the
 * box.
 */
#include "configurator/app/dialogs/CStartDBUpgradeDlg.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/uiseam/ConfigStrings.h"

namespace configapp {

namespace {

constexpr int kTextWidthChars = 60;

} // namespace

CStartDBUpgradeDlg::CStartDBUpgradeDlg(wxWindow* parent, const std::string& question)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(configuiseam::LoadConfigString(IDS_APP_TITLE)))
{
    // Widths follow the dialog's font: at 7 pixels a character the text wraps at 420.
    const int textWidth = GetCharWidth() * kTextWidthChars;
    auto* icon = new wxStaticBitmap(this, WxId(IDC_ICON), wxArtProvider::GetBitmap(wxART_WARNING, wxART_MESSAGE_BOX));
    // The question wraps in a read-only box that shows it whole.
    m_question = new wxTextCtrl(this, WxId(IDC_QUESTION), wxString::FromUTF8(question), wxDefaultPosition,
                                wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_NO_VSCROLL | wxBORDER_NONE);
    // Without a border and in the dialog's own colour, the text box looks like plain text.
    m_question->SetBackgroundColour(GetBackgroundColour());
    // A multi-line text box does not size itself to its content, so a temporary label is wrapped
    // at the same width to find the height.
    auto* measure = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(question));
    measure->Wrap(textWidth);
    // The spare two characters and one line allow for the box's inner margins; with no scroll bar,
    // text that did not fit would be cut off.
    const wxSize questionSize(textWidth + GetCharWidth() * 2, measure->GetBestSize().y + GetCharHeight());
    // The label is a child of the dialog and would stay visible in it if it were not removed.
    measure->Destroy();
    m_question->SetMinSize(questionSize);
    auto* note =
        new wxStaticText(this, wxID_ANY,
                         "Note: Updating the database structure CAN NOT BE UNDONE. Please make sure the current "
                         "database is backed up.");
    note->Wrap(textWidth);
    m_proceed = new wxCheckBox(this, WxId(IDC_PROCEED), "Proceed with database upgrade");

    auto* texts = new wxBoxSizer(wxVERTICAL);
    texts->Add(m_question, 0, wxEXPAND);
    texts->Add(note, 0, wxTOP, 8);
    texts->Add(m_proceed, 0, wxTOP, 12);
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->Add(icon, 0, wxALL, 10);
    body->Add(texts, 1, wxEXPAND | wxTOP | wxRIGHT, 10);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(body, 1, wxEXPAND);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(sizer);
    // The button exists only once the button sizer has been created. wxWidgets sends this event
    // repeatedly, so OK follows the box both ways and starts disabled, as the box starts unticked.
    FindWindow(wxID_OK)->Bind(wxEVT_UPDATE_UI,
                              [this](wxUpdateUIEvent& event) { event.Enable(m_proceed->IsChecked()); });
    CentreOnParent();
}

} // namespace configapp
