// Conversion: the runtime object of one Conversions row, the scaling between
// the raw value of a device (the instrument range, IR) and the engineering
// value (EU) that clients see, linear or by square root, with optional
// clamping towards EU. Data items and tags hold it; a reload of its row
// changes it in place, so that they all see the new scaling.
//
// Tags call it from any worker thread while a reload may update it: m_lock
// guards every field, a conversion works on a copy of the parameters taken
// under it, and ApplyRow changes all parameters of a row in one step, so no
// caller ever sees half a row.
#pragma once

#include <mutex>
#include <string>

#include "ServerToolkit/RuntimeLIB/configuration/public/DefinitionRows.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConversion.h"
#include "platform/com/Atl.h"

class Conversion : public CComObjectRootEx<CComMultiThreadModel>,
                   public IOPCTKConversion,
                   public IOPCTKConversionRange,
                   public IOPCTKConversionLimits {
public:
    // The parameters of a conversion, with the values of a new object.
    struct Parameters {
        LONG type = kConversionNone;
        LONG clamping = kClampToEURange;
        double lowClamp = 0.0, highClamp = 1.0;
        double lowIR = 0.0, highIR = 10000.0;
        double lowEU = 0.0, highEU = 1.0;
    };

    BEGIN_COM_MAP(Conversion)
    COM_INTERFACE_ENTRY(IOPCTKConversion)
    COM_INTERFACE_ENTRY(IOPCTKConversionRange)
    COM_INTERFACE_ENTRY(IOPCTKConversionLimits)
    END_COM_MAP()

    // IOPCTKConversion
    STDMETHOD(GetName)(LPWSTR* name) override;
    STDMETHOD(SetName)(LPCWSTR name) override;
    STDMETHOD(ConvertToRaw)(const VARIANT* value, VARIANT* raw) override;
    STDMETHOD(ConvertToEU)(const VARIANT* raw, VARIANT* value) override;
    STDMETHOD(GetValueType)(VARTYPE* type) override;
    STDMETHOD(SetClamping)(LONG clamping) override;
    STDMETHOD(GetClamping)(LONG* clamping) override;
    STDMETHOD(SetType)(LONG type) override;
    STDMETHOD(GetType)(LONG* type) override;

    // IOPCTKConversionRange
    STDMETHOD(GetClampRange)(double* low, double* high) override;
    STDMETHOD(SetClampRange)(double low, double high) override;

    // IOPCTKConversionLimits
    STDMETHOD(GetEURange)(double* low, double* high) override;
    STDMETHOD(GetIRRange)(double* low, double* high) override;
    STDMETHOD(SetEURange)(double low, double high) override;
    STDMETHOD(SetIRRange)(double low, double high) override;

    // Takes every parameter of the row at once. E_INVALIDARG, nothing
    // changed, when a range is refused (as the setters refuse it).
    HRESULT ApplyRow(const CConversionRow& row);

    // The scalar rules on one number.
    static double ToEU(const Parameters& p, double raw);
    static double ToRaw(const Parameters& p, double value);

private:
    Parameters Snapshot();

    std::mutex m_lock;
    std::u16string m_name;
    Parameters m_parameters;
};

// Builds a conversion from a Conversions row, or, when *conversion already
// holds one, updates that one in place.
HRESULT CreateConversion(const CConversionRow& row, IOPCTKConversion** conversion);
