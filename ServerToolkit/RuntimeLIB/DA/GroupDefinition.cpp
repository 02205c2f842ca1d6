/*
 * Holds the settings of an OPC group and its items in memory and creates the group on a server
 * from them. The setters only store values; nothing reaches a server until CreateOnServer passes
 * the group settings to AddGroup and hands the resulting interface to AddItems. That step reads
 * every item definition through its getters and submits them in one call. A setting changed
 * afterwards does not alter a group already created.
 */
#include "ServerToolkit/RuntimeLIB/DA/public/GroupDefinition.h"

#include <algorithm>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKSubscription.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/oleaut/TaskMem.h"

namespace {

// Shared body of the plain-value getters: a null out pointer gives E_POINTER and nothing is
// written.
template <class T> HRESULT Store(T* out, const T& value)
{
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
}

// Creates an ATL object and returns it with one reference, owned by the caller. *face stays null
// when creation fails.
template <class Object, class Face> HRESULT CreateObject(Face** face)
{
    if (face == nullptr) return E_POINTER;
    *face = nullptr;
    CComObject<Object>* object = nullptr;
    HRESULT hr = CComObject<Object>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    // CreateInstance returns the object with a reference count of 0. The smart pointer takes the
    // first reference, and Detach passes it on without releasing it.
    CComPtr<Face> held(object);
    *face = held.Detach();
    return S_OK;
}

} // namespace

// ---- ItemDefinition ---------------------------------------------------------------

HRESULT ItemDefinition::Create(IItemDefinition** item)
{
    return CreateObject<ItemDefinition>(item);
}

// The text getters return a new task-memory copy, which the caller frees with CoTaskMemFree.
STDMETHODIMP ItemDefinition::GetAccessPath(LPWSTR* accessPath)
{
    return accessPath ? StringToCoTaskMem(m_accessPath, accessPath) : E_POINTER;
}
STDMETHODIMP ItemDefinition::GetItemID(LPWSTR* itemId)
{
    return itemId ? StringToCoTaskMem(m_itemId, itemId) : E_POINTER;
}
STDMETHODIMP ItemDefinition::GetActive(BOOL* active)
{
    return Store(active, m_active);
}
STDMETHODIMP ItemDefinition::GetRequestedType(VARTYPE* type)
{
    return Store(type, m_requestedType);
}

STDMETHODIMP ItemDefinition::SetAccessPath(LPCWSTR accessPath)
{
    m_accessPath = TextOrEmpty(accessPath);
    return S_OK;
}
STDMETHODIMP ItemDefinition::SetItemID(LPCWSTR itemId)
{
    m_itemId = TextOrEmpty(itemId);
    return S_OK;
}
STDMETHODIMP ItemDefinition::SetActive(BOOL active)
{
    m_active = active;
    return S_OK;
}
STDMETHODIMP ItemDefinition::SetRequestedType(VARTYPE type)
{
    m_requestedType = type;
    return S_OK;
}

// ---- GroupDefinition --------------------------------------------------------------

HRESULT GroupDefinition::Create(IGroupDefinition** group)
{
    return CreateObject<GroupDefinition>(group);
}

STDMETHODIMP GroupDefinition::GetName(LPWSTR* name)
{
    return name ? StringToCoTaskMem(m_name, name) : E_POINTER;
}
STDMETHODIMP GroupDefinition::GetRemovable(BOOL* removable)
{
    return Store(removable, m_removable);
}
STDMETHODIMP GroupDefinition::GetUpdateRate(DWORD* rate)
{
    return Store(rate, m_updateRateMs);
}
STDMETHODIMP GroupDefinition::GetActive(BOOL* active)
{
    return Store(active, m_active);
}
STDMETHODIMP GroupDefinition::GetTimeBias(LONG* bias)
{
    return Store(bias, m_timeBias);
}
STDMETHODIMP GroupDefinition::GetDeadband(FLOAT* deadband)
{
    return Store(deadband, m_deadband);
}
STDMETHODIMP GroupDefinition::GetLCID(DWORD* lcid)
{
    return Store(lcid, m_lcid);
}
STDMETHODIMP GroupDefinition::GetUseInternalInterface(BOOL* use)
{
    return Store(use, m_useInternalInterface);
}

// Keeps the items in the order they were added, which is also their order in the server call.
// Adding the same interface pointer twice leaves one entry and still gives S_OK; two separate
// definitions with the same item ID both stay.
STDMETHODIMP GroupDefinition::AddItemDefinition(IItemDefinition* item)
{
    if (item == nullptr) return E_INVALIDARG;
    if (std::find(m_items.begin(), m_items.end(), item) == m_items.end()) m_items.emplace_back(item);
    return S_OK;
}

STDMETHODIMP GroupDefinition::SetName(LPCWSTR name)
{
    m_name = TextOrEmpty(name);
    return S_OK;
}
STDMETHODIMP GroupDefinition::SetRemovable(BOOL removable)
{
    m_removable = removable;
    return S_OK;
}
STDMETHODIMP GroupDefinition::SetUpdateRate(DWORD rate)
{
    m_updateRateMs = rate;
    return S_OK;
}
STDMETHODIMP GroupDefinition::SetActive(BOOL active)
{
    m_active = active;
    return S_OK;
}
STDMETHODIMP GroupDefinition::SetTimeBias(LONG bias)
{
    m_timeBias = bias;
    return S_OK;
}
STDMETHODIMP GroupDefinition::SetDeadband(FLOAT deadband)
{
    m_deadband = deadband;
    return S_OK;
}
STDMETHODIMP GroupDefinition::SetLCID(DWORD lcid)
{
    m_lcid = lcid;
    return S_OK;
}
STDMETHODIMP GroupDefinition::SetUseInternalInterface(BOOL use)
{
    m_useInternalInterface = use;
    return S_OK;
}

// Creates the group, optionally sets up its subscription engine, then adds the items. *group is
// set only when all steps succeed and stays null if a step fails.
STDMETHODIMP GroupDefinition::CreateOnServer(IOPCServer* server, OPCHANDLE* serverHandle, IOPCItemMgt** group)
{
    if (server == nullptr || serverHandle == nullptr || group == nullptr) return E_INVALIDARG;
    *group = nullptr;
    // AddGroup takes the bias and deadband by address, so it gets the addresses of local copies
    // and not of the members.
    LONG bias = m_timeBias;
    FLOAT deadband = m_deadband;
    DWORD revised = 0;
    CComPtr<IUnknown> unknown;
    // The client handle is passed as 0. The rate the server settles on lands in revised and is not
    // passed on to the caller.
    HRESULT hr = server->AddGroup(m_name.c_str(), m_active, m_updateRateMs, 0, &bias, &deadband, m_lcid, serverHandle,
                                  &revised, IID_IOPCItemMgt, &unknown);
    if (FAILED(hr)) return hr;
    // AddGroup returns the group as a plain IUnknown; the query gives the typed interface for
    // adding items.
    CComQIPtr<IOPCItemMgt> items(unknown);
    if (!items) return E_NOINTERFACE;
    // Only a group that offers IOPCTKGroup can take this path; another server's group ends in
    // E_NOINTERFACE. The engine is switched before any item is added.
    if (m_useInternalInterface) {
        CComQIPtr<IOPCTKGroup> internal(unknown);
        CComPtr<IOPCTKSubscription> engine;
        hr = internal ? internal->GetSubscriptionEngine(&engine) : E_NOINTERFACE;
        if (SUCCEEDED(hr)) hr = engine->SetBackgroundRequester();
        if (FAILED(hr)) return hr;
    }
    if (FAILED(hr = AddItems(items))) return hr;
    *group = items.Detach();
    return S_OK;
}

// Turns the item definitions into one OPCITEMDEF array and adds them with a single server call. A
// group without items succeeds without calling the server.
HRESULT GroupDefinition::AddItems(IOPCItemMgt* group)
{
    if (m_items.empty()) return S_OK;
    const DWORD count = DWORD(m_items.size());
    auto* defs = static_cast<OPCITEMDEF*>(CoTaskMemAlloc(sizeof(OPCITEMDEF) * count));
    if (defs == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
    HRESULT hr = S_OK;
    // All entries are initialised before the first getter runs, because FreeItemDefArray walks all
    // count entries even if the loop below stops early. If the second of three items fails, the
    // third entry is still in its initial state.
    for (DWORD i = 0; i < count; ++i) InitItemDef(defs[i]);
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
        IItemDefinition* item = m_items[i];
        hr = item->GetAccessPath(&defs[i].szAccessPath);
        if (SUCCEEDED(hr)) hr = item->GetItemID(&defs[i].szItemID);
        if (SUCCEEDED(hr)) hr = item->GetActive(&defs[i].bActive);
        if (SUCCEEDED(hr)) hr = item->GetRequestedType(&defs[i].vtRequestedDataType);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // Items the server refuses never report data; they do not fail the group.
    if (SUCCEEDED(hr)) hr = group->AddItems(count, defs, &results, &errors);
    // The definitions are needed only for the call, so they are freed on success and failure
    // alike.
    FreeItemDefArray(count, defs);
    if (FAILED(hr)) return hr;
    // The server allocated both arrays, and the caller of AddItems must free them. Neither the
    // item results nor the individual errors are kept.
    FreeItemResultArray(count, results);
    CoTaskMemFree(errors);
    return S_OK;
}
