/*
 * Lays out a fixed about box from nested sizers: an icon beside two lines of text, with the OK
 * button below.
 */
#include "testclient/AboutDlg.h"

#include <wx/artprov.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace testclient {

AboutDlg::AboutDlg(wxWindow* parent) : wxDialog(parent, 100, "About Tagprobe")
{
    auto* lines = new wxBoxSizer(wxVERTICAL);
    lines->Add(new wxStaticText(this, wxID_ANY, "Tagprobe OPC Test Client"));
    lines->Add(new wxStaticText(this, wxID_ANY, "Version 3.0"), 0, wxTOP, 4);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)), 0,
             wxALL, 8);
    row->Add(lines, 1, wxALL, 8);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(row);
    sizer->Add(CreateButtonSizer(wxOK), 0, wxEXPAND | wxALL, 8);
    // Sizes the dialog to its content, so it has to come after everything was added to the sizer.
    SetSizerAndFit(sizer);
}

} // namespace testclient
