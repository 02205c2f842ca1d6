// The Modbus scanner's registries: one device state and one TCP socket per
// device node, found by the node's IModbusDeviceSettings identity.
#pragma once

#include "modbus_driver/interfaces/IModbusDevice.h"
#include "modbus_driver/interfaces/ITcpSocket.h"

DEFINE_GUID(IID_IModbusScanner, 0xC93542E9, 0xEEDB, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);

struct IModbusScanner : IUnknown {
    // Finds or makes the node's device: E_POINTER for a null node or out
    // pointer, E_FAIL when none could be made.
    STDMETHOD(GetDevice)(IModbusDeviceSettings* settings, IModbusDevice** device) PURE;
    // S_OK when an entry was erased, E_INVALIDARG when the node had none.
    STDMETHOD(RemoveDevice)(IModbusDeviceSettings* settings) PURE;
    // Finds or makes the node's socket (initialised, not connected).
    STDMETHOD(GetSocket)(IModbusDeviceSettings* settings, ITcpSocket** socket) PURE;
    // Closes and forgets the node's socket: Close's result, or E_INVALIDARG.
    STDMETHOD(RemoveSocket)(IModbusDeviceSettings* settings) PURE;
};
DECLARE_INTERFACE_IID(IModbusScanner, IID_IModbusScanner);
