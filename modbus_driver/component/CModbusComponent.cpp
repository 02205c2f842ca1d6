#include "modbus_driver/component/CModbusComponent.h"

#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "modbus_driver/nodes/CModbusConfiguration.h"
#include "modbus_driver/scanning/CModbusScanner.h"

HRESULT CModbusComponent::CreateConfiguration(IOPCTKConfiguration** configuration)
{
    if (configuration == nullptr) return E_POINTER;
    *configuration = nullptr;
    CComObject<CModbusConfiguration>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<CModbusConfiguration>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IOPCTKConfiguration, reinterpret_cast<void**>(configuration));
}

std::u16string CModbusComponent::GetShortName()
{
    return u"Velmora";
}

std::u16string CModbusComponent::GetApplicationName()
{
    return u"VelmoraDA and VelmoraAE";
}

HRESULT CModbusComponent::ReadSettings()
{
    HRESULT hr = COPCComponent::ReadSettings();
    if (FAILED(hr)) return hr;
    return Settings().ReadUseAllDataTypes();
}

HRESULT CModbusComponent::CreateScanner(IOPCTKScanner** scanner)
{
    if (scanner == nullptr) return E_POINTER;
    *scanner = nullptr;
    CComObject<CModbusScanner>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<CModbusScanner>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IOPCTKScanner, reinterpret_cast<void**>(scanner));
}
