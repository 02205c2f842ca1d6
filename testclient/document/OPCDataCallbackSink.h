// OPCDataCallbackSink: the DA 2.0 data callback of the test client; data
// changes and read completions go into the document's items. Called on the
// user-interface thread (single-threaded apartment). The document detaches
// itself before it goes.
#pragma once

#include "platform/com/Atl.h"
#include "platform/opc/OpcDa.h"

namespace testclient {

class OPCClientDoc;

class OPCDataCallbackSink : public CComObjectRootEx<CComMultiThreadModel>, public IOPCDataCallback {
public:
    BEGIN_COM_MAP(OPCDataCallbackSink)
    COM_INTERFACE_ENTRY(IOPCDataCallback)
    END_COM_MAP()

    void SetDocument(OPCClientDoc* doc) { m_doc = doc; }

    STDMETHOD(OnDataChange)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror, DWORD dwCount,
     OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
     HRESULT* pErrors) override;
    STDMETHOD(OnReadComplete)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror, DWORD dwCount,
     OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
     HRESULT* pErrors) override;
    STDMETHOD(OnWriteComplete)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, DWORD dwCount, OPCHANDLE* pClienthandles,
     HRESULT* pErrors) override;
    STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }

private:
    OPCClientDoc* m_doc = nullptr;
};

} // namespace testclient
