// SimulationSignalHolder: the value source of one SimulationSignals row.
// Data items and tags keep the holder; a reload reconfigures its signal, or
// replaces it when the row's type changed, so the holder's identity never
// changes.
//
// Any worker thread reads and writes through it. m_lock guards the type and
// the signal pointer and is held while the signal is called (holder before
// signal); a reload's parameter changes take only the signal's lock.
#pragma once

#include <mutex>

#include "ServerToolkit/RuntimeLIB/configuration/public/DefinitionRows.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKSimulationSignal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKValueSource.h"
#include "platform/com/Atl.h"

class SimulationSignalHolder : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKValueSource {
public:
    BEGIN_COM_MAP(SimulationSignalHolder)
    COM_INTERFACE_ENTRY(IOPCTKValueSource)
    END_COM_MAP()

    STDMETHOD(SetSignal)(LONG type, IOPCTKSimulationSignal* signal) override;
    STDMETHOD(GetSignal)(LONG* type, IOPCTKSimulationSignal** signal) override;
    // E_FAIL while no signal is held.
    STDMETHOD(Read)(LONG propertyId, FILETIME* time, WORD* quality, VARIANT* value) override;
    STDMETHOD(Write)(LONG propertyId, FILETIME time, WORD quality, const VARIANT* value) override;

private:
    std::mutex m_lock;
    LONG m_type = 0;
    CComPtr<IOPCTKSimulationSignal> m_signal;
};

// Builds a holder with the signal of a SimulationSignals row, or, when
// *source already holds one, reconfigures it in place: the same type keeps
// its signal (and a counter its count), another type gets a new signal.
HRESULT CreateSimulationSignal(const CSimulationSignalRow& row, IOPCTKValueSource** source);
