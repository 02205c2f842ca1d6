// CAddItemBrowser: the browsing logic of the Add Item dialog over a server's
// IOPCBrowseServerAddressSpace. The branch tree is read once when the dialog
// opens; the leaves of a branch are listed with the filter and the requested
// type that the dialog's members hold (the fields are read back only on OK).
// Without a browse interface nothing is browsed. User-interface thread.
#pragma once

#include <string>
#include <vector>

#include "platform/com/Atl.h"
#include "platform/opc/OpcDa.h"
#include "testclient/document/IClientUi.h"

namespace testclient {

struct CBranchNode {
    std::string name;
    std::vector<CBranchNode> children;
};

// A tree item: the names from the outermost branch down to it.
using CBranchPath = std::vector<std::string>;

class CAddItemBrowser {
public:
    CAddItemBrowser(IOPCBrowseServerAddressSpace* browse, IClientUi& ui);

    // The members the dialog edits.
    CAddItemResult& Members() { return m_members; }
    const CAddItemResult& Members() const { return m_members; }

    // Reads the branch tree from the root.
    const std::vector<CBranchNode>& ReadBranches();
    const std::vector<CBranchNode>& Branches() const { return m_branches; }

    // The leaves of a branch (an empty path, no tree item selected, lists
    // the root's), sorted as the
    // dialog's list shows them; false when the server refused to move there.
    bool ListLeaves(const CBranchPath& branch, std::vector<std::string>& leaves);
    // A type radio button: sets the requested type and lists the leaves again.
    bool SetRequestedType(VARTYPE vt, const CBranchPath& branch, std::vector<std::string>& leaves);
    // A leaf chosen in the list: its item ID becomes the member's (the leaf's
    // text when the server has none for it).
    void ChooseLeaf(const CBranchPath& branch, const std::string& leaf);

private:
    void AddChildren(std::vector<CBranchNode>& nodes, DWORD accessRights);
    bool Names(OPCBROWSETYPE type, VARTYPE vt, DWORD accessRights, std::vector<std::string>& names);
    HRESULT MoveTo(const CBranchPath& branch);
    void ReturnToRoot();

    CComPtr<IOPCBrowseServerAddressSpace> m_browse;
    IClientUi& m_ui;
    CAddItemResult m_members;
    std::vector<CBranchNode> m_branches;
};

} // namespace testclient
