/*
 * Keeps the child branches and child leaves of one in-memory branch in two name-sorted lists and
 * answers lookups, enumeration, flags and deletion from them. Additions go through InsertNode,
 * which sets owner and parent before AddChild lists the node; lookups and enumeration find a list
 * position that MakeHandle turns into a handle. A linked branch, if set, serves names that
 * FindBranch and FindLeaf do not find here, and contributes its flags. The tree lock guards all
 * this and is taken again by nested calls on the same thread. Adding or forgetting a child and
 * setting the link advance a shared epoch that makes cached flags stale.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryBranch.h"

#include <vector>

#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchHandle.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafHandle.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"

namespace {

CInstanceCounter g_branches;

// Counts the changes that may alter cached branch flags; starts above the
// epoch of a new branch, so that a new branch computes its flags once.
std::atomic<ULONG> g_flagsEpoch{1};

} // namespace

COPCMemoryBranch::COPCMemoryBranch()
{
    g_branches.Construct();
}

// Children can outlive the branch when someone else holds a reference to them, so their parent
// pointers are cleared before it goes. The inner scope ends the lock first; the lists, and the
// child references in them, are destroyed after the body, without this lock.
COPCMemoryBranch::~COPCMemoryBranch()
{
    {
        CWriteLock lock(TreeLock());
        DetachChildrenLocked(m_childBranches);
        DetachChildrenLocked(m_childLeaves);
    }
    g_branches.Destruct();
}

LONG COPCMemoryBranch::GetLiveCount()
{
    return g_branches.Live();
}
LONG COPCMemoryBranch::GetTotalCount()
{
    return g_branches.Total();
}

STDMETHODIMP COPCMemoryBranch::GetPath(COPCBranchHandle* parentHandle, COPCBranchHandle* stopHandle, LPWSTR* path)
{
    return ComposePath(parentHandle, stopHandle, true, path);
}

// Rejects a node that is null, lacks an interface or is not of the list's kind before anything is
// changed. The position handed back is the first entry of that name, so if the name was already in
// the list it can be an older sibling's entry.
template <class Itf> HRESULT COPCMemoryBranch::InsertNode(IUnknown* node, typename ChildMap<Itf>::iterator* position)
{
    if (node == nullptr) return E_INVALIDARG;
    CComPtr<IOPCTKNode> child;
    HRESULT hr = node->QueryInterface(&child);
    if (FAILED(hr)) return hr;
    CComPtr<Itf> childItf;
    hr = node->QueryInterface(&childItf);
    if (FAILED(hr)) return hr;
    // Only memory nodes of the list's kind: the list reads their names.
    if (dynamic_cast<ChildNode<Itf>*>(childItf.p) == nullptr) return E_NOINTERFACE;
    // The lock covers owner, parent and list together, so no reader sees a listed node without its
    // parent. A caller that passes position must already hold the lock, or the iterator could be
    // invalid by the time it is used.
    CWriteLock lock(TreeLock());
    child->SetOwner(m_owner);
    child->SetParent(this);
    const auto first = AddChild<Itf>(childItf);
    if (first == Children<Itf>().end()) return E_FAIL;
    if (position) *position = first;
    return S_OK;
}

// Needs the tree lock held by the caller, because position is an iterator into the live list. The
// handle stays in a unique_ptr until PlaceLocked accepts the position, so a failure frees it and
// leaves *handle null. On success the caller owns the handle.
template <class Itf, class Handle>
HRESULT COPCMemoryBranch::MakeHandle(COPCBranchHandle* parentHandle, typename ChildMap<Itf>::iterator position,
                                     Handle** handle)
{
    *handle = nullptr;
    std::unique_ptr<Handle> made(new (std::nothrow) Handle(this, parentHandle, m_link));
    if (!made) return CountOutOfMemory(E_OUTOFMEMORY);
    const HRESULT hr = made->PlaceLocked(position);
    if (FAILED(hr)) return hr;
    *handle = made.release();
    return hr;
}

STDMETHODIMP COPCMemoryBranch::AddBranch(COPCBranchHandle* parentHandle, IUnknown* node, COPCBranchHandle** handle)
{
    if (handle == nullptr) return E_POINTER;
    *handle = nullptr;
    // Held across both steps: without it another thread could change the list between the
    // insertion and the making of the handle and invalidate position. InsertNode takes the same
    // lock again inside.
    CWriteLock lock(TreeLock());
    BranchMap::iterator position;
    const HRESULT hr = InsertNode<IOPCTKBranch>(node, &position);
    if (FAILED(hr)) return hr;
    return MakeHandle<IOPCTKBranch>(parentHandle, position, handle);
}

STDMETHODIMP COPCMemoryBranch::AddBranchNode(IUnknown* node)
{
    return InsertNode<IOPCTKBranch>(node, nullptr);
}

STDMETHODIMP COPCMemoryBranch::AddLeaf(COPCBranchHandle* parentHandle, IUnknown* node, COPCLeafHandle** handle)
{
    if (handle == nullptr) return E_POINTER;
    *handle = nullptr;
    CWriteLock lock(TreeLock());
    LeafMap::iterator position;
    const HRESULT hr = InsertNode<IOPCTKLeaf>(node, &position);
    if (FAILED(hr)) return hr;
    return MakeHandle<IOPCTKLeaf>(parentHandle, position, handle);
}

STDMETHODIMP COPCMemoryBranch::AddLeafNode(IUnknown* node)
{
    return InsertNode<IOPCTKLeaf>(node, nullptr);
}

STDMETHODIMP COPCMemoryBranch::CreateTagForLeaf(DWORD, COPCBranchPos**, COPCLeafPos*, DWORD, IOPCTKTag** tag)
{
    if (tag) *tag = nullptr;
    return E_NOTIMPL;
}

// Looks among the branch's own children first, so a child here hides one of the same name behind
// the link. Without a link an unknown name gives OPC_E_NOBUFFERING; with one, the link's own
// failure code is returned.
template <class Itf, class Handle>
HRESULT COPCMemoryBranch::FindChild(COPCBranchHandle* parentHandle, LPCWSTR name, Handle** handle)
{
    if (handle == nullptr) return E_POINTER;
    *handle = nullptr;
    CReadLock lock(TreeLock());
    typename ChildMap<Itf>::iterator position;
    HRESULT hr;
    if constexpr (std::is_same_v<Itf, IOPCTKBranch>)
        hr = FindBranchEntry(name, position);
    else
        hr = FindLeafEntry(name, position);
    if (SUCCEEDED(hr)) return MakeHandle<Itf>(parentHandle, position, handle);
    if (m_link == nullptr) return OPC_E_NOBUFFERING;
    Handle* inner = nullptr;
    if constexpr (std::is_same_v<Itf, IOPCTKBranch>)
        hr = m_link->FindBranch(parentHandle, name, &inner);
    else
        hr = m_link->FindLeaf(parentHandle, name, &inner);
    if (FAILED(hr)) return hr;
    // The link's handle is owned at once, so it is freed if the outer allocation fails. Delegate
    // then passes it to a handle of this branch, so the caller gets a handle made for this branch
    // whichever side knew the name.
    std::unique_ptr<Handle> owned(inner);
    std::unique_ptr<Handle> made(new (std::nothrow) Handle(this, parentHandle, m_link));
    if (!made) return CountOutOfMemory(E_OUTOFMEMORY);
    made->Delegate(std::move(owned));
    *handle = made.release();
    return hr;
}

STDMETHODIMP COPCMemoryBranch::FindBranch(COPCBranchHandle* parentHandle, LPCWSTR name, COPCBranchHandle** handle)
{
    return FindChild<IOPCTKBranch>(parentHandle, name, handle);
}

STDMETHODIMP COPCMemoryBranch::FindLeaf(COPCBranchHandle* parentHandle, LPCWSTR name, COPCLeafHandle** handle)
{
    return FindChild<IOPCTKLeaf>(parentHandle, name, handle);
}

template <class Itf, class Handle> HRESULT COPCMemoryBranch::FirstChild(COPCBranchHandle* parentHandle, Handle** handle)
{
    if (handle == nullptr) return E_POINTER;
    *handle = nullptr;
    // The hook for the list in question runs before the read lock is taken, and its failure ends
    // the enumeration before it starts.
    HRESULT hr = std::is_same_v<Itf, IOPCTKBranch> ? OnFirstBranch() : OnFirstLeaf();
    if (FAILED(hr)) return hr;
    CReadLock lock(TreeLock());
    typename ChildMap<Itf>::iterator position;
    if constexpr (std::is_same_v<Itf, IOPCTKBranch>)
        FirstBranchEntry(position);
    else
        FirstLeafEntry(position);
    // An empty list, or one with only deleted entries, leaves position at end(); PlaceLocked
    // inside MakeHandle decides the result for it.
    return MakeHandle<Itf>(parentHandle, position, handle);
}

STDMETHODIMP COPCMemoryBranch::FirstBranch(COPCBranchHandle* parentHandle, COPCBranchHandle** handle)
{
    return FirstChild<IOPCTKBranch>(parentHandle, handle);
}

STDMETHODIMP COPCMemoryBranch::FirstLeaf(COPCBranchHandle* parentHandle, COPCLeafHandle** handle)
{
    return FirstChild<IOPCTKLeaf>(parentHandle, handle);
}

// Returns the node itself with a reference added, not a handle. Only the branch's own children are
// searched, the link is not asked, and a failed lookup is reported as E_FAIL.
template <class Itf> HRESULT COPCMemoryBranch::GetChild(LPCWSTR name, Itf** child)
{
    if (child == nullptr) return E_POINTER;
    *child = nullptr;
    CReadLock lock(TreeLock());
    typename ChildMap<Itf>::iterator position;
    HRESULT hr;
    if constexpr (std::is_same_v<Itf, IOPCTKBranch>)
        hr = FindBranchEntry(name, position);
    else
        hr = FindLeafEntry(name, position);
    if (FAILED(hr)) return E_FAIL;
    return position->child.CopyTo(child);
}

STDMETHODIMP COPCMemoryBranch::GetBranch(LPCWSTR name, IOPCTKBranch** branch)
{
    return GetChild(name, branch);
}

STDMETHODIMP COPCMemoryBranch::GetLeaf(LPCWSTR name, IOPCTKLeaf** leaf)
{
    return GetChild(name, leaf);
}

STDMETHODIMP COPCMemoryBranch::GetBranchSuffix(LPWSTR* suffix)
{
    return StringToCoTaskMem(u"", suffix);
}

STDMETHODIMP COPCMemoryBranch::GetBranchPrefix(LPWSTR* prefix)
{
    return StringToCoTaskMem(u"", prefix);
}

// A branch without a link answers S_OK with a null pointer, so callers have to test the pointer as
// well as the result.
STDMETHODIMP COPCMemoryBranch::GetLink(IOPCTKBranch** link)
{
    if (link == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    return m_link.CopyTo(link);
}

// Combines kValidFlag with the aggregated flags of the leaves, the child branches and the link,
// and keeps the result until the epoch moves. If the cache was filled at epoch 5 and a child is
// then added to some branch, the epoch is 6, 5 differs from 6, and the next call computes again. A
// deleted branch skips all this and answers with fixed flags.
STDMETHODIMP COPCMemoryBranch::GetFlags(DWORD* flags)
{
    if (flags == nullptr) return E_POINTER;
    if (IsDeleted()) {
        *flags = kDeletedFlag | kHiddenFlag;
        return S_OK;
    }
    CReadLock lock(TreeLock());
    const ULONG epoch = g_flagsEpoch.load(std::memory_order_relaxed);
    if (m_flagsEpoch != epoch) {
        // Marked first, so that a cycle of links ends here.
        m_flagsEpoch = epoch;
        m_flagsCache = kValidFlag;
        // Once all aggregated flags are set, further children cannot change the result, so the
        // loops and the link query stop early.
        auto complete = [this] { return (m_flagsCache & kAggregatedFlags) == kAggregatedFlags; };
        for (const auto& entry : m_childLeaves) {
            if (complete()) break;
            DWORD childFlags = 0;
            // A child that fails to answer adds nothing, and the flags found so far stand. The
            // mask keeps a child's other bits from being taken for this branch's own.
            if (SUCCEEDED(entry.child->GetFlags(&childFlags))) m_flagsCache |= childFlags & kAggregatedFlags;
        }
        for (const auto& entry : m_childBranches) {
            if (complete()) break;
            DWORD childFlags = 0;
            if (SUCCEEDED(entry.child->GetFlags(&childFlags))) m_flagsCache |= childFlags & kAggregatedFlags;
        }
        DWORD linkFlags = 0;
        if (!complete() && m_link && SUCCEEDED(m_link->GetFlags(&linkFlags)))
            m_flagsCache |= linkFlags & kAggregatedFlags;
    }
    *flags = m_flagsCache;
    return S_OK;
}

STDMETHODIMP COPCMemoryBranch::GetLeafSuffix(LPWSTR* suffix)
{
    return StringToCoTaskMem(u"", suffix);
}

STDMETHODIMP COPCMemoryBranch::GetLeafPrefix(LPWSTR* prefix)
{
    return StringToCoTaskMem(u"", prefix);
}

STDMETHODIMP COPCMemoryBranch::GetSeparator(LPWSTR* separator)
{
    return StringToCoTaskMem(u".", separator);
}

STDMETHODIMP COPCMemoryBranch::IsRoot()
{
    return S_FALSE;
}

// Works from the bottom up: each child branch clears itself, then the nodes here lose their parent
// pointer, then the lists drop their references. Detaching has to come before clear(), since
// afterwards the entries that lead to the nodes are gone. Nodes are not marked deleted, so one
// still referenced elsewhere lives on without a parent.
STDMETHODIMP COPCMemoryBranch::Clear()
{
    CWriteLock lock(TreeLock());
    for (const auto& entry : m_childBranches) entry.child->Clear();
    DetachChildrenLocked(m_childBranches);
    DetachChildrenLocked(m_childLeaves);
    m_childBranches.clear();
    m_childLeaves.clear();
    return S_OK;
}

STDMETHODIMP COPCMemoryBranch::SetLink(IOPCTKBranch* link)
{
    CWriteLock lock(TreeLock());
    m_link = link;
    // The link's flags are part of this branch's flags, so a result cached with the old link must
    // not be used again.
    InvalidateFlags();
    return S_OK;
}

STDMETHODIMP COPCMemoryBranch::GetBranchSeparator(LPWSTR* separator)
{
    return GetSeparator(separator);
}

STDMETHODIMP COPCMemoryBranch::GetLeafSeparator(LPWSTR* separator)
{
    return GetSeparator(separator);
}

STDMETHODIMP COPCMemoryBranch::GetDefaultLeafName(LPWSTR* name)
{
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    // A reference of its own keeps the link alive after the lock is released, even if SetLink
    // replaces it meanwhile. The call into the link then runs without the lock taken here.
    CComPtr<IOPCTKBranch> link;
    {
        CReadLock lock(TreeLock());
        link = m_link;
    }
    return link ? link->GetDefaultLeafName(name) : E_NOTIMPL;
}

// Marks the children deleted, depth first, and then the branch itself if markSelf is set. With
// recurse alone the branch survives its children; with markSelf alone the children are left as
// they are. The first failure stops the walk, and what was marked before it stays marked.
STDMETHODIMP COPCMemoryBranch::ApplyToSubtree(BOOL recurse, BOOL markSelf)
{
    CWriteLock lock(TreeLock());
    if (recurse) {
        // Copied first: every child leaves the map as it is marked.
        std::vector<CComPtr<IOPCTKBranch>> branches;
        std::vector<CComPtr<IOPCTKLeaf>> leaves;
        for (const auto& entry : m_childBranches) branches.push_back(entry.child);
        for (const auto& entry : m_childLeaves) leaves.push_back(entry.child);
        for (const auto& branch : branches) {
            DWORD flags = 0;
            HRESULT hr = branch->GetFlags(&flags);
            // A child already deleted is passed over. The nested call passes TRUE for markSelf,
            // because below the top of the walk the branches go too.
            if (SUCCEEDED(hr) && (flags & kDeletedFlag) == 0) hr = branch->ApplyToSubtree(recurse, TRUE);
            if (FAILED(hr)) return hr;
        }
        for (const auto& leaf : leaves) {
            DWORD flags = 0;
            HRESULT hr = leaf->GetFlags(&flags);
            if (SUCCEEDED(hr) && (flags & kDeletedFlag) == 0) hr = leaf->MarkDeleted(recurse, TRUE);
            if (FAILED(hr)) return hr;
        }
    }
    if (markSelf) return MarkDeleted();
    return S_OK;
}

// Stays put at end(), since stepping past it is undefined; otherwise the step goes on over deleted
// entries.
template <class Itf> void COPCMemoryBranch::NextEntry(typename ChildMap<Itf>::iterator& position)
{
    if (position == Children<Itf>().end()) return;
    ++position;
    SkipDeletedLocked<Itf>(position);
}

template <class Itf> void COPCMemoryBranch::FirstEntry(typename ChildMap<Itf>::iterator& position)
{
    position = Children<Itf>().begin();
    SkipDeletedLocked<Itf>(position);
}

// Returns the first entry of that name that is not deleted, or end(). With entries A (deleted), A,
// B, a search for A starts at the first A, sees its deleted flag and returns the second; reaching
// B would end the loop. A child whose GetFlags fails is passed over as well. CompareNames has to
// agree with the order CChildEntryLess sorts by.
template <class Itf> typename ChildMap<Itf>::iterator COPCMemoryBranch::FindEntryByName(std::u16string_view name)
{
    auto& children = Children<Itf>();
    // One search; equal names follow the first.
    for (auto position = std::lower_bound(children.begin(), children.end(), name, CChildEntryLess());
         position != children.end() && CompareNames(position->Name(), name) == 0; ++position) {
        DWORD flags = 0;
        if (SUCCEEDED(position->child->GetFlags(&flags)) && (flags & kDeletedFlag) == 0) return position;
    }
    return children.end();
}

// The caller must hold the tree lock. It gets a plain pointer, to be used only while the lock is
// held or the node is referenced elsewhere.
template <class Itf> ChildNode<Itf>* COPCMemoryBranch::FindOwnChildLocked(std::u16string_view name)
{
    auto position = FindEntryByName<Itf>(name);
    return position != Children<Itf>().end() ? position->Node() : nullptr;
}

// The template's body is in this source file, so other source files can link only to the kinds
// instantiated here.
template COPCMemoryBranch* COPCMemoryBranch::FindOwnChildLocked<IOPCTKBranch>(std::u16string_view);
template COPCLeafBase* COPCMemoryBranch::FindOwnChildLocked<IOPCTKLeaf>(std::u16string_view);

// A null name is treated as an empty one. On failure position is end(), which must not be
// dereferenced.
template <class Itf> HRESULT COPCMemoryBranch::FindEntry(LPCWSTR name, typename ChildMap<Itf>::iterator& position)
{
    position = FindEntryByName<Itf>(name ? name : u"");
    return position != Children<Itf>().end() ? S_OK : E_FAIL;
}

// Lists the node and takes a reference to it, or returns end() for a node that is not of the
// list's kind. Setting owner and parent is left to the caller, as InsertNode does.
template <class Itf> typename ChildMap<Itf>::iterator COPCMemoryBranch::AddChild(Itf* node)
{
    auto& children = Children<Itf>();
    // The list reaches the node from the interface by a static cast.
    auto* child = dynamic_cast<ChildNode<Itf>*>(node);
    if (child == nullptr || child != static_cast<ChildNode<Itf>*>(node)) return children.end();
    CWriteLock lock(TreeLock());
    // The growing serial gives each entry a number of its own, even where names are equal; both
    // lists draw from the same counter.
    InsertEntryLocked(CChildEntry<Itf>{CComPtr<Itf>(node), ++m_nextSerial});
    InvalidateFlags();
    return std::lower_bound(children.begin(), children.end(), std::u16string_view(child->NameLocked()),
                            CChildEntryLess());
}

void COPCMemoryBranch::NextBranchEntry(BranchMap::iterator& position)
{
    NextEntry<IOPCTKBranch>(position);
}
void COPCMemoryBranch::FirstBranchEntry(BranchMap::iterator& position)
{
    FirstEntry<IOPCTKBranch>(position);
}
HRESULT COPCMemoryBranch::FindBranchEntry(LPCWSTR name, BranchMap::iterator& position)
{
    return FindEntry<IOPCTKBranch>(name, position);
}
HRESULT COPCMemoryBranch::FindLeafEntry(LPCWSTR name, LeafMap::iterator& position)
{
    return FindEntry<IOPCTKLeaf>(name, position);
}
void COPCMemoryBranch::NextLeafEntry(LeafMap::iterator& position)
{
    NextEntry<IOPCTKLeaf>(position);
}
void COPCMemoryBranch::FirstLeafEntry(LeafMap::iterator& position)
{
    FirstEntry<IOPCTKLeaf>(position);
}

COPCMemoryBranch::BranchMap::iterator COPCMemoryBranch::AddChildBranch(IOPCTKBranch* node)
{
    return AddChild(node);
}

COPCMemoryBranch::LeafMap::iterator COPCMemoryBranch::AddChildLeaf(IOPCTKLeaf* node)
{
    return AddChild(node);
}

// Relaxed order is enough: the callers change the tree under the write lock and GetFlags reads the
// epoch under the read lock, so the lock orders the data. One counter serves all branches because
// a change can alter the flags of every ancestor and of branches linked to them.
void COPCMemoryBranch::InvalidateFlags()
{
    g_flagsEpoch.fetch_add(1, std::memory_order_relaxed);
}

// Drops the list's reference, which may be the last one, so a caller that goes on using the child
// must hold its own. The child's parent pointer is left for the caller to clear. For a node in
// neither list only the epoch moves.
void COPCMemoryBranch::ForgetChildLocked(COPCMemoryNode* child)
{
    InvalidateFlags();
    if (auto position = FindChildEntryLocked<IOPCTKBranch>(child); position != m_childBranches.end())
        m_childBranches.erase(position);
    else if (auto leaf = FindChildEntryLocked<IOPCTKLeaf>(child); leaf != m_childLeaves.end())
        m_childLeaves.erase(leaf);
}

// Clears only the nodes' side of the relation; the entries stay until the caller clears or
// destroys the list.
template <class Itf> void COPCMemoryBranch::DetachChildrenLocked(ChildMap<Itf>& children)
{
    for (const auto& entry : children) entry.Node()->DetachFromParentLocked(this);
}
