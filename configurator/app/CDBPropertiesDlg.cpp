/*
 * Shows the properties of a database connection in a modal window that only displays them. The
 * constructor copies the file name, the name and value pairs and the provider into controls, then
 * sizes the list's columns to the text. Show builds the dialog, runs it and discards it, so
 * nothing is written back to the caller's properties.
 */
#include "configurator/app/CDBPropertiesDlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "configurator/database/ConfigStrings.h"

namespace configapp {
namespace {

constexpr UINT IDS_PROPERTY_NAME = 50360;
constexpr UINT IDS_PROPERTY_VALUE = 50361;
// Pixels added to the widest text, one entry for each column: a widest text of 100 makes the name
// column 126 wide and the value column 116.
constexpr int kExtraWidth[] = {26, 16};

wxString Text(const std::string& text) { return wxString::FromUTF8(text); }

} // namespace

CDBPropertiesDlg::CDBPropertiesDlg(wxWindow* parent, const configdb::CConnectionProperties& properties)
    : wxDialog(parent, wxID_ANY, "Database connection properties", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The dialog is the parent and so deletes the control.
    const auto readOnly = [this](int id, const std::string& text) {
        return new wxTextCtrl(this, id, Text(text), wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    };
    sizer->Add(new wxStaticText(this, wxID_ANY, "File name:"), 0, wxLEFT | wxRIGHT | wxTOP, 8);
    sizer->Add(readOnly(IDC_FILE_NAME, properties.fileName), 0, wxEXPAND | wxALL, 8);
    sizer->Add(new wxStaticText(this, wxID_ANY,
                                "These are the initialization properties for current database connection "
                                "(in alphabetical order):"),
               0, wxLEFT | wxRIGHT, 8);
    auto* list = new wxListCtrl(this, IDC_PROPERTIES, wxDefaultPosition, wxSize(420, 200),
                                wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_SORT_ASCENDING);
    list->AppendColumn(Text(configdb::LoadConfigString(IDS_PROPERTY_NAME)));
    list->AppendColumn(Text(configdb::LoadConfigString(IDS_PROPERTY_VALUE)));
    for (const auto& [name, value] : properties.properties) {
        // The list sorts as it inserts, so the row returned may not be the one asked for; the
        // value must go to the returned row to stay beside its name.
        const long row = list->InsertItem(list->GetItemCount(), Text(name));
        list->SetItem(row, 1, Text(value));
    }
    // Each column as wide as its header and its cells.
    for (int column = 0; column < 2; ++column) {
        wxListItem header;
        header.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(column, header);
        // The header's width is the minimum, so a list without properties still shows its titles.
        int width = list->GetTextExtent(header.GetText()).x;
        for (long row = 0; row < list->GetItemCount(); ++row)
            width = std::max(width, list->GetTextExtent(list->GetItemText(row, column)).x);
        list->SetColumnWidth(column, width + kExtraWidth[column]);
    }
    // Proportion 1 gives the list all the extra height when the dialog is resized.
    sizer->Add(list, 1, wxEXPAND | wxALL, 8);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Provider Name, Version:"), 0, wxLEFT | wxRIGHT, 8);
    sizer->Add(readOnly(IDC_PROVIDER, properties.provider), 0, wxEXPAND | wxALL, 8);
    sizer->Add(new wxButton(this, wxID_CANCEL, "Close"), 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(sizer);
    // Makes Escape act as the Close button, which has this id.
    SetEscapeId(wxID_CANCEL);
}

void CDBPropertiesDlg::Show(wxWindow* parent, const configdb::CConnectionProperties& properties)
{
    CDBPropertiesDlg dialog(parent, properties);
    // Blocks until the dialog is closed, so it can live on the stack.
    dialog.ShowModal();
}

} // namespace configapp
