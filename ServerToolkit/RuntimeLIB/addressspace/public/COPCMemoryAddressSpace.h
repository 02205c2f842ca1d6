// The address space that keeps its tree in memory: owns the root branch,
// supplies the handle operations of the address space over the node tree,
// and adds the node map face (IOPCTKNodeMap) through which the configuration,
// the driver's loaders, its nodes and the tags reach the tree: handles and
// positions to nodes, database loading, a registry of nodes by table name and
// row ID, template links and lookups by item ID. A driver's address space
// derives from it and supplies DBExchange, the load of the node tables.
//
// Any runtime thread may call it. The root field and the registry are
// guarded by TreeLock; the handle and node operations lock it themselves.
// The database-open operations take no lock: DBExchange locks per node
// operation on the caller's thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/ItemIDSyntax.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeMap.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKRootBranch.h"
#include "platform/db/CDataSource.h"

struct IOPCTKBranch;
struct IOPCTKLeaf;

class COPCMemoryAddressSpace : public COPCAddressSpace, public IOPCTKNodeMap {
public:
    COPCMemoryAddressSpace();
    ~COPCMemoryAddressSpace() override;

    BEGIN_COM_MAP(COPCMemoryAddressSpace)
    COM_INTERFACE_ENTRY(IOPCTKAddressSpace)
    COM_INTERFACE_ENTRY(IOPCTKNodeMap)
    END_COM_MAP()

    // Item IDs resolved straight through the tree where the address space
    // and the nodes on the way keep the default syntax (ResolveDirectly),
    // else through the operations.
    STDMETHOD(NormalizeItemID)(LPCWSTR itemId, LPWSTR* leafItemId, DWORD* propertyId) override;

    // Operations of the address space replaced over the node tree.
    HRESULT Initialize() override;
    // 0xC0040007 when the branch has no child of that name.
    HRESULT FindChildBranch(COPCBranchHandle* branch, LPCWSTR name, COPCBranchHandle** child) override;
    HRESULT FindChildLeaf(COPCBranchHandle* branch, LPCWSTR name, COPCLeafHandle** child) override;
    HRESULT GetBranchHandleName(COPCBranchHandle* branch, LPWSTR* name) override;
    // S_FALSE and the empty string when base and branch are the same handle.
    HRESULT GetBranchHandleItemID(COPCBranchHandle* base, COPCBranchHandle* branch, LPWSTR* itemId) override;
    HRESULT GetBranchHandleFlags(COPCBranchHandle* branch, DWORD* flags) override;
    HRESULT GetFirstChildBranch(COPCBranchHandle* branch, COPCBranchHandle** child) override;
    HRESULT GetDefaultLeafName(COPCBranchHandle* branch, LPWSTR* name) override;
    HRESULT GetLeafHandleName(COPCLeafHandle* leaf, LPWSTR* name) override;
    HRESULT GetLeafHandleItemID(COPCBranchHandle* base, COPCLeafHandle* leaf, LPWSTR* itemId) override;
    HRESULT GetLeafHandleAccessRights(COPCLeafHandle* leaf, DWORD* accessRights) override;
    HRESULT GetLeafHandleDataType(COPCLeafHandle* leaf, DWORD which, VARTYPE* type) override;
    HRESULT GetLeafHandleFlags(COPCLeafHandle* leaf, DWORD mask, DWORD* flags) override;
    // The leaf's own rate, or the minimum update rate when it has none.
    HRESULT GetLeafHandleScanRate(COPCLeafHandle* leaf, FLOAT* rate) override;
    HRESULT GetFirstChildLeaf(COPCBranchHandle* branch, COPCLeafHandle** child) override;
    HRESULT CreateLeafTag(DWORD count, COPCBranchPos** list, COPCLeafPos* leaf, IOPCTKTag** tag) override;
    // The base's set-up, then the leaf's item configuration: simulation,
    // conversion, manual value and engineering-unit range.
    HRESULT InitializeTag(IOPCTKTag* tag, IOPCTKScanner* scanner, LPCWSTR accessPath, LPCWSTR itemId, DWORD count,
                          COPCBranchPos** list, COPCLeafPos* leaf, bool* positionsHandedOver) override;
    HRESULT SplitBranchNameByNode(COPCBranchHandle* branch, std::u16string_view text, std::u16string& name,
                                  std::u16string_view& rest) override;
    HRESULT SplitLeafNameByNode(COPCBranchHandle* branch, std::u16string_view text, std::u16string& name,
                                std::u16string_view& rest) override;
    HRESULT GetLeafPropertyValue(COPCLeafHandle* leaf, DWORD propertyId, LCID locale, VARIANT* value) override;
    HRESULT IsLeafPropertyUnavailable(COPCLeafHandle* leaf, DWORD propertyId) override;

    // Handle operations shared by the address space and the node map face.
    STDMETHOD(ReleaseBranchHandle)(COPCBranchHandle* handle) override;
    STDMETHOD(ReleaseLeafHandle)(COPCLeafHandle* handle) override;
    STDMETHOD(CopyBranchHandle)(COPCBranchHandle* handle, COPCBranchHandle** copy) override;
    STDMETHOD(CopyLeafHandle)(COPCLeafHandle* handle, COPCLeafHandle** copy) override;
    void ForgetLeafHandlePath(COPCLeafHandle* leaf) override;
    // A copy moved on by one; the handle given stays valid. The out handle
    // is written only on success (0xC0040402 at the end).
    STDMETHOD(GetNextSiblingLeaf)(COPCLeafHandle* handle, COPCLeafHandle** next) override;
    STDMETHOD(GetNextSiblingBranch)(COPCBranchHandle* handle, COPCBranchHandle** next) override;

    // IOPCTKNodeMap
    STDMETHOD(GetBranchAtPosition)(COPCBranchPos* position, IOPCTKBranch** branch) override;
    STDMETHOD(GetLeafAtPosition)(COPCLeafPos* position, IOPCTKLeaf** leaf) override;
    STDMETHOD(OpenDatabaseFile)(LPCWSTR fileName) override;
    STDMETHOD(OpenDataLink)(LPCWSTR dataLinkFileName) override;
    STDMETHOD(GetBranchFromHandle)(COPCBranchHandle* handle, IOPCTKBranch** branch) override;
    STDMETHOD(GetLeafFromHandle)(COPCLeafHandle* handle, IOPCTKLeaf** leaf) override;
    STDMETHOD(GetRootBranch)(IOPCTKRootBranch** root) override;
    STDMETHOD(RegisterNode)(LPCWSTR tableName, LONG rowId, IUnknown* node) override;
    STDMETHOD(UnregisterNode)(LPCWSTR tableName, LONG rowId) override;
    STDMETHOD(LinkToNode)(IOPCTKBranch* branch, LPCWSTR tableName, LONG rowId) override;
    STDMETHOD(FindNode)(LPCWSTR tableName, LONG rowId, IUnknown** node) override;
    STDMETHOD(GetBranchByItemID)(LPCWSTR itemId, IOPCTKBranch** branch) override;
    STDMETHOD(GetLeafByItemID)(LPCWSTR itemId, IOPCTKLeaf** leaf) override;
    STDMETHOD(ReservedNodeMap)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetIncrementalLoad)(LONG incremental) override;

    // Resolves itemId in one walk of the tree under the tree lock: S_OK with
    // the leaf (referenced), its normalised item ID and the property ID (0
    // for the leaf itself), exactly what the operations would give.
    // S_FALSE when the ID or the tree leaves the cases this walk covers
    // (this object or a node on the way with syntax, look-ups or a path of
    // its own, a link or a default leaf consulted, a name not found); leaf
    // and propertyId are then untouched, leafItemId holds no meaning, and
    // the operations answer, errors included.
    HRESULT ResolveDirectly(std::u16string_view itemId, CComPtr<IOPCTKLeaf>* leaf, std::u16string* leafItemId,
                            DWORD* propertyId);
    // GetLeafByItemID through the operations alone.
    HRESULT GetLeafByItemIDThroughOperations(LPCWSTR itemId, IOPCTKLeaf** leaf);

    // Overridable operations of this class.
    virtual HRESULT CreateRootBranch(IOPCTKRootBranch** root);
    // Loads the node tables of source into the tree; the driver's address
    // space supplies it (E_NOTIMPL here).
    virtual HRESULT DBExchange(db::CDataSource& source, DWORD reserved, DWORD argument, LONG incremental);
    // Marks every node below the root deleted, under one write guard.
    virtual HRESULT MarkAllDeleted();
    // The counters branch, where the settings ask for one.
    virtual HRESULT BuildCountersBranch();

protected:
    // True when this object resolves item IDs with this class's operations,
    // so that ResolveDirectly may stand in for them. A class answers for
    // itself alone, through KeepsItemIDOperations: an object of a derived
    // class that does not answer again goes through its operations.
    virtual bool UsesDefaultItemIDOperations() const;
    template <class T> static bool KeepsItemIDOperations(const T& object);

    // The branch that handle denotes (the root for the null handle), with a
    // reference.
    HRESULT BranchAt(COPCBranchHandle* handle, CComPtr<IOPCTKBranch>& branch);
    HRESULT LeafAt(COPCLeafHandle* handle, CComPtr<IOPCTKLeaf>& leaf);

private:
    HRESULT LoadNodes(LPCWSTR name, HRESULT (*openSource)(LPCWSTR, std::unique_ptr<db::CDataSource>&));
    HRESULT SplitNameByNode(COPCBranchHandle* handle, bool isBranch, std::u16string_view text, std::u16string& name,
                            std::u16string_view& rest);

    CComPtr<IOPCTKRootBranch> m_root;
    COPCMemoryNode* m_rootNode = nullptr; // the object of m_root
    // Table name (case-sensitive) -> row ID -> node, one reference each.
    std::map<std::u16string, std::map<LONG, CComPtr<IUnknown>>> m_registry;
    LONG m_incrementalLoad = 0;
};

// True when T overrides none of the operations that resolving an item ID
// goes through later than COPCMemoryAddressSpace does.
template <class T>
constexpr bool kKeepsItemIDOperations = [] {
    using R = COPCMemoryAddressSpace;
    return std::is_same_v<decltype(&T::ParseItemID), decltype(&R::ParseItemID)> &&
           std::is_same_v<decltype(&T::GetRootBranchPos), decltype(&R::GetRootBranchPos)> &&
           std::is_same_v<decltype(&T::GetRootBranchHandle), decltype(&R::GetRootBranchHandle)> &&
           std::is_same_v<decltype(&T::GetNullPositionHandle), decltype(&R::GetNullPositionHandle)> &&
           std::is_same_v<decltype(&T::CreateRootBranch), decltype(&R::CreateRootBranch)> &&
           std::is_same_v<decltype(&T::NewBranchPos), decltype(&R::NewBranchPos)> &&
           std::is_same_v<decltype(&T::NewLeafPos), decltype(&R::NewLeafPos)> &&
           std::is_same_v<decltype(&T::NewLeafBranchPos), decltype(&R::NewLeafBranchPos)> &&
           std::is_same_v<decltype(&T::NewPropertyLeafPos), decltype(&R::NewPropertyLeafPos)> &&
           std::is_same_v<decltype(&T::ReleaseBranchPos), decltype(&R::ReleaseBranchPos)> &&
           std::is_same_v<decltype(&T::ReleaseLeafPos), decltype(&R::ReleaseLeafPos)> &&
           std::is_same_v<decltype(&T::ReleaseBranchHandle), decltype(&R::ReleaseBranchHandle)> &&
           std::is_same_v<decltype(&T::ReleaseLeafHandle), decltype(&R::ReleaseLeafHandle)> &&
           std::is_same_v<decltype(&T::GetPosDefaultLeafName), decltype(&R::GetPosDefaultLeafName)> &&
           std::is_same_v<decltype(&T::GetDefaultLeafName), decltype(&R::GetDefaultLeafName)> &&
           std::is_same_v<decltype(&T::GetLeafBranchDefaultLeafName), decltype(&R::GetLeafBranchDefaultLeafName)> &&
           std::is_same_v<decltype(&T::ParseLeafName), decltype(&R::ParseLeafName)> &&
           std::is_same_v<decltype(&T::ParseBranchName), decltype(&R::ParseBranchName)> &&
           std::is_same_v<decltype(&T::SplitLeafNameByNode), decltype(&R::SplitLeafNameByNode)> &&
           std::is_same_v<decltype(&T::SplitBranchNameByNode), decltype(&R::SplitBranchNameByNode)> &&
           std::is_same_v<decltype(&T::SplitLeafName), decltype(&R::SplitLeafName)> &&
           std::is_same_v<decltype(&T::SplitBranchName), decltype(&R::SplitBranchName)> &&
           std::is_same_v<decltype(&T::SplitName), decltype(&R::SplitName)> &&
           std::is_same_v<decltype(&T::IsInvalidName), decltype(&R::IsInvalidName)> &&
           std::is_same_v<decltype(&T::GetValidBranchCharacters), decltype(&R::GetValidBranchCharacters)> &&
           std::is_same_v<decltype(&T::GetValidLeafCharacters), decltype(&R::GetValidLeafCharacters)> &&
           std::is_same_v<decltype(&T::GetValidBranchFirstCharacters), decltype(&R::GetValidBranchFirstCharacters)> &&
           std::is_same_v<decltype(&T::GetValidBranchFollowingCharacters),
                          decltype(&R::GetValidBranchFollowingCharacters)> &&
           std::is_same_v<decltype(&T::GetValidLeafFirstCharacters), decltype(&R::GetValidLeafFirstCharacters)> &&
           std::is_same_v<decltype(&T::GetValidLeafFollowingCharacters),
                          decltype(&R::GetValidLeafFollowingCharacters)> &&
           std::is_same_v<decltype(&T::GetDefaultSeparator), decltype(&R::GetDefaultSeparator)> &&
           std::is_same_v<decltype(&T::GetBranchSeparator), decltype(&R::GetBranchSeparator)> &&
           std::is_same_v<decltype(&T::GetLeafSeparator), decltype(&R::GetLeafSeparator)> &&
           std::is_same_v<decltype(&T::GetBranchNamePrefix), decltype(&R::GetBranchNamePrefix)> &&
           std::is_same_v<decltype(&T::GetBranchNameSuffix), decltype(&R::GetBranchNameSuffix)> &&
           std::is_same_v<decltype(&T::GetLeafNamePrefix), decltype(&R::GetLeafNamePrefix)> &&
           std::is_same_v<decltype(&T::GetLeafNameSuffix), decltype(&R::GetLeafNameSuffix)> &&
           std::is_same_v<decltype(&T::FindLeafPos), decltype(&R::FindLeafPos)> &&
           std::is_same_v<decltype(&T::FindBranchPos), decltype(&R::FindBranchPos)> &&
           std::is_same_v<decltype(&T::FindChildBranchPos), decltype(&R::FindChildBranchPos)> &&
           std::is_same_v<decltype(&T::FindLeafBranchPos), decltype(&R::FindLeafBranchPos)> &&
           std::is_same_v<decltype(&T::FindPropertyLeafPos), decltype(&R::FindPropertyLeafPos)> &&
           std::is_same_v<decltype(&T::FindPropertyID), decltype(&R::FindPropertyID)> &&
           std::is_same_v<decltype(&T::FindChildBranch), decltype(&R::FindChildBranch)> &&
           std::is_same_v<decltype(&T::FindChildLeaf), decltype(&R::FindChildLeaf)> &&
           std::is_same_v<decltype(&T::GetBranchHandle), decltype(&R::GetBranchHandle)> &&
           std::is_same_v<decltype(&T::GetLeafHandle), decltype(&R::GetLeafHandle)> &&
           std::is_same_v<decltype(&T::GetLeafHandleItemID), decltype(&R::GetLeafHandleItemID)> &&
           std::is_same_v<decltype(&T::GetBranchFromHandle), decltype(&R::GetBranchFromHandle)> &&
           std::is_same_v<decltype(&T::GetLeafFromHandle), decltype(&R::GetLeafFromHandle)> &&
           std::is_same_v<decltype(&T::GetLeafByItemIDThroughOperations),
                          decltype(&R::GetLeafByItemIDThroughOperations)>;
}();

template <class T> bool COPCMemoryAddressSpace::KeepsItemIDOperations(const T& object)
{
    static_assert(kKeepsItemIDOperations<T>,
                  "an address space that changes how item IDs resolve must not declare the default operations");
    return itemid::IsObjectOf<T>(object);
}
