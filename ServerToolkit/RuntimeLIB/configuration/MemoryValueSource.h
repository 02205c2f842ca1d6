// MemoryValueSource: a value source that stores what is written (value,
// quality, time stamp) and reads it back. m_lock guards the sample; any
// thread may call it.
#pragma once

#include <mutex>

#include "ServerToolkit/RuntimeLIB/configuration/SimulationSignal.h"

class MemoryValueSource : public SimulationSignal, public IOPCTKMemoryValue {
public:
    MemoryValueSource();
    ~MemoryValueSource() override;

    BEGIN_COM_MAP(MemoryValueSource)
    COM_INTERFACE_ENTRY(IOPCTKSimulationSignal)
    COM_INTERFACE_ENTRY(IOPCTKMemoryValue)
    END_COM_MAP()

    STDMETHOD(ReadValue)(FILETIME* time, WORD* quality, VARIANT* value) override;
    // A copy of value that cannot be made leaves VT_ERROR with its code.
    STDMETHOD(WriteValue)(FILETIME time, WORD quality, const VARIANT* value) override;
    STDMETHOD(SetValue)(double value) override;

protected:
    double ValueLocked(const FILETIME&) override { return 0.0; }

private:
    VARIANT m_value;
    WORD m_quality = 0;
    FILETIME m_time;
};
