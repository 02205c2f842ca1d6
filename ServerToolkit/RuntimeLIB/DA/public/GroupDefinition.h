// Groups and their items described as data (GroupDefinition with its
// ItemDefinitions) and created on a DA server in one call: AddGroup, then
// AddItems with every item. The DA component manager keeps its background
// groups this way.
//
// Threads: none of their own and no locks; their users serialise them.
#pragma once

#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IDAComponent.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/OpcDa.h"

DEFINE_GUID(IID_IItemDefinition, 0xA0CD22E1, 0x5C2B, 0x11D5, 0xB0, 0xF0, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IGroupDefinition, 0xC3D458D1, 0x5B68, 0x11D5, 0xB0, 0xF0, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IItemDefinition : IUnknown {
    // Task-allocated copies.
    STDMETHOD(GetAccessPath)(LPWSTR* accessPath) PURE;
    STDMETHOD(GetItemID)(LPWSTR* itemId) PURE;
    STDMETHOD(GetActive)(BOOL* active) PURE;
    STDMETHOD(GetRequestedType)(VARTYPE* type) PURE;
    STDMETHOD(SetAccessPath)(LPCWSTR accessPath) PURE;
    STDMETHOD(SetItemID)(LPCWSTR itemId) PURE;
    STDMETHOD(SetActive)(BOOL active) PURE;
    STDMETHOD(SetRequestedType)(VARTYPE type) PURE;
};
DECLARE_INTERFACE_IID(IItemDefinition, IID_IItemDefinition);

// Its first two operations are those of a named entry of the DA component
// manager (GetName, GetRemovable).
struct IGroupDefinition : INamedEntry {
    STDMETHOD(GetUpdateRate)(DWORD* rate) PURE;
    STDMETHOD(GetActive)(BOOL* active) PURE;
    STDMETHOD(GetTimeBias)(LONG* bias) PURE;
    STDMETHOD(GetDeadband)(FLOAT* deadband) PURE;
    STDMETHOD(GetLCID)(DWORD* lcid) PURE;
    // Once: the same definition added again is kept once.
    STDMETHOD(AddItemDefinition)(IItemDefinition* item) PURE;
    STDMETHOD(SetName)(LPCWSTR name) PURE;
    STDMETHOD(SetRemovable)(BOOL removable) PURE;
    STDMETHOD(SetUpdateRate)(DWORD rate) PURE;
    STDMETHOD(SetActive)(BOOL active) PURE;
    STDMETHOD(SetTimeBias)(LONG bias) PURE;
    STDMETHOD(SetDeadband)(FLOAT deadband) PURE;
    STDMETHOD(SetLCID)(DWORD lcid) PURE;
    // Adds the group (client handle 0) and its items (client handles 0) to
    // server; the group as IOPCItemMgt with one reference. Items the server
    // refuses do not fail the call. When adding the items fails, the group
    // stays on the server and the failure is returned.
    STDMETHOD(CreateOnServer)(IOPCServer* server, OPCHANDLE* serverHandle, IOPCItemMgt** group) PURE;
    STDMETHOD(GetUseInternalInterface)(BOOL* use) PURE;
    // Set: the group's items count as background requesters of their tags.
    STDMETHOD(SetUseInternalInterface)(BOOL use) PURE;
};
DECLARE_INTERFACE_IID(IGroupDefinition, IID_IGroupDefinition);

class ItemDefinition : public CComObjectRootEx<CComMultiThreadModel>, public IItemDefinition {
public:
    BEGIN_COM_MAP(ItemDefinition)
    COM_INTERFACE_ENTRY(IItemDefinition)
    END_COM_MAP()

    static HRESULT Create(IItemDefinition** item);

    STDMETHOD(GetAccessPath)(LPWSTR* accessPath) override;
    STDMETHOD(GetItemID)(LPWSTR* itemId) override;
    STDMETHOD(GetActive)(BOOL* active) override;
    STDMETHOD(GetRequestedType)(VARTYPE* type) override;
    STDMETHOD(SetAccessPath)(LPCWSTR accessPath) override;
    STDMETHOD(SetItemID)(LPCWSTR itemId) override;
    STDMETHOD(SetActive)(BOOL active) override;
    STDMETHOD(SetRequestedType)(VARTYPE type) override;

private:
    std::u16string m_accessPath;
    std::u16string m_itemId;
    BOOL m_active = TRUE;
    VARTYPE m_requestedType = VT_EMPTY;
};

class GroupDefinition : public CComObjectRootEx<CComMultiThreadModel>, public IGroupDefinition {
public:
    BEGIN_COM_MAP(GroupDefinition)
    COM_INTERFACE_ENTRY(IGroupDefinition)
    END_COM_MAP()

    static HRESULT Create(IGroupDefinition** group);

    STDMETHOD(GetName)(LPWSTR* name) override;
    STDMETHOD(GetRemovable)(BOOL* removable) override;
    STDMETHOD(GetUpdateRate)(DWORD* rate) override;
    STDMETHOD(GetActive)(BOOL* active) override;
    STDMETHOD(GetTimeBias)(LONG* bias) override;
    STDMETHOD(GetDeadband)(FLOAT* deadband) override;
    STDMETHOD(GetLCID)(DWORD* lcid) override;
    STDMETHOD(AddItemDefinition)(IItemDefinition* item) override;
    STDMETHOD(SetName)(LPCWSTR name) override;
    STDMETHOD(SetRemovable)(BOOL removable) override;
    STDMETHOD(SetUpdateRate)(DWORD rate) override;
    STDMETHOD(SetActive)(BOOL active) override;
    STDMETHOD(SetTimeBias)(LONG bias) override;
    STDMETHOD(SetDeadband)(FLOAT deadband) override;
    STDMETHOD(SetLCID)(DWORD lcid) override;
    STDMETHOD(CreateOnServer)(IOPCServer* server, OPCHANDLE* serverHandle, IOPCItemMgt** group) override;
    STDMETHOD(GetUseInternalInterface)(BOOL* use) override;
    STDMETHOD(SetUseInternalInterface)(BOOL use) override;

private:
    HRESULT AddItems(IOPCItemMgt* group);

    std::u16string m_name;
    BOOL m_removable = TRUE;
    DWORD m_updateRateMs = 1000;
    BOOL m_active = TRUE;
    LONG m_timeBias = 0;
    FLOAT m_deadband = 0.0f;
    DWORD m_lcid = 2048; // LOCALE_SYSTEM_DEFAULT
    // In the order added, each once.
    std::vector<CComPtr<IItemDefinition>> m_items;
    BOOL m_useInternalInterface = FALSE;
};
