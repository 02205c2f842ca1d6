// The data callback the monitor's connection advises on its group: every
// value the server reports goes into the update store, nothing else.
//
// Threads: the server calls it on its own threads; it touches only the
// store (which locks itself). It holds the store by shared ownership, since
// a server may still call it after the connection was dropped.
#pragma once

#include <memory>

#include "configurator/monitor/CDataUpdateStore.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/OpcDa.h"

namespace configmonitor {

class CDataCallbackBase : public CComObjectRootEx<CComMultiThreadModel>, public IOPCDataCallback {
public:
    BEGIN_COM_MAP(CDataCallbackBase)
    COM_INTERFACE_ENTRY(IOPCDataCallback)
    END_COM_MAP()

    // Set once, before the callback is advised.
    void SetStore(std::shared_ptr<CDataUpdateStore> store) { m_store = std::move(store); }

    STDMETHOD(OnDataChange)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror, DWORD dwCount,
     OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
     HRESULT* pErrors) override;
    STDMETHOD(OnReadComplete)
    (DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*, HRESULT*) override
    {
        return S_OK;
    }
    STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
    STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }

private:
    std::shared_ptr<CDataUpdateStore> m_store;
};

} // namespace configmonitor
