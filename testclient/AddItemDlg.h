// AddItemDlg: "Add Item", the item's access path and ID, typed or chosen by
// browsing the server's branches and leaves, and the requested type. The
// browsing itself is CAddItemBrowser's; the fields are read back into its
// members only on OK.
#pragma once

#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "testclient/document/CAddItemBrowser.h"

namespace testclient {

class AddItemDlg : public wxDialog {
public:
    enum {
        IDC_ACCESS_PATH = 1000,
        IDC_ITEM_NAME = 1001,
        IDC_BRANCHES = 1002,
        IDC_LEAVES = 1003,
        IDC_NATIVE = 1004, // to 1009, one per requested type
        IDC_FILTER = 1010,
    };

    AddItemDlg(wxWindow* parent, IOPCBrowseServerAddressSpace* browse, IClientUi& ui);

    // The members after OK.
    const CAddItemResult& Result() const { return m_browser.Members(); }

    wxTextCtrl* ItemName() const { return m_itemName; }
    wxTextCtrl* Filter() const { return m_filter; }
    wxTreeCtrl* Branches() const { return m_tree; }
    wxListBox* Leaves() const { return m_leaves; }
    wxRadioButton* TypeButton(VARTYPE vt) const;

private:
    void AddNodes(const wxTreeItemId& parent, const std::vector<CBranchNode>& nodes);
    CBranchPath SelectedPath() const;
    void FillLeaves();
    void MembersToFields();
    void OnOk(wxCommandEvent& event);

    CAddItemBrowser m_browser;
    wxTextCtrl* m_accessPath;
    wxTextCtrl* m_itemName;
    wxTextCtrl* m_filter;
    wxTreeCtrl* m_tree;
    wxListBox* m_leaves;
    std::vector<std::pair<wxRadioButton*, VARTYPE>> m_types;
};

} // namespace testclient
