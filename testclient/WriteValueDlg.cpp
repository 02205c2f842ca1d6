/*
 * Asks for a value as text and for the way to write it. Result hands the text over as typed, in
 * UTF-8, without checking it.
 */
#include "testclient/WriteValueDlg.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

namespace testclient {

WriteValueDlg::WriteValueDlg(wxWindow* parent) : wxDialog(parent, 134, "Write Item Value  ")
{
    // The label is created just before the text field because its mnemonic moves the focus to the
    // next control.
    auto* label = new wxStaticText(this, wxID_ANY, "&Value to write:");
    m_value = new wxTextCtrl(this, IDC_VALUE, "", wxDefaultPosition, wxSize(220, -1));
    m_async = new wxCheckBox(this, IDC_ASYNC, "Asynchronous");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 8);
    sizer->Add(m_value, 0, wxEXPAND | wxALL, 8);
    sizer->Add(m_async, 0, wxLEFT | wxRIGHT, 8);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(sizer);
    m_value->SetFocus();
}

CWriteValueResult WriteValueDlg::Result() const
{
    // The initialiser is positional: text first, then the asynchronous flag.
    return {m_value->GetValue().utf8_string(), m_async->GetValue()};
}

} // namespace testclient
