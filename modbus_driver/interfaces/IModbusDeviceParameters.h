// The capability and diagnostic blocks of a Modbus device type, and the
// parameter set of a "Custom" device (one DeviceParameters row) that carries
// them together with the two encoding flags.
#pragma once

#include <array>

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IModbusDeviceParameters, 0xC93542F3, 0xEEDB, 0x11D3, 0x9F, 0xDE, 0x00, 0x60, 0x67, 0x70, 0x5B, 0x5A);

// Device type code; ReadCoilStatus_MaxCoils; ReadInputStatus_MaxInputs;
// ReadHoldingRegisters_MaxRegisters; ReadInputRegisters_MaxRegisters;
// Program484_Supported; Poll484_Supported; ProgramGeneral_Supported;
// PollGeneral_Supported; ForceMultipleCoils_MaxCoils;
// LoadMultipleRegisters_MaxRegisters; Program_BufferSize;
// ExtendedMemorySize; a reserved word (0).
using DeviceCapabilities = std::array<LONG, 14>;
// Device type code, then DiagnosticCode00 to DiagnosticCode20.
using DeviceDiagnostics = std::array<LONG, 22>;

// Entries of the capability block that the runtime reads.
enum DeviceCapability : size_t {
    kCapType = 0,
    kCapReadCoils = 1,
    kCapReadInputs = 2,
    kCapReadHoldingRegisters = 3,
    kCapReadInputRegisters = 4,
    kCapWriteCoils = 9,
    kCapWriteRegisters = 10,
};

struct IModbusDeviceParameters : IUnknown {
    STDMETHOD(SetCapabilities)(const DeviceCapabilities* capabilities) PURE;
    STDMETHOD(SetDiagnostics)(const DeviceDiagnostics* diagnostics) PURE;
    STDMETHOD(GetCapabilities)(DeviceCapabilities* capabilities) PURE;
    STDMETHOD(GetDiagnostics)(DeviceDiagnostics* diagnostics) PURE;
    STDMETHOD(SetWordSwap)(LONG wordSwap) PURE;
    STDMETHOD(GetWordSwap)(LONG* wordSwap) PURE;
    STDMETHOD(GetSwapBits)(LONG* swapBits) PURE;
    STDMETHOD(SetSwapBits)(LONG swapBits) PURE;
};
DECLARE_INTERFACE_IID(IModbusDeviceParameters, IID_IModbusDeviceParameters);
