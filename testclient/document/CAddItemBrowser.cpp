/*
 * Browses a server's address space by moving the browse position that the server keeps between
 * calls. Each operation expects that position at the root and brings it back there: AddChildren
 * follows each successful step down with a step up, while ListLeaves and ChooseLeaf descend with
 * MoveTo and come back with ReturnToRoot. Names enumerates whatever lies at the current position,
 * using the filter in m_members.
 */
#include "testclient/document/CAddItemBrowser.h"

#include <algorithm>

#include "platform/win/WinString.h"

namespace testclient {

CAddItemBrowser::CAddItemBrowser(IOPCBrowseServerAddressSpace* browse, IClientUi& ui) : m_browse(browse), m_ui(ui) {}

bool CAddItemBrowser::Names(OPCBROWSETYPE type, VARTYPE vt, DWORD accessRights, std::vector<std::string>& names)
{
    names.clear();
    const std::u16string filter = win::Utf8ToUtf16(m_members.filter);
    CComPtr<IEnumString> strings;
    const HRESULT hr = m_browse->BrowseOPCItemIDs(type, filter.c_str(), vt, accessRights, &strings);
    if (FAILED(hr)) ReportError(m_ui, hr, "Browse::BrowseOPCItemIDs");
    // S_FALSE, the answer when there is nothing to list, isn't reported as an error but still
    // returns false, with names empty.
    if (hr != S_OK || !strings) return false;
    LPOLESTR name = nullptr;
    // Next may be given a null count only because one name is asked for at a time. Each returned
    // string belongs to the caller and is freed here.
    while (strings->Next(1, &name, nullptr) == S_OK) {
        names.push_back(win::Utf16ToUtf8(name));
        CoTaskMemFree(name);
    }
    return true;
}

const std::vector<CBranchNode>& CAddItemBrowser::ReadBranches()
{
    m_branches.clear();
    if (m_browse) AddChildren(m_branches, OPC_READABLE | OPC_WRITEABLE);
    return m_branches;
}

void CAddItemBrowser::AddChildren(std::vector<CBranchNode>& nodes, DWORD accessRights)
{
    std::vector<std::string> names;
    if (!Names(OPC_BRANCH, VT_EMPTY, accessRights, names)) return;
    for (std::string& name : names) {
        // The reference stays valid through the recursion, which adds to node.children and not to
        // nodes. The name has been moved, so node.name is used from here on.
        CBranchNode& node = nodes.emplace_back(CBranchNode{std::move(name), {}});
        const std::u16string down = win::Utf8ToUtf16(node.name);
        // A refused branch stays in the tree without children. The position hasn't changed, so the
        // step up must be skipped too.
        if (FAILED(m_browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, down.c_str()))) continue;
        AddChildren(node.children, OPC_READABLE);
        m_browse->ChangeBrowsePosition(OPC_BROWSE_UP, u"");
    }
}

HRESULT CAddItemBrowser::MoveTo(const CBranchPath& branch)
{
    for (const std::string& name : branch) {
        const std::u16string down = win::Utf8ToUtf16(name);
        const HRESULT hr = m_browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, down.c_str());
        // The position may now be partway down the path, which is why callers run ReturnToRoot
        // even after a failure.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void CAddItemBrowser::ReturnToRoot()
{
    constexpr int kMaxLevels = 10;
    // Steps up until the server refuses, taken as having reached the root: after a path of two
    // names, two steps succeed and the third fails. The limit ends the loop on a server that never
    // refuses.
    for (int i = 0; i < kMaxLevels && SUCCEEDED(m_browse->ChangeBrowsePosition(OPC_BROWSE_UP, u"")); ++i) {}
}

bool CAddItemBrowser::ListLeaves(const CBranchPath& branch, std::vector<std::string>& leaves)
{
    if (!m_browse) return false;
    const bool moved = SUCCEEDED(MoveTo(branch));
    if (moved) {
        // Cleared only once the branch is reached, so a refused move leaves the caller's list as
        // it was.
        leaves.clear();
        if (Names(OPC_LEAF, m_members.requestedType, OPC_READABLE, leaves)) std::sort(leaves.begin(), leaves.end());
    }
    ReturnToRoot();
    return moved;
}

bool CAddItemBrowser::SetRequestedType(VARTYPE vt, const CBranchPath& branch, std::vector<std::string>& leaves)
{
    m_members.requestedType = vt;
    return ListLeaves(branch, leaves);
}

void CAddItemBrowser::ChooseLeaf(const CBranchPath& branch, const std::string& leaf)
{
    if (!m_browse) return;
    if (SUCCEEDED(MoveTo(branch)) && !leaf.empty()) {
        // GetItemID takes a non-const string, hence the modifiable copy.
        std::u16string name = win::Utf8ToUtf16(leaf);
        LPWSTR itemId = nullptr;
        const HRESULT hr = m_browse->GetItemID(name.data(), &itemId);
        if (FAILED(hr)) {
            ReportError(m_ui, hr, "Browse::GetItemID");
            m_members.itemId = leaf;
        } else {
            m_members.itemId = win::Utf16ToUtf8(itemId);
        }
        CoTaskMemFree(itemId);
    }
    ReturnToRoot();
}

} // namespace testclient
