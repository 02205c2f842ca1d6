/*
 * Shows one category of import results as a list of pointers into the caller's results, which must
 * stay unchanged while the dialog is open. The constructor sizes the columns from sampled cells,
 * sets the row count, binds the handlers and selects the first row last, so that its error text
 * appears below. Drawing and measuring both go through ShownCell and see shortened texts. Saving
 * starts again from the results themselves.
 */
#include "configurator/io/ui/CCsvImportInfoDetailsDlg.h"

#include <algorithm>
#include <string_view>

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/ShownText.h"

namespace configui {

using namespace configcsv;

namespace {

constexpr size_t kSampleEnds = 300; // rows sampled at each end
// Pixels, before the padding is added; it keeps one long error text from stretching its column.
constexpr int kMaxCellWidth = 500;

// A cell as shown: only the start of a long value is read and kept.
std::string ShownCell(const CCSVInfo& info, size_t column)
{
    // Four bytes a character at most, and a line break of two per blank.
    constexpr size_t kReadBytes = configdb::kShownValueChars * 8;
    // These columns hold texts of unbounded length. If one exceeds the limit, its start is copied
    // into an otherwise empty record and formatted from there, so for these columns ResultCellText
    // must need no other field. With 100 shown characters the limit would be 800 bytes.
    if (column == 1 || column == 2 || column == 4) {
        const std::string& whole = column == 1 ? info.location : column == 2 ? info.itemName : info.errorText;
        if (whole.size() > kReadBytes) {
            CCSVInfo start;
            (column == 1   ? start.location
             : column == 2 ? start.itemName
                           : start.errorText) = whole.substr(0, kReadBytes);
            return configdb::ShownText(ResultCellText(start, column));
        }
    }
    return configdb::ShownText(ResultCellText(info, column));
}

} // namespace

// The detail list: rows drawn from the results as they are shown.
class CImportResultList final : public wxListCtrl {
public:
    CImportResultList(wxWindow* parent, const std::vector<const CCSVInfo*>& rows)
        : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(530, 240),
                     wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxLC_NO_SORT_HEADER),
          m_rows(rows)
    {
    }

private:
    wxString OnGetItemText(long item, long column) const override
    {
        // An index outside the rows draws as an empty cell, and below as -1, which means no icon.
        if (item < 0 || size_t(item) >= m_rows.size()) return wxString();
        return wxString::FromUTF8(ShownCell(*m_rows[size_t(item)], size_t(column)));
    }
    int OnGetItemImage(long item) const override
    {
        return item < 0 || size_t(item) >= m_rows.size() ? -1 : GetResultImage(*m_rows[size_t(item)]);
    }
    int OnGetItemColumnImage(long item, long column) const override { return column == 0 ? OnGetItemImage(item) : -1; }

    const std::vector<const CCSVInfo*>& m_rows;
};

std::vector<size_t> CCsvImportInfoDetailsDlg::SampleRows(size_t count)
{
    // For 1000 rows this gives 0 to 299 and 700 to 999. For 400 the second loop starts at 300
    // instead of 100, so no row comes twice, and for 200 it doesn't run. The comparison before the
    // subtraction keeps the unsigned difference from wrapping around.
    std::vector<size_t> rows;
    for (size_t row = 0; row < count && row < kSampleEnds; ++row) rows.push_back(row);
    for (size_t row = std::max(kSampleEnds, count > kSampleEnds ? count - kSampleEnds : 0); row < count; ++row)
        rows.push_back(row);
    return rows;
}

CCsvImportInfoDetailsDlg::CCsvImportInfoDetailsDlg(wxWindow* parent, const CCSVInfoList& results, int category)
    : wxDialog(parent, wxID_ANY, "File Import results - detail view"), m_results(results), m_category(category),
      m_rows(ResultsInCategory(results, category))
{
    wxBusyCursor wait;
    m_list = new CImportResultList(this, m_rows);
    // GetResultImage answers positions in this list, so the order information, warning, error (0,
    // 1, 2) must match its numbers.
    auto* images = new wxImageList(16, 16);
    for (const char* art : {wxART_INFORMATION, wxART_WARNING, wxART_ERROR})
        images->Add(wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX, wxSize(16, 16)));
    // Assigning hands the image list over to the control, which deletes it; SetImageList would
    // leave that to the dialog.
    m_list->AssignImageList(images, wxIMAGE_LIST_SMALL);

    const auto& columns = GetImportResultColumns();
    std::vector<int> widths(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
        const wxString name = wxString::FromUTF8(configuiseam::LoadConfigString(columns[c].nameId));
        m_list->AppendColumn(name, columns[c].rightAligned ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT);
        widths[c] = m_list->GetTextExtent(name).x;
    }
    // Each width starts at its heading's and grows to the widest sampled cell, with cells capped
    // at kMaxCellWidth. A heading of 60 and cells of 40 and 720 give 500; a heading wider than the
    // cap keeps its width.
    for (size_t row : SampleRows(m_rows.size()))
        for (size_t c = 0; c < columns.size(); ++c)
            widths[c] =
                std::max(widths[c], std::min(kMaxCellWidth,
                                             m_list->GetTextExtent(wxString::FromUTF8(ShownCell(*m_rows[row], c))).x));
    // The first column gets ten pixels more than the others, as it also holds the icon.
    for (size_t c = 0; c < columns.size(); ++c)
        m_list->SetColumnWidth(static_cast<int>(c), widths[c] + (c == 0 ? 26 : 16));
    // A virtual list has no rows until it is told their number, so this must come before the first
    // row is selected.
    m_list->SetItemCount(long(m_rows.size()));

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

    // Bound before the selection below, so that selecting the first row already fills the error
    // box.
    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, &CCsvImportInfoDetailsDlg::OnSelected, this);
    // The file gets every value whole, in the order shown.
    save->Bind(wxEVT_BUTTON,
               [this](wxCommandEvent&) { CCSVSaveImportResults().Save(BuildResultRows(m_results, m_category)); });
    if (!m_rows.empty())
        m_list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

// Defined here and not in the header because the conversion to wxListCtrl needs the full
// CImportResultList, which the header only declares.
wxListCtrl* CCsvImportInfoDetailsDlg::GetList() const
{
    return m_list;
}

void CCsvImportInfoDetailsDlg::OnSelected(wxListEvent& event)
{
    const long index = event.GetIndex();
    if (index < 0 || static_cast<size_t>(index) >= m_rows.size()) return;
    // Only the start of a long text is made ready for the box.
    const std::string& whole = m_rows[static_cast<size_t>(index)]->errorText;
    // Eight bytes for each shown character, as in ShownCell. The view copies nothing, and substr
    // passes a shorter text on whole.
    const std::string_view start = std::string_view(whole).substr(0, configdb::kShownTextChars * 8);
    m_error->SetValue(
        wxString::FromUTF8(configdb::ShownText(DetailText(std::string(start)), configdb::kShownTextChars)));
}

void CCsvImportInfoDetailsDlg::ShowDetails(wxWindow* parent, const CCSVInfoList& results, int category)
{
    // The dialog keeps a reference to the results, which is enough because ShowModal returns only
    // once it is closed.
    CCsvImportInfoDetailsDlg dialog(parent, results, category);
    dialog.ShowModal();
}

} // namespace configui
