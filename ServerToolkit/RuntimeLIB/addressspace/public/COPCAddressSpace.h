// The abstract base of the runtime's address spaces: the interface that the
// DA and AE servers, the scanner, the tags and the configuration call, built
// on overridable handle operations that a concrete address space supplies
// (find, enumerate, name, item ID, flags, data type, release of branch and
// leaf handles; the null branch handle is the root). It adds the item-ID
// syntax (separators, prefixes, suffixes, valid characters), positions, the
// item property table and tag creation.
//
// The base holds no tree and takes no lock: the handle operations of the
// concrete address space lock the tree. The property table is written only
// by Initialize, before the address space is published, and read-only
// afterwards. The flags are set by the configuration and the scanner while
// they set the address space up.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCProperty.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "platform/com/Atl.h"

class COPCAddressSpace : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKAddressSpace {
public:
    // The runtime's built-in minimum update rate, in milliseconds.
    static constexpr FLOAT kMinimumUpdateRate = 2.0f;

    COPCAddressSpace();
    ~COPCAddressSpace() override;

    BEGIN_COM_MAP(COPCAddressSpace)
    COM_INTERFACE_ENTRY(IOPCTKAddressSpace)
    END_COM_MAP()

    // IOPCTKAddressSpace
    STDMETHOD(NormalizeItemID)(LPCWSTR itemId, LPWSTR* leafItemId, DWORD* propertyId) override;
    STDMETHOD(GetBranchHandle)(COPCBranchPos* position, COPCBranchHandle** handle) override;
    STDMETHOD(CloneBranchPos)(COPCBranchPos* position, COPCBranchPos** clone) override;
    STDMETHOD(CloneLeafPos)(COPCLeafPos* position, COPCLeafPos** clone) override;
    STDMETHOD(ReleaseBranchPos)(COPCBranchPos* position) override;
    STDMETHOD(ReleaseLeafPos)(COPCLeafPos* position) override;
    STDMETHOD(CreateTagForItemID)(IOPCTKScanner* scanner, LPCWSTR accessPath, LPCWSTR itemId, IOPCTKTag** tag) override;
    STDMETHOD(FindBranchPos)(COPCBranchPos* parent, LPCWSTR name, COPCBranchPos** position) override;
    STDMETHOD(FindChildBranchPos)(COPCBranchPos* parent, LPCWSTR name, COPCBranchPos** position) override;
    STDMETHOD(FindLeafPos)(COPCBranchPos* parent, LPCWSTR name, COPCLeafPos** position) override;
    STDMETHOD(FindChildLeafPos)(COPCBranchPos* parent, LPCWSTR name, COPCLeafPos** position) override;
    STDMETHOD(ResolveBranchPath)(LPCWSTR path, DWORD* count, COPCBranchPos*** positions) override;
    STDMETHOD(ResolveItemID)(LPCWSTR itemId, DWORD* count, COPCBranchPos*** positions, COPCLeafPos** leaf) override;
    STDMETHOD(GetBranchFlags)(COPCBranchPos* position, DWORD* flags) override;
    STDMETHOD(GetBranchItemID)(COPCBranchPos* base, COPCBranchPos* position, LPWSTR* itemId) override;
    STDMETHOD(GetBranchName)(COPCBranchPos* position, LPWSTR* name) override;
    STDMETHOD(GetConfiguration)(IOPCTKConfiguration** configuration) override;
    STDMETHOD(GetLeafAccessRights)(COPCLeafPos* leaf, DWORD* accessRights) override;
    STDMETHOD(GetLeafDataType)(COPCLeafPos* leaf, DWORD which, VARTYPE* type) override;
    STDMETHOD(GetLeafFlagsHook)(COPCLeafPos* leaf, DWORD* flags) override;
    STDMETHOD(GetLeafItemID)(COPCBranchPos* base, COPCLeafPos* leaf, LPWSTR* itemId) override;
    STDMETHOD(GetLeafName)(COPCLeafPos* leaf, LPWSTR* name) override;
    STDMETHOD(GetNextPropertyID)(COPCLeafPos* leaf, DWORD previousId, DWORD* id) override;
    STDMETHOD(QueryOrganization)(DWORD* organization) override;
    STDMETHOD(GetPropertyAccessRights)(COPCLeafPos* leaf, DWORD propertyId, DWORD* accessRights) override;
    STDMETHOD(GetPropertyDataType)(COPCLeafPos* leaf, DWORD propertyId, VARTYPE* type) override;
    STDMETHOD(GetPropertyDescription)(COPCLeafPos* leaf, DWORD propertyId, LPWSTR* description) override;
    STDMETHOD(GetPropertyValue)(COPCLeafPos* leaf, DWORD propertyId, LCID locale, VARIANT* value) override;
    STDMETHOD(GetPropertyInfo)
    (COPCLeafPos* leaf, DWORD propertyId, BOOL withValue, LCID locale, LPWSTR* description, VARTYPE* type,
     VARIANT* value) override;
    STDMETHOD(GetLeafHandle)(COPCLeafPos* leaf, COPCLeafHandle** handle) override;
    STDMETHOD(LookupItemIDs)
    (LPCWSTR itemId, DWORD count, DWORD* propertyIds, LPWSTR** itemIds, HRESULT** errors) override;
    STDMETHOD(MatchFilter)(LPCWSTR name, LPCWSTR filter) override;
    STDMETHOD(GetFirstBranchPos)(COPCBranchPos* parent, COPCBranchPos** position) override;
    STDMETHOD(GetFirstChildBranchPos)(COPCBranchPos* parent, COPCBranchPos** position) override;
    STDMETHOD(GetFirstLeafPos)(COPCBranchPos* parent, COPCLeafPos** position) override;
    STDMETHOD(GetFirstChildLeafPos)(COPCBranchPos* parent, COPCLeafPos** position) override;
    STDMETHOD(GetNextBranchPos)(COPCBranchPos* position, COPCBranchPos** next) override;
    STDMETHOD(GetNextSiblingBranchPos)(COPCBranchPos* position, COPCBranchPos** next) override;
    STDMETHOD(GetNextLeafPos)(COPCLeafPos* position, COPCLeafPos** next) override;
    STDMETHOD(GetRootBranchPos)(COPCBranchPos** position) override;
    STDMETHOD(QueryAvailableProperties)
    (LPCWSTR itemId, DWORD* count, DWORD** propertyIds, LPWSTR** descriptions, VARTYPE** types) override;
    STDMETHOD(SetConfiguration)(IOPCTKConfiguration* configuration) override;
    STDMETHOD(SupportsPropertyNodes)() override { return 1; }
    STDMETHOD(SetPropertyNodesVisible)(BOOL visible) override;
    STDMETHOD(GetLeafParentPos)(COPCLeafPos* leaf, COPCBranchPos** parent) override;
    STDMETHOD(GetBranchParentPos)(COPCBranchPos* position, COPCBranchPos** parent) override;
    STDMETHOD(IsRootPos)(COPCBranchPos* position) override;
    STDMETHOD(GetLeafScanRate)(COPCLeafPos* leaf, FLOAT* rate) override;
    STDMETHOD(GetPropertyScanRate)(COPCLeafPos* leaf, DWORD propertyId, FLOAT* rate) override;
    STDMETHOD(GetPropertyCount)(DWORD* count) override;
    STDMETHOD(GetLeafFlags)(COPCLeafPos* leaf, DWORD mask, DWORD* flags) override;
    STDMETHOD(RefreshSettings)() override;
    STDMETHOD(Browse)
    (LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD dwMaxElementsReturned, OPCBROWSEFILTER dwBrowseFilter,
     LPWSTR szElementNameFilter, LPWSTR szVendorFilter, BOOL bReturnAllProperties, BOOL bReturnPropertyValues,
     DWORD dwPropertyCount, DWORD* pdwPropertyIDs, BOOL* pbMoreElements, DWORD* pdwCount,
     OPCBROWSEELEMENT** ppBrowseElements) override;
    STDMETHOD(GetProperties)
    (DWORD dwItemCount, LPWSTR* pszItemIDs, BOOL bReturnPropertyValues, DWORD dwPropertyCount, DWORD* pdwPropertyIDs,
     OPCITEMPROPERTIES** ppItemProperties) override;
    STDMETHOD(HasAccessPaths)() override { return S_FALSE; }

    // ---- Overridable operations, called on the object -------------------
    virtual HRESULT Initialize();
    // Handle operations of a concrete address space; the defaults find
    // nothing.
    virtual HRESULT FindChildBranch(COPCBranchHandle* branch, LPCWSTR name, COPCBranchHandle** child);
    virtual HRESULT FindChildLeaf(COPCBranchHandle* branch, LPCWSTR name, COPCLeafHandle** child);
    virtual HRESULT GetRootBranchHandle(COPCBranchHandle** handle);
    // Tag creation. positionsHandedOver tells whether the new tag took the
    // leaf's position (it then releases it); the path's positions stay the
    // caller's.
    virtual HRESULT CreateTagAtPositions(IOPCTKScanner* scanner, LPCWSTR accessPath, LPCWSTR itemId, DWORD count,
                                         COPCBranchPos** list, COPCLeafPos* leaf, IOPCTKTag** tag,
                                         bool* positionsHandedOver);
    virtual HRESULT CreateTagByItemID(IOPCTKScanner* scanner, LPCWSTR accessPath, LPCWSTR itemId, IOPCTKTag** tag);
    virtual HRESULT ParseBranchPath(LPCWSTR path, DWORD* count, COPCBranchPos*** list);
    virtual HRESULT ParseItemID(LPCWSTR itemId, DWORD* count, COPCBranchPos*** list, COPCLeafPos** leaf);
    virtual HRESULT GetOrganization(DWORD* organization);
    virtual HRESULT MatchName(LPCWSTR name, LPCWSTR filter);
    virtual HRESULT GetBranchHandleName(COPCBranchHandle* branch, LPWSTR* name);
    virtual HRESULT GetBranchHandleItemID(COPCBranchHandle* base, COPCBranchHandle* branch, LPWSTR* itemId);
    virtual HRESULT GetBranchHandleFlags(COPCBranchHandle* branch, DWORD* flags);
    virtual HRESULT GetNullPositionHandle(COPCBranchHandle** handle);
    virtual HRESULT GetFirstChildBranch(COPCBranchHandle* branch, COPCBranchHandle** child);
    virtual HRESULT GetNextSiblingBranch(COPCBranchHandle* branch, COPCBranchHandle** next);
    virtual HRESULT ReleaseBranchHandle(COPCBranchHandle* branch);
    virtual HRESULT CopyBranchHandle(COPCBranchHandle* branch, COPCBranchHandle** copy);
    virtual HRESULT GetDefaultLeafName(COPCBranchHandle* branch, LPWSTR* name);
    virtual HRESULT GetLeafHandleName(COPCLeafHandle* leaf, LPWSTR* name);
    virtual HRESULT GetLeafHandleItemID(COPCBranchHandle* base, COPCLeafHandle* leaf, LPWSTR* itemId);
    virtual HRESULT GetLeafHandleAccessRights(COPCLeafHandle* leaf, DWORD* accessRights);
    virtual HRESULT GetLeafHandleDataType(COPCLeafHandle* leaf, DWORD which, VARTYPE* type);
    virtual HRESULT GetLeafHandleFlagsHook(COPCLeafHandle* leaf, DWORD* flags);
    virtual HRESULT GetLeafHandleFlags(COPCLeafHandle* leaf, DWORD mask, DWORD* flags);
    virtual HRESULT GetLeafHandleScanRate(COPCLeafHandle* leaf, FLOAT* rate);
    virtual HRESULT GetFirstChildLeaf(COPCBranchHandle* branch, COPCLeafHandle** child);
    virtual HRESULT GetNextSiblingLeaf(COPCLeafHandle* leaf, COPCLeafHandle** next);
    virtual HRESULT ReleaseLeafHandle(COPCLeafHandle* leaf);
    virtual HRESULT CopyLeafHandle(COPCLeafHandle* leaf, COPCLeafHandle** copy);
    // The handles of the leaf's path are released while the leaf's handle
    // stays: it must not name them. The default's handles name no path.
    virtual void ForgetLeafHandlePath(COPCLeafHandle* leaf);
    // A new tag object; the tag classes supply it.
    virtual HRESULT CreateTag(IOPCTKTag** tag);
    virtual HRESULT CreateLeafTag(DWORD count, COPCBranchPos** list, COPCLeafPos* leaf, IOPCTKTag** tag);
    // The item-ID syntax of a branch node for its children; the default
    // takes the whole text as the name.
    virtual HRESULT SplitBranchNameByNode(COPCBranchHandle* branch, std::u16string_view text, std::u16string& name,
                                          std::u16string_view& rest);
    virtual HRESULT SplitLeafNameByNode(COPCBranchHandle* branch, std::u16string_view text, std::u16string& name,
                                        std::u16string_view& rest);
    // Item properties per leaf handle. IsLeafPropertyUnavailable answers
    // S_OK (0) when the leaf has the property, S_FALSE (1) when not.
    virtual HRESULT GetNextAvailablePropertyID(COPCLeafHandle* leaf, DWORD previousId, DWORD* id);
    virtual HRESULT GetLeafPropertyAccessRights(COPCLeafHandle* leaf, DWORD propertyId, DWORD* accessRights);
    virtual HRESULT GetLeafPropertyDataType(COPCLeafHandle* leaf, DWORD propertyId, VARTYPE* type);
    virtual HRESULT GetLeafPropertyDescription(COPCLeafHandle* leaf, DWORD propertyId, LPWSTR* description);
    virtual HRESULT GetLeafPropertyScanRate(COPCLeafHandle* leaf, DWORD propertyId, FLOAT* rate);
    virtual HRESULT GetLeafPropertyValue(COPCLeafHandle* leaf, DWORD propertyId, LCID locale, VARIANT* value);
    virtual HRESULT IsLeafPropertyUnavailable(COPCLeafHandle* leaf, DWORD propertyId);
    // Leaves shown as branches.
    virtual HRESULT GetLeafBranchName(COPCBranchPos* position, LPWSTR* name);
    virtual HRESULT GetLeafBranchItemID(COPCBranchHandle* base, COPCBranchPos* position, LPWSTR* itemId);
    virtual HRESULT GetLeafBranchFlags(COPCBranchPos* position, DWORD* flags);
    virtual HRESULT FindLeafBranchPos(COPCBranchPos* parent, LPCWSTR name, COPCBranchPos** position);
    virtual HRESULT GetFirstLeafBranchPos(COPCBranchPos* parent, COPCBranchHandle* branch, COPCBranchPos** position);
    virtual HRESULT GetNextLeafBranchPos(COPCBranchPos* position, COPCBranchPos** next);
    virtual HRESULT GetLeafBranchDefaultLeafName(COPCBranchPos* position, LPWSTR* name);
    // Property leaves.
    virtual HRESULT FindPropertyLeafPos(COPCBranchPos* parent, LPCWSTR name, COPCLeafPos** position);
    virtual HRESULT GetPropertyLeafAccessRights(COPCLeafPos* leaf, DWORD* accessRights);
    virtual HRESULT GetPropertyLeafDataType(COPCLeafPos* leaf, VARTYPE* type);
    virtual HRESULT GetPropertyLeafFlagsHook(COPCLeafPos* leaf, DWORD* flags);
    virtual HRESULT GetPropertyLeafFlags(COPCLeafPos* leaf, DWORD mask, DWORD* flags);
    virtual HRESULT GetPropertyLeafScanRate(COPCLeafPos* leaf, FLOAT* rate);
    virtual HRESULT GetPropertyLeafName(COPCLeafPos* leaf, LPWSTR* name);
    virtual HRESULT GetPropertyLeafItemID(COPCBranchHandle* base, COPCLeafPos* leaf, LPWSTR* itemId);
    virtual HRESULT GetFirstPropertyLeafPos(COPCBranchPos* parent, COPCLeafPos** position);
    virtual HRESULT GetNextPropertyLeafPos(COPCLeafPos* leaf, COPCLeafPos** next);
    virtual HRESULT CreateTagForLeafPos(IOPCTKScanner* scanner, LPCWSTR accessPath, LPCWSTR itemId, DWORD count,
                                        COPCBranchPos** list, COPCLeafPos* leaf, IOPCTKTag** tag,
                                        bool* positionsHandedOver);
    virtual HRESULT InitializeTag(IOPCTKTag* tag, IOPCTKScanner* scanner, LPCWSTR accessPath, LPCWSTR itemId,
                                  DWORD count, COPCBranchPos** list, COPCLeafPos* leaf, bool* positionsHandedOver);
    // Item-ID syntax of the address space.
    virtual HRESULT GetBranchNamePrefix(std::u16string& text);
    virtual HRESULT GetBranchNameSuffix(std::u16string& text);
    virtual HRESULT GetBranchSeparator(std::u16string& text);
    virtual HRESULT GetLeafNamePrefix(std::u16string& text);
    virtual HRESULT GetLeafNameSuffix(std::u16string& text);
    virtual HRESULT GetLeafSeparator(std::u16string& text);
    virtual HRESULT GetDefaultSeparator(std::u16string& text);
    virtual HRESULT SplitBranchName(COPCBranchPos* position, std::u16string_view text, std::u16string& name,
                                    std::u16string_view& rest);
    virtual HRESULT SplitLeafName(COPCBranchPos* position, std::u16string_view text, std::u16string& name,
                                  std::u16string_view& rest);
    // Positions.
    virtual HRESULT NewBranchPos(COPCBranchPos* parent, COPCBranchHandle* parentBranch, COPCBranchHandle* branch,
                                 COPCBranchPos** position);
    virtual HRESULT NewLeafBranchPos(COPCBranchPos* parent, COPCBranchHandle* parentBranch, COPCLeafHandle* leaf,
                                     COPCBranchPos** position);
    virtual HRESULT NewLeafPos(COPCBranchPos* parent, COPCLeafHandle* leaf, COPCLeafPos** position);
    virtual HRESULT NewPropertyLeafPos(COPCBranchPos* parent, DWORD propertyId, COPCLeafPos** position);
    virtual HRESULT ParseBranchName(COPCBranchPos* position, std::u16string_view text, std::u16string& name,
                                    std::u16string_view& rest);
    virtual HRESULT ParseLeafName(COPCBranchPos* position, std::u16string_view text, std::u16string& name,
                                  std::u16string_view& rest);
    // The property table.
    virtual HRESULT GetPropertyAccessRightsByID(COPCLeafPos* leaf, DWORD propertyId, DWORD* accessRights);
    virtual HRESULT GetPropertyLeafDataTypeByID(COPCLeafPos* leaf, DWORD propertyId, VARTYPE* type);
    virtual HRESULT CountAvailableProperties(COPCLeafPos* leaf, DWORD* count);
    virtual HRESULT FindPropertyID(LPCWSTR name, DWORD* id);
    virtual HRESULT GetPropertyName(DWORD id, std::u16string& name);
    virtual HRESULT IsPropertyUnavailable(COPCLeafPos* leaf, DWORD propertyId);
    virtual HRESULT FillPropertyTable();
    virtual HRESULT AddPropertyWithRights(LPCWSTR name, DWORD id, VARTYPE type, LPCWSTR description,
                                          DWORD accessRights);
    virtual HRESULT AddProperty(LPCWSTR name, DWORD id, VARTYPE type, LPCWSTR description);
    // Valid characters of names: the first against the branch set, the
    // rest against the leaf set.
    virtual HRESULT GetValidBranchFirstCharacters(std::u16string& text);
    virtual HRESULT GetValidBranchFollowingCharacters(std::u16string& text);
    virtual HRESULT GetPosDefaultLeafName(COPCBranchPos* position, LPWSTR* name);
    virtual HRESULT GetValidBranchCharacters(std::u16string& text);
    virtual HRESULT GetValidLeafFirstCharacters(std::u16string& text);
    virtual HRESULT GetValidLeafFollowingCharacters(std::u16string& text);
    virtual HRESULT GetValidLeafCharacters(std::u16string& text);
    // 1 when name is empty or has a character outside the sets, else 0.
    virtual BOOL IsInvalidName(std::u16string_view name, std::u16string_view first, std::u16string_view following,
                               DWORD unused);
    virtual HRESULT SplitName(std::u16string_view text, std::u16string_view prefix, std::u16string_view first,
                              std::u16string_view following, std::u16string_view suffix, BOOL isBranch,
                              std::u16string& name, std::u16string_view& rest);
    virtual HRESULT OnConfigurationAttached() { return S_OK; }
    virtual HRESULT OnConfigurationDetached() { return S_OK; }
    // Nonzero drops the element from a browse listing.
    virtual BOOL MatchVendorFilter(LPCWSTR name, LPCWSTR vendorFilter, LPCWSTR itemId, BOOL isItem);

    DWORD GetConversionStrictness() const { return m_conversionStrictness; }

protected:
    // Releases a list of positions from the last to the first and frees it.
    void ReleasePositionList(DWORD count, COPCBranchPos** list);
    // The length of the name at the start of text under the default
    // syntax: the longest run of the default valid characters.
    static size_t DefaultNameLength(std::u16string_view text);

    CComPtr<IOPCTKConfiguration> m_configuration;
    std::map<std::u16string, COPCProperty*> m_propertiesByName;
    std::map<DWORD, std::unique_ptr<COPCProperty>> m_propertiesById;
    BOOL m_propertyNodesVisible = 1;
    BOOL m_caseSensitive = 0;
    DWORD m_conversionStrictness = 5;

private:
    // Empties an out-parameter; E_POINTER for a null one.
    template <class T> static HRESULT ClearOut(T* out)
    {
        if (out == nullptr) return E_POINTER;
        *out = T{};
        return S_OK;
    }
    const COPCProperty* FindProperty(DWORD id) const;
    HRESULT AppendPosition(DWORD* count, COPCBranchPos*** list, COPCBranchPos* position);
};
