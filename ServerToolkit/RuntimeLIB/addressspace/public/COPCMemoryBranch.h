// An inner node of the address space: two lists of children sorted by name
// (child branches and child leaves), an optional link to another branch
// whose children follow the own ones in lookups and enumerations, a cache of
// the flags of the subtree, and the handles that denote one child as reached
// through a chain of parents.
//
// Every operation runs under TreeLock; the list-position operations expect
// the caller to hold it. The branch holds a counted reference to each child
// and to its link; children hold a plain pointer back. A child marked
// deleted leaves the list at once, so it is freed when nothing else holds it.
// Children are memory nodes (COPCMemoryBranch, COPCLeafBase): an entry is
// the child and its order of insertion, keyed by the child's own name, so a
// renamed child moves to its new place (COPCMemoryNode::SetName).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCLeafBase.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryNode.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKBranch.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKLeaf.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/NameLess.h"

class COPCMemoryBranch;

// A position in a child list as a handle keeps it: the name, then the order
// of insertion, so that equal names keep the order in which they were added
// and a handle can find its place again after entries around it were
// removed.
struct CChildKey {
    std::u16string name;
    ULONGLONG serial = 0; // 0: no position
};

// The class of the children in the list of interface Itf.
template <class Itf>
using ChildNode = std::conditional_t<std::is_same_v<Itf, IOPCTKBranch>, COPCMemoryBranch, COPCLeafBase>;

// One child: a counted reference and the order of insertion.
template <class Itf> struct CChildEntry {
    CComPtr<Itf> child;
    ULONGLONG serial = 0;

    ChildNode<Itf>* Node() const { return static_cast<ChildNode<Itf>*>(child.p); }
    const std::u16string& Name() const;
};

// Orders entries by name then insertion; compares with names and keys too.
struct CChildEntryLess {
    template <class Itf> bool operator()(const CChildEntry<Itf>& a, std::u16string_view b) const
    {
        return CompareNames(a.Name(), b) < 0;
    }
    template <class Itf> bool operator()(std::u16string_view a, const CChildEntry<Itf>& b) const
    {
        return CompareNames(a, b.Name()) < 0;
    }
    template <class Itf> bool operator()(const CChildKey& a, const CChildEntry<Itf>& b) const
    {
        const int order = CompareNames(a.name, b.Name());
        return order != 0 ? order < 0 : a.serial < b.serial;
    }
    template <class Itf> bool operator()(const CChildEntry<Itf>& a, const CChildKey& b) const
    {
        const int order = CompareNames(a.Name(), b.name);
        return order != 0 ? order < 0 : a.serial < b.serial;
    }
};

template <class Itf> using ChildMap = std::vector<CChildEntry<Itf>>;

class COPCMemoryBranch : public COPCMemoryNode, public IOPCTKBranch {
public:
    using BranchMap = ChildMap<IOPCTKBranch>;
    using LeafMap = ChildMap<IOPCTKLeaf>;
    // Flag bits of branches and leaves.
    static constexpr DWORD kValidFlag = 0x80000000;
    static constexpr DWORD kHiddenFlag = 0x1;
    static constexpr DWORD kAggregatedFlags = 0x14;

    COPCMemoryBranch();
    ~COPCMemoryBranch() override;

    BEGIN_COM_MAP(COPCMemoryBranch)
    COM_INTERFACE_ENTRY(IOPCTKBranch)
    COM_INTERFACE_ENTRY(IOPCTKNodeObject)
    COM_INTERFACE_ENTRY(IOPCTKNode)
    END_COM_MAP()

    // IOPCTKNode
    STDMETHOD(GetPath)(COPCBranchHandle* parentHandle, COPCBranchHandle* stopHandle, LPWSTR* path) override;

    // IOPCTKBranch
    STDMETHOD(AddBranch)(COPCBranchHandle* parentHandle, IUnknown* node, COPCBranchHandle** handle) override;
    STDMETHOD(AddBranchNode)(IUnknown* node) override;
    STDMETHOD(AddLeaf)(COPCBranchHandle* parentHandle, IUnknown* node, COPCLeafHandle** handle) override;
    STDMETHOD(AddLeafNode)(IUnknown* node) override;
    STDMETHOD(CreateTagForLeaf)
    (DWORD count, COPCBranchPos** branchPositions, COPCLeafPos* leafPosition, DWORD depthIndex,
     IOPCTKTag** tag) override;
    STDMETHOD(FindBranch)(COPCBranchHandle* parentHandle, LPCWSTR name, COPCBranchHandle** handle) override;
    STDMETHOD(FindLeaf)(COPCBranchHandle* parentHandle, LPCWSTR name, COPCLeafHandle** handle) override;
    STDMETHOD(FirstBranch)(COPCBranchHandle* parentHandle, COPCBranchHandle** handle) override;
    STDMETHOD(FirstLeaf)(COPCBranchHandle* parentHandle, COPCLeafHandle** handle) override;
    STDMETHOD(GetBranch)(LPCWSTR name, IOPCTKBranch** branch) override;
    STDMETHOD(GetLeaf)(LPCWSTR name, IOPCTKLeaf** leaf) override;
    STDMETHOD(GetBranchSuffix)(LPWSTR* suffix) override;
    STDMETHOD(GetBranchPrefix)(LPWSTR* prefix) override;
    STDMETHOD(GetLink)(IOPCTKBranch** link) override;
    STDMETHOD(GetFlags)(DWORD* flags) override;
    STDMETHOD(GetLeafSuffix)(LPWSTR* suffix) override;
    STDMETHOD(GetLeafPrefix)(LPWSTR* prefix) override;
    STDMETHOD(GetSeparator)(LPWSTR* separator) override;
    STDMETHOD(IsRoot)() override;
    STDMETHOD(Clear)() override;
    STDMETHOD(ReservedBranch1)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(ReservedBranch2)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetLink)(IOPCTKBranch* link) override;
    STDMETHOD(GetBranchSeparator)(LPWSTR* separator) override;
    STDMETHOD(GetLeafSeparator)(LPWSTR* separator) override;
    STDMETHOD(GetDefaultLeafName)(LPWSTR* name) override;
    STDMETHOD(ApplyToSubtree)(BOOL recurse, BOOL markSelf) override;

    // List positions; the caller holds TreeLock. Next moves to the successor
    // and on past deleted children; First and Find give the first child
    // that is not deleted (Find: E_FAIL when none has the name).
    virtual void NextBranchEntry(BranchMap::iterator& position);
    virtual void FirstBranchEntry(BranchMap::iterator& position);
    virtual HRESULT FindBranchEntry(LPCWSTR name, BranchMap::iterator& position);
    virtual HRESULT FindLeafEntry(LPCWSTR name, LeafMap::iterator& position);
    virtual void NextLeafEntry(LeafMap::iterator& position);
    virtual void FirstLeafEntry(LeafMap::iterator& position);
    // Run before an enumeration starts; a failure ends it with that code.
    virtual HRESULT OnFirstBranch() { return S_OK; }
    virtual HRESULT OnFirstLeaf() { return S_OK; }

    // Inserts a child under its name (a reference is kept) and returns the
    // first entry of that name; the end for a child that is no memory node
    // of its kind.
    BranchMap::iterator AddChildBranch(IOPCTKBranch* node);
    LeafMap::iterator AddChildLeaf(IOPCTKLeaf* node);
    BranchMap::iterator ChildBranchesEnd() { return m_childBranches.end(); }
    LeafMap::iterator ChildLeavesEnd() { return m_childLeaves.end(); }

    // The child maps, by the interface of their children.
    template <class Itf> ChildMap<Itf>& Children()
    {
        if constexpr (std::is_same_v<Itf, IOPCTKBranch>)
            return m_childBranches;
        else
            return m_childLeaves;
    }
    // Moves position on past deleted children. Under TreeLock.
    template <class Itf> void SkipDeletedLocked(typename ChildMap<Itf>::iterator& position);

    // The first child of that name in the branch's own list that is not
    // deleted (no reference added), or null; whether the branch has a link.
    // Under TreeLock; for resolution that reads the tree directly.
    template <class Itf> ChildNode<Itf>* FindOwnChildLocked(std::u16string_view name);
    bool HasLinkLocked() const { return m_link != nullptr; }

    // Drops the entry of a child that was marked deleted. Under TreeLock.
    void ForgetChildLocked(COPCMemoryNode* child);
    // Renames a child of this branch: takes its entry out, lets rename set
    // the name and puts the entry back at its new place. Under TreeLock.
    template <class Rename> void RenameChildLocked(COPCMemoryNode* child, Rename rename);

    // Makes every branch compute its flags afresh at the next GetFlags: a
    // change below a branch (a child added or removed, a link set, a leaf's
    // flags changed by a reload) may change the flags of every branch above
    // it, and of every branch that links it.
    static void InvalidateFlags();

    static LONG GetLiveCount();
    static LONG GetTotalCount();

private:
    template <class Itf> HRESULT InsertNode(IUnknown* node, typename ChildMap<Itf>::iterator* position);
    template <class Itf, class Handle>
    HRESULT MakeHandle(COPCBranchHandle* parentHandle, typename ChildMap<Itf>::iterator position, Handle** handle);
    template <class Itf, class Handle> HRESULT FindChild(COPCBranchHandle* parentHandle, LPCWSTR name, Handle** handle);
    template <class Itf, class Handle> HRESULT FirstChild(COPCBranchHandle* parentHandle, Handle** handle);
    template <class Itf> HRESULT GetChild(LPCWSTR name, Itf** child);
    template <class Itf> void DetachChildrenLocked(ChildMap<Itf>& children);
    // The map-position operations and the insertion, for either map.
    template <class Itf> void NextEntry(typename ChildMap<Itf>::iterator& position);
    template <class Itf> void FirstEntry(typename ChildMap<Itf>::iterator& position);
    template <class Itf> HRESULT FindEntry(LPCWSTR name, typename ChildMap<Itf>::iterator& position);
    template <class Itf> typename ChildMap<Itf>::iterator FindEntryByName(std::u16string_view name);
    template <class Itf> typename ChildMap<Itf>::iterator AddChild(Itf* node);
    template <class Itf> typename ChildMap<Itf>::iterator FindChildEntryLocked(COPCMemoryNode* child);
    template <class Itf> void InsertEntryLocked(CChildEntry<Itf> entry);

    CComPtr<IOPCTKBranch> m_link;
    BranchMap m_childBranches;
    LeafMap m_childLeaves;
    DWORD m_flagsCache = 0;
    ULONG m_flagsEpoch = 0;     // the epoch the cache was computed in
    ULONGLONG m_nextSerial = 0; // the last given: serials start at 1, a handle's key of 0 is none
};

template <class Itf> const std::u16string& CChildEntry<Itf>::Name() const
{
    return Node()->NameLocked();
}

template <class Itf> void COPCMemoryBranch::SkipDeletedLocked(typename ChildMap<Itf>::iterator& position)
{
    auto& children = Children<Itf>();
    for (; position != children.end(); ++position) {
        DWORD flags = 0;
        if (FAILED(position->child->GetFlags(&flags)) || (flags & kDeletedFlag) == 0) break;
    }
}

template <class Itf> typename ChildMap<Itf>::iterator COPCMemoryBranch::FindChildEntryLocked(COPCMemoryNode* child)
{
    auto& children = Children<Itf>();
    auto isChild = [child](const CChildEntry<Itf>& entry) {
        return static_cast<COPCMemoryNode*>(entry.Node()) == child;
    };
    // By its name first; a child renamed behind the list's back is searched
    // for among all entries.
    auto position =
        std::lower_bound(children.begin(), children.end(), std::u16string_view(child->NameLocked()), CChildEntryLess());
    for (; position != children.end() && CompareNames(position->Name(), child->NameLocked()) == 0; ++position)
        if (isChild(*position)) return position;
    return std::find_if(children.begin(), children.end(), isChild);
}

template <class Itf> void COPCMemoryBranch::InsertEntryLocked(CChildEntry<Itf> entry)
{
    auto& children = Children<Itf>();
    const CChildKey key{entry.Name(), entry.serial};
    children.insert(std::upper_bound(children.begin(), children.end(), key, CChildEntryLess()), std::move(entry));
}

template <class Rename> void COPCMemoryBranch::RenameChildLocked(COPCMemoryNode* child, Rename rename)
{
    auto move = [&](auto& children, auto position) {
        auto entry = std::move(*position);
        children.erase(position);
        rename();
        InsertEntryLocked(std::move(entry));
    };
    if (auto position = FindChildEntryLocked<IOPCTKBranch>(child); position != m_childBranches.end())
        move(m_childBranches, position);
    else if (auto leaf = FindChildEntryLocked<IOPCTKLeaf>(child); leaf != m_childLeaves.end())
        move(m_childLeaves, leaf);
    else
        rename();
}
