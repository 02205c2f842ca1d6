/*
 * Holds the state that nodes of the address space share, such as name, parent, owner and deleted
 * mark, and builds node paths, working under the tree lock. It keeps the two sides of the tree in
 * step: renaming goes through the parent's sorted list, and marking a node deleted takes it out of
 * that list. ComposePath asks the parent branch for its own path first and so climbs one handle
 * per call until it meets the stop handle.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryNode.h"

#include <algorithm>
#include <new>

#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchHandle.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryBranch.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeMap.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"

namespace {
CInstanceCounter g_nodes;
}

COPCMemoryNode::COPCMemoryNode()
{
    g_nodes.Construct();
}

COPCMemoryNode::~COPCMemoryNode()
{
    g_nodes.Destruct();
}

LONG COPCMemoryNode::GetLiveCount()
{
    return g_nodes.Live();
}
LONG COPCMemoryNode::GetTotalCount()
{
    return g_nodes.Total();
}

// The base version has no path to give; a kind of node that has one overrides it, as the memory
// branch does with ComposePath.
STDMETHODIMP COPCMemoryNode::GetPath(COPCBranchHandle*, COPCBranchHandle*, LPWSTR* path)
{
    if (path) *path = nullptr;
    return E_FAIL;
}

STDMETHODIMP COPCMemoryNode::GetName(LPWSTR* name)
{
    if (name == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    return StringToCoTaskMem(m_name, name);
}

// A node without a parent gives S_OK and null. Otherwise the caller receives a reference that it
// must release.
STDMETHODIMP COPCMemoryNode::GetParent(IOPCTKBranch** parent)
{
    if (parent == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    *parent = m_parent;
    if (m_parent) m_parent->AddRef();
    return S_OK;
}

// A null name becomes an empty one. If the new name compares equal to the old, or no memory branch
// is the parent, no list order is at stake and the name is assigned directly. Otherwise the
// assignment goes to the parent as a callback, since changing a sort key in place would break the
// list's binary search.
STDMETHODIMP COPCMemoryNode::SetName(LPCWSTR name)
{
    const std::u16string_view text = name ? name : u"";
    CWriteLock lock(TreeLock());
    auto* parent = dynamic_cast<COPCMemoryBranch*>(m_parent);
    // The parent's list is sorted by its children's names.
    if (parent == nullptr || CompareNames(m_name, text) == 0)
        m_name = text;
    else
        parent->RenameChildLocked(this, [&] { m_name = text; });
    return S_OK;
}

// Records the parent only; listing the node there is a separate step, done in
// COPCMemoryBranch::InsertNode.
STDMETHODIMP COPCMemoryNode::SetParent(IOPCTKBranch* parent)
{
    CWriteLock lock(TreeLock());
    m_parent = parent;
    return S_OK;
}

STDMETHODIMP COPCMemoryNode::GetSequence(LONG* sequence)
{
    if (sequence == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    *sequence = m_sequence;
    return S_OK;
}

void COPCMemoryNode::SetSequence(LONG sequence)
{
    CWriteLock lock(TreeLock());
    // Setting the same value again is not announced as a change.
    if (m_sequence == sequence) return;
    m_sequence = sequence;
    NoteTreeSequenceChange();
}

// The copy is made before the lock is taken, so a failed allocation keeps the old name and the
// lock is held only for the swap. The name "Tag" takes 4 characters, with copy[3] as the
// terminator. An empty or null name is stored as no buffer at all.
STDMETHODIMP COPCMemoryNode::SetTableName(LPCWSTR tableName)
{
    const std::u16string_view text = tableName ? tableName : u"";
    std::unique_ptr<char16_t[]> copy;
    if (!text.empty()) {
        copy.reset(new (std::nothrow) char16_t[text.size() + 1]);
        if (!copy) return E_OUTOFMEMORY;
        std::copy(text.begin(), text.end(), copy.get());
        copy[text.size()] = 0;
    }
    CWriteLock lock(TreeLock());
    m_tableName = std::move(copy);
    return S_OK;
}

STDMETHODIMP COPCMemoryNode::GetTableName(LPWSTR* tableName)
{
    if (tableName == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    return StringToCoTaskMem(m_tableName ? m_tableName.get() : u"", tableName);
}

STDMETHODIMP COPCMemoryNode::GetFullPath(COPCBranchHandle* parentHandle, LPWSTR* path)
{
    return GetPath(parentHandle, nullptr, path);
}

STDMETHODIMP COPCMemoryNode::GetOwner(IOPCTKNodeMap** owner)
{
    if (owner == nullptr) return E_POINTER;
    CReadLock lock(TreeLock());
    *owner = m_owner;
    if (m_owner) m_owner->AddRef();
    return S_OK;
}

STDMETHODIMP COPCMemoryNode::SetOwner(IOPCTKNodeMap* owner)
{
    CWriteLock lock(TreeLock());
    m_owner = owner;
    return S_OK;
}

// The exchange lets only the first call through to the parent; later ones return S_OK there. A
// parent that is not a memory branch is left as it is.
HRESULT COPCMemoryNode::MarkDeleted()
{
    CWriteLock lock(TreeLock());
    SetSequence(-1);
    if (m_deleted.exchange(1) != 0) return S_OK;
    // The parent's map entry would keep a deleted node alive until the
    // parent is cleared, and every reload adds a new one beside it.
    if (auto* parent = dynamic_cast<COPCMemoryBranch*>(m_parent)) {
        // The map's reference may be the last one: hold the node to the end
        // of this call.
        CComPtr<IOPCTKNode> self(this);
        parent->ForgetChildLocked(this);
        m_parent = nullptr;
    }
    return S_OK;
}

// The comparison spares a node that has since been given another parent. The caller holds the tree
// lock.
void COPCMemoryNode::DetachFromParentLocked(IOPCTKBranch* parent)
{
    if (m_parent == parent) m_parent = nullptr;
}

// The parent branch supplies separator, prefix and suffix, and isBranch selects which set. Take
// nested branches A, B and C with "." between them, leaving prefixes and suffixes aside: C asks B,
// B asks A, and A, whose null parent handle equals a null stop handle, gives just its name, so the
// result is A.B.C. With A's handle as the stop, B gives only B, and C gives B.C.
HRESULT COPCMemoryNode::ComposePath(COPCBranchHandle* parentHandle, COPCBranchHandle* stopHandle, bool isBranch,
                                    LPWSTR* path)
{
    if (path == nullptr) return E_POINTER;
    *path = nullptr;
    CReadLock lock(TreeLock());
    // The owner is what turns a handle into a branch, so a node without one has no path.
    if (m_owner == nullptr) return E_FAIL;
    CComPtr<IOPCTKBranch> at;
    HRESULT hr = m_owner->GetBranchFromHandle(parentHandle, &at);
    if (FAILED(hr)) return hr;
    std::u16string text;
    if (parentHandle != stopHandle) {
        CComPtr<IOPCTKNode> atNode;
        hr = at.QueryInterface(&atNode);
        if (FAILED(hr)) return hr;
        LPWSTR atPath = nullptr;
        hr = atNode->GetPath(parentHandle ? parentHandle->ParentHandle() : nullptr, stopHandle, &atPath);
        if (FAILED(hr)) return hr;
        text = StringFromCoTaskMem(atPath);
        LPWSTR separator = nullptr;
        hr = isBranch ? at->GetBranchSeparator(&separator) : at->GetLeafSeparator(&separator);
        if (FAILED(hr)) return hr;
        text += StringFromCoTaskMem(separator);
    }
    LPWSTR prefix = nullptr;
    hr = isBranch ? at->GetBranchPrefix(&prefix) : at->GetLeafPrefix(&prefix);
    if (FAILED(hr)) return hr;
    LPWSTR suffix = nullptr;
    hr = isBranch ? at->GetBranchSuffix(&suffix) : at->GetLeafSuffix(&suffix);
    if (FAILED(hr)) {
        // The prefix has not yet been handed to StringFromCoTaskMem, so it has to be freed here.
        CoTaskMemFree(prefix);
        return hr;
    }
    text += StringFromCoTaskMem(prefix);
    text += m_name;
    text += StringFromCoTaskMem(suffix);
    return StringToCoTaskMem(text, path);
}
