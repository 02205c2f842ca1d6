/*
 * Shows the properties of a database connection for reading only: file name, a two-column list of
 * names and values, and the provider. The constructor does all the work and copies the texts into
 * the controls, so the properties needn't outlive it. The list is filled before its columns are
 * measured, as their widths depend on its texts.
 */
#include "configurator/app/dialogs/CDBPropertiesDlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "configurator/uiseam/ConfigStrings.h"

namespace configapp {
namespace {

wxString Text(const std::string& text)
{
    return wxString::FromUTF8(text);
}

} // namespace

CDBPropertiesDlg::CDBPropertiesDlg(wxWindow* parent, const configuiseam::CConnectionProperties& properties)
    : wxDialog(parent, wxID_ANY, "Database connection properties")
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto add = [&](wxWindow* window, int proportion = 0) {
        sizer->Add(window, proportion, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    };
    add(new wxStaticText(this, wxID_ANY, "File name:"));
    m_fileName =
        new wxTextCtrl(this, wxID_ANY, Text(properties.fileName), wxDefaultPosition, wxSize(400, -1), wxTE_READONLY);
    add(m_fileName);
    auto* note = new wxStaticText(this, wxID_ANY,
                                  "These are the initialization properties for current database connection (in "
                                  "alphabetical order):");
    note->Wrap(400);
    add(note);
    m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(400, 240),
                            wxLC_REPORT | wxLC_SORT_ASCENDING | wxLC_NO_SORT_HEADER);
    m_list->AppendColumn(Text(configuiseam::LoadConfigString(50360)));
    m_list->AppendColumn(Text(configuiseam::LoadConfigString(50361)));
    for (const auto& [name, value] : properties.properties) {
        // The list sorts as rows are inserted, so a new row may not land at the index asked for.
        // The value must go to the index returned, or it could end up beside another name.
        const long row = m_list->InsertItem(m_list->GetItemCount(), Text(name));
        m_list->SetItem(row, 1, Text(value));
    }
    // Each column as wide as its widest text, header included.
    const int margins[] = {26, 16};
    // The margin is added to the widest text in pixels: a widest text of 100 gives 126 for the
    // names and 116 for the values. An empty list gets the width of its headers.
    for (int column = 0; column < 2; ++column) {
        wxListItem header;
        header.SetMask(wxLIST_MASK_TEXT);
        m_list->GetColumn(column, header);
        int width = m_list->GetTextExtent(header.GetText()).x;
        for (long row = 0; row < m_list->GetItemCount(); ++row)
            width = std::max(width, m_list->GetTextExtent(m_list->GetItemText(row, column)).x);
        m_list->SetColumnWidth(column, width + margins[column]);
    }
    add(m_list, 1);
    add(new wxStaticText(this, wxID_ANY, "Provider Name, Version:"));
    m_provider =
        new wxTextCtrl(this, wxID_ANY, Text(properties.provider), wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    add(m_provider);
    auto* close = new wxButton(this, wxID_CANCEL, "Close");
    sizer->Add(close, 0, wxALIGN_RIGHT | wxALL, 8);
    // Makes Esc act like the Close button, whose wxID_CANCEL wxDialog handles without a handler
    // here.
    SetEscapeId(wxID_CANCEL);
    SetSizerAndFit(sizer);
    CentreOnParent();
}

} // namespace configapp
