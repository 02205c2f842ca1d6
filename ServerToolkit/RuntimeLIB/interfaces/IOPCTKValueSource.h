// A source of item values that replaces the device: the holder of a
// simulation signal. Only property 0 (the value) is supplied; any other
// property id answers kValueSourceNoProperty and the tag answers the
// property itself.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"

struct IOPCTKSimulationSignal;

DEFINE_GUID(IID_IOPCTKValueSource, 0xA1DE0590, 0xFAF1, 0x11D1, 0x9C, 0x26, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

// The value source does not supply this property.
inline constexpr HRESULT kValueSourceNoProperty = HRESULT(0xC0040401);

struct IOPCTKValueSource : IUnknown {
    // Keeps signal (one reference) as the signal of type, releasing the old.
    STDMETHOD(SetSignal)(LONG type, IOPCTKSimulationSignal* signal) PURE;
    // E_FAIL when no signal is held.
    STDMETHOD(GetSignal)(LONG* type, IOPCTKSimulationSignal** signal) PURE;
    STDMETHOD(Read)(LONG propertyId, FILETIME* time, WORD* quality, VARIANT* value) PURE;
    STDMETHOD(Write)(LONG propertyId, FILETIME time, WORD quality, const VARIANT* value) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKValueSource, IID_IOPCTKValueSource);
