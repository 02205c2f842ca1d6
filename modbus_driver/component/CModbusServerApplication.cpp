#include "modbus_driver/component/CModbusServerApplication.h"

#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "modbus_driver/component/CModbusComponent.h"

HRESULT CModbusServerApplication::CreateComponent(DWORD index, IOPCComponentInternal** component)
{
    if (component == nullptr) return E_POINTER;
    *component = nullptr;
    if (index != 0) return E_FAIL;
    CComObject<CModbusComponent>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<CModbusComponent>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IOPCComponentInternal, reinterpret_cast<void**>(component));
}
