/*
 * Builds the dialog's controls and keeps them in step with the members held by CAddItemBrowser.
 * Selecting a branch or a type asks the browser for leaves and refills the list; choosing a leaf
 * changes the members, which MembersToFields then shows. OnOk goes the other way and stores the
 * fields in the members, where Result finds them. The constructor binds the tree's handler before
 * it selects the first branch, because that selection is what fills the list for the first time.
 */
#include "testclient/AddItemDlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace testclient {

AddItemDlg::AddItemDlg(wxWindow* parent, IOPCBrowseServerAddressSpace* browse, IClientUi& ui)
    : wxDialog(parent, 130, "Add Item"), m_browser(browse, ui)
{
    m_accessPath = new wxTextCtrl(this, IDC_ACCESS_PATH, "", wxDefaultPosition, wxSize(260, -1));
    m_itemName = new wxTextCtrl(this, IDC_ITEM_NAME, "", wxDefaultPosition, wxSize(260, -1));
    m_tree = new wxTreeCtrl(this, IDC_BRANCHES, wxDefaultPosition, wxSize(200, 200),
                            wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE);
    // The list sorts itself, so a row's index says nothing about the order the browser delivered;
    // a leaf is therefore passed on by its text.
    m_leaves = new wxListBox(this, IDC_LEAVES, wxDefaultPosition, wxSize(200, 200), 0, nullptr, wxLB_SORT);
    m_filter = new wxTextCtrl(this, IDC_FILTER, "", wxDefaultPosition, wxSize(120, -1));

    auto* typeBox = new wxStaticBoxSizer(wxVERTICAL, this, "Data Type");
    const std::pair<const char*, VARTYPE> types[] = {{"Use native type", VT_EMPTY},
                                                     {"Bool", VT_BOOL},
                                                     {"Short", VT_I2},
                                                     {"Long", VT_I4},
                                                     {"Double", VT_R8},
                                                     {"String", VT_BSTR}};
    // Ids count up in table order: six types take 1004 to 1009. A seventh would run into
    // IDC_FILTER at 1010.
    int id = IDC_NATIVE;
    for (const auto& [label, vt] : types) {
        // Only the first button carries wxRB_GROUP; the ones after it join its group, so that one
        // choice excludes the others.
        auto* button = new wxRadioButton(typeBox->GetStaticBox(), id++, label, wxDefaultPosition, wxDefaultSize,
                                         vt == VT_EMPTY ? wxRB_GROUP : 0);
        typeBox->Add(button, 0, wxALL, 2);
        m_types.emplace_back(button, vt);
        // vt is copied into the handler, which runs long after the loop variable is gone.
        button->Bind(wxEVT_RADIOBUTTON, [this, vt = vt](wxCommandEvent&) {
            std::vector<std::string> leaves;
            // When the browser reports failure, the list keeps its rows.
            if (m_browser.SetRequestedType(vt, SelectedPath(), leaves)) {
                m_leaves->Clear();
                for (const auto& leaf : leaves) m_leaves->Append(wxString::FromUTF8(leaf));
            }
        });
    }

    auto* fields = new wxFlexGridSizer(2, 4, 8);
    fields->Add(new wxStaticText(this, wxID_ANY, "Access Path"), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(m_accessPath, 1, wxEXPAND);
    fields->Add(new wxStaticText(this, wxID_ANY, "Item Name"), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(m_itemName, 1, wxEXPAND);
    auto* browseRow = new wxBoxSizer(wxHORIZONTAL);
    auto* treeColumn = new wxBoxSizer(wxVERTICAL);
    treeColumn->Add(new wxStaticText(this, wxID_ANY, "Browse items:"));
    treeColumn->Add(m_tree, 1, wxEXPAND);
    browseRow->Add(treeColumn, 1, wxEXPAND | wxRIGHT, 8);
    browseRow->Add(m_leaves, 1, wxEXPAND | wxTOP, 16);
    auto* sideColumn = new wxBoxSizer(wxVERTICAL);
    sideColumn->Add(new wxStaticText(this, wxID_ANY, "Filter:"));
    sideColumn->Add(m_filter, 0, wxEXPAND | wxBOTTOM, 8);
    sideColumn->Add(typeBox, 0, wxEXPAND);
    browseRow->Add(sideColumn, 0, wxLEFT, 8);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(fields, 0, wxEXPAND | wxALL, 8);
    sizer->Add(browseRow, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(sizer);

    // The root is hidden by the tree's style and serves only as the parent of the top branches.
    m_tree->AddRoot("");
    m_tree->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent&) { FillLeaves(); });
    m_leaves->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
        const int selection = m_leaves->GetSelection();
        m_browser.ChooseLeaf(SelectedPath(),
                             selection == wxNOT_FOUND ? "" : m_leaves->GetString(unsigned(selection)).utf8_string());
        MembersToFields();
    });
    Bind(wxEVT_BUTTON, &AddItemDlg::OnOk, this, wxID_OK);

    MembersToFields();
    AddNodes(m_tree->GetRootItem(), m_browser.ReadBranches());
    wxTreeItemIdValue cookie;
    const wxTreeItemId first = m_tree->GetFirstChild(m_tree->GetRootItem(), cookie);
    // Raises the selection event, which calls FillLeaves for this branch. Without branches nothing
    // is selected here.
    if (first.IsOk()) m_tree->SelectItem(first);
    m_accessPath->SetFocus();
}

// Gives null for a type that has no button; MembersToFields then leaves the current choice alone.
wxRadioButton* AddItemDlg::TypeButton(VARTYPE vt) const
{
    for (const auto& [button, type] : m_types)
        if (type == vt) return button;
    return nullptr;
}

// Adds each node and then its children beneath it, to any depth; a node without children ends the
// recursion.
void AddItemDlg::AddNodes(const wxTreeItemId& parent, const std::vector<CBranchNode>& nodes)
{
    for (const CBranchNode& node : nodes)
        AddNodes(m_tree->AppendItem(parent, wxString::FromUTF8(node.name)), node.children);
}

// Climbs from the selected item to just below the hidden root and puts each name in front, so the
// path runs from the outermost branch inwards. With B selected under A it is {A, B}; with no
// selection it is empty.
CBranchPath AddItemDlg::SelectedPath() const
{
    CBranchPath path;
    for (wxTreeItemId item = m_tree->GetSelection(); item.IsOk() && item != m_tree->GetRootItem();
         item = m_tree->GetItemParent(item))
        path.insert(path.begin(), m_tree->GetItemText(item).utf8_string());
    return path;
}

void AddItemDlg::FillLeaves()
{
    std::vector<std::string> leaves;
    // The list is cleared only after the new leaves have arrived, so a failed call leaves the old
    // ones showing.
    if (!m_browser.ListLeaves(SelectedPath(), leaves)) return;
    m_leaves->Clear();
    for (const auto& leaf : leaves) m_leaves->Append(wxString::FromUTF8(leaf));
}

void AddItemDlg::MembersToFields()
{
    const CAddItemResult& members = m_browser.Members();
    // ChangeValue, unlike SetValue, sends no text event, so filling the fields does not look like
    // typing.
    m_accessPath->ChangeValue(wxString::FromUTF8(members.accessPath));
    m_itemName->ChangeValue(wxString::FromUTF8(members.itemId));
    m_filter->ChangeValue(wxString::FromUTF8(members.filter));
    if (wxRadioButton* button = TypeButton(members.requestedType)) button->SetValue(true);
}

void AddItemDlg::OnOk(wxCommandEvent& event)
{
    CAddItemResult& members = m_browser.Members();
    members.accessPath = m_accessPath->GetValue().utf8_string();
    members.itemId = m_itemName->GetValue().utf8_string();
    members.filter = m_filter->GetValue().utf8_string();
    for (const auto& [button, vt] : m_types)
        if (button->GetValue()) members.requestedType = vt;
    // Passes the event on to wxDialog, whose own handling closes the dialog with wxID_OK; without
    // it the button would store the fields and leave the dialog open.
    event.Skip();
}

} // namespace testclient
