/*
 * Holds one row's parameter values behind a mutex and hands them out as copies. Table loading
 * enters through CreateDeviceParameterSet, which makes a set or reuses the one given, and then
 * ApplyRow replaces all four values under a single lock. The interface methods each move one value
 * through Copy, so every access to the members takes the same lock.
 */
#include "modbus_driver/tables/CDeviceParameterSet.h"

#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"

namespace {

// Serves setters and getters alike: one of the two pointers is a member, the other comes from the
// caller. A null pointer is refused before the lock is taken, leaving the target unchanged.
template <class T> HRESULT Copy(std::mutex& lock, T* to, const T* from)
{
    if (to == nullptr || from == nullptr) return E_POINTER;
    std::scoped_lock guard(lock);
    *to = *from;
    return S_OK;
}

} // namespace

STDMETHODIMP CDeviceParameterSet::SetCapabilities(const DeviceCapabilities* capabilities)
{
    return Copy(m_lock, &m_capabilities, capabilities);
}

STDMETHODIMP CDeviceParameterSet::SetDiagnostics(const DeviceDiagnostics* diagnostics)
{
    return Copy(m_lock, &m_diagnostics, diagnostics);
}

STDMETHODIMP CDeviceParameterSet::GetCapabilities(DeviceCapabilities* capabilities)
{
    return Copy<DeviceCapabilities>(m_lock, capabilities, &m_capabilities);
}

STDMETHODIMP CDeviceParameterSet::GetDiagnostics(DeviceDiagnostics* diagnostics)
{
    return Copy<DeviceDiagnostics>(m_lock, diagnostics, &m_diagnostics);
}

STDMETHODIMP CDeviceParameterSet::SetWordSwap(LONG wordSwap)
{
    return Copy(m_lock, &m_wordSwap, &wordSwap);
}
STDMETHODIMP CDeviceParameterSet::GetWordSwap(LONG* wordSwap)
{
    return Copy<LONG>(m_lock, wordSwap, &m_wordSwap);
}
STDMETHODIMP CDeviceParameterSet::GetSwapBits(LONG* swapBits)
{
    return Copy<LONG>(m_lock, swapBits, &m_swapBits);
}
STDMETHODIMP CDeviceParameterSet::SetSwapBits(LONG swapBits)
{
    return Copy(m_lock, &m_swapBits, &swapBits);
}

void CDeviceParameterSet::ApplyRow(const CDeviceParametersRow& row)
{
    // The initialisers go by position, so their order must follow the fields of
    // DeviceCapabilities. The first and last have no column in the row and stay 0.
    const DeviceCapabilities capabilities = {0,
                                             row.ReadCoilStatus_MaxCoils,
                                             row.ReadInputStatus_MaxInputs,
                                             row.ReadHoldingRegisters_MaxRegisters,
                                             row.ReadInputRegisters_MaxRegisters,
                                             row.Program484_Supported,
                                             row.Poll484_Supported,
                                             row.ProgramGeneral_Supported,
                                             row.PollGeneral_Supported,
                                             row.ForceMultipleCoils_MaxCoils,
                                             row.LoadMultipleRegisters_MaxRegisters,
                                             row.Program_BufferSize,
                                             row.ExtendedMemorySize,
                                             0};
    DeviceDiagnostics diagnostics{};
    // Codes shift up by one: DiagnosticCode[0] lands in slot 1 and DiagnosticCode[20] in slot 21,
    // while slot 0 stays zero.
    for (size_t i = 0; i < kDiagnosticCodes; ++i) diagnostics[i + 1] = row.DiagnosticCode[i];
    // Both blocks are built beforehand, so the lock covers plain assignments only.
    std::scoped_lock lock(m_lock);
    m_capabilities = capabilities;
    m_diagnostics = diagnostics;
    m_wordSwap = row.WordSwap;
    m_swapBits = row.SwapBits;
}

// The pointer is read as well as written: the caller must set *set to null to get a new object,
// since any other value is taken for a live one.
HRESULT CreateDeviceParameterSet(const CDeviceParametersRow& row, IModbusDeviceParameters** set)
{
    if (set == nullptr) return E_POINTER;
    if (*set != nullptr) {
        // Another implementation of the interface has no ApplyRow, so it is refused untouched.
        auto* existing = dynamic_cast<CDeviceParameterSet*>(*set);
        if (existing == nullptr) return E_INVALIDARG;
        existing->ApplyRow(row);
        return S_OK;
    }
    CComObject<CDeviceParameterSet>* made = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<CDeviceParameterSet>::CreateInstance(&made));
    if (FAILED(hr)) return hr;
    // CreateInstance returns an object with no references; hold adds the first, and Detach passes
    // that one to the caller.
    CComPtr<IModbusDeviceParameters> hold(made);
    made->ApplyRow(row);
    *set = hold.Detach();
    return S_OK;
}
