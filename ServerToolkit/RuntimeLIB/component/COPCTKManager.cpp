/*
 * Hands out the component and its DA and AE managers to automation callers, and lets them keep a
 * DA or AE connection open by a hold value. PutHold connects when a value leaves 0 and disconnects
 * when it returns to 0; m_lock guards both holds with their references. The Disp methods wrap the
 * plain getters and pass the new reference into an in/out argument.
 */
#include "ServerToolkit/RuntimeLIB/component/public/COPCTKManager.h"

#include "ServerToolkit/RuntimeLIB/core/public/ServerApplication.h"

namespace {

// Replaces the caller's value of an in/out automation argument.
HRESULT StoreDispatch(IDispatch** slot, IDispatch* value)
{
    // The old reference belongs to the slot and is dropped here; that of value moves in without an
    // AddRef.
    if (*slot) (*slot)->Release();
    *slot = value;
    return S_OK;
}

} // namespace

void COPCTKManager::FinalRelease()
{
    std::scoped_lock lock(m_lock);
    // Gives back a connection still held; a hold already at 0 returns at once.
    PutHold(m_holdDA, kConnectionTypeDA, 0);
    PutHold(m_holdAE, kConnectionTypeAE, 0);
}

HRESULT COPCTKManager::GetHold(const CHold& hold, LONG* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *pVal = hold.value;
    return S_OK;
}

// Expects m_lock held. A change from one nonzero value to another keeps the
// one connection already held.
HRESULT COPCTKManager::PutHold(CHold& hold, DWORD type, LONG newVal)
{
    // Comes before the test of the application, so putting 0 on an unused hold succeeds without
    // one.
    if (newVal == hold.value) return S_OK;
    if (g_pServerApplication == nullptr) return E_UNEXPECTED;
    if (newVal != 0 && hold.value == 0) {
        // Connects into locals, so that a failure leaves the hold at 0 with no references.
        CComPtr<IOPCComponentInternal> component;
        CComPtr<IOPCComponentManagerInternal> manager;
        HRESULT hr = g_pServerApplication->ConnectComponent(0, &component, type, &manager);
        if (FAILED(hr)) return hr;
        hold.component = component;
        hold.manager = manager;
    } else if (newVal == 0) {
        // Needs the component and manager that ConnectComponent returned. If it fails, they and
        // the value stay, and a later put of 0 can try again.
        HRESULT hr = g_pServerApplication->DisconnectComponent(0, hold.component, type, hold.manager);
        if (FAILED(hr)) return hr;
        hold.manager.Release();
        hold.component.Release();
    }
    // Putting 5, 7 and 0 in turn connects, changes only the value, then disconnects.
    hold.value = newVal;
    return S_OK;
}

STDMETHODIMP COPCTKManager::get_HoldDA(LONG* pVal)
{
    return GetHold(m_holdDA, pVal);
}
STDMETHODIMP COPCTKManager::get_HoldAE(LONG* pVal)
{
    return GetHold(m_holdAE, pVal);
}

STDMETHODIMP COPCTKManager::put_HoldDA(LONG newVal)
{
    // Held across the connect, so two threads putting a nonzero value cannot both connect.
    std::scoped_lock lock(m_lock);
    return PutHold(m_holdDA, kConnectionTypeDA, newVal);
}

STDMETHODIMP COPCTKManager::put_HoldAE(LONG newVal)
{
    std::scoped_lock lock(m_lock);
    return PutHold(m_holdAE, kConnectionTypeAE, newVal);
}

STDMETHODIMP COPCTKManager::GetComponentManager(IOPCTKComponentManager** ComponentManager)
{
    if (ComponentManager == nullptr) return E_POINTER;
    *ComponentManager = nullptr;
    CComPtr<IOPCComponentInternal> component;
    if (g_pServerApplication == nullptr || FAILED(g_pServerApplication->GetComponent(0, &component))) return E_FAIL;
    // QueryInterface adds the caller's reference; the local one ends with the CComPtr.
    return component->QueryInterface(IID_IOPCTKComponentManager, reinterpret_cast<void**>(ComponentManager));
}

// Shared by the DA and AE getters: type selects the manager, iid the interface asked of it. The
// getters leave the null check of their argument to this method.
HRESULT COPCTKManager::GetManagerFace(DWORD type, REFIID iid, void** face)
{
    if (face == nullptr) return E_POINTER;
    *face = nullptr;
    if (g_pServerApplication == nullptr) return E_FAIL;
    CComPtr<IOPCComponentInternal> component;
    CComPtr<IOPCComponentManagerInternal> manager;
    HRESULT hr = g_pServerApplication->GetComponentManager(0, &component, type, &manager);
    if (FAILED(hr)) return hr;
    return manager->QueryInterface(iid, face);
}

STDMETHODIMP COPCTKManager::GetDAComponentManager(IOPCTKDAComponentManager** DAComponentManager)
{
    return GetManagerFace(kConnectionTypeDA, IID_IOPCTKDAComponentManager,
                          reinterpret_cast<void**>(DAComponentManager));
}

STDMETHODIMP COPCTKManager::GetAEComponentManager(IOPCTKAEComponentManager** AEComponentManager)
{
    return GetManagerFace(kConnectionTypeAE, IID_IOPCTKAEComponentManager,
                          reinterpret_cast<void**>(AEComponentManager));
}

// On failure the caller's old value stays in place, as the result is fetched into a local first.
HRESULT COPCTKManager::DispGetComponentManager(IDispatch** manager)
{
    IOPCTKComponentManager* result = nullptr;
    HRESULT hr = GetComponentManager(&result);
    return FAILED(hr) ? hr : StoreDispatch(manager, result);
}

HRESULT COPCTKManager::DispGetDAComponentManager(IDispatch** manager)
{
    IOPCTKDAComponentManager* result = nullptr;
    HRESULT hr = GetDAComponentManager(&result);
    return FAILED(hr) ? hr : StoreDispatch(manager, result);
}

HRESULT COPCTKManager::DispGetAEComponentManager(IDispatch** manager)
{
    IOPCTKAEComponentManager* result = nullptr;
    HRESULT hr = GetAEComponentManager(&result);
    return FAILED(hr) ? hr : StoreDispatch(manager, result);
}
