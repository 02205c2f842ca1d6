// What the benchmarks' clients of the runtime advise: a sink of type T made
// and advised on a connection point of a container for as long as it lives,
// and a base for data callbacks that only hear data changes.
#pragma once

#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"

class CDataChangeSink : public CComObjectRootEx<CComMultiThreadModel>, public IOPCDataCallback {
public:
    BEGIN_COM_MAP(CDataChangeSink)
    COM_INTERFACE_ENTRY(IOPCDataCallback)
    END_COM_MAP()
    STDMETHOD(OnReadComplete)
    (DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*, HRESULT*) override
    {
        return S_OK;
    }
    STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
    STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }
};

template <class T> struct CAdvised {
    CAdvised(IUnknown* container, REFIID iid)
    {
        CComObject<T>* made = nullptr;
        CComObject<T>::CreateInstance(&made);
        sink = made;
        CComQIPtr<IConnectionPointContainer> points(container);
        if (points && SUCCEEDED(points->FindConnectionPoint(iid, &point))) point->Advise(sink, &cookie);
    }
    ~CAdvised()
    {
        if (point) point->Unadvise(cookie);
    }
    CAdvised(const CAdvised&) = delete;
    CAdvised& operator=(const CAdvised&) = delete;
    T* operator->() const { return sink; }
    bool Advised() const { return cookie != 0; }

    CComPtr<CComObject<T>> sink;
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
};
