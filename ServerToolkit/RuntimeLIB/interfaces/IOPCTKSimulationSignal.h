// Simulation signals: a counter, a random value or a periodic waveform that
// a simulated data item reads in place of the device, with the faces
// through which a row's parameters are set, and the memory value source.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IOPCTKSimulationSignal, 0x92851745, 0xB309, 0x407E, 0x8F, 0x71, 0x28, 0xA9, 0xAC, 0x9A, 0x0F, 0x75);
DEFINE_GUID(IID_IOPCTKSignalLevel, 0x4F00D0E1, 0xD2FC, 0x11D2, 0xB0, 0x75, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IOPCTKSignalTiming, 0x7D3298F1, 0xD2FC, 0x11D2, 0xB0, 0x75, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IOPCTKSignalRatio, 0xD3B37A31, 0xD2FC, 0x11D2, 0xB0, 0x75, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IOPCTKSignalSteps, 0xECEA1231, 0xD2FC, 0x11D2, 0xB0, 0x75, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IOPCTKMemoryValue, 0x5C4C0E30, 0x8D80, 0x11D4, 0xB0, 0xD8, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

// Signal types of the SimulationSignals table.
enum SimulationSignalType : LONG {
    kReadCountSignal = 0,
    kWriteCountSignal = 1,
    kRandomSignal = 2,
    kRampSignal = 3,
    kSineSignal = 4,
    kSquareSignal = 5,
    kTriangleSignal = 6,
    kStepSignal = 7,
};

struct IOPCTKSimulationSignal : IUnknown {
    // OnRead / OnWrite.
    STDMETHOD(Read)(LONG propertyId, FILETIME* time, WORD* quality, VARIANT* value) PURE;
    STDMETHOD(Write)(LONG propertyId, FILETIME time, WORD quality, const VARIANT* value) PURE;
    // Property 0 goes to ReadValue / WriteValue; any other id answers
    // 0xC0040401 and touches nothing.
    STDMETHOD(OnRead)(LONG propertyId, FILETIME* time, WORD* quality, VARIANT* value) PURE;
    STDMETHOD(OnWrite)(LONG propertyId, FILETIME time, WORD quality, const VARIANT* value) PURE;
    STDMETHOD(ReadValue)(FILETIME* time, WORD* quality, VARIANT* value) PURE;
    STDMETHOD(WriteValue)(FILETIME time, WORD quality, const VARIANT* value) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKSimulationSignal, IID_IOPCTKSimulationSignal);

// Parameter faces: plain stores without checks, S_OK.
struct IOPCTKSignalLevel : IUnknown {
    STDMETHOD(SetPosition)(double position) PURE;
    STDMETHOD(SetAmplitude)(double amplitude) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKSignalLevel, IID_IOPCTKSignalLevel);

struct IOPCTKSignalTiming : IUnknown {
    STDMETHOD(SetPeriod)(double seconds) PURE;
    STDMETHOD(SetPhase)(double radians) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKSignalTiming, IID_IOPCTKSignalTiming);

struct IOPCTKSignalRatio : IUnknown {
    STDMETHOD(SetRatio)(double ratio) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKSignalRatio, IID_IOPCTKSignalRatio);

struct IOPCTKSignalSteps : IUnknown {
    STDMETHOD(SetNumSteps)(LONG steps) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKSignalSteps, IID_IOPCTKSignalSteps);

struct IOPCTKMemoryValue : IUnknown {
    // The stored value becomes VT_R8 value, quality 192, time now.
    STDMETHOD(SetValue)(double value) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKMemoryValue, IID_IOPCTKMemoryValue);
