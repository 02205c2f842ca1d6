/*
 * Passes each value of a data change notification to the update store under its client handle.
 */
#include "configurator/monitor/CDataCallbackBase.h"

namespace configmonitor {

STDMETHODIMP CDataCallbackBase::OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount,
                                             OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities,
                                             FILETIME* pftTimeStamps, HRESULT*)
{
    // Tested before the pointers, so an empty notification may carry null arrays.
    if (dwCount == 0) return S_OK;
    if (!phClientItems || !pvValues || !pwQualities || !pftTimeStamps) return E_POINTER;
    // Without a store the values are dropped and the server still sees success.
    if (!m_store) return S_OK;
    for (DWORD i = 0; i < dwCount; ++i) m_store->Put(phClientItems[i], pvValues[i], pwQualities[i], pftTimeStamps[i]);
    return S_OK;
}

} // namespace configmonitor
