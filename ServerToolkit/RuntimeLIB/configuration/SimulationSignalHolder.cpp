/*
 * Puts a replaceable signal behind a value source whose address stays the same, so a reload can
 * change the signal's type while users keep their pointer. Reads and writes are forwarded to the
 * current signal under the holder's lock. CreateSimulationSignal builds a holder for a new row, or
 * updates the one passed in.
 */
#include "ServerToolkit/RuntimeLIB/configuration/public/SimulationSignalHolder.h"

#include "ServerToolkit/RuntimeLIB/configuration/SimulationSignal.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"

STDMETHODIMP SimulationSignalHolder::SetSignal(LONG type, IOPCTKSimulationSignal* signal)
{
    // Declared before the lock, so it is destroyed after the unlock and a final release of the old
    // signal does not run under m_lock.
    CComPtr<IOPCTKSimulationSignal> old;
    std::scoped_lock lock(m_lock);
    old = m_signal; // released after the lock
    m_signal = signal;
    m_type = type;
    return S_OK;
}

STDMETHODIMP SimulationSignalHolder::GetSignal(LONG* type, IOPCTKSimulationSignal** signal)
{
    if (type == nullptr || signal == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    if (!m_signal) return E_FAIL;
    *type = m_type;
    return m_signal.CopyTo(signal);
}

STDMETHODIMP SimulationSignalHolder::Read(LONG propertyId, FILETIME* time, WORD* quality, VARIANT* value)
{
    // Held through the forwarded call, so SetSignal waits until a running read ends.
    std::scoped_lock lock(m_lock);
    return m_signal ? m_signal->Read(propertyId, time, quality, value) : E_FAIL;
}

STDMETHODIMP SimulationSignalHolder::Write(LONG propertyId, FILETIME time, WORD quality, const VARIANT* value)
{
    std::scoped_lock lock(m_lock);
    return m_signal ? m_signal->Write(propertyId, time, quality, value) : E_FAIL;
}

// *source must be null or hold an earlier result. On failure it is left as it was.
HRESULT CreateSimulationSignal(const CSimulationSignalRow& row, IOPCTKValueSource** source)
{
    if (source == nullptr) return E_POINTER;
    CComPtr<IOPCTKValueSource> holder(*source);
    const bool isNew = !holder;
    HRESULT hr;
    if (isNew) {
        CComObject<SimulationSignalHolder>* made = nullptr;
        if (FAILED(hr = CountOutOfMemory(CComObject<SimulationSignalHolder>::CreateInstance(&made)))) return hr;
        holder = made;
        CComPtr<IOPCTKSimulationSignal> signal;
        if (FAILED(hr = CreateSignalOfType(row.Type, &signal))) return hr;
        if (FAILED(hr = holder->SetSignal(row.Type, signal))) return hr;
    }
    LONG type = 0;
    CComPtr<IOPCTKSimulationSignal> signal;
    if (FAILED(hr = holder->GetSignal(&type, &signal))) return hr;
    // With the type unchanged the signal object stays, so a counting signal keeps its count across
    // a reload.
    const bool replace = type != row.Type;
    if (replace) {
        // The pointer must be empty before its address is passed on, or the old reference would
        // leak.
        signal.Release();
        if (FAILED(hr = CreateSignalOfType(row.Type, &signal))) return hr;
    }
    // Every signal of the table is one of ours: the row's parameters go in
    // at once, so that no reader sees half of them.
    auto* object = dynamic_cast<SimulationSignal*>(signal.p);
    if (object == nullptr) return E_INVALIDARG;
    object->ApplyRow(row);
    // Installed after ApplyRow, so readers of the holder do not meet the new signal with default
    // parameters.
    if (replace && FAILED(hr = holder->SetSignal(row.Type, signal))) return hr;
    if (isNew) *source = holder.Detach();
    return S_OK;
}
