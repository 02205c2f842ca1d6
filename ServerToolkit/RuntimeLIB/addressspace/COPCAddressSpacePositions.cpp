/*
 * Makes and frees the positions through which the address space is walked, and answers queries
 * about them. A position combines a borrowed parent with either an owned handle or a property ID.
 * A leaf can also appear as a branch whose children are its properties; such a position has no
 * branch handle, and many methods use that failure to switch to properties. Lookups obtain a
 * handle, wrap it in a new position and give it back if wrapping fails. Parents must outlive the
 * positions made under them, so lists are released from the end.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCAddressSpace.h"

#include <new>

#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchPos.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafPos.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

// Positions: making, copying and releasing them, finding and enumerating
// children, and the names, item IDs, attributes and flags of positions.

// ---- Positions ----------------------------------------------------------------

HRESULT COPCAddressSpace::NewBranchPos(COPCBranchPos* parent, COPCBranchHandle* parentBranch, COPCBranchHandle* branch,
                                       COPCBranchPos** position)
{
    // The new position takes over the branch handle only on success; on failure it is still the
    // caller's to release. Both parent arguments are merely borrowed.
    if (position == nullptr) return E_POINTER;
    *position = new (std::nothrow) COPCBranchPos(parent, parentBranch, TRUE, branch, nullptr);
    return *position ? S_OK : CountOutOfMemory(E_OUTOFMEMORY);
}

// Makes a branch position that stands for a leaf. The FALSE flag makes GetBranchHandle refuse it,
// which leads the leaf lookups to the property variants.
HRESULT COPCAddressSpace::NewLeafBranchPos(COPCBranchPos* parent, COPCBranchHandle* parentBranch, COPCLeafHandle* leaf,
                                           COPCBranchPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = new (std::nothrow) COPCBranchPos(parent, parentBranch, FALSE, nullptr, leaf);
    return *position ? S_OK : CountOutOfMemory(E_OUTOFMEMORY);
}

// As with branches, the leaf handle changes owner only if the position could be made.
HRESULT COPCAddressSpace::NewLeafPos(COPCBranchPos* parent, COPCLeafHandle* leaf, COPCLeafPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = new (std::nothrow) COPCLeafPos(parent, TRUE, leaf, 0);
    return *position ? S_OK : CountOutOfMemory(E_OUTOFMEMORY);
}

// A property leaf carries an ID in place of a handle, so its release has no handle to give back.
HRESULT COPCAddressSpace::NewPropertyLeafPos(COPCBranchPos* parent, DWORD propertyId, COPCLeafPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = new (std::nothrow) COPCLeafPos(parent, FALSE, nullptr, propertyId);
    return *position ? S_OK : CountOutOfMemory(E_OUTOFMEMORY);
}

STDMETHODIMP COPCAddressSpace::GetRootBranchPos(COPCBranchPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = nullptr;
    COPCBranchHandle* root = nullptr;
    HRESULT hr = GetRootBranchHandle(&root);
    if (FAILED(hr)) return hr;
    hr = NewBranchPos(nullptr, nullptr, root, position);
    // On failure the root handle was not taken over and would otherwise be lost.
    if (FAILED(hr)) ReleaseBranchHandle(root);
    return hr;
}

// The clone gets its own copy of the handle, so the two can be released in either order. Parent
// position and parent branch handle are shared, so the clone depends on the same parent staying
// alive.
STDMETHODIMP COPCAddressSpace::CloneBranchPos(COPCBranchPos* position, COPCBranchPos** clone)
{
    if (clone == nullptr) return E_POINTER;
    *clone = nullptr;
    if (position == nullptr) return E_INVALIDARG;
    HRESULT hr;
    if (position->m_isBranch) {
        COPCBranchHandle* copy = nullptr;
        hr = CopyBranchHandle(position->m_branchHandle, &copy);
        if (FAILED(hr)) return hr;
        hr = NewBranchPos(position->m_parent, position->m_parentBranchHandle, copy, clone);
        if (FAILED(hr)) ReleaseBranchHandle(copy);
    } else {
        COPCLeafHandle* copy = nullptr;
        hr = CopyLeafHandle(position->m_leafHandle, &copy);
        if (FAILED(hr)) return hr;
        hr = NewLeafBranchPos(position->m_parent, position->m_parentBranchHandle, copy, clone);
        if (FAILED(hr)) ReleaseLeafHandle(copy);
    }
    return hr;
}

STDMETHODIMP COPCAddressSpace::CloneLeafPos(COPCLeafPos* position, COPCLeafPos** clone)
{
    if (clone == nullptr) return E_POINTER;
    *clone = nullptr;
    if (position == nullptr) return E_INVALIDARG;
    // There is no handle to copy for a property leaf; parent and ID describe it completely.
    if (!position->m_isLeaf) return NewPropertyLeafPos(position->m_parent, position->m_propertyId, clone);
    COPCLeafHandle* copy = nullptr;
    HRESULT hr = CopyLeafHandle(position->m_leafHandle, &copy);
    if (FAILED(hr)) return hr;
    hr = NewLeafPos(position->m_parent, copy, clone);
    if (FAILED(hr)) ReleaseLeafHandle(copy);
    return hr;
}

STDMETHODIMP COPCAddressSpace::ReleaseBranchPos(COPCBranchPos* position)
{
    if (position == nullptr) return E_INVALIDARG;
    // The handle goes back through the operation that matches its kind. The position is deleted
    // even if that fails, so the caller must not use it again whatever the result.
    const HRESULT hr = position->m_isBranch ? ReleaseBranchHandle(position->m_branchHandle)
                                            : ReleaseLeafHandle(position->m_leafHandle);
    delete position;
    return hr;
}

STDMETHODIMP COPCAddressSpace::ReleaseLeafPos(COPCLeafPos* position)
{
    if (position == nullptr) return E_INVALIDARG;
    const HRESULT hr = position->m_isLeaf ? ReleaseLeafHandle(position->m_leafHandle) : S_OK;
    delete position;
    return hr;
}

// Goes from the last entry to the first, because later positions refer to earlier ones as parents.
// A zero count with a null list is accepted.
void COPCAddressSpace::ReleasePositionList(DWORD count, COPCBranchPos** list)
{
    for (DWORD i = count; i > 0; --i) ReleaseBranchPos(list[i - 1]);
    CoTaskMemFree(list);
}

// Grows the list by one slot: with 2 entries it asks for room for 3 and stores at index 2. A null
// list with count 0 is a valid start, since reallocating null allocates. On failure list and count
// are unchanged and the position still belongs to the caller.
HRESULT COPCAddressSpace::AppendPosition(DWORD* count, COPCBranchPos*** list, COPCBranchPos* position)
{
    auto* grown = static_cast<COPCBranchPos**>(CoTaskMemRealloc(*list, (*count + 1) * sizeof(COPCBranchPos*)));
    if (grown == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
    grown[(*count)++] = position;
    *list = grown;
    return S_OK;
}

// The handle is lent, not copied, and must not be released by the caller. Failure for a position
// that stands for a leaf is part of the contract: the lookups below use it to tell the two kinds
// of branch position apart.
STDMETHODIMP COPCAddressSpace::GetBranchHandle(COPCBranchPos* position, COPCBranchHandle** handle)
{
    if (handle == nullptr) return E_POINTER;
    *handle = nullptr;
    // A null position is not an error in itself; GetNullPositionHandle decides what it stands for.
    if (position == nullptr) return GetNullPositionHandle(handle);
    if (!position->m_isBranch) return E_FAIL;
    *handle = position->m_branchHandle;
    return S_OK;
}

STDMETHODIMP COPCAddressSpace::GetLeafHandle(COPCLeafPos* leaf, COPCLeafHandle** handle)
{
    if (handle == nullptr) return E_POINTER;
    *handle = nullptr;
    if (leaf == nullptr) return E_INVALIDARG;
    // Property leaves have no handle to lend.
    if (!leaf->m_isLeaf) return E_FAIL;
    *handle = leaf->m_leafHandle;
    return S_OK;
}

// The parent returned is borrowed from the leaf's own pointer; no new position is made, so the
// caller does not release it.
STDMETHODIMP COPCAddressSpace::GetLeafParentPos(COPCLeafPos* leaf, COPCBranchPos** parent)
{
    if (parent == nullptr) return E_POINTER;
    *parent = leaf ? leaf->m_parent : nullptr;
    return leaf ? S_OK : E_INVALIDARG;
}

STDMETHODIMP COPCAddressSpace::GetBranchParentPos(COPCBranchPos* position, COPCBranchPos** parent)
{
    if (parent == nullptr) return E_POINTER;
    *parent = position ? position->m_parent : nullptr;
    return position ? S_OK : E_INVALIDARG;
}

STDMETHODIMP COPCAddressSpace::IsRootPos(COPCBranchPos* position)
{
    // The root is recognised by its null branch handle. The negative answer S_FALSE is a success
    // code, so callers must compare with S_OK.
    return (position && position->m_isBranch && position->m_branchHandle == nullptr) ? S_OK : S_FALSE;
}

// ---- Finding and enumerating children ----------------------------------------------

STDMETHODIMP COPCAddressSpace::FindBranchPos(COPCBranchPos* parent, LPCWSTR name, COPCBranchPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = nullptr;
    const HRESULT hr = FindChildBranchPos(parent, name, position);
    if (hr == OPC_E_UNKNOWNITEMID) return FindLeafBranchPos(parent, name, position);
    return hr;
}

STDMETHODIMP COPCAddressSpace::FindChildBranchPos(COPCBranchPos* parent, LPCWSTR name, COPCBranchPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = nullptr;
    COPCBranchHandle* handle = nullptr;
    // Under a leaf shown as a branch there are no branches, so the name is reported as unknown
    // instead of passing on E_FAIL.
    if (FAILED(GetBranchHandle(parent, &handle))) return OPC_E_UNKNOWNITEMID;
    COPCBranchHandle* child = nullptr;
    HRESULT hr = FindChildBranch(handle, name, &child);
    if (FAILED(hr)) return hr;
    hr = NewBranchPos(parent, handle, child, position);
    if (FAILED(hr)) ReleaseBranchHandle(child);
    return hr;
}

// Finds a leaf by name but wraps it as a branch position, so that a path can continue below it to
// the leaf's properties.
HRESULT COPCAddressSpace::FindLeafBranchPos(COPCBranchPos* parent, LPCWSTR name, COPCBranchPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = nullptr;
    COPCBranchHandle* handle = nullptr;
    if (FAILED(GetBranchHandle(parent, &handle))) return OPC_E_UNKNOWNITEMID;
    COPCLeafHandle* leaf = nullptr;
    HRESULT hr = FindChildLeaf(handle, name, &leaf);
    if (FAILED(hr)) return hr;
    hr = NewLeafBranchPos(parent, handle, leaf, position);
    if (FAILED(hr)) ReleaseLeafHandle(leaf);
    return hr;
}

STDMETHODIMP COPCAddressSpace::FindLeafPos(COPCBranchPos* parent, LPCWSTR name, COPCLeafPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = nullptr;
    COPCBranchHandle* handle = nullptr;
    // Below a leaf shown as a branch, the name is looked up as a property name.
    if (FAILED(GetBranchHandle(parent, &handle))) return FindPropertyLeafPos(parent, name, position);
    COPCLeafHandle* leaf = nullptr;
    HRESULT hr = FindChildLeaf(handle, name, &leaf);
    if (FAILED(hr)) return hr;
    hr = NewLeafPos(parent, leaf, position);
    if (FAILED(hr)) ReleaseLeafHandle(leaf);
    return hr;
}

// Differs from FindLeafPos in refusing a parent without a branch handle, so it does not fall
// through to properties. Browse uses it to resume at a leaf.
STDMETHODIMP COPCAddressSpace::FindChildLeafPos(COPCBranchPos* parent, LPCWSTR name, COPCLeafPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = nullptr;
    COPCBranchHandle* handle = nullptr;
    const HRESULT hr = GetBranchHandle(parent, &handle);
    if (FAILED(hr)) return hr;
    return FindLeafPos(parent, name, position);
}

HRESULT COPCAddressSpace::FindPropertyLeafPos(COPCBranchPos* parent, LPCWSTR name, COPCLeafPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = nullptr;
    DWORD id = 0;
    // Only the property name is looked up; whether the parent leaf has that property is not
    // checked here.
    const HRESULT hr = FindPropertyID(name, &id);
    if (FAILED(hr)) return hr;
    return NewPropertyLeafPos(parent, id, position);
}

STDMETHODIMP COPCAddressSpace::GetFirstChildBranchPos(COPCBranchPos* parent, COPCBranchPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = nullptr;
    COPCBranchHandle* handle = nullptr;
    // Reported as an empty enumeration, not as an error, because properties are leaves.
    if (FAILED(GetBranchHandle(parent, &handle))) return OPC_E_NOBUFFERING;
    COPCBranchHandle* child = nullptr;
    HRESULT hr = GetFirstChildBranch(handle, &child);
    if (FAILED(hr)) return hr;
    hr = NewBranchPos(parent, handle, child, position);
    if (FAILED(hr)) ReleaseBranchHandle(child);
    return hr;
}

// Enumerates real branches first and then the leaves shown as branches; GetNextBranchPos continues
// in the same order.
STDMETHODIMP COPCAddressSpace::GetFirstBranchPos(COPCBranchPos* parent, COPCBranchPos** position)
{
    if (position == nullptr) return E_POINTER;
    const HRESULT hr = GetFirstChildBranchPos(parent, position);
    if (hr != OPC_E_NOBUFFERING) return hr;
    COPCBranchHandle* handle = nullptr;
    // A parent that itself stands for a leaf also gets here with OPC_E_NOBUFFERING. It has no leaf
    // handles below it, so the enumeration ends.
    if (FAILED(GetBranchHandle(parent, &handle))) return OPC_E_NOBUFFERING;
    return GetFirstLeafBranchPos(parent, handle, position);
}

HRESULT COPCAddressSpace::GetFirstLeafBranchPos(COPCBranchPos* parent, COPCBranchHandle* branch,
                                                COPCBranchPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = nullptr;
    COPCLeafHandle* leaf = nullptr;
    HRESULT hr = GetFirstChildLeaf(branch, &leaf);
    if (FAILED(hr)) return hr;
    hr = NewLeafBranchPos(parent, branch, leaf, position);
    if (FAILED(hr)) ReleaseLeafHandle(leaf);
    return hr;
}

HRESULT COPCAddressSpace::GetNextLeafBranchPos(COPCBranchPos* position, COPCBranchPos** next)
{
    if (next == nullptr) return E_POINTER;
    *next = nullptr;
    COPCLeafHandle* leaf = nullptr;
    // The sibling shares the parent and parent branch handle of the current position, so the walk
    // stays on one level.
    HRESULT hr = GetNextSiblingLeaf(position->m_leafHandle, &leaf);
    if (FAILED(hr)) return hr;
    hr = NewLeafBranchPos(position->m_parent, position->m_parentBranchHandle, leaf, next);
    if (FAILED(hr)) ReleaseLeafHandle(leaf);
    return hr;
}

// Stays within one kind: a branch is followed by branches, a leaf shown as a branch by others like
// it. Crossing from the first kind to the second is left to GetNextBranchPos.
STDMETHODIMP COPCAddressSpace::GetNextSiblingBranchPos(COPCBranchPos* position, COPCBranchPos** next)
{
    if (next == nullptr) return E_POINTER;
    *next = nullptr;
    if (position == nullptr) return E_INVALIDARG;
    if (!position->m_isBranch) return GetNextLeafBranchPos(position, next);
    COPCBranchHandle* sibling = nullptr;
    HRESULT hr = GetNextSiblingBranch(position->m_branchHandle, &sibling);
    if (FAILED(hr)) return hr;
    hr = NewBranchPos(position->m_parent, position->m_parentBranchHandle, sibling, next);
    if (FAILED(hr)) ReleaseBranchHandle(sibling);
    return hr;
}

STDMETHODIMP COPCAddressSpace::GetNextBranchPos(COPCBranchPos* position, COPCBranchPos** next)
{
    if (next == nullptr) return E_POINTER;
    const HRESULT hr = GetNextSiblingBranchPos(position, next);
    // After the last real branch the walk moves on to the first leaf. A null position has already
    // given E_INVALIDARG, so the first test keeps m_isBranch from being read through it.
    if (hr != OPC_E_NOBUFFERING || !position->m_isBranch) return hr;
    return GetFirstLeafBranchPos(position->m_parent, position->m_parentBranchHandle, next);
}

STDMETHODIMP COPCAddressSpace::GetFirstLeafPos(COPCBranchPos* parent, COPCLeafPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = nullptr;
    COPCBranchHandle* handle = nullptr;
    // A parent without a branch handle lists properties in place of leaves.
    if (FAILED(GetBranchHandle(parent, &handle))) return GetFirstPropertyLeafPos(parent, position);
    COPCLeafHandle* leaf = nullptr;
    HRESULT hr = GetFirstChildLeaf(handle, &leaf);
    if (FAILED(hr)) return hr;
    hr = NewLeafPos(parent, leaf, position);
    if (FAILED(hr)) ReleaseLeafHandle(leaf);
    return hr;
}

// Restricts GetFirstLeafPos to real branches; for a leaf shown as a branch the caller gets the
// failure and not its properties. Browse therefore does not list properties as elements.
STDMETHODIMP COPCAddressSpace::GetFirstChildLeafPos(COPCBranchPos* parent, COPCLeafPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = nullptr;
    COPCBranchHandle* handle = nullptr;
    const HRESULT hr = GetBranchHandle(parent, &handle);
    if (FAILED(hr)) return hr;
    return GetFirstLeafPos(parent, position);
}

HRESULT COPCAddressSpace::GetFirstPropertyLeafPos(COPCBranchPos* parent, COPCLeafPos** position)
{
    if (position == nullptr) return E_POINTER;
    *position = nullptr;
    DWORD id = 0;
    // Searching from 0 yields the first available ID. The parent must be a position that stands
    // for a leaf, since its leaf handle is what is asked.
    const HRESULT hr = GetNextAvailablePropertyID(parent->m_leafHandle, 0, &id);
    if (FAILED(hr)) return hr;
    return NewPropertyLeafPos(parent, id, position);
}

HRESULT COPCAddressSpace::GetNextPropertyLeafPos(COPCLeafPos* leaf, COPCLeafPos** next)
{
    if (next == nullptr) return E_POINTER;
    *next = nullptr;
    DWORD id = 0;
    // The current property ID is the starting point of the search, so the enumeration needs no
    // other state than the position itself.
    const HRESULT hr = GetNextAvailablePropertyID(leaf->m_parent->m_leafHandle, leaf->m_propertyId, &id);
    if (FAILED(hr)) return hr;
    return NewPropertyLeafPos(leaf->m_parent, id, next);
}

STDMETHODIMP COPCAddressSpace::GetNextLeafPos(COPCLeafPos* position, COPCLeafPos** next)
{
    if (next == nullptr) return E_POINTER;
    *next = nullptr;
    if (position == nullptr) return E_INVALIDARG;
    // Leaf and property enumerations each continue in their own kind, as chosen by the position at
    // hand.
    if (!position->m_isLeaf) return GetNextPropertyLeafPos(position, next);
    COPCLeafHandle* sibling = nullptr;
    HRESULT hr = GetNextSiblingLeaf(position->m_leafHandle, &sibling);
    if (FAILED(hr)) return hr;
    hr = NewLeafPos(position->m_parent, sibling, next);
    if (FAILED(hr)) ReleaseLeafHandle(sibling);
    return hr;
}

// ---- Names, item IDs, attributes and flags of positions ----------------------------

STDMETHODIMP COPCAddressSpace::GetBranchName(COPCBranchPos* position, LPWSTR* name)
{
    // ClearOut empties the output and objects to a null pointer, so every later failure leaves the
    // caller with a null name.
    if (ClearOut(name) != S_OK) return E_POINTER;
    if (position == nullptr) return E_INVALIDARG;
    return position->m_isBranch ? GetBranchHandleName(position->m_branchHandle, name)
                                : GetLeafBranchName(position, name);
}

// The plain leaf name, without the prefix and suffix that GetLeafBranchItemID puts around it.
HRESULT COPCAddressSpace::GetLeafBranchName(COPCBranchPos* position, LPWSTR* name)
{
    return GetLeafHandleName(position->m_leafHandle, name);
}

STDMETHODIMP COPCAddressSpace::GetLeafName(COPCLeafPos* leaf, LPWSTR* name)
{
    if (ClearOut(name) != S_OK) return E_POINTER;
    if (leaf == nullptr) return E_INVALIDARG;
    return leaf->m_isLeaf ? GetLeafHandleName(leaf->m_leafHandle, name) : GetPropertyLeafName(leaf, name);
}

// Property leaves are named from the property table by their ID. A failed lookup leaves the output
// as the caller cleared it.
HRESULT COPCAddressSpace::GetPropertyLeafName(COPCLeafPos* leaf, LPWSTR* name)
{
    std::u16string text;
    const HRESULT hr = GetPropertyName(leaf->m_propertyId, text);
    if (FAILED(hr)) return hr;
    return StringToCoTaskMem(text, name);
}

STDMETHODIMP COPCAddressSpace::GetBranchItemID(COPCBranchPos* base, COPCBranchPos* position, LPWSTR* itemId)
{
    if (ClearOut(itemId) != S_OK) return E_POINTER;
    if (position == nullptr) return E_INVALIDARG;
    // Relative to itself a position has an empty item ID. The pointers are compared, so a clone of
    // the base does not take this shortcut.
    if (base == position) return StringToCoTaskMem(u"", itemId);
    COPCBranchHandle* baseHandle = nullptr;
    // The base must have a branch handle; one that stands for a leaf is refused here.
    const HRESULT hr = GetBranchHandle(base, &baseHandle);
    if (FAILED(hr)) return hr;
    return position->m_isBranch ? GetBranchHandleItemID(baseHandle, position->m_branchHandle, itemId)
                                : GetLeafBranchItemID(baseHandle, position, itemId);
}

STDMETHODIMP COPCAddressSpace::GetLeafItemID(COPCBranchPos* base, COPCLeafPos* leaf, LPWSTR* itemId)
{
    if (ClearOut(itemId) != S_OK) return E_POINTER;
    if (leaf == nullptr) return E_INVALIDARG;
    COPCBranchHandle* baseHandle = nullptr;
    const HRESULT hr = GetBranchHandle(base, &baseHandle);
    if (FAILED(hr)) return hr;
    return leaf->m_isLeaf ? GetLeafHandleItemID(baseHandle, leaf->m_leafHandle, itemId)
                          : GetPropertyLeafItemID(baseHandle, leaf, itemId);
}

// Puts the decorated leaf name behind the parent branch's item ID. With parent "Area", separator
// ".", prefix "<", suffix ">" and leaf "Level" the result is "Area.<Level>".
HRESULT COPCAddressSpace::GetLeafBranchItemID(COPCBranchHandle* base, COPCBranchPos* position, LPWSTR* itemId)
{
    if (ClearOut(itemId) != S_OK) return E_POINTER;
    std::u16string prefix, suffix;
    HRESULT hr = GetBranchNamePrefix(prefix);
    if (SUCCEEDED(hr)) hr = GetBranchNameSuffix(suffix);
    if (FAILED(hr)) return hr;
    LPWSTR name = nullptr;
    hr = GetLeafHandleName(position->m_leafHandle, &name);
    if (FAILED(hr)) return hr;
    std::u16string text = prefix + StringFromCoTaskMem(name) + suffix;
    // Directly under the root there is no parent handle, so the text stays "<Level>" in that
    // example, without a leading separator.
    if (position->m_parentBranchHandle != nullptr) {
        LPWSTR parentId = nullptr;
        hr = GetBranchHandleItemID(base, position->m_parentBranchHandle, &parentId);
        if (FAILED(hr)) return hr;
        std::u16string separator;
        hr = GetLeafSeparator(separator);
        if (FAILED(hr)) {
            // The text has not yet been handed to StringFromCoTaskMem, which would have freed it,
            // so it is freed by hand.
            CoTaskMemFree(parentId);
            return hr;
        }
        text = StringFromCoTaskMem(parentId) + separator + text;
    }
    return StringToCoTaskMem(text, itemId);
}

// Builds on the item ID of the parent, which must be a leaf shown as a branch. From
// "Area.<Level>", separator "." and property name "Units" with empty leaf prefix and suffix comes
// "Area.<Level>.Units".
HRESULT COPCAddressSpace::GetPropertyLeafItemID(COPCBranchHandle* base, COPCLeafPos* leaf, LPWSTR* itemId)
{
    if (ClearOut(itemId) != S_OK) return E_POINTER;
    LPWSTR parentId = nullptr;
    HRESULT hr = GetLeafBranchItemID(base, leaf->m_parent, &parentId);
    if (FAILED(hr)) return hr;
    // Converted at once, so that the error return below has no task-allocator string left to free.
    std::u16string text = StringFromCoTaskMem(parentId);
    std::u16string separator, prefix, name, suffix;
    hr = GetLeafSeparator(separator);
    if (SUCCEEDED(hr)) hr = GetLeafNamePrefix(prefix);
    if (SUCCEEDED(hr)) hr = GetPropertyName(leaf->m_propertyId, name);
    if (SUCCEEDED(hr)) hr = GetLeafNameSuffix(suffix);
    if (FAILED(hr)) return hr;
    return StringToCoTaskMem(text + separator + prefix + name + suffix, itemId);
}

STDMETHODIMP COPCAddressSpace::GetLeafAccessRights(COPCLeafPos* leaf, DWORD* accessRights)
{
    if (ClearOut(accessRights) != S_OK) return E_POINTER;
    if (leaf == nullptr) return E_INVALIDARG;
    return leaf->m_isLeaf ? GetLeafHandleAccessRights(leaf->m_leafHandle, accessRights)
                          : GetPropertyLeafAccessRights(leaf, accessRights);
}

// The rights belong to the property, so the ID is passed along with the leaf.
HRESULT COPCAddressSpace::GetPropertyLeafAccessRights(COPCLeafPos* leaf, DWORD* accessRights)
{
    return GetPropertyAccessRightsByID(leaf, leaf->m_propertyId, accessRights);
}

STDMETHODIMP COPCAddressSpace::GetLeafDataType(COPCLeafPos* leaf, DWORD which, VARTYPE* type)
{
    if (ClearOut(type) != S_OK) return E_POINTER;
    if (leaf == nullptr) return E_INVALIDARG;
    // The argument which applies to real leaves only; a property leaf has a single type, looked up
    // by its ID.
    return leaf->m_isLeaf ? GetLeafHandleDataType(leaf->m_leafHandle, which, type)
                          : GetPropertyLeafDataType(leaf, type);
}

HRESULT COPCAddressSpace::GetPropertyLeafDataType(COPCLeafPos* leaf, VARTYPE* type)
{
    return GetPropertyLeafDataTypeByID(leaf, leaf->m_propertyId, type);
}

STDMETHODIMP COPCAddressSpace::GetLeafScanRate(COPCLeafPos* leaf, FLOAT* rate)
{
    if (ClearOut(rate) != S_OK) return E_POINTER;
    if (leaf == nullptr) return E_INVALIDARG;
    return leaf->m_isLeaf ? GetLeafHandleScanRate(leaf->m_leafHandle, rate) : GetPropertyLeafScanRate(leaf, rate);
}

// Property leaves are not scanned at a rate of their own, so each reports the same minimum.
HRESULT COPCAddressSpace::GetPropertyLeafScanRate(COPCLeafPos*, FLOAT* rate)
{
    *rate = kMinimumUpdateRate;
    return S_OK;
}

STDMETHODIMP COPCAddressSpace::GetBranchFlags(COPCBranchPos* position, DWORD* flags)
{
    if (ClearOut(flags) != S_OK) return E_POINTER;
    if (position == nullptr) return E_INVALIDARG;
    return position->m_isBranch ? GetBranchHandleFlags(position->m_branchHandle, flags)
                                : GetLeafBranchFlags(position, flags);
}

// Bit 0 is the hidden flag Browse tests. Leaves shown as branches are hidden unless
// m_propertyNodesVisible is set.
HRESULT COPCAddressSpace::GetLeafBranchFlags(COPCBranchPos*, DWORD* flags)
{
    *flags = m_propertyNodesVisible ? 0 : 1;
    return S_OK;
}

// The default answers E_NOTIMPL, which GetLeafFlags takes as "not overridden". An override that
// returns any other code, even a failure, has the final word.
STDMETHODIMP COPCAddressSpace::GetLeafFlagsHook(COPCLeafPos*, DWORD* flags)
{
    ClearOut(flags);
    return E_NOTIMPL;
}

STDMETHODIMP COPCAddressSpace::GetLeafFlags(COPCLeafPos* leaf, DWORD mask, DWORD* flags)
{
    if (ClearOut(flags) != S_OK) return E_POINTER;
    if (leaf == nullptr) return E_INVALIDARG;
    const HRESULT hr = GetLeafFlagsHook(leaf, flags);
    // Only E_NOTIMPL leads on to the leaf's own flags. Since the hook is asked first, an override
    // covers real leaves and property leaves alike.
    if (hr != E_NOTIMPL) return hr;
    return leaf->m_isLeaf ? GetLeafHandleFlags(leaf->m_leafHandle, mask, flags)
                          : GetPropertyLeafFlags(leaf, mask, flags);
}

// A second hook of the same pattern, for property leaves alone; it is reached only if
// GetLeafFlagsHook gave no answer.
HRESULT COPCAddressSpace::GetPropertyLeafFlagsHook(COPCLeafPos*, DWORD* flags)
{
    ClearOut(flags);
    return E_NOTIMPL;
}

// The mask is not applied, as the value can be no more than the hidden bit: 0 when property nodes
// are visible, 1 otherwise.
HRESULT COPCAddressSpace::GetPropertyLeafFlags(COPCLeafPos* leaf, DWORD, DWORD* flags)
{
    const HRESULT hr = GetPropertyLeafFlagsHook(leaf, flags);
    if (hr != E_NOTIMPL) return hr;
    *flags = m_propertyNodesVisible ? 0 : 1;
    return S_OK;
}
