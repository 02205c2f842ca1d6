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

#include "ServerToolkit/RuntimeLIB/addressspace/COPCAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/configuration/IOPCTKNodeMap.h"
#include "ServerToolkit/RuntimeLIB/addressspace/IOPCTKRootBranch.h"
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
    // The branch that handle denotes (the root for the null handle), with a
    // reference.
    HRESULT BranchAt(COPCBranchHandle* handle, CComPtr<IOPCTKBranch>& branch);
    HRESULT LeafAt(COPCLeafHandle* handle, CComPtr<IOPCTKLeaf>& leaf);

private:
    HRESULT LoadNodes(LPCWSTR name, HRESULT (*openSource)(LPCWSTR, std::unique_ptr<db::CDataSource>&));
    HRESULT SplitNameByNode(COPCBranchHandle* handle, bool isBranch, std::u16string_view text, std::u16string& name,
                            std::u16string_view& rest);

    CComPtr<IOPCTKRootBranch> m_root;
    // Table name (case-sensitive) -> row ID -> node, one reference each.
    std::map<std::u16string, std::map<LONG, CComPtr<IUnknown>>> m_registry;
    LONG m_incrementalLoad = 0;
};
