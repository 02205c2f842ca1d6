#include "configurator/io/ui/CCsvImportInfoDetailsDlg.h"

#include <algorithm>

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "configurator/database/ConfigStrings.h"

namespace configui {

using namespace configcsv;

CCsvImportInfoDetailsDlg::CCsvImportInfoDetailsDlg(wxWindow* parent, const CCSVInfoList& results, int category)
    : wxDialog(parent, wxID_ANY, "File Import results - detail view"), m_rows(BuildResultRows(results, category))
{
    wxBusyCursor wait;
    m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(530, 240),
                            wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_NO_SORT_HEADER);
    auto* images = new wxImageList(16, 16);
    for (const char* art : {wxART_INFORMATION, wxART_WARNING, wxART_ERROR})
        images->Add(wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX, wxSize(16, 16)));
    m_list->AssignImageList(images, wxIMAGE_LIST_SMALL);

    const auto& columns = GetImportResultColumns();
    std::vector<int> widths(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
        const wxString name = wxString::FromUTF8(configdb::LoadConfigString(columns[c].nameId));
        m_list->AppendColumn(name, columns[c].rightAligned ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT);
        widths[c] = m_list->GetTextExtent(name).x;
    }
    for (const auto& row : m_rows) {
        const long index = m_list->InsertItem(m_list->GetItemCount(), wxString::FromUTF8(row.cells[0]), row.image);
        for (size_t c = 1; c < columns.size(); ++c) m_list->SetItem(index, static_cast<int>(c), wxString::FromUTF8(row.cells[c]));
        for (size_t c = 0; c < columns.size(); ++c)
            widths[c] = std::max(widths[c], std::min(500, m_list->GetTextExtent(wxString::FromUTF8(row.cells[c])).x));
    }
    for (size_t c = 0; c < columns.size(); ++c) m_list->SetColumnWidth(static_cast<int>(c), widths[c] + (c == 0 ? 26 : 16));

    m_error = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(530, 90),
                             wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL);
    auto* save = new wxButton(this, wxID_SAVE, "&Save...");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxRIGHT, 5);
    buttons->Add(save);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(m_list, 1, wxEXPAND | wxALL, 7);
    top->Add(new wxStaticText(this, wxID_ANY, "Error Description:"), 0, wxLEFT | wxRIGHT, 7);
    top->Add(m_error, 0, wxEXPAND | wxALL, 7);
    top->Add(buttons, 0, wxEXPAND | wxALL, 7);
    SetSizerAndFit(top);
    SetDefaultItem(FindWindow(wxID_OK));

    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, &CCsvImportInfoDetailsDlg::OnSelected, this);
    save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CCSVSaveImportResults().Save(m_rows); });
    if (!m_rows.empty()) m_list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                              wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

void CCsvImportInfoDetailsDlg::OnSelected(wxListEvent& event)
{
    const long index = event.GetIndex();
    if (index < 0 || static_cast<size_t>(index) >= m_rows.size()) return;
    m_error->SetValue(wxString::FromUTF8(DetailText(m_rows[static_cast<size_t>(index)].info->errorText)));
}

void CCsvImportInfoDetailsDlg::ShowDetails(wxWindow* parent, const CCSVInfoList& results, int category)
{
    CCsvImportInfoDetailsDlg dialog(parent, results, category);
    dialog.ShowModal();
}

} // namespace configui
