#include "ServerToolkit/RuntimeLIB/DA/DAComponentManager.h"

HRESULT DAComponentManager::Initialize()
{
    IOPCComponentInternal* component = Component();
    if (component == nullptr) return E_FAIL;
    DWORD minRate = 0, defaultRate = 0;
    {
        std::scoped_lock lock(m_lock);
        minRate = m_minUpdateRate;
        defaultRate = m_defaultUpdateRate;
    }
    component->ReadSettingDword(u"MinUpdateRate", &minRate);
    component->ReadSettingDword(u"DefaultUpdateRate", &defaultRate);
    std::scoped_lock lock(m_lock);
    m_minUpdateRate = minRate;
    m_defaultUpdateRate = defaultRate;
    return S_OK;
}

DWORD DAComponentManager::GetMinUpdateRate()
{
    std::scoped_lock lock(m_lock);
    return m_minUpdateRate;
}

DWORD DAComponentManager::GetDefaultUpdateRate()
{
    std::scoped_lock lock(m_lock);
    return m_defaultUpdateRate;
}

STDMETHODIMP DAComponentManager::ShutdownServers(LPCWSTR reason)
{
    return ForEachServer(m_servers, [&](IDAServerInternal* server) { return server->ShutdownRequest(reason); });
}

STDMETHODIMP DAComponentManager::DisconnectServers()
{
    return ForEachServer(m_servers, [](IDAServerInternal* server) {
        HRESULT hr = server->Disconnect();
        return SUCCEEDED(CoDisconnectObject(server, 0)) ? hr : E_FAIL;
    });
}

STDMETHODIMP DAComponentManager::GetBandWidth(DWORD* bandWidth)
{
    if (bandWidth == nullptr) return E_POINTER;
    IOPCComponentInternal* component = Component();
    if (component == nullptr) return E_FAIL;
    LONG value = 0;
    HRESULT hr = component->GetBandWidth(&value);
    *bandWidth = DWORD(value);
    return hr;
}

STDMETHODIMP DAComponentManager::GetServerState(DWORD* state) { return ComponentServerState(state); }

STDMETHODIMP DAComponentManager::RegisterServer(IDAServerInternal* server) { return AddServer(m_servers, server); }

STDMETHODIMP DAComponentManager::UnregisterServer(IDAServerInternal* server)
{
    return RemoveServer(m_servers, server);
}
