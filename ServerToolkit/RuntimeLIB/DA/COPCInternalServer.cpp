#include "ServerToolkit/RuntimeLIB/DA/COPCInternalServer.h"

namespace {

constexpr DWORD kCounterServerGetErrorString = 45;

} // namespace

HRESULT COPCInternalServer::GetErrorText(HRESULT code, LCID lcid, LPWSTR* text)
{
    if (IOPCComponentInternal* component = Component()) component->IncrementCounter(kCounterServerGetErrorString);
    return COPCCommon::GetErrorText(code, lcid, text);
}
