/*
 * Keeps an address space as a tree of COM nodes in memory and answers item-ID, handle and tag
 * operations from it. Look-ups by handle go through BranchAt or LeafAt, which turn the handle into
 * a counted node that then does the work. Item IDs of leaves are first tried by ResolveDirectly in
 * one walk under a read lock, and go through the general parser when that gives no result. The
 * root, the registry of nodes by table and row, and the load mode share the tree lock. Initialize
 * has to succeed before the tree is used.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryAddressSpace.h"

#include <iterator>
#include <memory>

#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchHandle.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCCounterBranch.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCCounterLeaf.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConversion.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItemConfiguration.h"
#include "ServerToolkit/RuntimeLIB/core/CounterNames.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKValueSource.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCLeafBase.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafHandle.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCRootBranch.h"
#include "ServerToolkit/RuntimeLIB/core/ConfigurationSource.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKBranch.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKLeaf.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNode.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "platform/opc/OpcError.h"

namespace {

// A task-allocator string of a node operation, taken over as a text.
template <class Getter> HRESULT TakeString(Getter get, std::u16string& text)
{
    LPWSTR value = nullptr;
    HRESULT hr = get(&value);
    // Done before the result is looked at, so a string handed out along with a failure is taken
    // over too, and text is overwritten in either case.
    text = StringFromCoTaskMem(value);
    return hr;
}

// Gets the name of a tree object through IOPCTKNode. A null object ends in E_NOINTERFACE as well,
// because CComQIPtr stays null then.
HRESULT NodeName(IUnknown* object, LPWSTR* name)
{
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    CComQIPtr<IOPCTKNode> node(object);
    if (!node) return E_NOINTERFACE;
    return node->GetName(name);
}

// parentHandle is the chain of parents by which the node was reached, and base is the handle at
// which the path stops.
HRESULT NodePath(IUnknown* object, COPCBranchHandle* parentHandle, COPCBranchHandle* base, LPWSTR* path)
{
    if (path == nullptr) return E_POINTER;
    *path = nullptr;
    CComQIPtr<IOPCTKNode> node(object);
    if (!node) return E_NOINTERFACE;
    return node->GetPath(parentHandle, base, path);
}

} // namespace

COPCMemoryAddressSpace::COPCMemoryAddressSpace() = default;

COPCMemoryAddressSpace::~COPCMemoryAddressSpace()
{
    // Empties the tree while the root is still held. The temporary reference ends with this
    // statement, so m_root.Release gives up the last one held here. A node that someone else still
    // references lives on after its address space.
    if (CComQIPtr<IOPCTKBranch> root(m_root.p); root) root->Clear();
    m_root.Release();
    m_registry.clear();
}

// The order matters: the root must be stored before BuildCountersBranch runs, since that fetches
// it through GetRootBranch to hang the counters under it.
HRESULT COPCMemoryAddressSpace::Initialize()
{
    HRESULT hr = FillPropertyTable();
    if (FAILED(hr)) return hr;
    CComPtr<IOPCTKRootBranch> root;
    if (FAILED(hr = CreateRootBranch(&root))) return hr;
    CComQIPtr<IOPCTKNodeObject> rootObject(root.p);
    {
        // Both pointers change under one write lock, so a reader never sees the counted root
        // without its raw counterpart.
        CWriteLock lock(TreeLock());
        m_root = root;
        // A raw pointer without a reference, valid because m_root keeps the node alive.
        // ResolveDirectly starts its walk here; when the root offers no IOPCTKNodeObject this
        // stays null and that shortcut gives S_FALSE.
        m_rootNode = rootObject ? rootObject->GetNodeObject() : nullptr;
    }
    CComQIPtr<IOPCTKNode> node(root.p);
    if (!node) return E_NOINTERFACE;
    if (FAILED(hr = node->SetOwner(this))) return hr;
    return BuildCountersBranch();
}

HRESULT COPCMemoryAddressSpace::CreateRootBranch(IOPCTKRootBranch** root)
{
    if (root == nullptr) return E_POINTER;
    *root = nullptr;
    CComObject<COPCRootBranch>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<COPCRootBranch>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    // The new object has no reference yet. This one keeps it alive through QueryInterface, which
    // adds the caller's, and destroys it if that call fails.
    CComPtr<IUnknown> keep(object->GetUnknown());
    return object->QueryInterface(IID_IOPCTKRootBranch, reinterpret_cast<void**>(root));
}

// Loads nothing: with this implementation OpenDatabaseFile and OpenDataLink open their source and
// then return E_NOTIMPL.
HRESULT COPCMemoryAddressSpace::DBExchange(db::CDataSource&, DWORD, DWORD, LONG)
{
    return E_NOTIMPL;
}

HRESULT COPCMemoryAddressSpace::MarkAllDeleted()
{
    // Held over the whole walk, so that no reader meets a tree that is marked only in part.
    CWriteLock lock(TreeLock());
    CComQIPtr<IOPCTKBranch> root(m_root.p);
    if (!root) return E_NOINTERFACE;
    return root->ApplyToSubtree(1, 0);
}

HRESULT COPCMemoryAddressSpace::BuildCountersBranch()
{
    // Without a configuration there are no settings that ask for counters.
    if (!m_configuration) return S_OK;
    LONG create = 0, show = 0;
    HRESULT hr = m_configuration->GetCreateCounters(&create);
    // With counters switched off this returns the success code of the getter, so Initialize
    // succeeds without a counters branch.
    if (FAILED(hr) || create == 0) return hr;
    if (FAILED(hr = m_configuration->GetShowCounters(&show))) return hr;
    CComPtr<IOPCComponentInternal> component;
    if (FAILED(hr = m_configuration->GetComponent(&component))) return hr;

    struct CSubBranch {
        LPCWSTR name;
        LONG first, last;
    };
    // The ranges are inclusive and follow each other without a gap from 0 to 232. Each id is also
    // the index into g_CounterNames, so ranges and name table must change together. For example,
    // 44 to 156 gives 113 leaves and 157 to 157 gives one. Ids 233 and 234 are not listed, because
    // they go directly under "__Counters".
    static constexpr CSubBranch kSubBranches[] = {
        {u"OPC_AE_calls", 0, 43},         {u"OPC_DA_calls", 44, 156},         {u"Performance_counters", 157, 157},
        {u"Internal_counters", 158, 190}, {u"CPP_object_counters", 191, 232},
    };
    // Element 0 is "__Counters" itself, so sub-branch i is found at i + 1. The branch objects are
    // made before the first is added, so running out of memory in this loop leaves the tree
    // untouched.
    CComPtr<IOPCTKCounterBranch> branches[1 + std::size(kSubBranches)];
    for (auto& branch : branches) {
        CComObject<COPCCounterBranch>* object = nullptr;
        if (FAILED(hr = CountOutOfMemory(CComObject<COPCCounterBranch>::CreateInstance(&object)))) return hr;
        CComPtr<IUnknown> keep(object->GetUnknown());
        branch = object;
    }
    CComPtr<IOPCTKRootBranch> root;
    // The result needs no test: on failure root stays null, and the interface check below then
    // returns.
    GetRootBranch(&root);
    CComQIPtr<IOPCTKBranch> rootBranch(root.p);
    if (!rootBranch) return E_NOINTERFACE;
    // Named, owned, placed under its parent, then filled.
    auto add = [&](IOPCTKCounterBranch* branch, LPCWSTR name, IOPCTKBranch* parent) {
        CComQIPtr<IOPCTKNode> node(branch);
        if (!node) return E_NOINTERFACE;
        HRESULT result;
        if (FAILED(result = node->SetName(name)) || FAILED(result = node->SetOwner(this)) ||
            FAILED(result = node->SetParent(parent)) || FAILED(result = branch->SetVisible(DWORD(show))))
            return result;
        // Added last, so that a look-up under the parent cannot find the branch before its name,
        // owner, parent and visibility are set.
        return parent->AddBranchNode(branch);
    };
    auto leaf = [&](IOPCTKCounterBranch* branch, LONG id) {
        return branch->CreateCounterLeaf(component, id, g_CounterNames[id]);
    };
    if (FAILED(hr = add(branches[0], u"__Counters", rootBranch))) return hr;
    if (FAILED(hr = leaf(branches[0], COPCCounterLeaf::kClearCountersId))) return hr;
    if (FAILED(hr = leaf(branches[0], COPCCounterLeaf::kClearedTimeId))) return hr;
    CComQIPtr<IOPCTKBranch> counters(branches[0].p);
    // Each sub-branch goes under "__Counters" before its leaves are made, so the parent chain is
    // complete when CreateCounterLeaf runs.
    for (size_t i = 0; i < std::size(kSubBranches); ++i) {
        if (FAILED(hr = add(branches[i + 1], kSubBranches[i].name, counters))) return hr;
        for (LONG id = kSubBranches[i].first; id <= kSubBranches[i].last; ++id)
            if (FAILED(hr = leaf(branches[i + 1], id))) return hr;
    }
    return S_OK;
}

// ---- Handles -------------------------------------------------------------------

HRESULT COPCMemoryAddressSpace::BranchAt(COPCBranchHandle* handle, CComPtr<IOPCTKBranch>& branch)
{
    // Released first because operator& of CComPtr expects an empty pointer: it would overwrite a
    // held one without releasing it.
    branch.Release();
    // A null handle stands for the root, so callers need no special case for the top of the tree.
    if (handle != nullptr) return handle->GetNode(&branch);
    CReadLock lock(TreeLock());
    // Before Initialize there is no root that a null handle could stand for.
    if (!m_root) return E_FAIL;
    return m_root->QueryInterface(IID_IOPCTKBranch, reinterpret_cast<void**>(&branch));
}

HRESULT COPCMemoryAddressSpace::LeafAt(COPCLeafHandle* handle, CComPtr<IOPCTKLeaf>& leaf)
{
    leaf.Release();
    // A leaf has no default as a branch has in the root, so null is an error here.
    if (handle == nullptr) return E_INVALIDARG;
    return handle->GetNode(&leaf);
}

HRESULT COPCMemoryAddressSpace::FindChildBranch(COPCBranchHandle* branch, LPCWSTR name, COPCBranchHandle** child)
{
    CComPtr<IOPCTKBranch> node;
    HRESULT hr = BranchAt(branch, node);
    if (FAILED(hr)) return hr;
    hr = node->FindBranch(branch, name, child);
    // A search by name reports OPC_E_UNKNOWNITEMID for a missing child. The node's
    // OPC_E_NOBUFFERING is the code that GetNextSiblingBranch gives when there is no further
    // sibling, and would mislead the caller of a search.
    return hr == OPC_E_NOBUFFERING ? OPC_E_UNKNOWNITEMID : hr;
}

HRESULT COPCMemoryAddressSpace::FindChildLeaf(COPCBranchHandle* branch, LPCWSTR name, COPCLeafHandle** child)
{
    CComPtr<IOPCTKBranch> node;
    HRESULT hr = BranchAt(branch, node);
    if (FAILED(hr)) return hr;
    hr = node->FindLeaf(branch, name, child);
    // The same translation as in FindChildBranch, so that both searches report a missing name
    // alike.
    return hr == OPC_E_NOBUFFERING ? OPC_E_UNKNOWNITEMID : hr;
}

HRESULT COPCMemoryAddressSpace::GetBranchHandleName(COPCBranchHandle* branch, LPWSTR* name)
{
    CComPtr<IOPCTKBranch> node;
    HRESULT hr = BranchAt(branch, node);
    if (FAILED(hr)) return hr;
    return NodeName(node, name);
}

HRESULT COPCMemoryAddressSpace::GetBranchHandleItemID(COPCBranchHandle* base, COPCBranchHandle* branch, LPWSTR* itemId)
{
    if (itemId == nullptr) return E_POINTER;
    *itemId = nullptr;
    // The path from a branch to itself is empty, and S_FALSE marks that case while still counting
    // as success. Null for both, the root seen from the root, ends here too. Handles are compared
    // by address, so two separate handles on one node go on to GetPath.
    if (base == branch) {
        HRESULT hr = StringToCoTaskMem(u"", itemId);
        return FAILED(hr) ? hr : S_FALSE;
    }
    CComPtr<IOPCTKBranch> node;
    HRESULT hr = BranchAt(branch, node);
    if (FAILED(hr)) return hr;
    // The root, given as a null handle, has no parent handle to pass.
    return NodePath(node, branch ? branch->ParentHandle() : nullptr, base, itemId);
}

HRESULT COPCMemoryAddressSpace::GetBranchHandleFlags(COPCBranchHandle* branch, DWORD* flags)
{
    CComPtr<IOPCTKBranch> node;
    HRESULT hr = BranchAt(branch, node);
    if (FAILED(hr)) return hr;
    return node->GetFlags(flags);
}

HRESULT COPCMemoryAddressSpace::GetFirstChildBranch(COPCBranchHandle* branch, COPCBranchHandle** child)
{
    CComPtr<IOPCTKBranch> node;
    HRESULT hr = BranchAt(branch, node);
    if (FAILED(hr)) return hr;
    // No translation here, unlike in FindChildBranch: the node's code reaches the caller as it is.
    return node->FirstBranch(branch, child);
}

HRESULT COPCMemoryAddressSpace::GetDefaultLeafName(COPCBranchHandle* branch, LPWSTR* name)
{
    CComPtr<IOPCTKBranch> node;
    HRESULT hr = BranchAt(branch, node);
    if (FAILED(hr)) return hr;
    return node->GetDefaultLeafName(name);
}

HRESULT COPCMemoryAddressSpace::GetFirstChildLeaf(COPCBranchHandle* branch, COPCLeafHandle** child)
{
    CComPtr<IOPCTKBranch> node;
    HRESULT hr = BranchAt(branch, node);
    if (FAILED(hr)) return hr;
    return node->FirstLeaf(branch, child);
}

HRESULT COPCMemoryAddressSpace::GetLeafHandleName(COPCLeafHandle* leaf, LPWSTR* name)
{
    CComPtr<IOPCTKLeaf> node;
    HRESULT hr = LeafAt(leaf, node);
    if (FAILED(hr)) return hr;
    return NodeName(node, name);
}

HRESULT COPCMemoryAddressSpace::GetLeafHandleItemID(COPCBranchHandle* base, COPCLeafHandle* leaf, LPWSTR* itemId)
{
    CComPtr<IOPCTKLeaf> node;
    HRESULT hr = LeafAt(leaf, node);
    if (FAILED(hr)) return hr;
    // leaf cannot be null any more: LeafAt has refused that above.
    return NodePath(node, leaf->ParentHandle(), base, itemId);
}

HRESULT COPCMemoryAddressSpace::GetLeafHandleAccessRights(COPCLeafHandle* leaf, DWORD* accessRights)
{
    CComPtr<IOPCTKLeaf> node;
    HRESULT hr = LeafAt(leaf, node);
    if (FAILED(hr)) return hr;
    return node->GetAccessRights(accessRights);
}

HRESULT COPCMemoryAddressSpace::GetLeafHandleDataType(COPCLeafHandle* leaf, DWORD which, VARTYPE* type)
{
    CComPtr<IOPCTKLeaf> node;
    HRESULT hr = LeafAt(leaf, node);
    if (FAILED(hr)) return hr;
    return node->GetDataType(which, type);
}

HRESULT COPCMemoryAddressSpace::GetLeafHandleFlags(COPCLeafHandle* leaf, DWORD mask, DWORD* flags)
{
    CComPtr<IOPCTKLeaf> node;
    HRESULT hr = LeafAt(leaf, node);
    if (FAILED(hr)) return hr;
    return node->GetMaskedFlags(mask, flags);
}

HRESULT COPCMemoryAddressSpace::GetLeafHandleScanRate(COPCLeafHandle* leaf, FLOAT* rate)
{
    if (rate == nullptr) return E_POINTER;
    CComPtr<IOPCTKLeaf> node;
    HRESULT hr = LeafAt(leaf, node);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = node->GetScanRate(rate))) return hr;
    // Zero marks a leaf without a rate of its own, as COPCLeafBase returns it, and the base class
    // then supplies one. A leaf that reports 500 keeps its 500. The exact comparison works because
    // zero is a marker here and not a computed value.
    if (*rate == 0.0f) return COPCAddressSpace::GetLeafHandleScanRate(leaf, rate);
    return hr;
}

HRESULT COPCMemoryAddressSpace::ReleaseBranchHandle(COPCBranchHandle* handle)
{
    // Deleting null does nothing, so the null handle of the root can be given back like another.
    delete handle;
    return S_OK;
}

HRESULT COPCMemoryAddressSpace::ReleaseLeafHandle(COPCLeafHandle* handle)
{
    delete handle;
    return S_OK;
}

HRESULT COPCMemoryAddressSpace::CopyBranchHandle(COPCBranchHandle* handle, COPCBranchHandle** copy)
{
    if (copy == nullptr) return E_POINTER;
    *copy = nullptr;
    // Null stands for the root, and its copy is null again, with S_OK.
    return handle == nullptr ? S_OK : handle->Clone(copy);
}

HRESULT COPCMemoryAddressSpace::CopyLeafHandle(COPCLeafHandle* handle, COPCLeafHandle** copy)
{
    if (copy == nullptr) return E_POINTER;
    *copy = nullptr;
    // Null is copied as null with S_OK, although LeafAt would refuse the same handle.
    return handle == nullptr ? S_OK : handle->Clone(copy);
}

void COPCMemoryAddressSpace::ForgetLeafHandlePath(COPCLeafHandle* leaf)
{
    if (leaf != nullptr) leaf->ForgetPath();
}

HRESULT COPCMemoryAddressSpace::GetNextSiblingBranch(COPCBranchHandle* handle, COPCBranchHandle** next)
{
    if (next == nullptr) return E_POINTER;
    if (handle == nullptr) return OPC_E_NOBUFFERING; // the root has no siblings
    COPCBranchHandle* found = nullptr;
    HRESULT hr = handle->CloneAndNext(&found);
    // next is written only on success, so it keeps its old value when there is no further sibling
    // and the caller has to go by the result.
    if (SUCCEEDED(hr)) *next = found;
    return hr;
}

HRESULT COPCMemoryAddressSpace::GetNextSiblingLeaf(COPCLeafHandle* handle, COPCLeafHandle** next)
{
    if (next == nullptr) return E_POINTER;
    // For a leaf null is a wrong argument, where GetNextSiblingBranch reads it as the root and
    // reports the end.
    if (handle == nullptr) return E_INVALIDARG;
    COPCLeafHandle* found = nullptr;
    HRESULT hr = handle->CloneAndNext(&found);
    if (SUCCEEDED(hr)) *next = found;
    return hr;
}

// ---- Item-ID syntax of the branch nodes ------------------------------------------

bool COPCMemoryAddressSpace::UsesDefaultItemIDOperations() const
{
    // ResolveDirectly takes its shortcut only when this is true, since it applies the default
    // syntax itself and does not call the item-ID operations.
    return KeepsItemIDOperations(*this);
}

namespace {

// True when node may be read straight from the tree as that kind of node,
// and its path would be composed through this node map.
bool IsPlainNode(const COPCMemoryNode* node, COPCMemoryNode::ItemIDSyntax kind, const IOPCTKNodeMap* owner)
{
    // A null node, the outcome of a failed look-up, counts as not plain, so callers can pass the
    // result on untested. The tree lock must be held.
    return node != nullptr && node->OwnerLocked() == owner && node->GetItemIDSyntax() == kind;
}

} // namespace

// Resolves an item ID in one walk over the nodes, without handles or positions. S_OK means found;
// S_FALSE means that this shortcut has no answer, and the caller must use the general operations,
// which also supply the error code. "Area.Pump.Speed" goes through branches Area and Pump to leaf
// Speed, giving property id 0; if Pump is a leaf instead, Speed is looked up as one of its
// properties. Output pointers may be null. leafItemId may hold part of a path after S_FALSE.
HRESULT COPCMemoryAddressSpace::ResolveDirectly(std::u16string_view itemId, CComPtr<IOPCTKLeaf>* leaf,
                                                std::u16string* leafItemId, DWORD* propertyId)
{
    using Syntax = COPCMemoryNode::ItemIDSyntax;
    if (!UsesDefaultItemIDOperations() || itemId.empty()) return S_FALSE;
    const IOPCTKNodeMap* owner = this;
    std::u16string unused;
    // A scratch string takes the path when the caller wants none, so the walk can append without
    // testing.
    std::u16string& path = leafItemId ? *leafItemId : unused;
    path.clear();
    CComPtr<IOPCTKLeaf> found;
    std::u16string_view propertyName;
    {
        // Held for the whole walk, because the raw child pointers stay valid only while the tree
        // cannot change. The property name is looked up after the release, as it needs no node.
        CReadLock lock(TreeLock());
        // The kind is checked before the cast below. A root with another syntax is left to the
        // general operations.
        if (m_rootNode == nullptr || m_rootNode->GetItemIDSyntax() != Syntax::kRoot) return S_FALSE;
        auto* branch = static_cast<COPCMemoryBranch*>(m_rootNode);
        std::u16string_view rest = itemId;
        // One split serves the leaf and the branch look-up: the default
        // syntax is the same for both. First-level names stand alone.
        for (bool atRoot = true;; atRoot = false) {
            // From the second name on, a dot must lead. In "A.B" the first round takes A and
            // leaves ".B"; the second drops the dot and reads B.
            if (!atRoot) {
                if (rest.empty() || rest.front() != u'.') return S_FALSE;
                rest.remove_prefix(1);
            }
            const size_t length = DefaultNameLength(rest);
            // No name where one must stand, for example after the final dot of "A.B." when B is a
            // branch.
            if (length == 0) return S_FALSE;
            const std::u16string_view name = rest.substr(0, length);
            rest.remove_prefix(length);
            // Branches are tried only while text follows, since the last name must be a leaf or a
            // property. If a branch and a leaf share a name, the branch wins in that case.
            if (COPCMemoryBranch* child = rest.empty() ? nullptr : branch->FindOwnChildLocked<IOPCTKBranch>(name)) {
                if (!IsPlainNode(child, Syntax::kPlainBranch, owner)) return S_FALSE;
                if (!atRoot) path += u'.';
                // Taken from the node and not from the text, so the composed path has the spelling
                // of the tree.
                path += child->NameLocked();
                branch = child;
                continue;
            }
            // The last name is a leaf; one before a last name may be a leaf
            // shown as a branch, the last name then one of its properties.
            if (!rest.empty() && branch->HasLinkLocked()) return S_FALSE;
            // Only the branch's own children are searched. A last name that is reachable just
            // through a link is not found here, and IsPlainNode turns the null into S_FALSE.
            COPCLeafBase* child = branch->FindOwnChildLocked<IOPCTKLeaf>(name);
            if (!IsPlainNode(child, Syntax::kPlainLeaf, owner)) return S_FALSE;
            if (!rest.empty()) {
                // The remainder must be one dot and one name that reaches the end. ".Speed"
                // passes, with 5 characters after the dot and a name length of 5; ".A.B" fails,
                // with 3 against 1. A lone dot needs the size test, because there both lengths are
                // 0.
                if (rest.front() != u'.' || DefaultNameLength(rest.substr(1)) != rest.size() - 1 || rest.size() == 1)
                    return S_FALSE;
                propertyName = rest.substr(1);
            }
            if (!atRoot) path += u'.';
            path += child->NameLocked();
            // Takes a reference while the lock is still held, so the leaf stays alive after the
            // walk.
            found = child;
            break;
        }
    }
    DWORD id = 0;
    // An id of 0 means the leaf itself. The name is copied because a string_view is not
    // null-terminated; it points into itemId and so stays valid without the lock. An unknown name
    // leaves the answer to the general operations.
    if (!propertyName.empty() && FAILED(FindPropertyID(std::u16string(propertyName).c_str(), &id))) return S_FALSE;
    if (leaf) *leaf = std::move(found);
    if (propertyId) *propertyId = id;
    return S_OK;
}

STDMETHODIMP COPCMemoryAddressSpace::NormalizeItemID(LPCWSTR itemId, LPWSTR* leafItemId, DWORD* propertyId)
{
    if (leafItemId == nullptr || propertyId == nullptr) return E_POINTER;
    *leafItemId = nullptr;
    *propertyId = 0;
    // Kept per thread: most item IDs outgrow a string's own buffer.
    thread_local std::u16string normalized;
    DWORD id = 0;
    // Null must be tested first, because a string_view cannot be built from a null pointer.
    if (itemId == nullptr || ResolveDirectly(itemId, nullptr, &normalized, &id) != S_OK)
        return COPCAddressSpace::NormalizeItemID(itemId, leafItemId, propertyId);
    const HRESULT hr = StringToCoTaskMem(normalized, leafItemId);
    // Stored only once the path is allocated, so a failed call leaves null and 0 in the two
    // outputs.
    if (SUCCEEDED(hr)) *propertyId = id;
    return hr;
}

// Splits the next child name off text by the rules of the branch it stands under. Separator,
// prefix and suffix come from the branch node, the permitted characters from the address space.
// name and rest are filled by SplitName.
HRESULT COPCMemoryAddressSpace::SplitNameByNode(COPCBranchHandle* handle, bool isBranch, std::u16string_view text,
                                                std::u16string& name, std::u16string_view& rest)
{
    CComPtr<IOPCTKBranch> branch;
    HRESULT hr = BranchAt(handle, branch);
    if (FAILED(hr)) return hr;
    std::u16string separator, prefix, suffix, first, following;
    // A plain pointer for the lambdas to capture; branch holds the reference for as long as they
    // run.
    IOPCTKBranch* b = branch;
    if (isBranch) {
        if (FAILED(hr = TakeString([b](LPWSTR* s) { return b->GetBranchSeparator(s); }, separator)) ||
            FAILED(hr = TakeString([b](LPWSTR* s) { return b->GetBranchPrefix(s); }, prefix)) ||
            FAILED(hr = GetValidBranchFirstCharacters(first)) ||
            FAILED(hr = GetValidBranchFollowingCharacters(following)) ||
            FAILED(hr = TakeString([b](LPWSTR* s) { return b->GetBranchSuffix(s); }, suffix)))
            return hr;
    } else {
        if (FAILED(hr = TakeString([b](LPWSTR* s) { return b->GetLeafSeparator(s); }, separator)) ||
            FAILED(hr = TakeString([b](LPWSTR* s) { return b->GetLeafPrefix(s); }, prefix)) ||
            FAILED(hr = GetValidLeafFirstCharacters(first)) ||
            FAILED(hr = GetValidLeafFollowingCharacters(following)) ||
            FAILED(hr = TakeString([b](LPWSTR* s) { return b->GetLeafSuffix(s); }, suffix)))
            return hr;
    }
    // Separator and prefix are passed as one lead: with separator "." and prefix "#", SplitName is
    // given ".#".
    return SplitName(text, separator + prefix, first, following, suffix, isBranch ? 1 : 0, name, rest);
}

HRESULT COPCMemoryAddressSpace::SplitBranchNameByNode(COPCBranchHandle* branch, std::u16string_view text,
                                                      std::u16string& name, std::u16string_view& rest)
{
    return SplitNameByNode(branch, true, text, name, rest);
}

HRESULT COPCMemoryAddressSpace::SplitLeafNameByNode(COPCBranchHandle* branch, std::u16string_view text,
                                                    std::u16string& name, std::u16string_view& rest)
{
    return SplitNameByNode(branch, false, text, name, rest);
}

// ---- Item properties of the leaves ----------------------------------------------

HRESULT COPCMemoryAddressSpace::GetLeafPropertyValue(COPCLeafHandle* leaf, DWORD propertyId, LCID locale,
                                                     VARIANT* value)
{
    HRESULT hr = COPCAddressSpace::GetLeafPropertyValue(leaf, propertyId, locale, value);
    // Only OPC_E_INVALID_PID opens the way to the leaf's own properties. Another result of the
    // base class, failure or success, is final.
    if (hr != OPC_E_INVALID_PID) return hr;
    CComPtr<IOPCTKLeaf> node;
    if (FAILED(hr = LeafAt(leaf, node))) return hr;
    return node->GetPropertyValue(propertyId, locale, value);
}

HRESULT COPCMemoryAddressSpace::IsLeafPropertyUnavailable(COPCLeafHandle* leaf, DWORD propertyId)
{
    if (COPCAddressSpace::IsLeafPropertyUnavailable(leaf, propertyId) == S_OK) return S_OK;
    CComPtr<IOPCTKLeaf> node;
    HRESULT hr = LeafAt(leaf, node);
    if (FAILED(hr)) return hr;
    return node->IsPropertyAvailable(propertyId);
}

// ---- Tags ----------------------------------------------------------------------

HRESULT COPCMemoryAddressSpace::CreateLeafTag(DWORD count, COPCBranchPos** list, COPCLeafPos* leaf, IOPCTKTag** tag)
{
    CComPtr<IOPCTKLeaf> node;
    HRESULT hr = GetLeafAtPosition(leaf, &node);
    if (FAILED(hr)) return hr;
    // The leaf, then the branches of its path, nearest first, may make the
    // tag themselves.
    if ((hr = node->CreateTag(count, list, tag)) != E_NOTIMPL) return hr;
    // Counts an unsigned index down without passing below zero: a count of 3 visits 2, 1 and 0,
    // and a count of 0 skips the loop. The index n is also passed on, to tell the branch its place
    // in the list.
    for (DWORD n = count; n-- > 0;) {
        CComPtr<IOPCTKBranch> branch;
        if (FAILED(hr = GetBranchAtPosition(list[n], &branch))) return hr;
        if ((hr = branch->CreateTagForLeaf(count, list, leaf, n, tag)) != E_NOTIMPL) return hr;
    }
    // Neither the leaf nor a branch made a tag, so the base class makes its usual one.
    return COPCAddressSpace::CreateLeafTag(count, list, leaf, tag);
}

HRESULT COPCMemoryAddressSpace::InitializeTag(IOPCTKTag* tag, IOPCTKScanner* scanner, LPCWSTR accessPath,
                                              LPCWSTR itemId, DWORD count, COPCBranchPos** list, COPCLeafPos* leaf,
                                              bool* positionsHandedOver)
{
    // Whatever the base class stores in positionsHandedOver stands even if a later step fails. The
    // leaf position is used again below, so it must still exist after being handed over.
    HRESULT hr =
        COPCAddressSpace::InitializeTag(tag, scanner, accessPath, itemId, count, list, leaf, positionsHandedOver);
    if (FAILED(hr)) return hr;
    CComPtr<IOPCTKLeaf> node;
    if (FAILED(hr = GetLeafAtPosition(leaf, &node))) return hr;
    CComQIPtr<IOPCTKItemConfiguration> configuration(node.p);
    // The configuration interface is optional: a leaf without it leaves the tag as the base class
    // set it up.
    if (!configuration) return S_OK;
    CComPtr<IOPCTKValueSource> signal;
    CComPtr<IOPCTKConversion> conversion;
    DWORD useConversion = 0, manual = 0;
    CComVariant manualValue;
    const HRESULT simulated = configuration->IsSimulated();
    // The answer lies in the kind of success, S_OK or S_FALSE, so the code is kept in a variable
    // of its own until it is compared with S_OK below.
    if (FAILED(simulated)) return simulated;
    // These settings are read before the first is written to the tag, so a getter that fails here
    // leaves none of them half applied.
    if (FAILED(hr = configuration->GetSimulationSignal(&signal)) ||
        FAILED(hr = configuration->GetUseConversion(&useConversion)) ||
        FAILED(hr = configuration->GetConversion(&conversion)) || FAILED(hr = configuration->GetManual(&manual)) ||
        FAILED(hr = configuration->GetManualValue(&manualValue)))
        return hr;
    if (FAILED(hr = tag->SetSimulated(simulated == S_OK)) || FAILED(hr = tag->SetSimulationSignal(signal)) ||
        FAILED(hr = tag->SetConversionEnabled(useConversion)) || FAILED(hr = tag->SetConversion(conversion)) ||
        FAILED(hr = tag->SetManual(manual)))
        return hr;
    // The manual value is kept in engineering units, as reads hand it out.
    if (manual && manualValue.vt != VT_EMPTY && FAILED(hr = tag->SetManualValue(&manualValue))) return hr;
    double low = 0, high = 0;
    // S_FALSE passes this test as a success; the comparison with S_OK below then keeps the range
    // off the tag.
    if (FAILED(hr = configuration->GetEURange(&low, &high))) return hr;
    // A range that is no range leaves the tag without engineering units.
    if (hr == S_OK) tag->SetAnalogEURange(low, high);
    return S_OK;
}

// ---- Node map --------------------------------------------------------------------

STDMETHODIMP COPCMemoryAddressSpace::GetBranchAtPosition(COPCBranchPos* position, IOPCTKBranch** branch)
{
    if (branch == nullptr) return E_POINTER;
    *branch = nullptr;
    // The handle still belongs to the position, so it is not released here. The branch goes out
    // with a reference for the caller.
    COPCBranchHandle* handle = nullptr;
    HRESULT hr = GetBranchHandle(position, &handle);
    if (FAILED(hr)) return hr;
    return GetBranchFromHandle(handle, branch);
}

STDMETHODIMP COPCMemoryAddressSpace::GetLeafAtPosition(COPCLeafPos* position, IOPCTKLeaf** leaf)
{
    if (leaf == nullptr) return E_POINTER;
    *leaf = nullptr;
    // Borrowed from the position, as in GetBranchAtPosition.
    COPCLeafHandle* handle = nullptr;
    HRESULT hr = GetLeafHandle(position, &handle);
    if (FAILED(hr)) return hr;
    return GetLeafFromHandle(handle, leaf);
}

// The shared part of OpenDatabaseFile and OpenDataLink, which differ only in the function that
// opens the source. The source is closed when this returns, so DBExchange must not keep a
// reference to it.
HRESULT COPCMemoryAddressSpace::LoadNodes(LPCWSTR name,
                                          HRESULT (*openSource)(LPCWSTR, std::unique_ptr<db::CDataSource>&))
{
    std::unique_ptr<db::CDataSource> source;
    HRESULT hr = openSource(name, source);
    if (FAILED(hr)) return hr;
    LONG incremental;
    {
        // The mode is copied under a short lock that ends before DBExchange. The load then runs
        // without a read lock held here, and code it calls can take the write lock, as
        // RegisterNode does.
        CReadLock lock(TreeLock());
        incremental = m_incrementalLoad;
    }
    return DBExchange(*source, 0, 0, incremental);
}

STDMETHODIMP COPCMemoryAddressSpace::OpenDatabaseFile(LPCWSTR fileName)
{
    return LoadNodes(fileName, &OpenJetDataSource);
}

STDMETHODIMP COPCMemoryAddressSpace::OpenDataLink(LPCWSTR dataLinkFileName)
{
    return LoadNodes(dataLinkFileName, &OpenDataLinkSource);
}

STDMETHODIMP COPCMemoryAddressSpace::GetBranchFromHandle(COPCBranchHandle* handle, IOPCTKBranch** branch)
{
    if (branch == nullptr) return E_POINTER;
    *branch = nullptr;
    // The reference taken by BranchAt passes to the caller through Detach, and the caller must
    // release it.
    CComPtr<IOPCTKBranch> node;
    HRESULT hr = BranchAt(handle, node);
    if (FAILED(hr)) return hr;
    *branch = node.Detach();
    return S_OK;
}

STDMETHODIMP COPCMemoryAddressSpace::GetLeafFromHandle(COPCLeafHandle* handle, IOPCTKLeaf** leaf)
{
    if (leaf == nullptr) return E_POINTER;
    *leaf = nullptr;
    // As in GetBranchFromHandle, the caller receives this reference and must release it.
    CComPtr<IOPCTKLeaf> node;
    HRESULT hr = LeafAt(handle, node);
    if (FAILED(hr)) return hr;
    *leaf = node.Detach();
    return S_OK;
}

STDMETHODIMP COPCMemoryAddressSpace::GetRootBranch(IOPCTKRootBranch** root)
{
    CReadLock lock(TreeLock());
    // Before Initialize this succeeds with a null root, so callers have to test the pointer as
    // well. CopyTo adds the caller's reference while the lock keeps m_root in place.
    return m_root.CopyTo(root);
}

// Enters a node under its table and row and makes this address space its owner. The pair must be
// unique: a second node for the same row gets E_FAIL and the first one stays.
STDMETHODIMP COPCMemoryAddressSpace::RegisterNode(LPCWSTR tableName, LONG rowId, IUnknown* node)
{
    if (tableName == nullptr || node == nullptr) return E_INVALIDARG;
    CComQIPtr<IOPCTKNode> treeNode(node);
    if (!treeNode) return E_NOINTERFACE;
    CWriteLock lock(TreeLock());
    // The table is made on first use. If the row turns out to be taken, the table had rows before,
    // so no empty one is left behind; only a failing SetOwner has to undo both steps.
    auto& rows = m_registry[tableName];
    auto [entry, inserted] = rows.try_emplace(rowId, node);
    if (!inserted) return E_FAIL;
    HRESULT hr = treeNode->SetOwner(this);
    if (FAILED(hr)) {
        rows.erase(entry);
        if (rows.empty()) m_registry.erase(tableName);
    }
    return hr;
}

STDMETHODIMP COPCMemoryAddressSpace::UnregisterNode(LPCWSTR tableName, LONG rowId)
{
    if (tableName == nullptr) return E_INVALIDARG;
    CWriteLock lock(TreeLock());
    auto table = m_registry.find(tableName);
    if (table == m_registry.end()) return E_INVALIDARG;
    auto entry = table->second.find(rowId);
    if (entry == table->second.end()) return E_INVALIDARG;
    // Moved out before the erase, so that the node is still alive for SetOwner. Being declared
    // after the lock, this reference is also released before the lock is.
    CComPtr<IUnknown> node = std::move(entry->second);
    table->second.erase(entry);
    // A table goes with its last row, so the registry keeps none that is empty.
    if (table->second.empty()) m_registry.erase(table);
    CComQIPtr<IOPCTKNode> treeNode(node.p);
    return treeNode ? treeNode->SetOwner(nullptr) : S_OK;
}

STDMETHODIMP COPCMemoryAddressSpace::LinkToNode(IOPCTKBranch* branch, LPCWSTR tableName, LONG rowId)
{
    if (branch == nullptr) return E_INVALIDARG;
    CComPtr<IUnknown> node;
    // The reference from FindNode keeps the target alive through SetLink, even if its row is
    // unregistered in the meantime.
    HRESULT hr = FindNode(tableName, rowId, &node);
    if (FAILED(hr)) return hr;
    CComQIPtr<IOPCTKBranch> target(node.p);
    // A registered node that is no branch cannot be the target of a link.
    if (!target) return E_NOINTERFACE;
    return branch->SetLink(target);
}

// Writes node only when the row is found. On failure it keeps its old value, so the caller must go
// by the result.
STDMETHODIMP COPCMemoryAddressSpace::FindNode(LPCWSTR tableName, LONG rowId, IUnknown** node)
{
    if (tableName == nullptr || node == nullptr) return E_INVALIDARG;
    CReadLock lock(TreeLock());
    auto table = m_registry.find(tableName);
    if (table == m_registry.end()) return E_FAIL;
    auto entry = table->second.find(rowId);
    if (entry == table->second.end()) return E_FAIL;
    // The reference is added under the lock, so UnregisterNode cannot drop the last one between
    // the search and the copy.
    return entry->second.CopyTo(node);
}

STDMETHODIMP COPCMemoryAddressSpace::GetBranchByItemID(LPCWSTR itemId, IOPCTKBranch** branch)
{
    if (branch == nullptr) return E_POINTER;
    *branch = nullptr;
    DWORD count = 0;
    COPCBranchPos** list = nullptr;
    HRESULT hr = ParseBranchPath(itemId, &count, &list);
    if (FAILED(hr)) return hr;
    COPCBranchHandle* handle = nullptr;
    // The last position is the branch itself, and those before it lead there. An empty list gives
    // E_FAIL, and the count is tested first because count - 1 would wrap around at 0.
    hr = count > 0 && SUCCEEDED(GetBranchHandle(list[count - 1], &handle)) ? GetBranchFromHandle(handle, branch)
                                                                           : E_FAIL;
    // Released only after the look-up, because the handle belongs to a position in the list. The
    // returned branch has a reference of its own.
    ReleasePositionList(count, list);
    return hr;
}

STDMETHODIMP COPCMemoryAddressSpace::GetLeafByItemID(LPCWSTR itemId, IOPCTKLeaf** leaf)
{
    if (leaf == nullptr) return E_POINTER;
    *leaf = nullptr;
    CComPtr<IOPCTKLeaf> found;
    DWORD propertyId = 0;
    // std::addressof is needed because CComPtr overloads operator&, which would give an
    // IOPCTKLeaf** in place of the pointer to the CComPtr.
    if (itemId != nullptr && ResolveDirectly(itemId, std::addressof(found), nullptr, &propertyId) == S_OK) {
        // A property is no leaf.
        if (propertyId != 0) return E_FAIL;
        *leaf = found.Detach();
        return S_OK;
    }
    // S_FALSE from the shortcut is no verdict on the item ID; the general parser decides and
    // supplies the error code.
    return GetLeafByItemIDThroughOperations(itemId, leaf);
}

HRESULT COPCMemoryAddressSpace::GetLeafByItemIDThroughOperations(LPCWSTR itemId, IOPCTKLeaf** leaf)
{
    if (leaf == nullptr) return E_POINTER;
    *leaf = nullptr;
    DWORD count = 0;
    COPCBranchPos** list = nullptr;
    COPCLeafPos* position = nullptr;
    HRESULT hr = ParseItemID(itemId, &count, &list, &position);
    if (FAILED(hr)) return hr;
    COPCLeafHandle* handle = nullptr;
    // A position without a leaf handle gives E_FAIL, the code that GetLeafByItemID uses for a
    // property too.
    hr = SUCCEEDED(GetLeafHandle(position, &handle)) ? GetLeafFromHandle(handle, leaf) : E_FAIL;
    // Both are given back whether or not the look-up succeeded, and only after it, since the
    // handle belongs to the position. The leaf returned is held by its own reference.
    ReleaseLeafPos(position);
    ReleasePositionList(count, list);
    return hr;
}

// Takes effect with the next LoadNodes; a load that has already reached DBExchange works with the
// value copied before.
STDMETHODIMP COPCMemoryAddressSpace::SetIncrementalLoad(LONG incremental)
{
    CWriteLock lock(TreeLock());
    m_incrementalLoad = incremental;
    return S_OK;
}
