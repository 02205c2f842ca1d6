/*
 * Shows the summary of a CSV import: the settings it used and a count for each category of
 * records, with a button that opens the detail view of that category. The statistics are worked
 * out once, from the results and the input file, before any control is made. The results
 * themselves are kept by reference for the detail view and must outlive the dialog. Nothing here
 * changes them.
 */
#include "configurator/io/ui/CCsvImportInfoDlg.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "configurator/io/ui/CCsvImportInfoDetailsDlg.h"
#include "configurator/io/ui/resources/csv_document_find.xpm"
#include "configurator/io/ui/resources/csv_gears.xpm"

namespace configui {

using namespace configcsv;

namespace {

// Takes a stock picture at the requested size; the statistics rows use it for their 16 pixel
// icons.
wxStaticBitmap* Picture(wxWindow* parent, const wxArtID& art, int size)
{
    return new wxStaticBitmap(parent, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX, wxSize(size, size)));
}

// The dialog's own 32 by 32 pictures.
wxStaticBitmap* Picture(wxWindow* parent, const char* const* xpm)
{
    return new wxStaticBitmap(parent, wxID_ANY, wxBitmap(xpm));
}

// A read-only text field instead of a label lets the user select and copy the text and scroll
// through a long path. The extra style serves the right-aligned counts.
wxTextCtrl* ReadOnly(wxWindow* parent, const wxString& text, long style = 0)
{
    return new wxTextCtrl(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxTE_READONLY | style);
}

// A check box that shows a value the user can't change.
wxCheckBox* Setting(wxWindow* parent, const wxString& label, bool value)
{
    // The box stays enabled and so isn't greyed; a click toggles it and the handler puts the old
    // value back. SetValue sends no event, so the handler doesn't call itself. The lambda holds
    // copies, as the parameters are gone by then.
    auto* box = new wxCheckBox(parent, wxID_ANY, label);
    box->SetValue(value);
    box->Bind(wxEVT_CHECKBOX, [box, value](wxCommandEvent&) { box->SetValue(value); });
    return box;
}

} // namespace

CCsvImportInfoDlg::CCsvImportInfoDlg(wxWindow* parent, const CCSVInfoList& results, const std::string& inputFile)
    : wxDialog(parent, wxID_ANY, "File Import results"), m_results(results), m_statistics(results, inputFile)
{
    auto* settingsBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "Used Import settings");
    // The controls of the group are made as children of the static box, not of the dialog.
    wxWindow* settings = settingsBox->GetStaticBox();
    auto* settingsRight = new wxBoxSizer(wxVERTICAL);
    settingsRight->Add(new wxStaticText(settings, wxID_ANY, "Input file:"));
    auto* input = ReadOnly(settings, wxString::FromUTF8(inputFile));
    input->SetMinSize(wxSize(330, -1));
    settingsRight->Add(input, 0, wxEXPAND | wxBOTTOM, 4);
    settingsRight->Add(Setting(settings, "Create new items", m_statistics.insertNewItems));
    settingsRight->Add(Setting(settings, "Update existing items", m_statistics.updateExistingItems));
    settingsBox->Add(Picture(settings, csv_gears_xpm), 0, wxALL, 6);
    settingsBox->Add(settingsRight, 1, wxEXPAND | wxALL, 4);

    auto* statisticsBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "Record Statistics");
    wxWindow* box = statisticsBox->GetStaticBox();
    // Four columns: label, picture, count and button. Cells are filled strictly in order, so each
    // pass of the loop has to add a multiple of four.
    auto* grid = new wxFlexGridSizer(4, wxSize(6, 4));
    grid->AddGrowableCol(0);
    struct CRow {
        const char* label;
        int category;
        wxArtID picture;
    };
    // An empty art name marks a row without a picture.
    const CRow rows[] = {
        {"Read from input file:", CSV_CATEGORY_ALL, wxArtID()}, {"Inserted:", CSV_CATEGORY_INSERTED, wxART_INFORMATION},
        {"Updated:", CSV_CATEGORY_UPDATED, wxART_INFORMATION},  {"Rejected:", CSV_CATEGORY_REJECTED, wxART_WARNING},
        {"Errors Occurred:", CSV_CATEGORY_ERRORS, wxART_ERROR},
    };
    for (const CRow& row : rows) {
        // A category that isn't enabled greys its label and button, but its count is still shown.
        const bool enabled = m_statistics.IsCategoryEnabled(row.category);
        auto* label = new wxStaticText(box, wxID_ANY, row.label);
        label->Enable(enabled);
        grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        // The spacer takes the picture's cell; without it the count and the button would each move
        // one column to the left.
        if (row.picture.empty())
            grid->AddSpacer(16);
        else
            grid->Add(Picture(box, row.picture, 16), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(ReadOnly(box, wxString::Format("%d", m_statistics.Count(row.category)), wxTE_RIGHT));
        auto* details = new wxButton(box, wxID_ANY, row.category == CSV_CATEGORY_ALL ? "&..." : "...",
                                     wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        details->Enable(enabled);
        // The handler runs long after the constructor has returned, when the local rows array no
        // longer exists, so it captures a copy of the number and not the row.
        const int category = row.category;
        details->Bind(wxEVT_BUTTON, [this, category](wxCommandEvent&) {
            CCsvImportInfoDetailsDlg::ShowDetails(this, m_results, category);
        });
        grid->Add(details);
        // One line in each of the four cells forms a rule below the total and leaves the next
        // label in the first column.
        if (row.category == CSV_CATEGORY_ALL)
            for (int i = 0; i < 4; ++i) grid->Add(new wxStaticLine(box), 0, wxEXPAND);
    }
    statisticsBox->Add(Picture(box, csv_document_find_xpm), 0, wxALL, 6);
    statisticsBox->Add(grid, 1, wxEXPAND | wxALL, 4);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(settingsBox, 0, wxEXPAND | wxALL, 7);
    top->Add(statisticsBox, 0, wxEXPAND | wxLEFT | wxRIGHT, 7);
    top->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxALL, 7);
    SetSizerAndFit(top);
    SetDefaultItem(FindWindow(wxID_OK));
}

void CCsvImportInfoDlg::ShowResults(wxWindow* parent, const CCSVInfoList& results, const std::string& inputFile)
{
    // The dialog lives only for this call, so the caller's results need to last no longer than
    // that.
    CCsvImportInfoDlg dialog(parent, results, inputFile);
    dialog.ShowModal();
}

} // namespace configui
