// A conversion between device values (the instrument range) and engineering
// values, with optional clamping; its clamp range and its two ranges are
// reached through two further faces. Every converted value is a VT_R8.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(IID_IOPCTKConversion, 0x811E5261, 0xCCA4, 0x11D2, 0xB0, 0x75, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IOPCTKConversionRange, 0xC2BD9831, 0xCCC4, 0x11D2, 0xB0, 0x75, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IOPCTKConversionLimits, 0xC98D2121, 0xCCC4, 0x11D2, 0xB0, 0x75, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

// Conversion types and clamping modes.
inline constexpr LONG kConversionNone = 0;
inline constexpr LONG kConversionLinear = 1;
inline constexpr LONG kConversionSquareRoot = 2;
inline constexpr LONG kClampNone = 0;
inline constexpr LONG kClampToEURange = 1;
inline constexpr LONG kClampToClampRange = 2;

struct IOPCTKConversion : IUnknown {
    // A task-allocator copy of the name.
    STDMETHOD(GetName)(LPWSTR* name) PURE;
    STDMETHOD(SetName)(LPCWSTR name) PURE;
    // Engineering value to device value (no clamping); arrays element by
    // element over their first dimension into a VT_R8 array.
    STDMETHOD(ConvertToRaw)(const VARIANT* value, VARIANT* raw) PURE;
    // Device value to engineering value, clamped; arrays as above. A failure
    // to read the input leaves a scalar output untouched.
    STDMETHOD(ConvertToEU)(const VARIANT* raw, VARIANT* value) PURE;
    // VT_R8, whatever the type.
    STDMETHOD(GetValueType)(VARTYPE* type) PURE;
    STDMETHOD(SetClamping)(LONG clamping) PURE;
    STDMETHOD(GetClamping)(LONG* clamping) PURE;
    STDMETHOD(SetType)(LONG type) PURE;
    STDMETHOD(GetType)(LONG* type) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKConversion, IID_IOPCTKConversion);

struct IOPCTKConversionRange : IUnknown {
    STDMETHOD(GetClampRange)(double* low, double* high) PURE;
    // E_INVALIDARG unless low < high.
    STDMETHOD(SetClampRange)(double low, double high) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKConversionRange, IID_IOPCTKConversionRange);

struct IOPCTKConversionLimits : IUnknown {
    STDMETHOD(GetEURange)(double* low, double* high) PURE;
    STDMETHOD(GetIRRange)(double* low, double* high) PURE;
    // E_INVALIDARG when the bounds are equal or unordered (NaN); a low bound
    // above the high one is accepted and inverts the scaling.
    STDMETHOD(SetEURange)(double low, double high) PURE;
    STDMETHOD(SetIRRange)(double low, double high) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKConversionLimits, IID_IOPCTKConversionLimits);
