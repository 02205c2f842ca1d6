// The demonstration client's data callback: prints every value it is given
// as one line (item ID, value, quality, time stamp) and counts them.
//
// Threads: the object layer's workers call OnDataChange, one delivery at a
// time per group; m_lock guards the names and the count and keeps lines
// whole.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"

class CValuePrinter : public CComObjectRootEx<CComMultiThreadModel>, public IOPCDataCallback {
public:
    BEGIN_COM_MAP(CValuePrinter)
    COM_INTERFACE_ENTRY(IOPCDataCallback)
    END_COM_MAP()

    // The item ID printed for a client handle.
    void SetName(OPCHANDLE handle, const std::string& itemId);
    // Values printed so far.
    unsigned long Printed();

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
    std::mutex m_lock;
    std::map<OPCHANDLE, std::string> m_names;
    unsigned long m_printed = 0;
};
