/*
 * Creates the COPCComponent and returns it as IOPCComponentInternal, ignoring the DWORD argument;
 * the temporary hold reference deletes the new object if that interface cannot be obtained, and
 * otherwise leaves the caller as owner.
 */
#include "ServerToolkit/RuntimeLIB/component/public/RuntimeApplication.h"

#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/component/public/OPCComponent.h"

HRESULT RuntimeApplication::CreateComponent(DWORD, IOPCComponentInternal** component)
{
    if (component == nullptr) return E_POINTER;
    *component = nullptr;
    CComObject<COPCComponent>* object = nullptr;
    HRESULT hr = CComObject<COPCComponent>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IOPCComponentInternal, reinterpret_cast<void**>(component));
}
