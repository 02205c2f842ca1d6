// The Modbus scanner's registries of device states and sockets, one of each
// per device node, keyed by the identity of its IModbusDeviceSettings (two
// nodes with the same address get two connections). CModbusScanner adds
// this to the toolkit's scanner.
// Threads: the request jobs, configuration loads (node removal) and the
// scanner's deactivation. Each map has its own lock, held across a creation
// so that two tasks asking for one node get one object; a socket is closed
// under its own lock, after any exchange using it. A node that has left the
// configuration (IModbusDeviceRemoval) gets no new entry: E_FAIL.
#pragma once

#include <map>
#include <mutex>

#include "ServerToolkit/RuntimeLIB/base/public/ISchedulerClock.h"
#include "modbus_driver/interfaces/IModbusDeviceSettings.h"
#include "modbus_driver/interfaces/IModbusScanner.h"
#include "platform/com/ole/AtlCom.h"

namespace modbus {

class CModbusScannerRegistry : public IModbusScanner {
public:
    virtual ~CModbusScannerRegistry() = default;

    STDMETHOD(GetDevice)(IModbusDeviceSettings* settings, IModbusDevice** device) override;
    STDMETHOD(RemoveDevice)(IModbusDeviceSettings* settings) override;
    STDMETHOD(GetSocket)(IModbusDeviceSettings* settings, ITcpSocket** socket) override;
    STDMETHOD(RemoveSocket)(IModbusDeviceSettings* settings) override;

    // Closes and forgets every socket; device states stay. 0, or 1 when a
    // socket's Close failed.
    HRESULT CloseSockets();
    // A new device state for a node (on the clock set below).
    virtual HRESULT CreateDevice(IModbusDeviceSettings* settings, IModbusDevice** device);
    // A new socket for a node, configured and initialised, not connected.
    virtual HRESULT CreateSocket(IModbusDeviceSettings* settings, ITcpSocket** socket);
    // The clock of the device states made from now on (null: the system's).
    void SetDeviceClock(ISchedulerClock* clock) { m_deviceClock = clock; }

private:
    template <typename T>
    using Map = std::map<IModbusDeviceSettings*, std::pair<CComPtr<IModbusDeviceSettings>, CComPtr<T>>>;

    std::mutex m_socketMapLock;
    Map<ITcpSocket> m_sockets;
    std::mutex m_deviceMapLock;
    Map<IModbusDevice> m_devices;
    ISchedulerClock* m_deviceClock = nullptr;
};

} // namespace modbus
