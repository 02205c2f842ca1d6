// Small test doubles of the address space's tests: an address space over an
// in-memory node tree (the handle operations over COPCMemoryBranch handles),
// a folder and a leaf whose fields the tests set, a template root, a tag
// that records its set-up, and helpers to build trees and read strings.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchHandle.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchPos.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCClassBranch.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafHandle.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafPos.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryFolder.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryLeaf.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCRootBranch.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeMap.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/NodeTestSupport.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "platform/opc/OpcError.h"

namespace test {

// Reads a task-allocator string and frees it.
inline std::u16string Take(LPWSTR text)
{
    // The pointer is dead after this call, so hand over each string once and don't free it again.
    return StringFromCoTaskMem(text);
}

class CTestFolder : public COPCMemoryFolder {
public:
    // Writes the inherited field directly, so a test can switch it at any time without going
    // through a property call.
    void SetSimulate(DWORD simulate) { m_simulate = simulate; }
};

// A data item: the fields of the properties are public to the test, extra
// flag bits are ORed in, and it may make its own tags.
class CTestLeaf : public COPCMemoryLeaf {
public:
    // The base fills the flags first and the test's bits are then ORed in: base flags 0x1 with
    // m_extraFlags 0x4 read as 0x5. A deleted leaf gets no extra bits, and the caller sees the
    // base's result either way.
    STDMETHOD(GetFlags)(DWORD* flags) override
    {
        const HRESULT hr = COPCMemoryLeaf::GetFlags(flags);
        if (!IsDeleted()) *flags |= m_extraFlags;
        return hr;
    }
    // Defined below CTestTag, because the body creates one and needs the complete class.
    STDMETHOD(CreateTag)(DWORD count, COPCBranchPos** branchPositions, IOPCTKTag** tag) override;

    void SetEUUnits(std::u16string text) { SetText(&CLeafProperties::euUnits, text); }
    DWORD m_extraFlags = 0;
    // Chooses the branch in CreateTag: false leaves the call to COPCMemoryLeaf, true makes a
    // CTestTag.
    bool m_makesTags = false;
    // The count given to the last CreateTag that made a CTestTag; it stays 0 as long as
    // m_makesTags is off.
    DWORD m_tagPositionCount = 0;
};

class CTestTemplateRoot : public COPCClassBranch {};

// Records what the address space tells a new tag; the tag owns the leaf's
// position once it has it and gives it back when destroyed.
class CTestTag : public COPCTag {
public:
    STDMETHOD(SetAccessPath)(LPCWSTR accessPath) override
    {
        // Logged before the base runs, so the call shows up in m_calls even if the base refuses
        // it. The text is copied into a string here and must not be null.
        m_calls.push_back(u"SetAccessPath " + std::u16string(accessPath));
        return COPCTag::SetAccessPath(accessPath);
    }
    STDMETHOD(SetItemID)(LPCWSTR itemId) override
    {
        m_calls.push_back(u"SetItemID " + std::u16string(itemId));
        return COPCTag::SetItemID(itemId);
    }
    STDMETHOD(SetPositions)
    (IOPCTKAddressSpace* addressSpace, DWORD count, COPCBranchPos** branchPositions, COPCLeafPos* leafPosition) override
    {
        m_calls.push_back(u"SetPositions");
        // Kept apart from the journal entry, which records only that the call came and not with
        // how many positions.
        m_positionCount = count;
        return COPCTag::SetPositions(addressSpace, count, branchPositions, leafPosition);
    }
    // Records the call and stops there: unlike the other overrides it doesn't forward to COPCTag,
    // so the base's own Initialize doesn't run for this tag.
    STDMETHOD(Initialize)(IOPCTKAddressSpace*, DWORD, COPCBranchPos**, COPCLeafPos*) override
    {
        m_calls.push_back(u"Initialize");
        return S_OK;
    }
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) override
    {
        m_calls.push_back(u"SetScanner");
        return COPCTag::SetScanner(scanner);
    }
    STDMETHOD(SetConversionStrictness)(DWORD level) override
    {
        // Turns the level into one digit by adding it to '0', so level 2 is logged as
        // "SetConversionStrictness 2". This reads as a number for 0 to 9 only; 10 would give ':'.
        m_calls.push_back(u"SetConversionStrictness " + std::u16string(1, char16_t(u'0' + level)));
        return COPCTag::SetConversionStrictness(level);
    }
    size_t PositionCount() const { return m_positionCount; }

    std::vector<std::u16string> m_calls;
    DWORD m_positionCount = 0;
};

inline STDMETHODIMP CTestLeaf::CreateTag(DWORD count, COPCBranchPos**, IOPCTKTag** tag)
{
    // The base is handed no branch positions, only their count. Its result goes back unchanged,
    // and an E_NOTIMPL from it makes CTestAddressSpace::CreateLeafTag take the address space's own
    // way.
    if (!m_makesTags) return COPCMemoryLeaf::CreateTag(count, nullptr, tag);
    // The count is stored for the test to check. The new tag is then detached from its smart
    // pointer, so the caller holds the reference and must release it.
    m_tagPositionCount = count;
    *tag = Make<CTestTag, IOPCTKTag>().Detach();
    return S_OK;
}

// An address space over a root branch: the handle operations on the node
// tree, and the item-ID syntax that each branch gives its children.
class CTestAddressSpace : public COPCAddressSpace, public IOPCTKNodeMap {
public:
    // Both interfaces must be listed here for QueryInterface to find them; inheriting from them is
    // not enough.
    BEGIN_COM_MAP(CTestAddressSpace)
    COM_INTERFACE_ENTRY(IOPCTKAddressSpace)
    COM_INTERFACE_ENTRY(IOPCTKNodeMap)
    END_COM_MAP()

    HRESULT FinalConstruct()
    {
        // The base is initialized before there is a root, and a failure there ends construction at
        // once.
        HRESULT hr = Initialize();
        if (FAILED(hr)) return hr;
        m_root = Make<COPCRootBranch, IOPCTKBranch>();
        CComPtr<IOPCTKNode> node;
        hr = m_root.QueryInterface(&node);
        // Gives the root this address space as its owner; the result of that call decides whether
        // construction succeeds.
        return SUCCEEDED(hr) ? node->SetOwner(this) : hr;
    }
    // The nodes were given this object as owner, so the tree is emptied while the address space is
    // still whole rather than when m_root is destroyed.
    void FinalRelease() { m_root->Clear(); }

    // A borrowed pointer: no reference is added, so a caller that outlives the address space must
    // take its own.
    IOPCTKBranch* Root() const { return m_root; }
    // A leaf that makes its own tags gets it through the leaf.
    HRESULT CreateLeafTag(DWORD count, COPCBranchPos** list, COPCLeafPos* leaf, IOPCTKTag** tag) override
    {
        CComPtr<IOPCTKLeaf> node;
        HRESULT hr = GetLeafAtPosition(leaf, &node);
        if (FAILED(hr)) return hr;
        hr = node->CreateTag(count, list, tag);
        // Only E_NOTIMPL falls back to the base class. Any other failure of the leaf is returned
        // as it is, so a test sees the leaf's own error.
        return hr != E_NOTIMPL ? hr : COPCAddressSpace::CreateLeafTag(count, list, leaf, tag);
    }

    // Handle operations.
    HRESULT FindChildBranch(COPCBranchHandle* branch, LPCWSTR name, COPCBranchHandle** child) override
    {
        CComPtr<IOPCTKBranch> at;
        HRESULT hr = GetBranchFromHandle(branch, &at);
        // The handle goes along with the name, since the node alone doesn't say through which
        // parent handle it was reached.
        if (SUCCEEDED(hr)) hr = at->FindBranch(branch, name, child);
        // OPC_E_NOBUFFERING is the node tree's code for no such child or no more children. A
        // caller asking for a name expects OPC_E_UNKNOWNITEMID instead; other results pass
        // unchanged.
        return hr == OPC_E_NOBUFFERING ? OPC_E_UNKNOWNITEMID : hr;
    }
    HRESULT FindChildLeaf(COPCBranchHandle* branch, LPCWSTR name, COPCLeafHandle** child) override
    {
        CComPtr<IOPCTKBranch> at;
        HRESULT hr = GetBranchFromHandle(branch, &at);
        if (SUCCEEDED(hr)) hr = at->FindLeaf(branch, name, child);
        return hr == OPC_E_NOBUFFERING ? OPC_E_UNKNOWNITEMID : hr;
    }
    HRESULT GetBranchHandleName(COPCBranchHandle* branch, LPWSTR* name) override
    {
        CComPtr<IOPCTKBranch> at;
        HRESULT hr = GetBranchFromHandle(branch, &at);
        CComPtr<IOPCTKNode> node;
        if (SUCCEEDED(hr)) hr = at.QueryInterface(&node);
        return SUCCEEDED(hr) ? node->GetName(name) : hr;
    }
    HRESULT GetBranchHandleItemID(COPCBranchHandle* base, COPCBranchHandle* branch, LPWSTR* itemId) override
    {
        // A branch seen from itself is answered without looking up a node, and this also covers
        // two null handles, the root seen from the root. S_FALSE is a success code, so a caller
        // that must tell this case apart has to compare with it and not use SUCCEEDED.
        if (base == branch) {
            StringToCoTaskMem(u"", itemId);
            return S_FALSE;
        }
        CComPtr<IOPCTKBranch> at;
        HRESULT hr = GetBranchFromHandle(branch, &at);
        CComPtr<IOPCTKNode> node;
        if (SUCCEEDED(hr)) hr = at.QueryInterface(&node);
        // The root's handle is null and has no parent to ask for, hence the test before
        // ParentHandle. The path runs from base down to the node.
        return SUCCEEDED(hr) ? node->GetPath(branch ? branch->ParentHandle() : nullptr, base, itemId) : hr;
    }
    HRESULT GetBranchHandleFlags(COPCBranchHandle* branch, DWORD* flags) override
    {
        CComPtr<IOPCTKBranch> at;
        HRESULT hr = GetBranchFromHandle(branch, &at);
        return SUCCEEDED(hr) ? at->GetFlags(flags) : hr;
    }
    HRESULT GetFirstChildBranch(COPCBranchHandle* branch, COPCBranchHandle** child) override
    {
        CComPtr<IOPCTKBranch> at;
        HRESULT hr = GetBranchFromHandle(branch, &at);
        return SUCCEEDED(hr) ? at->FirstBranch(branch, child) : hr;
    }
    HRESULT GetFirstChildLeaf(COPCBranchHandle* branch, COPCLeafHandle** child) override
    {
        CComPtr<IOPCTKBranch> at;
        HRESULT hr = GetBranchFromHandle(branch, &at);
        return SUCCEEDED(hr) ? at->FirstLeaf(branch, child) : hr;
    }
    HRESULT GetLeafHandleName(COPCLeafHandle* leaf, LPWSTR* name) override
    {
        CComPtr<IOPCTKNode> node;
        HRESULT hr = LeafNode(leaf, &node);
        return SUCCEEDED(hr) ? node->GetName(name) : hr;
    }
    HRESULT GetLeafHandleItemID(COPCBranchHandle* base, COPCLeafHandle* leaf, LPWSTR* itemId) override
    {
        CComPtr<IOPCTKNode> node;
        HRESULT hr = LeafNode(leaf, &node);
        // No null test is needed for the leaf here: LeafNode has already failed with E_INVALIDARG
        // for a null handle.
        return SUCCEEDED(hr) ? node->GetPath(leaf->ParentHandle(), base, itemId) : hr;
    }
    HRESULT GetLeafHandleFlags(COPCLeafHandle* leaf, DWORD mask, DWORD* flags) override
    {
        CComPtr<IOPCTKLeaf> node;
        HRESULT hr = GetLeafFromHandle(leaf, &node);
        return SUCCEEDED(hr) ? node->GetMaskedFlags(mask, flags) : hr;
    }
    HRESULT SplitBranchNameByNode(COPCBranchHandle* branch, std::u16string_view text, std::u16string& name,
                                  std::u16string_view& rest) override
    {
        // Branches and leaves share one routine; the flag picks which separator, prefix, suffix
        // and character sets of the node apply.
        return SplitByNode(branch, true, text, name, rest);
    }
    HRESULT SplitLeafNameByNode(COPCBranchHandle* branch, std::u16string_view text, std::u16string& name,
                                std::u16string_view& rest) override
    {
        return SplitByNode(branch, false, text, name, rest);
    }

    // IOPCTKNodeMap
    STDMETHOD(GetBranchAtPosition)(COPCBranchPos* position, IOPCTKBranch** branch) override
    {
        COPCBranchHandle* handle = nullptr;
        HRESULT hr = GetBranchHandle(position, &handle);
        // A null handle from a successful lookup gives the root branch, by the rule of
        // GetBranchFromHandle.
        return SUCCEEDED(hr) ? GetBranchFromHandle(handle, branch) : hr;
    }
    STDMETHOD(GetLeafAtPosition)(COPCLeafPos* position, IOPCTKLeaf** leaf) override
    {
        COPCLeafHandle* handle = nullptr;
        HRESULT hr = GetLeafHandle(position, &handle);
        // Here a null handle ends in E_INVALIDARG, because there is no default leaf as there is a
        // default branch.
        return SUCCEEDED(hr) ? GetLeafFromHandle(handle, leaf) : hr;
    }
    STDMETHOD(OpenDatabaseFile)(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHOD(OpenDataLink)(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHOD(GetBranchFromHandle)(COPCBranchHandle* handle, IOPCTKBranch** branch) override
    {
        // Null stands for the root throughout this class, which is why the branch operations above
        // need no special case for it. CopyTo adds a reference that the caller must release.
        if (handle == nullptr) return m_root.CopyTo(branch);
        return handle->GetNode(branch);
    }
    STDMETHOD(GetLeafFromHandle)(COPCLeafHandle* handle, IOPCTKLeaf** leaf) override
    {
        return handle ? handle->GetNode(leaf) : E_INVALIDARG;
    }
    STDMETHOD(ReleaseBranchHandle)(COPCBranchHandle* handle) override
    {
        // Ends the handle's life; deleting null does nothing, so the root's null handle may be
        // released like any other.
        delete handle;
        return S_OK;
    }
    STDMETHOD(ReleaseLeafHandle)(COPCLeafHandle* handle) override
    {
        delete handle;
        return S_OK;
    }
    STDMETHOD(GetRootBranch)(IOPCTKRootBranch** root) override { return m_root.QueryInterface(root); }
    STDMETHOD(CopyBranchHandle)(COPCBranchHandle* handle, COPCBranchHandle** copy) override
    {
        // The copy of the root's handle is null again, and that counts as success.
        if (handle == nullptr) {
            *copy = nullptr;
            return S_OK;
        }
        return handle->Clone(copy);
    }
    STDMETHOD(CopyLeafHandle)(COPCLeafHandle* handle, COPCLeafHandle** copy) override
    {
        if (handle == nullptr) {
            *copy = nullptr;
            return S_OK;
        }
        return handle->Clone(copy);
    }
    STDMETHOD(GetNextSiblingLeaf)(COPCLeafHandle* handle, COPCLeafHandle** next) override
    {
        // Called on the handle itself without a null test, unlike the copy operations, so the
        // caller must pass a real leaf handle.
        return handle->CloneAndNext(next);
    }
    STDMETHOD(GetNextSiblingBranch)(COPCBranchHandle* handle, COPCBranchHandle** next) override
    {
        // Needs a real handle too: the root's null handle can't be used to ask for a sibling.
        return handle->CloneAndNext(next);
    }
    // From here on the operations refuse with E_NOTIMPL and leave their output arguments
    // untouched, so callers must not read those.
    STDMETHOD(RegisterNode)(LPCWSTR, LONG, IUnknown*) override { return E_NOTIMPL; }
    STDMETHOD(UnregisterNode)(LPCWSTR, LONG) override { return E_NOTIMPL; }
    STDMETHOD(LinkToNode)(IOPCTKBranch*, LPCWSTR, LONG) override { return E_NOTIMPL; }
    STDMETHOD(FindNode)(LPCWSTR, LONG, IUnknown**) override { return E_NOTIMPL; }
    STDMETHOD(GetBranchByItemID)(LPCWSTR, IOPCTKBranch**) override { return E_NOTIMPL; }
    STDMETHOD(GetLeafByItemID)(LPCWSTR, IOPCTKLeaf**) override { return E_NOTIMPL; }
    STDMETHOD(ReservedNodeMap)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetIncrementalLoad)(LONG) override { return E_NOTIMPL; }

private:
    // Goes from handle to leaf to IOPCTKNode, the interface that has the name and the path. The
    // intermediate leaf reference is dropped on return.
    HRESULT LeafNode(COPCLeafHandle* leaf, IOPCTKNode** node)
    {
        CComPtr<IOPCTKLeaf> at;
        HRESULT hr = GetLeafFromHandle(leaf, &at);
        return SUCCEEDED(hr) ? at->QueryInterface(node) : hr;
    }
    // Collects the syntax the branch gives its children and lets SplitName cut the text with it.
    // The characters allowed in a name come from the address space, not from the branch.
    HRESULT SplitByNode(COPCBranchHandle* branch, bool isBranch, std::u16string_view text, std::u16string& name,
                        std::u16string_view& rest)
    {
        CComPtr<IOPCTKBranch> at;
        HRESULT hr = GetBranchFromHandle(branch, &at);
        if (FAILED(hr)) return hr;
        // All three start null, so a string whose getter was skipped after an earlier failure is
        // still defined when it is taken below.
        LPWSTR separator = nullptr, prefix = nullptr, suffix = nullptr;
        hr = isBranch ? at->GetBranchSeparator(&separator) : at->GetLeafSeparator(&separator);
        if (SUCCEEDED(hr)) hr = isBranch ? at->GetBranchPrefix(&prefix) : at->GetLeafPrefix(&prefix);
        if (SUCCEEDED(hr)) hr = isBranch ? at->GetBranchSuffix(&suffix) : at->GetLeafSuffix(&suffix);
        // The strings are taken before hr is checked, so that those already fetched are freed when
        // a later getter failed. A separator "." and a prefix "[" give the start ".[".
        const std::u16string start = Take(separator) + Take(prefix);
        const std::u16string end = Take(suffix);
        if (FAILED(hr)) return hr;
        // A name's first character has its own set, apart from the one for the characters after
        // it, so both are fetched.
        std::u16string first, following;
        hr = isBranch ? GetValidBranchFirstCharacters(first) : GetValidLeafFirstCharacters(first);
        if (SUCCEEDED(hr))
            hr = isBranch ? GetValidBranchFollowingCharacters(following) : GetValidLeafFollowingCharacters(following);
        if (FAILED(hr)) return hr;
        return SplitName(text, start, first, following, end, isBranch, name, rest);
    }

    // The owning reference to the tree, set in FinalConstruct; each null branch handle resolves to
    // it.
    CComPtr<IOPCTKBranch> m_root;
};

// Pass object when the test needs the CTestFolder itself, for instance to call SetSimulate; the
// returned interface doesn't offer that.
inline CComPtr<IOPCTKBranch> AddFolder(IOPCTKBranch* parent, const std::u16string& name, CTestFolder** object = nullptr)
{
    return AddNode<CTestFolder, IOPCTKBranch>(parent, name, object);
}

inline CComPtr<IOPCTKLeaf> AddLeaf(IOPCTKBranch* parent, const std::u16string& name, CTestLeaf** object = nullptr)
{
    return AddNode<CTestLeaf, IOPCTKLeaf>(parent, name, object);
}

// The names of a branch's children in enumeration order: branches or leaves.
template <class Handle>
std::vector<std::u16string> ChildNames(CTestAddressSpace* space, IOPCTKBranch* branch, COPCBranchHandle* through)
{
    std::vector<std::u16string> names;
    // Starts null so that the delete at the end is harmless if the first call finds no child and
    // leaves it alone.
    Handle* handle = nullptr;
    HRESULT hr;
    // The choice must be made at compile time: the two calls take different handle types, and the
    // branch not chosen would not compile for this Handle.
    if constexpr (std::is_same_v<Handle, COPCBranchHandle>)
        hr = branch->FirstBranch(through, &handle);
    else
        hr = branch->FirstLeaf(through, &handle);
    while (SUCCEEDED(hr)) {
        LPWSTR name = nullptr;
        if constexpr (std::is_same_v<Handle, COPCBranchHandle>)
            EXPECT_EQ(space->GetBranchHandleName(handle, &name), S_OK);
        else
            EXPECT_EQ(space->GetLeafHandleName(handle, &name), S_OK);
        names.push_back(Take(name));
        // Moves the same handle on to the next child, so there is just one handle to delete
        // however many children there are.
        hr = handle->Next();
    }
    // The enumeration must end with the no-more-children code; any other failure fails the test
    // instead of passing for a short list. EXPECT_EQ doesn't return, so the handle is still
    // deleted.
    EXPECT_EQ(hr, OPC_E_NOBUFFERING);
    delete handle;
    return names;
}

} // namespace test
