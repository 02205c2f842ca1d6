/*
 * Builds and runs the dialog that collects the numbers for multiplying an item. Run first puts the
 * remembered options into the caller's data, shows them and enters the modal loop; OnOK reads the
 * fields back, stores the options and closes. Exchange serves both directions over the same
 * fields. The caller's data is held by reference, so it must outlive the dialog, and it receives
 * the user's input only once every check has passed.
 */
#include "configurator/app/views/forms/CMultiplyDlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "configurator/app/views/forms/CFormDataExchange.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/database/RegistryOptions.h"

namespace configapp {

namespace {

enum : UINT {
    IDC_ITEM_PATH = 1020,
    IDC_BASE_TEXT = 1021,
    IDC_FIRST_NUMBER = 1022,
    IDC_PLACES = 1023,
    IDC_COUNT = 1024,
    IDC_ITEM_LABEL = 1025,
    IDC_MARKER = 1026,
    IDC_SUBTREE = 1027,
    IDC_COUNT_SPIN = 1028,
    IDC_PLACES_SPIN = 1029,
    IDC_FIRST_ADDRESS = 1052,
    IDC_INCREMENT = 1053,
    IDC_ADDRESS_SPIN = 1054,
    IDC_INCREMENT_SPIN = 1055,
};

} // namespace

// Creates the controls but leaves them empty, as Run fills them. The address part exists for data
// items only; otherwise m_extra stays null, and Exchange takes that as the sign to skip both
// address fields.
CMultiplyDlg::CMultiplyDlg(wxWindow* parent, configuiseam::CMultiplyDialogData& data)
    : wxDialog(parent, wxID_ANY, "Multiply Item"), m_data(data)
{
    auto* fields = new wxFlexGridSizer(2, 4, 8);
    fields->Add(new wxStaticText(this, wxID_ANY, "&Base text:"), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(new wxTextCtrl(this, int(IDC_BASE_TEXT), "", wxDefaultPosition, wxSize(220, -1)));
    AddNumber(this, fields, IDC_FIRST_NUMBER, 0, "&First number:", 0, 0);
    AddNumber(this, fields, IDC_PLACES, IDC_PLACES_SPIN, "Numeric &places:", 1, 40);
    AddNumber(this, fields, IDC_COUNT, IDC_COUNT_SPIN, "&Number of items:", 1, 100000);
    auto* upper = new wxBoxSizer(wxVERTICAL);
    upper->Add(fields, 0, wxALL, 8);
    upper->Add(new wxCheckBox(this, int(IDC_SUBTREE), "&Including subtree"), 0, wxLEFT | wxBOTTOM, 8);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(upper, 1);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 4);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 4);
    top->Add(buttons, 0, wxALL, 4);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(top, 0, wxEXPAND);
    auto* marker = new wxStaticLine(this, int(IDC_MARKER));
    marker->Hide();
    column->Add(marker, 0, wxEXPAND);
    if (m_data.dataItem) {
        // The data item's part sits at the marker, before the item's name.
        m_extra = new wxPanel(this, wxID_ANY);
        auto* extra = new wxFlexGridSizer(2, 4, 8);
        AddNumber(m_extra, extra, IDC_FIRST_ADDRESS, IDC_ADDRESS_SPIN, "First addr&ess:", 1, 65536);
        AddNumber(m_extra, extra, IDC_INCREMENT, IDC_INCREMENT_SPIN, "Add&ress increment:", 0, 10000);
        m_extra->SetSizer(extra);
        column->Add(m_extra, 0, wxLEFT | wxRIGHT, 8);
    }
    column->Add(new wxStaticText(this, int(IDC_ITEM_LABEL), "Item name:"), 0, wxLEFT | wxTOP, 8);
    column->Add(
        new wxTextCtrl(this, int(IDC_ITEM_PATH), "", wxDefaultPosition, wxSize(-1, 50), wxTE_MULTILINE | wxTE_READONLY),
        0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(column);
    // Handling the button here without skipping the event replaces the standard closing of the
    // dialog, so a refused input can leave it open.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
}

// Adds one labelled number field that takes digits only. The label is created directly before the
// edit because CFormDataExchange::Fail looks there for the field's name. With spinId 0 there are
// no arrows and the two limits are not used, as for the first number.
void CMultiplyDlg::AddNumber(wxWindow* parent, wxSizer* sizer, UINT id, UINT spinId, const char* label, int minimum,
                             int maximum)
{
    sizer->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* edit =
        new wxTextCtrl(parent, int(id), "", wxDefaultPosition, wxSize(90, -1), 0, wxTextValidator(wxFILTER_DIGITS));
    row->Add(edit);
    if (spinId != 0) {
        // The arrows step the number from the one shown, typed or not (so
        // each arrow is offered while it can step); the text itself is
        // checked at OK.
        auto* spin = new wxSpinButton(parent, int(spinId), wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
        spin->SetRange(minimum, maximum);
        // ChangeValue raises no text event, so the arrows do not trigger the edit's handler below
        // and set themselves again.
        spin->Bind(wxEVT_SPIN, [edit](wxSpinEvent& event) { edit->ChangeValue(std::to_string(event.GetPosition())); });
        edit->Bind(wxEVT_TEXT, [edit, spin, minimum, maximum](wxCommandEvent& event) {
            event.Skip();
            long value = 0;
            // Only the arrows are clamped, never the text: typing 200000 items leaves 200000 in
            // the field and puts the arrows at 100000. Text that is no number, such as an empty
            // field, leaves them where they were.
            if (edit->GetValue().ToLong(&value)) spin->SetValue(int(std::clamp<long>(value, minimum, maximum)));
        });
        row->Add(spin);
    }
    sizer->Add(row);
}

// Works on local copies, so a check that throws halfway leaves m_data as it was. With save false
// the copies only feed the controls. The limits repeat those given to the arrows in the
// constructor and have to be changed together with them.
void CMultiplyDlg::Exchange(bool save)
{
    CFormDataExchange dx(*this, save);
    std::string base = m_data.baseName, path = m_data.itemPath;
    long first = m_data.firstNumber, count = m_data.count, places = m_data.digits;
    long subtree = m_data.includeSubtree ? 1 : 0;
    dx.Text(IDC_BASE_TEXT, base, 50);
    dx.Int(IDC_FIRST_NUMBER, first);
    dx.Int(IDC_COUNT, count);
    dx.Range(IDC_COUNT, count, 1, 100000);
    dx.Int(IDC_PLACES, places);
    dx.Range(IDC_PLACES, places, 1, 40);
    dx.Text(IDC_ITEM_PATH, path);
    dx.Check(IDC_SUBTREE, subtree);
    // A negative number would turn into a huge one when made unsigned, so it is raised to 0 first.
    // An address of 0 can thus be shown, but OK refuses it, as the lowest accepted address is 1.
    unsigned long address = static_cast<unsigned long>(std::max<LONG>(m_data.firstAddress, 0));
    unsigned long increment = static_cast<unsigned long>(std::max<LONG>(m_data.addressIncrement, 0));
    if (m_extra) {
        CFormDataExchange extra(*m_extra, save);
        extra.UInt(IDC_FIRST_ADDRESS, address);
        extra.Range(IDC_FIRST_ADDRESS, address, 1ul, 65536ul);
        extra.UInt(IDC_INCREMENT, increment);
        extra.Range(IDC_INCREMENT, increment, 0ul, 10000ul);
    }
    if (!save) return;
    m_data.baseName = base;
    m_data.firstNumber = int(first);
    m_data.count = count;
    m_data.digits = int(places);
    m_data.includeSubtree = subtree != 0;
    m_data.firstAddress = LONG(address);
    m_data.addressIncrement = LONG(increment);
}

// Overwrites the caller's first number, digits and count with the remembered ones, and the
// increment too for a data item. The base name, item path and first address are shown as the
// caller passed them.
bool CMultiplyDlg::Run()
{
    configdb::CMultiplyDlgOpt& options = configdb::GetMultiplyOptions();
    m_data.firstNumber = options.m_FirstNumber;
    m_data.digits = options.m_NumberOfDecPlaces;
    m_data.count = options.m_NumberOfItems;
    if (m_data.dataItem) m_data.addressIncrement = configdb::GetConfiguratorOptions().m_MultiplyDlg_AddrInc;
    // Exchange fills the fields without text events, so the arrows have not moved yet. Setting
    // each text to itself with SetValue afterwards raises the event that AddNumber listens to.
    Exchange(false);
    // The arrows start at the numbers shown.
    for (UINT id : {IDC_PLACES, IDC_COUNT, IDC_FIRST_ADDRESS, IDC_INCREMENT})
        if (auto* edit = dynamic_cast<wxTextCtrl*>(FindWindow(int(id)))) edit->SetValue(edit->GetValue());
    // The hidden box still takes part in Exchange, so includeSubtree keeps the value the caller
    // gave. Fit comes after the hiding so that the dialog takes its final size.
    if (m_data.hideSubtree) FindWindow(int(IDC_SUBTREE))->Hide();
    Fit();
    CentreOnParent();
    return ShowModal() == wxID_OK;
}

void CMultiplyDlg::OnOK()
{
    try {
        Exchange(true);
    } catch (const configdb::CUserException&) {
        // The exchange has already told the user what is wrong and focused the field, so the
        // dialog just stays open.
        return;
    }
    // Only accepted input is kept for the next dialog.
    configdb::CMultiplyDlgOpt& options = configdb::GetMultiplyOptions();
    options.m_FirstNumber = m_data.firstNumber;
    options.m_NumberOfDecPlaces = m_data.digits;
    options.m_NumberOfItems = int(m_data.count);
    if (m_data.dataItem) configdb::GetConfiguratorOptions().m_MultiplyDlg_AddrInc = int(m_data.addressIncrement);
    EndModal(wxID_OK);
}

} // namespace configapp
