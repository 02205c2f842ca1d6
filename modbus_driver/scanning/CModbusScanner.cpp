/*
 * Supplies the toolkit's scanner with new Modbus operation objects through one shared template,
 * and ties deactivation to closing the registry's sockets.
 */
#include "modbus_driver/scanning/CModbusScanner.h"

#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "modbus_driver/scanning/CModbusOperations.h"

namespace {

template <typename Operation, typename Face> HRESULT Create(Face** operation)
{
    if (operation == nullptr) return E_POINTER;
    *operation = nullptr;
    CComObject<Operation>* object = nullptr;
    const HRESULT hr = CountOutOfMemory(CComObject<Operation>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    // CreateInstance leaves the reference count at zero. hold takes the first reference, so when
    // QueryInterface fails the object is freed on return.
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(__uuidof(Face), reinterpret_cast<void**>(operation));
}

} // namespace

HRESULT CModbusScanner::CreateReadOperation(IOPCTKReadOperation** operation)
{
    return Create<CModbusReadOperation>(operation);
}

HRESULT CModbusScanner::CreateWriteOperation(IOPCTKWriteOperation** operation)
{
    return Create<CModbusWriteOperation>(operation);
}

HRESULT CModbusScanner::OnDeactivate()
{
    return CloseSockets();
}
