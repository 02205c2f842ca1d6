// The simulation signals: SimulationSignal, the base with the parameters and
// the lock, and the eight signal classes of the SimulationSignals types.
// Values are computed when they are read, from the time of the signal's
// clock; nothing runs in the background.
//
// Tags read and write a signal from the worker pools while a reload may set
// its parameters: m_lock guards every read, write and parameter change, and
// ApplyRow sets all parameters of a row in one step.
#pragma once

#include <mutex>

#include "ServerToolkit/RuntimeLIB/configuration/public/DefinitionRows.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKSimulationSignal.h"
#include "ServerToolkit/RuntimeLIB/base/public/ISchedulerClock.h"
#include "platform/com/Atl.h"

class SimulationSignal : public CComObjectRootEx<CComMultiThreadModel>,
                         public IOPCTKSimulationSignal,
                         public IOPCTKSignalLevel,
                         public IOPCTKSignalTiming,
                         public IOPCTKSignalRatio,
                         public IOPCTKSignalSteps {
public:
    SimulationSignal();

    // IOPCTKSimulationSignal
    STDMETHOD(Read)(LONG propertyId, FILETIME* time, WORD* quality, VARIANT* value) override;
    STDMETHOD(Write)(LONG propertyId, FILETIME time, WORD quality, const VARIANT* value) override;
    STDMETHOD(OnRead)(LONG propertyId, FILETIME* time, WORD* quality, VARIANT* value) override;
    STDMETHOD(OnWrite)(LONG propertyId, FILETIME time, WORD quality, const VARIANT* value) override;
    // Under the lock: the class's value at the clock's time, quality 192.
    STDMETHOD(ReadValue)(FILETIME* time, WORD* quality, VARIANT* value) override;
    // Ignores what is written; S_OK.
    STDMETHOD(WriteValue)(FILETIME time, WORD quality, const VARIANT* value) override;

    // The parameter faces; each class's COM map answers only its own.
    STDMETHOD(SetPosition)(double position) override;
    STDMETHOD(SetAmplitude)(double amplitude) override;
    STDMETHOD(SetPeriod)(double seconds) override;
    STDMETHOD(SetPhase)(double radians) override;
    STDMETHOD(SetRatio)(double ratio) override;
    STDMETHOD(SetNumSteps)(LONG steps) override;

    // Sets the parameters that a row of this class's type carries, at once.
    void ApplyRow(const CSimulationSignalRow& row);
    // The clock the values are computed from (the system clock by default).
    void SetClock(ISchedulerClock& clock);

protected:
    // The value at time now, under the lock.
    virtual double ValueLocked(const FILETIME& now) = 0;
    // The position within the period, in [0, 1) for a positive period.
    double FractionLocked(double seconds) const;
    static double Seconds(const FILETIME& time);

    std::mutex m_lock;
    ISchedulerClock* m_clock;
    double m_position = 0.0;
    double m_amplitude = 1.0;
    double m_period = 1.0;
    double m_phase = 0.0;
    double m_ratio = 0.5;
    LONG m_numSteps = 3;
};

// Counts its reads: the first read gives 1. A VT_I4 written replaces the
// count; any other type is refused with E_FAIL.
class ReadCountSignal : public SimulationSignal {
public:
    BEGIN_COM_MAP(ReadCountSignal)
    COM_INTERFACE_ENTRY(IOPCTKSimulationSignal)
    END_COM_MAP()
    STDMETHOD(ReadValue)(FILETIME* time, WORD* quality, VARIANT* value) override;
    STDMETHOD(WriteValue)(FILETIME time, WORD quality, const VARIANT* value) override;

protected:
    double ValueLocked(const FILETIME&) override { return 0.0; }
    LONG m_counter = 0;
};

// Counts its writes, whatever is written; a read gives the count.
class WriteCountSignal : public ReadCountSignal {
public:
    BEGIN_COM_MAP(WriteCountSignal)
    COM_INTERFACE_ENTRY(IOPCTKSimulationSignal)
    END_COM_MAP()
    STDMETHOD(ReadValue)(FILETIME* time, WORD* quality, VARIANT* value) override;
    STDMETHOD(WriteValue)(FILETIME time, WORD quality, const VARIANT* value) override;
};

// Position + r x Amplitude / 32767 with r from the calling thread's
// C-runtime generator.
class RandomSignal : public SimulationSignal {
public:
    BEGIN_COM_MAP(RandomSignal)
    COM_INTERFACE_ENTRY(IOPCTKSimulationSignal)
    COM_INTERFACE_ENTRY(IOPCTKSignalLevel)
    END_COM_MAP()

protected:
    double ValueLocked(const FILETIME& now) override;
};

// Rises from Position to Position + Amplitude over each period.
class RampSignal : public SimulationSignal {
public:
    BEGIN_COM_MAP(RampSignal)
    COM_INTERFACE_ENTRY(IOPCTKSimulationSignal)
    COM_INTERFACE_ENTRY(IOPCTKSignalLevel)
    COM_INTERFACE_ENTRY(IOPCTKSignalTiming)
    END_COM_MAP()

protected:
    double ValueLocked(const FILETIME& now) override;
};

// Position + Amplitude x sin(2 pi t / Period + Phase).
class SineSignal : public RampSignal {
protected:
    double ValueLocked(const FILETIME& now) override;
};

// Low (Position) for the first Ratio of each period, then high.
class SquareSignal : public SimulationSignal {
public:
    BEGIN_COM_MAP(SquareSignal)
    COM_INTERFACE_ENTRY(IOPCTKSimulationSignal)
    COM_INTERFACE_ENTRY(IOPCTKSignalLevel)
    COM_INTERFACE_ENTRY(IOPCTKSignalTiming)
    COM_INTERFACE_ENTRY(IOPCTKSignalRatio)
    END_COM_MAP()

protected:
    double ValueLocked(const FILETIME& now) override;
};

// Rises during the first Ratio of each period and falls during the rest.
class TriangleSignal : public SquareSignal {
protected:
    double ValueLocked(const FILETIME& now) override;
};

// NumSteps levels from Position to Position + Amplitude, each held for
// 1 / NumSteps of the period.
class StepSignal : public SimulationSignal {
public:
    BEGIN_COM_MAP(StepSignal)
    COM_INTERFACE_ENTRY(IOPCTKSimulationSignal)
    COM_INTERFACE_ENTRY(IOPCTKSignalLevel)
    COM_INTERFACE_ENTRY(IOPCTKSignalTiming)
    COM_INTERFACE_ENTRY(IOPCTKSignalSteps)
    END_COM_MAP()

protected:
    double ValueLocked(const FILETIME& now) override;
};

// A new signal of the class of type; E_INVALIDARG outside 0..7.
HRESULT CreateSignalOfType(LONG type, IOPCTKSimulationSignal** signal);
