/*
 * Hands what the server's DA 2.0 callbacks carry to the document: values from data changes and
 * from finished reads take one path into ApplyValues, while a finished write only posts the
 * notice. Once the document pointer is null the calls do nothing, and the server gets S_OK either
 * way.
 */
#include "testclient/document/OPCDataCallbackSink.h"

#include "testclient/document/OPCClientDoc.h"

namespace testclient {

STDMETHODIMP OPCDataCallbackSink::OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount,
                                               OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities,
                                               FILETIME*, HRESULT*)
{
    // A call that lacks one of the three arrays is dropped whole, because ApplyValues reads them
    // side by side.
    if (m_doc != nullptr && phClientItems != nullptr && pvValues != nullptr && pwQualities != nullptr)
        m_doc->ApplyValues(dwCount, phClientItems, pvValues, pwQualities);
    return S_OK;
}

STDMETHODIMP OPCDataCallbackSink::OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                                 HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                                                 VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                                                 HRESULT* pErrors)
{
    return OnDataChange(dwTransid, hGroup, hrMasterquality, hrMastererror, dwCount, phClientItems, pvValues,
                        pwQualities, pftTimeStamps, pErrors);
}

STDMETHODIMP OPCDataCallbackSink::OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*)
{
    if (m_doc != nullptr) m_doc->PostValuesNotice();
    return S_OK;
}

} // namespace testclient
