/*
 * Builds a dialog in two parts: the message with its buttons, and a panel below that can be folded
 * away. The constructor lays out both and fills the source list, then calls ShowRecord and
 * SetDetailsShown once, which is why all controls must exist by then. Afterwards a selection in
 * the list drives ShowRecord, while the button drives OnDetails, which flips the shared setting
 * and has SetDetailsShown resize the window.
 */
#include "configurator/app/dialogs/CErrorsDialog.h"

#include <cstdio>

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/ShownText.h"
#include "platform/win/WinString.h"

namespace configapp {

namespace {

wxString Text(UINT id)
{
    return wxString::FromUTF8(configuiseam::LoadConfigString(id));
}

} // namespace

CErrorsDialog::CErrorsDialog(wxWindow* parent, const std::string& message, std::vector<db::CDbErrorRecord> records)
    : wxDialog(parent, wxID_ANY, Text(IDS_APP_TITLE)), m_records(std::move(records))
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_ERROR, wxART_MESSAGE_BOX)), 0, wxALL,
             10);
    top->Add(new wxStaticText(this, ID_MESSAGE,
                              wxString::FromUTF8(configdb::ShownText(message, configdb::kShownTextChars)),
                              wxDefaultPosition, wxSize(460, -1)),
             1, wxALL, 10);
    sizer->Add(top, 0, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    buttons->Add(ok, 0, wxRIGHT, 6);
    m_detailsButton = new wxButton(this, ID_DETAILS, Text(50202));
    buttons->Add(m_detailsButton, 0);
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    sizer->Add(new wxStaticLine(this, 1161), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

    m_details = new wxPanel(this);
    auto* grid = new wxFlexGridSizer(2, 2, 4, 10);
    grid->AddGrowableCol(1, 1);
    grid->AddGrowableRow(1, 1);
    grid->Add(new wxStaticText(m_details, wxID_ANY, "&Source"));
    grid->Add(new wxStaticText(m_details, wxID_ANY, "D&escription"));
    m_sources = new wxListBox(m_details, ID_SOURCES, wxDefaultPosition, wxSize(180, 160));
    grid->Add(m_sources, 1, wxEXPAND);
    auto* right = new wxBoxSizer(wxVERTICAL);
    m_description = new wxTextCtrl(m_details, ID_DESCRIPTION, wxString(), wxDefaultPosition, wxSize(320, 110),
                                   wxTE_MULTILINE | wxTE_READONLY);
    right->Add(m_description, 1, wxEXPAND);
    right->Add(new wxStaticText(m_details, wxID_ANY, "&GUID"), 0, wxTOP, 6);
    m_codes = new wxTextCtrl(m_details, ID_CODES, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    right->Add(m_codes, 0, wxEXPAND | wxTOP, 2);
    grid->Add(right, 1, wxEXPAND);
    m_details->SetSizer(grid);
    sizer->Add(m_details, 1, wxEXPAND | wxALL, 10);
    SetSizer(sizer);

    // Rows are appended in record order and the list is not sorted, so a row number is also the
    // index into m_records.
    for (const auto& record : m_records)
        m_sources->Append(wxString::FromUTF8(configdb::ShownText(win::Utf16ToUtf8(record.source))));
    // Without records a single placeholder row is added, so that row 0 exists for the selection
    // below.
    if (m_records.empty()) m_sources->Append(Text(50010));
    m_sources->SetSelection(0);
    // Selecting a row from code sends no wxEVT_LISTBOX, so the first record has to be shown by
    // hand.
    ShowRecord(0);
    m_sources->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) { ShowRecord(event.GetSelection()); });
    m_detailsButton->Bind(wxEVT_BUTTON, &CErrorsDialog::OnDetails, this);
    ok->SetDefault();
    // The dialog must not move itself here, since CentreOnParent places it once its size is known.
    SetDetailsShown(configdb::GetSettingsOptions().m_DispDetailsErr != 0, false);
    CentreOnParent();
}

void CErrorsDialog::ShowRecord(int index)
{
    // The placeholder row has index 0 but no record behind it, and a list without a selection
    // reports -1; both end here.
    if (m_records.empty() || index < 0 || size_t(index) >= m_records.size()) {
        m_description->ChangeValue(Text(50000));
        m_codes->ChangeValue(wxString());
        return;
    }
    const auto& record = m_records[size_t(index)];
    m_description->ChangeValue(
        wxString::FromUTF8(configdb::ShownText(win::Utf16ToUtf8(record.description), configdb::kShownTextChars)));
    char codes[64];
    // An HRESULT of 0x80004005 with native code 17 reads "0x80004005, 17". The longest possible
    // pair stays well below 64 characters.
    std::snprintf(codes, sizeof codes, "0x%08X, %ld", unsigned(record.hrError), long(record.nativeError));
    m_codes->ChangeValue(codes);
}

bool CErrorsDialog::AreDetailsShown() const
{
    return m_details->IsShown();
}

void CErrorsDialog::SetDetailsShown(bool shown, bool mayMove)
{
    m_detailsButton->SetLabel(Text(shown ? 50201 : 50202));
    m_details->Show(shown);
    const wxPoint topLeft = GetPosition();
    // The sizer ignores a hidden panel, so the minimum size is computed anew. Otherwise the larger
    // minimum from the unfolded state would keep the dialog from shrinking.
    GetSizer()->SetSizeHints(this);
    Fit();
    if (!mayMove) return;
    const int display = wxDisplay::GetFromWindow(this);
    const wxRect screen = wxDisplay(display == wxNOT_FOUND ? 0u : unsigned(display)).GetClientArea();
    const int height = GetSize().y;
    // With a screen bottom of 1039, a dialog at y 800 that grows to 400 high moves up to 639. One
    // taller than the screen stops at 0, which keeps its title bar in view.
    if (topLeft.y + height > screen.GetBottom()) Move(topLeft.x, std::max(0, screen.GetBottom() - height));
}

void CErrorsDialog::OnDetails(wxCommandEvent&)
{
    auto& settings = configdb::GetSettingsOptions();
    // The change goes into the shared settings object, which the constructor reads, so the next
    // errors dialog starts in the state chosen here.
    settings.m_DispDetailsErr = settings.m_DispDetailsErr ? 0 : 1;
    SetDetailsShown(settings.m_DispDetailsErr != 0, true);
}

} // namespace configapp
