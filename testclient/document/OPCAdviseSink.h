// OPCAdviseSink: the DA 1.0a data-advise sink of the test client. It reads
// the "OPCSTMFORMATDATATIME" blocks into the document's items and answers a
// write-complete block with the notice. Called on the user-interface thread
// (single-threaded apartment). The document detaches itself before it goes,
// so a server that still holds the sink reaches nothing.
#pragma once

#include "platform/com/Atl.h"
#include "platform/com/ObjIdl.h"

namespace testclient {

class OPCClientDoc;

class OPCAdviseSink : public CComObjectRootEx<CComMultiThreadModel>, public IAdviseSink {
public:
    BEGIN_COM_MAP(OPCAdviseSink)
    COM_INTERFACE_ENTRY(IAdviseSink)
    END_COM_MAP()

    void SetDocument(OPCClientDoc* doc) { m_doc = doc; }

    STDMETHOD_(void, OnDataChange)(FORMATETC* pFormatetc, STGMEDIUM* pStgmed) override;
    STDMETHOD_(void, OnViewChange)(DWORD, LONG) override {}
    STDMETHOD_(void, OnRename)(IMoniker*) override {}
    STDMETHOD_(void, OnSave)() override {}
    STDMETHOD_(void, OnClose)() override {}

private:
    OPCClientDoc* m_doc = nullptr;
};

} // namespace testclient
