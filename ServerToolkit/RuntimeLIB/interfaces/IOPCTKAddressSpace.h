// The runtime's internal interface of an address space, called in process by
// the DA and AE servers, the scanner, the tags and the configuration. Every
// navigation works on positions that the address space creates and the
// caller gives back; strings and arrays returned are task-allocator blocks.
// 0xC0040402 ends every enumeration.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcDa.h"

// Declares the contract through which in-process callers find, walk and describe the branches,
// leaves and properties of an address space. A path or item ID is resolved to branch and leaf
// positions, and these are then passed to the queries for names, flags, types, rights, scan rates
// and values. Some queries skip positions and take item ID strings directly, as do Browse and
// GetProperties. The position and handle classes are only declared here, so users of this header
// can hold pointers to them but not look inside or delete them.
class COPCBranchHandle;
class COPCLeafHandle;
class COPCBranchPos;
class COPCLeafPos;
struct IOPCTKConfiguration;
struct IOPCTKScanner;
struct IOPCTKTag;

DEFINE_GUID(IID_IOPCTKAddressSpace, 0xA7EA2541, 0x4BE5, 0x11D2, 0x89, 0xE1, 0x00, 0x20, 0xAF, 0xD0, 0xAF, 0xD1);

// Calls go through the vtable, so declaration order is part of the contract: after the three
// IUnknown slots, NormalizeItemID takes slot 3. Inserting, removing or reordering a method shifts
// every later slot, and callers built against the old order would then reach the wrong method.
struct IOPCTKAddressSpace : IUnknown {
    // The fully qualified item ID of the leaf that itemId names and the
    // property ID (0 for the leaf itself).
    STDMETHOD(NormalizeItemID)(LPCWSTR itemId, LPWSTR* leafItemId, DWORD* propertyId) PURE;
    STDMETHOD(GetBranchHandle)(COPCBranchPos* position, COPCBranchHandle** handle) PURE;
    // The clone is a position of its own and needs its own ReleaseBranchPos, apart from the one
    // for the original.
    STDMETHOD(CloneBranchPos)(COPCBranchPos* position, COPCBranchPos** clone) PURE;
    STDMETHOD(CloneLeafPos)(COPCLeafPos* position, COPCLeafPos** clone) PURE;
    // Positions are not COM objects here: they go back through this call, not through
    // IUnknown::Release or CoTaskMemFree. Leaf positions have their own counterpart,
    // ReleaseLeafPos.
    STDMETHOD(ReleaseBranchPos)(COPCBranchPos* position) PURE;
    STDMETHOD(ReleaseLeafPos)(COPCLeafPos* position) PURE;
    STDMETHOD(CreateTagForItemID)(IOPCTKScanner* scanner, LPCWSTR accessPath, LPCWSTR itemId, IOPCTKTag** tag) PURE;
    STDMETHOD(FindBranchPos)(COPCBranchPos* parent, LPCWSTR name, COPCBranchPos** position) PURE;
    STDMETHOD(FindChildBranchPos)(COPCBranchPos* parent, LPCWSTR name, COPCBranchPos** position) PURE;
    STDMETHOD(FindLeafPos)(COPCBranchPos* parent, LPCWSTR name, COPCLeafPos** position) PURE;
    STDMETHOD(FindChildLeafPos)(COPCBranchPos* parent, LPCWSTR name, COPCLeafPos** position) PURE;
    // A task-allocator list of new positions, root first.
    STDMETHOD(ResolveBranchPath)(LPCWSTR path, DWORD* count, COPCBranchPos*** positions) PURE;
    // count covers the branch positions only; the leaf comes back separately. Cleaning up takes
    // ReleaseBranchPos for each array element, CoTaskMemFree for the array itself and
    // ReleaseLeafPos for the leaf.
    STDMETHOD(ResolveItemID)(LPCWSTR itemId, DWORD* count, COPCBranchPos*** positions, COPCLeafPos** leaf) PURE;
    STDMETHOD(GetBranchFlags)(COPCBranchPos* position, DWORD* flags) PURE;
    STDMETHOD(GetBranchItemID)(COPCBranchPos* base, COPCBranchPos* position, LPWSTR* itemId) PURE;
    STDMETHOD(GetBranchName)(COPCBranchPos* position, LPWSTR* name) PURE;
    STDMETHOD(GetConfiguration)(IOPCTKConfiguration** configuration) PURE;
    STDMETHOD(GetLeafAccessRights)(COPCLeafPos* leaf, DWORD* accessRights) PURE;
    STDMETHOD(GetLeafDataType)(COPCLeafPos* leaf, DWORD which, VARTYPE* type) PURE;
    STDMETHOD(GetLeafFlagsHook)(COPCLeafPos* leaf, DWORD* flags) PURE;
    STDMETHOD(GetLeafItemID)(COPCBranchPos* base, COPCLeafPos* leaf, LPWSTR* itemId) PURE;
    STDMETHOD(GetLeafName)(COPCLeafPos* leaf, LPWSTR* name) PURE;
    // Steps by property ID instead of by position: the ID received in one call is passed as
    // previousId in the next, so there is nothing to release between steps.
    STDMETHOD(GetNextPropertyID)(COPCLeafPos* leaf, DWORD previousId, DWORD* id) PURE;
    STDMETHOD(QueryOrganization)(DWORD* organization) PURE;
    STDMETHOD(GetPropertyAccessRights)(COPCLeafPos* leaf, DWORD propertyId, DWORD* accessRights) PURE;
    STDMETHOD(GetPropertyDataType)(COPCLeafPos* leaf, DWORD propertyId, VARTYPE* type) PURE;
    STDMETHOD(GetPropertyDescription)(COPCLeafPos* leaf, DWORD propertyId, LPWSTR* description) PURE;
    // The caller owns the VARIANT that comes back and clears it with VariantClear, since it may
    // hold a BSTR or an array.
    STDMETHOD(GetPropertyValue)(COPCLeafPos* leaf, DWORD propertyId, LCID locale, VARIANT* value) PURE;
    STDMETHOD(GetPropertyInfo)
    (COPCLeafPos* leaf, DWORD propertyId, BOOL withValue, LCID locale, LPWSTR* description, VARTYPE* type,
     VARIANT* value) PURE;
    STDMETHOD(GetLeafHandle)(COPCLeafPos* leaf, COPCLeafHandle** handle) PURE;
    // itemIds and errors run parallel to propertyIds. Each returned string is a block of its own,
    // to be freed before the array that holds it.
    STDMETHOD(LookupItemIDs)(LPCWSTR itemId, DWORD count, DWORD* propertyIds, LPWSTR** itemIds, HRESULT** errors) PURE;
    // S_OK when name matches filter, S_FALSE when not.
    STDMETHOD(MatchFilter)(LPCWSTR name, LPCWSTR filter) PURE;
    // A walk starts here and goes on with GetNextBranchPos. The end code 0xC0040402 has the
    // severity bit set, so FAILED() is true for it as well; a loop has to compare with that code
    // to tell a normal end from a real error.
    STDMETHOD(GetFirstBranchPos)(COPCBranchPos* parent, COPCBranchPos** position) PURE;
    STDMETHOD(GetFirstChildBranchPos)(COPCBranchPos* parent, COPCBranchPos** position) PURE;
    STDMETHOD(GetFirstLeafPos)(COPCBranchPos* parent, COPCLeafPos** position) PURE;
    STDMETHOD(GetFirstChildLeafPos)(COPCBranchPos* parent, COPCLeafPos** position) PURE;
    // The result goes to a separate pointer, so a loop must keep the old position until this call
    // returns and must not overwrite its only copy before giving it back.
    STDMETHOD(GetNextBranchPos)(COPCBranchPos* position, COPCBranchPos** next) PURE;
    STDMETHOD(GetNextSiblingBranchPos)(COPCBranchPos* position, COPCBranchPos** next) PURE;
    STDMETHOD(GetNextLeafPos)(COPCLeafPos* position, COPCLeafPos** next) PURE;
    STDMETHOD(GetRootBranchPos)(COPCBranchPos** position) PURE;
    // On return, the three arrays share one count, and index i describes the same property in each
    // of them.
    STDMETHOD(QueryAvailableProperties)
    (LPCWSTR itemId, DWORD* count, DWORD** propertyIds, LPWSTR** descriptions, VARTYPE** types) PURE;
    STDMETHOD(SetConfiguration)(IOPCTKConfiguration* configuration) PURE;
    // Answers 1.
    STDMETHOD(SupportsPropertyNodes)() PURE;
    STDMETHOD(SetPropertyNodesVisible)(BOOL visible) PURE;
    // The stored parent pointer: no new position.
    STDMETHOD(GetLeafParentPos)(COPCLeafPos* leaf, COPCBranchPos** parent) PURE;
    STDMETHOD(GetBranchParentPos)(COPCBranchPos* position, COPCBranchPos** parent) PURE;
    STDMETHOD(IsRootPos)(COPCBranchPos* position) PURE;
    STDMETHOD(GetLeafScanRate)(COPCLeafPos* leaf, FLOAT* rate) PURE;
    STDMETHOD(GetPropertyScanRate)(COPCLeafPos* leaf, DWORD propertyId, FLOAT* rate) PURE;
    STDMETHOD(GetPropertyCount)(DWORD* count) PURE;
    STDMETHOD(GetLeafFlags)(COPCLeafPos* leaf, DWORD mask, DWORD* flags) PURE;
    STDMETHOD(RefreshSettings)() PURE;
    // Takes the same parameters as IOPCBrowse::Browse of OPC DA 3.0. pszContinuationPoint is both
    // input and output: the string from one call is handed to the next to fetch the following
    // elements.
    STDMETHOD(Browse)
    (LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD dwMaxElementsReturned, OPCBROWSEFILTER dwBrowseFilter,
     LPWSTR szElementNameFilter, LPWSTR szVendorFilter, BOOL bReturnAllProperties, BOOL bReturnPropertyValues,
     DWORD dwPropertyCount, DWORD* pdwPropertyIDs, BOOL* pbMoreElements, DWORD* pdwCount,
     OPCBROWSEELEMENT** ppBrowseElements) PURE;
    STDMETHOD(GetProperties)
    (DWORD dwItemCount, LPWSTR* pszItemIDs, BOOL bReturnPropertyValues, DWORD dwPropertyCount, DWORD* pdwPropertyIDs,
     OPCITEMPROPERTIES** ppItemProperties) PURE;
    // S_OK when items have access paths, S_FALSE when not.
    STDMETHOD(HasAccessPaths)() PURE;
};
DECLARE_INTERFACE_IID(IOPCTKAddressSpace, IID_IOPCTKAddressSpace);
