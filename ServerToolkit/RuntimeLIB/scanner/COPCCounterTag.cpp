/*
 * Serves property 0 of a tag from the component's counters. Reads and writes go to COPCTag first;
 * only its OPC_E_INVALID_PID for property 0 leads on to the manager, which must have been set or
 * the call ends in E_FAIL.
 */
#include "ServerToolkit/RuntimeLIB/scanner/COPCCounterTag.h"

#include "platform/opc/OpcDa.h"
#include "platform/opc/OpcError.h"

STDMETHODIMP COPCCounterTag::SetComponentManager(IUnknown* component)
{
    // Released first, since QueryInterface writes straight into the pointer and would lose a
    // reference still held there.
    m_manager.Release();
    if (component == nullptr) return S_OK;
    return component->QueryInterface(IID_IOPCTKComponentManager, reinterpret_cast<void**>(&m_manager));
}

STDMETHODIMP COPCCounterTag::SetCounterId(LONG counterId)
{
    m_counterId = counterId;
    return S_OK;
}

STDMETHODIMP COPCCounterTag::GetPropertyValue(IOPCTKReadOperation* operation, DWORD propertyId, FILETIME* time,
                                              WORD* quality, VARIANT* value)
{
    HRESULT hr = COPCTag::GetPropertyValue(operation, propertyId, time, quality, value);
    if (hr != OPC_E_INVALID_PID || propertyId != 0) return hr;
    if (!m_manager) return E_FAIL;
    VariantClear(value);
    if (m_counterId == kClearedTimeCounterId) {
        value->vt = VT_DATE;
        hr = m_manager->get_CountersClearedDateTime(&value->date);
    } else {
        value->vt = VT_I4;
        hr = m_manager->get_Counter(m_counterId, &value->lVal);
    }
    if (FAILED(hr)) {
        // Takes back the type set above, so a failed read leaves the variant empty.
        VariantClear(value);
        return hr;
    }
    *time = Now();
    *quality = OPC_QUALITY_GOOD;
    return S_OK;
}

STDMETHODIMP COPCCounterTag::WritePropertyValue(IOPCTKWriteOperation* operation, DWORD propertyId, FILETIME time,
                                                WORD quality, VARIANT* value)
{
    HRESULT hr = COPCTag::WritePropertyValue(operation, propertyId, time, quality, value);
    if (hr != OPC_E_INVALID_PID || propertyId != 0) return hr;
    if (!m_manager) return E_FAIL;
    // The written value, time, quality and the tag's own counter id play no part here.
    hr = m_manager->ClearCounters();
    return FAILED(hr) ? hr : S_OK;
}
