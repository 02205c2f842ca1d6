#include "ServerToolkit/RuntimeLIB/AE/AEComponentManagerObject.h"

STDMETHODIMP AEComponentManagerObject::ShutdownServers(LPCWSTR reason)
{
    return ForEachServer(m_servers, [&](IAEServerInternal* server) { return server->ShutdownRequest(reason); });
}

STDMETHODIMP AEComponentManagerObject::DisconnectServers()
{
    return ForEachServer(m_servers, [](IAEServerInternal* server) { return CoDisconnectObject(server, 0); });
}

STDMETHODIMP AEComponentManagerObject::GetServerState(DWORD* state) { return ComponentServerState(state); }

STDMETHODIMP AEComponentManagerObject::RegisterServer(IAEServerInternal* server)
{
    return AddServer(m_servers, server);
}

STDMETHODIMP AEComponentManagerObject::UnregisterServer(IAEServerInternal* server)
{
    return RemoveServer(m_servers, server);
}
