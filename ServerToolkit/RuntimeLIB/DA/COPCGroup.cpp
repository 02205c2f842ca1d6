/*
 * Implements an OPC group on top of a subscription engine: update rate, active state, deadband and
 * client handle live in the engine, while name, locale, time bias, server handle and the public
 * and removed flags are the group's own. The scanner is set first; SetServer then obtains the
 * engine from it, and until that succeeds calls such as GetState return E_FAIL. SetRemoved marks
 * the group as gone and lets its items go. m_groupLock guards the group's own state and is taken
 * before m_itemLock, but RenameGroup, AddGroup and the clone's AddItems are called with neither
 * held.
 */
#include "ServerToolkit/RuntimeLIB/DA/COPCGroup.h"

#include <cmath>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/COPCEnumItem.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCSubscriptionGroup.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

enum : DWORD {
    kCounterGetState = 97,
    kCounterSetState = 98,
    kCounterSetName = 99,
    kCounterCloneGroup = 100,
    kCounterGetPublicState = 101,
    kCounterMoveToPublic = 102,
    kCounterSetKeepAlive = 134,
    kCounterGetKeepAlive = 135,
    kCounterEnumConnectionPoints = 124,
    kCounterFindConnectionPoint = 125,
};

// Both ends are allowed, so 0 and 100 pass and 100.5 does not. NaN is refused as well.
bool IsValidDeadband(FLOAT deadband)
{
    return !std::isnan(deadband) && deadband >= 0.0f && deadband <= 100.0f;
}

} // namespace

COPCGroup::COPCGroup()
{
    InitializeCriticalSection(&m_groupLock);
    InitializeCriticalSection(&m_itemLock);
    InitializeCriticalSection(&m_requestLock);
    s_instances.Construct();
}

COPCGroup::~COPCGroup()
{
    // SetRemoved uses the engine and enters the critical sections, so it runs before the engine is
    // released and before the sections are deleted. If the group was already removed it returns at
    // once.
    SetRemoved(TRUE);
    if (IOPCTKScanner* scanner = m_scanner; scanner && m_engine) scanner->RemoveSubscription(m_engine);
    m_engine.Release();
    m_addressSpace.Release();
    DeleteCriticalSection(&m_requestLock);
    DeleteCriticalSection(&m_itemLock);
    DeleteCriticalSection(&m_groupLock);
    s_instances.Destruct();
}

void COPCGroup::FinalRelease()
{
    // Runs when the last reference goes, before the destructor body, so the server is told while
    // the group's members are still whole.
    if (IDAServerInternal* server = m_server) server->NotifyGroupReleased(this);
    m_asyncIO.Release();
    m_dataObject.Release();
}

// The call is counted before the body runs, so refused calls count too. Without a component the
// body still goes to TracedMethod, just uncounted.
template <class Body> HRESULT COPCGroup::Call(DWORD counter, const char16_t* name, Body&& body)
{
    IOPCComponentInternal* component = m_component;
    if (component) component->IncrementCounter(counter);
    return TracedMethod(component, name, std::forward<Body>(body));
}

// Hands out a counted reference taken under the lock. The caller can then use the engine with the
// lock released, and the engine outlives a SetServer(nullptr) that clears m_engine in the
// meantime.
CComPtr<IOPCTKSubscription> COPCGroup::Engine()
{
    CReadLock lock(&m_groupLock);
    return m_engine;
}

// ---- IOPCGroupStateMgt ---------------------------------------------------------------

STDMETHODIMP COPCGroup::GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                                 FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                                 OPCHANDLE* phServerGroup)
{
    return Call(kCounterGetState, u"IOPCGroupStateMgt::GetState", [&]() -> HRESULT {
        CReadLock lock(&m_groupLock);
        // Outputs are cleared before any check, so a refused call leaves zeros and nulls in those
        // that were given. The removed check comes first: a removed group answers E_FAIL even to
        // null arguments.
        if (pUpdateRate) *pUpdateRate = 0;
        if (pActive) *pActive = FALSE;
        if (ppName) *ppName = nullptr;
        if (pTimeBias) *pTimeBias = 0;
        if (pPercentDeadband) *pPercentDeadband = 0;
        if (pLCID) *pLCID = 0;
        if (phClientGroup) *phClientGroup = 0;
        if (phServerGroup) *phServerGroup = 0;
        if (m_removed) return E_FAIL;
        if (!pUpdateRate || !pActive || !ppName || !pTimeBias || !pPercentDeadband || !pLCID || !phClientGroup ||
            !phServerGroup)
            return E_INVALIDARG;
        if (!m_engine) return E_FAIL;
        HRESULT hr = m_engine->GetUpdateRate(pUpdateRate);
        if (FAILED(hr)) return hr;
        const HRESULT active = m_engine->IsActive();
        if (FAILED(active)) return active;
        *pActive = active == S_OK;
        *pTimeBias = m_timeBias;
        m_engine->GetPercentDeadband(pPercentDeadband);
        *pLCID = m_lcid;
        if (FAILED(hr = m_engine->GetClientHandle(phClientGroup))) return hr;
        *phServerGroup = m_serverHandle;
        return StringToCoTaskMem(m_name, ppName);
    });
}

STDMETHODIMP COPCGroup::SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive, LONG* pTimeBias,
                                 FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup)
{
    return Call(kCounterSetState, u"IOPCGroupStateMgt::SetState", [&]() -> HRESULT {
        // The whole change under the group lock: two clients' SetState never
        // interleave, and nothing reads half a change.
        CWriteLock lock(&m_groupLock);
        if (m_removed) return E_FAIL;
        if (pRevisedUpdateRate == nullptr) return E_INVALIDARG;
        *pRevisedUpdateRate = 0;
        // Checked before the first engine call, so a bad deadband changes nothing. A null optional
        // argument leaves that setting as it is.
        if (pPercentDeadband && !IsValidDeadband(*pPercentDeadband)) return E_INVALIDARG;
        if (!m_engine) return E_FAIL;
        HRESULT hr = S_OK;
        if (pRequestedUpdateRate && FAILED(hr = m_engine->SetUpdateRate(*pRequestedUpdateRate))) return hr;
        if (pTimeBias) m_timeBias = *pTimeBias;
        if (pPercentDeadband && FAILED(hr = m_engine->SetPercentDeadband(*pPercentDeadband))) return hr;
        if (pLCID) m_lcid = *pLCID;
        if (phClientGroup && FAILED(hr = m_engine->SetClientHandle(*phClientGroup))) return hr;
        DWORD revised = 0;
        if (FAILED(hr = m_engine->GetUpdateRate(&revised))) return hr;
        // Activation comes last, so the engine already has the new rate, deadband and client
        // handle when it becomes active.
        if (pActive && FAILED(hr = m_engine->SetActive(*pActive))) return hr;
        *pRevisedUpdateRate = revised;
        // The rate read back from the engine decides the code: 10 asked for and 50 revised gives
        // OPC_S_UNSUPPORTEDRATE, which is still a success. Without a requested rate the result is
        // S_OK.
        return pRequestedUpdateRate && *pRequestedUpdateRate != revised ? OPC_S_UNSUPPORTEDRATE : S_OK;
    });
}

STDMETHODIMP COPCGroup::SetName(LPCWSTR szName)
{
    return Call(kCounterSetName, u"IOPCGroupStateMgt::SetName", [&]() -> HRESULT {
        std::u16string current;
        // A counted reference, so the server stays alive for the call made after the lock is
        // released. m_name is not written here; StoreName does that.
        CComPtr<IDAServerInternal> server;
        {
            CReadLock lock(&m_groupLock);
            server = m_server.load();
            if (m_removed || !server) return E_FAIL;
            if (szName == nullptr || *szName == 0) return E_INVALIDARG;
            current = m_name;
        }
        // The server's locks come before this group's: rename unlocked.
        return server->RenameGroup(current.c_str(), szName);
    });
}

STDMETHODIMP COPCGroup::CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk)
{
    return Call(kCounterCloneGroup, u"IOPCGroupStateMgt::CloneGroup", [&]() -> HRESULT {
        if (ppUnk == nullptr) return E_INVALIDARG;
        *ppUnk = nullptr;
        // The settings are copied out under the lock and the lock is dropped, because AddGroup
        // below goes into the server, whose locks come before this group's.
        DWORD rate = 0;
        FLOAT deadband = 0;
        OPCHANDLE clientHandle = 0;
        LONG timeBias = 0;
        LCID lcid = 0;
        CComQIPtr<IOPCServer> server;
        {
            CReadLock lock(&m_groupLock);
            if (m_removed || m_server.load() == nullptr || !m_engine) return E_FAIL;
            HRESULT hr = m_engine->GetUpdateRate(&rate);
            if (SUCCEEDED(hr)) hr = m_engine->GetPercentDeadband(&deadband);
            if (SUCCEEDED(hr)) hr = m_engine->GetClientHandle(&clientHandle);
            if (FAILED(hr)) return hr;
            timeBias = m_timeBias;
            lcid = m_lcid;
            server = m_server.load();
        }
        if (!server) return E_FAIL;
        OPCHANDLE handle = 0;
        DWORD revised = 0;
        CComPtr<IUnknown> clone;
        // The clone is created inactive, whatever this group's state. The handle is kept so that
        // the new group can be removed again if a later step fails.
        HRESULT hr = server->AddGroup(szName, FALSE, rate, clientHandle, &timeBias, &deadband, lcid, &handle, &revised,
                                      IID_IUnknown, &clone);
        if (FAILED(hr)) return hr;
        // The interface is asked for before the items are copied, so an unsupported riid fails
        // without that work.
        hr = clone->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
        if (hr == E_INVALIDARG) hr = E_NOINTERFACE;
        if (SUCCEEDED(hr)) hr = CopyItemsTo(clone);
        if (FAILED(hr)) {
            if (*ppUnk) (*ppUnk)->Release();
            *ppUnk = nullptr;
            // RemoveGroup is called without force, so the references held here are dropped first;
            // they would otherwise leave the group in use.
            clone.Release();
            server->RemoveGroup(handle, FALSE);
            return hr;
        }
        return S_OK;
    });
}

HRESULT COPCGroup::CopyItemsTo(IUnknown* clone)
{
    CComQIPtr<IOPCItemMgt> items(clone);
    if (!items) return E_NOINTERFACE;
    std::vector<OPCITEMDEF> defs;
    {
        CReadLock lock(&m_itemLock);
        // resize zero-fills the records, so after a failure part-way the cleanup can go over all
        // of them, including those the loop did not reach.
        defs.resize(m_items.size());
        size_t i = 0;
        HRESULT hr = S_OK;
        for (const auto& [handle, item] : m_items) {
            OPCITEMDEF& def = defs[i++];
            InitItemDef(def);
            // Kept apart from hr because S_FALSE, an inactive item, would be lost with the next
            // assignment; a failure is passed into hr below.
            const HRESULT active = item->IsActive();
            if (FAILED(hr = item->GetAccessPath(&def.szAccessPath)) || FAILED(hr = item->GetItemID(&def.szItemID)) ||
                FAILED(hr = active) || FAILED(hr = item->GetClientHandle(&def.hClient)) ||
                FAILED(hr = item->GetRequestedType(&def.vtRequestedDataType)))
                break;
            def.bActive = active == S_OK;
        }
        if (FAILED(hr)) {
            for (OPCITEMDEF& def : defs) FreeItemDef(def);
            return hr;
        }
    }
    // An empty group makes an empty clone: AddItems refuses a count of 0.
    if (defs.empty()) return S_OK;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // Unlocked: the clone's AddItems takes the clone's locks.
    const HRESULT hr = items->AddItems(DWORD(defs.size()), defs.data(), &results, &errors);
    for (OPCITEMDEF& def : defs) FreeItemDef(def);
    // S_FALSE, where AddItems refused some of the items, counts as success: the per-item errors
    // are freed unread and the clone stays with the items it accepted.
    if (SUCCEEDED(hr)) {
        FreeItemResultArray(DWORD(defs.size()), results);
        CoTaskMemFree(errors);
    }
    return hr;
}

STDMETHODIMP COPCGroup::SetKeepAlive(DWORD dwKeepAliveTime, DWORD* pdwRevisedKeepAliveTime)
{
    return Call(kCounterSetKeepAlive, u"IOPCGroupStateMgt2::SetKeepAlive", [&]() -> HRESULT {
        if (pdwRevisedKeepAliveTime == nullptr) return E_INVALIDARG;
        *pdwRevisedKeepAliveTime = 0;
        CComPtr<IOPCTKSubscription> engine = Engine();
        return engine ? engine->SetKeepAlive(dwKeepAliveTime, pdwRevisedKeepAliveTime) : E_FAIL;
    });
}

STDMETHODIMP COPCGroup::GetKeepAlive(DWORD* pdwKeepAliveTime)
{
    return Call(kCounterGetKeepAlive, u"IOPCGroupStateMgt2::GetKeepAlive", [&]() -> HRESULT {
        if (pdwKeepAliveTime == nullptr) return E_INVALIDARG;
        *pdwKeepAliveTime = 0;
        CComPtr<IOPCTKSubscription> engine = Engine();
        return engine ? engine->GetKeepAlive(pdwKeepAliveTime) : E_FAIL;
    });
}

STDMETHODIMP COPCGroup::GetState(BOOL* pPublic)
{
    return Call(kCounterGetPublicState, u"IOPCPublicGroupStateMgt::GetState", [&]() -> HRESULT {
        CReadLock lock(&m_groupLock);
        if (m_removed) return E_FAIL;
        if (pPublic == nullptr) return E_INVALIDARG;
        *pPublic = m_public ? TRUE : FALSE;
        return S_OK;
    });
}

STDMETHODIMP COPCGroup::MoveToPublic()
{
    return Call(kCounterMoveToPublic, u"IOPCPublicGroupStateMgt::MoveToPublic", [&]() -> HRESULT {
        CWriteLock lock(&m_groupLock);
        if (m_removed || m_public) return E_FAIL;
        m_public = true;
        return S_OK;
    });
}

// ---- IOPCTKGroup ------------------------------------------------------------------------

STDMETHODIMP COPCGroup::CreateItemEnumeratorObject(IUnknown** enumerator)
{
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    // The enumerator is returned empty; the caller fills it through SetItems, SetPosition and
    // SetGroup, as COPCEnumItem::Clone does.
    CComObject<COPCEnumItem>* object = nullptr;
    HRESULT hr = CComObject<COPCEnumItem>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    // The new object has no references yet. hold takes the first, so a failed QueryInterface
    // destroys the object on return, while a successful one leaves the caller's reference as the
    // only one.
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IOPCTKEnumItem, reinterpret_cast<void**>(enumerator));
}

STDMETHODIMP COPCGroup::GetClientHandle(OPCHANDLE* handle)
{
    CComPtr<IOPCTKSubscription> engine = Engine();
    return engine ? engine->GetClientHandle(handle) : E_FAIL;
}

STDMETHODIMP COPCGroup::IsRemoved()
{
    CReadLock lock(&m_groupLock);
    return m_removed ? S_OK : S_FALSE;
}

STDMETHODIMP COPCGroup::GetLCID(LCID* lcid)
{
    if (lcid == nullptr) return E_POINTER;
    CReadLock lock(&m_groupLock);
    *lcid = m_lcid;
    return S_OK;
}

STDMETHODIMP COPCGroup::GetName(LPWSTR* name)
{
    if (name == nullptr) return E_POINTER;
    CReadLock lock(&m_groupLock);
    return StringToCoTaskMem(m_name, name);
}

// The reference added here goes to the caller, who has to release it. Once SetServer(nullptr) has
// succeeded there is no server and the result is E_FAIL.
STDMETHODIMP COPCGroup::GetServer(IDAServerInternal** server)
{
    if (server == nullptr) return E_POINTER;
    *server = CComPtr<IDAServerInternal>(m_server.load()).Detach();
    return *server ? S_OK : E_FAIL;
}

STDMETHODIMP COPCGroup::GetPercentDeadband(FLOAT* deadband)
{
    CComPtr<IOPCTKSubscription> engine = Engine();
    return engine ? engine->GetPercentDeadband(deadband) : E_FAIL;
}

STDMETHODIMP COPCGroup::GetScanner(IOPCTKScanner** scanner)
{
    if (scanner == nullptr) return E_POINTER;
    *scanner = CComPtr<IOPCTKScanner>(m_scanner.load()).Detach();
    return *scanner ? S_OK : E_FAIL;
}

STDMETHODIMP COPCGroup::GetServerHandle(OPCHANDLE* handle)
{
    if (handle == nullptr) return E_POINTER;
    CReadLock lock(&m_groupLock);
    *handle = m_serverHandle;
    return S_OK;
}

STDMETHODIMP COPCGroup::GetSubscriptionEngine(IOPCTKSubscription** engine)
{
    if (engine == nullptr) return E_POINTER;
    *engine = Engine().Detach();
    return *engine ? S_OK : E_FAIL;
}

STDMETHODIMP COPCGroup::GetUpdateRate(DWORD* rate)
{
    CComPtr<IOPCTKSubscription> engine = Engine();
    return engine ? engine->GetUpdateRate(rate) : E_FAIL;
}

STDMETHODIMP COPCGroup::SetCallbackEnable(BOOL enable)
{
    CWriteLock lock(&m_groupLock);
    return m_engine ? m_engine->SetEnable(enable) : E_FAIL;
}

STDMETHODIMP COPCGroup::SetActive(BOOL active)
{
    CComPtr<IOPCTKSubscription> engine = Engine();
    return engine ? engine->SetActive(active) : E_FAIL;
}

STDMETHODIMP COPCGroup::SetClientHandle(OPCHANDLE handle)
{
    CComPtr<IOPCTKSubscription> engine = Engine();
    return engine ? engine->SetClientHandle(handle) : E_FAIL;
}

STDMETHODIMP COPCGroup::SetRemoved(BOOL removed)
{
    CWriteLock lock(&m_groupLock);
    // A repeated call does nothing, so the destructor can call this after an earlier removal.
    // Clearing the flag brings no items back.
    if (m_removed == (removed != FALSE)) return S_OK;
    m_removed = removed != FALSE;
    if (!m_removed) return S_OK;
    CancelPendingRequests();
    // Taken inside the group lock; code that needs both has to keep this order, or two threads can
    // deadlock.
    CWriteLock itemLock(&m_itemLock);
    // Items are released only between BeginItemUpdate and EndItemUpdate. Without an engine they
    // stay in m_items, so removal has to come before SetServer(nullptr) if they are to be let go
    // here.
    if (!m_engine || FAILED(m_engine->BeginItemUpdate())) return S_OK;
    std::vector<OPCHANDLE> handles;
    // The handles are copied first, so ReleaseItemHandle may erase from m_items without breaking
    // the iteration.
    for (const auto& [handle, item] : m_items) handles.push_back(handle);
    for (OPCHANDLE handle : handles) ReleaseItemHandle(handle);
    m_engine->EndItemUpdate();
    return S_OK;
}

STDMETHODIMP COPCGroup::SetLCID(LCID lcid)
{
    CWriteLock lock(&m_groupLock);
    m_lcid = lcid;
    return S_OK;
}

STDMETHODIMP COPCGroup::StoreName(LPCWSTR name)
{
    CWriteLock lock(&m_groupLock);
    m_name = name ? name : u"";
    return S_OK;
}

STDMETHODIMP COPCGroup::SetServer(IDAServerInternal* server)
{
    if (server == nullptr) {
        CComPtr<IOPCTKSubscription> engine = Engine();
        if (engine) {
            if (IOPCTKScanner* scanner = m_scanner) {
                // The scanner lets go first. If it refuses, the engine and the server stay set and
                // the call can be repeated.
                HRESULT hr = scanner->RemoveSubscription(engine);
                if (FAILED(hr)) return hr;
            }
            // The engine holds this group until it lets it go.
            engine->SetGroup(nullptr);
        }
        // The local engine reference was declared before the lock and outlives it, so clearing
        // m_engine does not destroy the engine under the lock.
        CWriteLock lock(&m_groupLock);
        m_engine.Release();
        m_server = nullptr;
        return S_OK;
    }
    m_server = server;
    CComPtr<IOPCTKConfiguration> configuration;
    HRESULT hr = server->GetConfiguration(&configuration);
    if (FAILED(hr)) return hr;
    if (configuration) SetAddressSpace(configuration);
    // SetScanner has to have been called before. The component and DA component are optional, but
    // the engine's settings are taken from them only here, so setting either later does not change
    // this engine.
    IOPCTKScanner* scanner = m_scanner;
    if (scanner == nullptr) return E_FAIL;
    CComPtr<IOPCTKSubscription> engine;
    RegisterSubscriptionEngine();
    if (FAILED(hr = scanner->AddSubscription(this, &engine))) return hr;
    if (IOPCComponentInternal* component = m_component) {
        component->GetAlwaysForceUpdate(&m_alwaysForceUpdate);
        component->GetAlwaysUpdateTimestamp(&m_alwaysUpdateTimestamp);
        component->GetSubscriptionUpdateMethod(&m_subscriptionUpdateMethod);
    }
    DWORD minRate = 2, defaultRate = 50;
    if (IDAComponent* daComponent = m_daComponent) {
        daComponent->GetMinUpdateRate(&minRate);
        daComponent->GetDefaultUpdateRate(&defaultRate);
    }
    engine->SetMinUpdateRate(minRate);
    engine->SetDefaultUpdateRate(defaultRate);
    engine->SetUpdateMethod(m_subscriptionUpdateMethod);
    // The engine is published only after its rates and update method are set. Until then Engine()
    // does not return it, so other threads cannot reach a half-configured engine through the
    // group.
    CWriteLock lock(&m_groupLock);
    m_engine = engine;
    return S_OK;
}

STDMETHODIMP COPCGroup::SetPercentDeadband(FLOAT deadband)
{
    CComPtr<IOPCTKSubscription> engine = Engine();
    return engine ? engine->SetPercentDeadband(deadband) : E_FAIL;
}

STDMETHODIMP COPCGroup::SetServerHandle(OPCHANDLE handle)
{
    CWriteLock lock(&m_groupLock);
    m_serverHandle = handle;
    return S_OK;
}

STDMETHODIMP COPCGroup::SetTimeBias(LONG bias)
{
    CWriteLock lock(&m_groupLock);
    m_timeBias = bias;
    return S_OK;
}

STDMETHODIMP COPCGroup::SetUpdateRate(DWORD rate)
{
    // Held across the engine call, so this method cannot change the rate between SetState's own
    // SetUpdateRate and the read-back that gives the revised rate.
    CWriteLock lock(&m_groupLock);
    return m_engine ? m_engine->SetUpdateRate(rate) : E_FAIL;
}

STDMETHODIMP COPCGroup::SetAddressSpace(IOPCTKConfiguration* configuration)
{
    if (configuration == nullptr) return E_INVALIDARG;
    CComPtr<IOPCTKAddressSpace> addressSpace;
    // The address space is fetched before the lock is taken, so the configuration is not called
    // while the group lock is held.
    HRESULT hr = configuration->GetAddressSpace(&addressSpace);
    if (FAILED(hr)) return hr;
    CWriteLock lock(&m_groupLock);
    m_addressSpace = addressSpace;
    return S_OK;
}

// Answers from the copy SetServer took, so a later change in the component shows only after
// another SetServer.
STDMETHODIMP COPCGroup::IsAlwaysUpdateTimestamp()
{
    return m_alwaysUpdateTimestamp ? S_OK : S_FALSE;
}
STDMETHODIMP COPCGroup::IsAlwaysForceUpdate()
{
    return m_alwaysForceUpdate ? S_OK : S_FALSE;
}

STDMETHODIMP COPCGroup::SetScanner(IOPCTKScanner* scanner)
{
    CWriteLock lock(&m_groupLock);
    m_scanner = scanner;
    return S_OK;
}

STDMETHODIMP COPCGroup::ReportUpdateTime(FILETIME time)
{
    IDAServerInternal* server = m_server;
    return server ? server->SetLastUpdateTime(time) : E_FAIL;
}

STDMETHODIMP COPCGroup::SetComponent(IOPCComponentInternal* component)
{
    m_component = component;
    return S_OK;
}

STDMETHODIMP COPCGroup::SetDAComponent(IDAComponent* daComponent)
{
    m_daComponent = daComponent;
    return S_OK;
}

STDMETHODIMP COPCGroup::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    return Call(kCounterEnumConnectionPoints, u"IConnectionPointContainer::EnumConnectionPoints", [&]() -> HRESULT {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = nullptr;
        CReadLock lock(&m_groupLock);
        if (m_removed) return E_FAIL;
        // The engine is the connection point container, so clients advise on the engine's
        // connection points. Without an engine the query gives a null pointer and the call returns
        // E_FAIL.
        CComQIPtr<IConnectionPointContainer> container(m_engine);
        return container ? container->EnumConnectionPoints(ppEnum) : E_FAIL;
    });
}

STDMETHODIMP COPCGroup::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    return Call(kCounterFindConnectionPoint, u"IConnectionPointContainer::FindConnectionPoint", [&]() -> HRESULT {
        if (ppCP == nullptr) return E_POINTER;
        *ppCP = nullptr;
        CReadLock lock(&m_groupLock);
        if (m_removed) return E_FAIL;
        CComQIPtr<IConnectionPointContainer> container(m_engine);
        return container ? container->FindConnectionPoint(riid, ppCP) : E_FAIL;
    });
}

STDMETHODIMP COPCGroup::Disconnect()
{
    CComPtr<IOPCTKSubscription> engine = Engine();
    if (!engine) return S_OK;
    engine->Disconnect();
    engine->SetGroup(nullptr);
    // Cuts the connections that remote clients still have to the engine. The local reference keeps
    // the engine alive until this returns.
    return CoDisconnectObject(engine, 0);
}
