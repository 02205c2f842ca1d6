/*
 * Hands out one device state and one socket per settings object, made on first request and kept in
 * a map until removed. GetDevice and GetSocket share one find-or-create path, which runs the
 * matching Create method under that map's lock. Each entry also holds a reference to its settings,
 * so the address used as key cannot pass to another node while the entry exists. Sockets leave the
 * map before they are locked and closed, so waiting for an exchange does not hold up lookups for
 * other nodes.
 */
#include "modbus_driver/scanning/CModbusScannerRegistry.h"

#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "modbus_driver/interfaces/IModbusDeviceRemoval.h"
#include "modbus_driver/scanning/CModbusDevice.h"
#include "modbus_driver/protocol/TcpSocket.h"

namespace modbus {

namespace {

// A node that has left the configuration: it gets no socket or state again,
// so that whoever still holds it (a tag, a plan) reaches no device. Asked
// under the map's lock, after which the node's removal takes that lock.
bool Removed(IModbusDeviceSettings* settings)
{
    CComQIPtr<IModbusDeviceRemoval> removal(settings);
    // Only S_OK means removed. A settings object without the interface, or one that answers
    // S_FALSE or an error, counts as still configured.
    return removal && removal->IsRemoved() == S_OK;
}

// Finds the node's entry or makes one with create; the creator's own error
// is not passed on.
template <typename T, typename MapType, typename Create>
HRESULT FindOrCreate(std::mutex& lock, MapType& map, IModbusDeviceSettings* settings, T** out, Create create)
{
    std::scoped_lock guard(lock);
    auto it = map.find(settings);
    // Removed is asked only when there is no entry: a node still in the map keeps getting its
    // object until the entry is erased.
    if (it == map.end() && !Removed(settings)) {
        CComPtr<T> made;
        if (SUCCEEDED(create(&made)) && made)
            it = map.emplace(settings, std::make_pair(CComPtr<IModbusDeviceSettings>(settings), made)).first;
    }
    // Still at the end when the node was removed, create failed, or create succeeded but gave
    // null.
    if (it == map.end()) return E_FAIL;
    *out = CComPtr<T>(it->second.second).Detach();
    return S_OK;
}

} // namespace

STDMETHODIMP CModbusScannerRegistry::GetDevice(IModbusDeviceSettings* settings, IModbusDevice** device)
{
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if (settings == nullptr) return E_POINTER;
    return FindOrCreate(m_deviceMapLock, m_devices, settings, device,
                        [&](IModbusDevice** made) { return CreateDevice(settings, made); });
}

STDMETHODIMP CModbusScannerRegistry::RemoveDevice(IModbusDeviceSettings* settings)
{
    // Must stay declared above guard: locals are destroyed in reverse order, which is what puts
    // the release after the unlock.
    CComPtr<IModbusDevice> removed;
    std::scoped_lock guard(m_deviceMapLock);
    auto it = m_devices.find(settings);
    if (it == m_devices.end()) return E_INVALIDARG;
    removed = it->second.second; // released after the lock
    m_devices.erase(it);
    return S_OK;
}

STDMETHODIMP CModbusScannerRegistry::GetSocket(IModbusDeviceSettings* settings, ITcpSocket** socket)
{
    if (socket == nullptr) return E_POINTER;
    *socket = nullptr;
    if (settings == nullptr) return E_POINTER;
    return FindOrCreate(m_socketMapLock, m_sockets, settings, socket,
                        [&](ITcpSocket** made) { return CreateSocket(settings, made); });
}

STDMETHODIMP CModbusScannerRegistry::RemoveSocket(IModbusDeviceSettings* settings)
{
    CComPtr<ITcpSocket> socket;
    {
        std::scoped_lock guard(m_socketMapLock);
        auto it = m_sockets.find(settings);
        if (it == m_sockets.end()) return E_INVALIDARG;
        socket = it->second.second;
        m_sockets.erase(it);
    }
    // Wait for an exchange that is using it, then close.
    socket->Lock();
    const HRESULT hr = socket->Close();
    socket->Unlock();
    return hr;
}

HRESULT CModbusScannerRegistry::CloseSockets()
{
    Map<ITcpSocket> sockets;
    {
        std::scoped_lock guard(m_socketMapLock);
        // The swap empties the map in one step, so a GetSocket from here on makes a new socket
        // while the old ones are being closed.
        sockets.swap(m_sockets);
    }
    HRESULT result = 0;
    for (auto& [key, entry] : sockets) {
        entry.second->Lock();
        // A failed Close does not stop the loop. The 1 it leaves still passes SUCCEEDED, so a
        // caller must compare with 0 to notice it.
        if (FAILED(entry.second->Close())) result = 1;
        entry.second->Unlock();
    }
    return result;
}

HRESULT CModbusScannerRegistry::CreateDevice(IModbusDeviceSettings* settings, IModbusDevice** device)
{
    CComObject<CModbusDevice>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<CModbusDevice>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    // Takes the first reference, so the early return below frees the object.
    CComPtr<IModbusDevice> made(object);
    object->SetClock(m_deviceClock);
    if (FAILED(hr = made->SetDeviceSettings(settings))) return hr;
    *device = made.Detach();
    return S_OK;
}

HRESULT CModbusScannerRegistry::CreateSocket(IModbusDeviceSettings* settings, ITcpSocket** socket)
{
    CComObject<TcpSocket>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<TcpSocket>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    CComPtr<ITcpSocket> made(object);
    LPWSTR address = nullptr;
    WORD port = 0;
    DWORD writeTimeoutMs = 0, readTimeoutMs = 0;
    // The chain stops at the first failure with that error in hr; Init runs only once every
    // setting has been accepted.
    if (SUCCEEDED(hr = settings->GetIPAddress(&address)) && SUCCEEDED(hr = settings->GetTCPPort(&port)) &&
        SUCCEEDED(hr = settings->GetWriteTimeout(&writeTimeoutMs)) &&
        SUCCEEDED(hr = settings->GetReadTimeout(&readTimeoutMs)) && SUCCEEDED(hr = made->SetAddress(address)) &&
        SUCCEEDED(hr = made->SetPort(port)) && SUCCEEDED(hr = made->SetSendTimeout(writeTimeoutMs)) &&
        SUCCEEDED(hr = made->SetReceiveTimeout(readTimeoutMs)))
        hr = made->Init();
    // Reached on success and failure alike; CoTaskMemFree accepts the null that address starts
    // with.
    CoTaskMemFree(address);
    if (FAILED(hr)) return hr;
    *socket = made.Detach();
    return S_OK;
}

} // namespace modbus
