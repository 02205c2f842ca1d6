#include "ServerToolkit/RuntimeLIB/DA/public/ComponentManagerBase.h"

STDMETHODIMP ComponentManagerBase::Start()
{
    HRESULT hr = Initialize();
    return FAILED(hr) ? hr : Run();
}

STDMETHODIMP ComponentManagerBase::Stop()
{
    return Halt();
}

STDMETHODIMP ComponentManagerBase::SetSettings(IOPCComponentInternal* component)
{
    m_component = component;
    return S_OK;
}

STDMETHODIMP ComponentManagerBase::SetConfiguration(IOPCTKConfiguration* configuration)
{
    m_configuration = configuration;
    return S_OK;
}

HRESULT ComponentManagerBase::Run()
{
    return S_OK;
}
HRESULT ComponentManagerBase::Halt()
{
    return S_OK;
}
HRESULT ComponentManagerBase::Initialize()
{
    return S_OK;
}

HRESULT ComponentManagerBase::ComponentServerState(DWORD* state)
{
    if (state == nullptr) return E_POINTER;
    IOPCComponentInternal* component = Component();
    return component ? component->GetServerState(state) : E_FAIL;
}
