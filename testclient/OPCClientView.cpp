/*
 * Lists the document's items with their values. RebuildRows stores each item's client handle as
 * row data, and both the selection handler and RefreshValues use it to find the item again, so
 * neither depends on the row order in the document.
 */
#include "testclient/OPCClientView.h"

#include <wx/wupdlock.h>

namespace testclient {

wxDEFINE_EVENT(EVT_VALUES_NOTICE, wxCommandEvent);

OPCClientView::OPCClientView(wxWindow* parent)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN)
{
    InsertColumn(0, "Tag", wxLIST_FORMAT_LEFT, 220);
    InsertColumn(1, "Value", wxLIST_FORMAT_LEFT, 190);
    Bind(EVT_VALUES_NOTICE, [this](wxCommandEvent&) { RefreshValues(); });
    Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) {
        if (m_doc) m_doc->SetSelectedItem(OPCHANDLE(GetItemData(event.GetIndex())));
    });
}

void OPCClientView::RebuildRows()
{
    wxWindowUpdateLocker noRedraw(this);
    DeleteAllItems();
    // Checked after the clearing, so a view without a document ends up empty.
    if (!m_doc) return;
    long index = 0;
    for (const CItemRow& row : m_doc->Rows()) {
        InsertItem(index, wxString::FromUTF8(row.itemId));
        SetItemData(index, long(row.hClient));
        SetItem(index, 1, wxString::FromUTF8(row.valueText));
        ++index;
    }
}

void OPCClientView::RefreshValues()
{
    if (!m_doc) return;
    wxWindowUpdateLocker noRedraw(this);
    for (long index = 0; index < GetItemCount(); ++index) {
        const wxString text = wxString::FromUTF8(m_doc->ValueText(OPCHANDLE(GetItemData(index))));
        // Only cells whose text differs are written, which spares the list needless repainting at
        // each notice.
        if (GetItemText(index, 1) != text) SetItem(index, 1, text);
    }
}

} // namespace testclient
