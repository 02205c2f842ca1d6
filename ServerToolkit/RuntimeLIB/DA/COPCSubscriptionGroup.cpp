#include "ServerToolkit/RuntimeLIB/DA/COPCSubscriptionGroup.h"

#include "platform/opc/OpcError.h"

STDMETHODIMP COPCSubscriptionGroup::IsActive()
{
    std::scoped_lock lock(m_lock);
    return m_active ? S_OK : S_FALSE;
}

STDMETHODIMP COPCSubscriptionGroup::GetClientHandle(OPCHANDLE* handle)
{
    if (handle == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *handle = m_clientHandle;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::GetEnable(BOOL* enable)
{
    if (enable == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *enable = m_enabled ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::GetPercentDeadband(FLOAT* deadband)
{
    if (deadband == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *deadband = m_percentDeadband;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::GetUpdateRate(DWORD* rate)
{
    if (rate == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *rate = m_updateRate;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetActive(BOOL active)
{
    std::scoped_lock lock(m_lock);
    m_active = active != FALSE;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetEnable(BOOL enable)
{
    std::scoped_lock lock(m_lock);
    m_enabled = enable != FALSE;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetClientHandle(OPCHANDLE handle)
{
    std::scoped_lock lock(m_lock);
    m_clientHandle = handle;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetGroup(IOPCTKGroup* group)
{
    CComPtr<IOPCTKGroup> previous;   // released unlocked: it may be the group's last reference
    std::scoped_lock lock(m_lock);
    previous = std::exchange(m_group, CComPtr<IOPCTKGroup>(group));
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetPercentDeadband(FLOAT deadband)
{
    std::scoped_lock lock(m_lock);
    m_percentDeadband = deadband;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetUpdateRate(DWORD rate)
{
    std::scoped_lock lock(m_lock);
    if (rate == 0) rate = m_defaultRate;
    if (rate < m_minRate) rate = m_minRate;
    m_updateRate = rate;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetScanner(IOPCTKScanner* scanner)
{
    std::scoped_lock lock(m_lock);
    m_scanner = scanner;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetMinUpdateRate(DWORD rate)
{
    std::scoped_lock lock(m_lock);
    m_minRate = rate;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetDefaultUpdateRate(DWORD rate)
{
    std::scoped_lock lock(m_lock);
    m_defaultRate = rate;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetComponent(IOPCComponentInternal* component)
{
    std::scoped_lock lock(m_lock);
    m_component = component;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SetKeepAlive(DWORD keepAliveMs, DWORD* revisedMs)
{
    if (revisedMs == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    if (keepAliveMs == m_keepAliveMs) {
        *revisedMs = keepAliveMs;
        return S_OK;
    }
    m_keepAliveMs = keepAliveMs == 1 ? 2 : keepAliveMs;
    *revisedMs = m_keepAliveMs;
    return m_keepAliveMs != keepAliveMs ? OPC_S_UNSUPPORTEDRATE : S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::GetKeepAlive(DWORD* keepAliveMs)
{
    if (keepAliveMs == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    *keepAliveMs = m_keepAliveMs;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::Disconnect() { return SetEnable(FALSE); }

STDMETHODIMP COPCSubscriptionGroup::SetUpdateMethod(DWORD method)
{
    std::scoped_lock lock(m_lock);
    m_updateMethod = method;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::GetUpdateMethod(DWORD* method)
{
    if (method == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *method = m_updateMethod;
    return S_OK;
}
