// The DA 1.0 IDataObject of a group: a tear-off made on the first request
// for the interface and kept by its group; its references count on the
// group. Each method is counted and traced, refused once the group is
// removed, and otherwise answered by the group's subscription engine
// (formats, streams, advise connections). Client threads; the group lock
// is held while the engine answers (the engine calls no client then).
#pragma once

#include "platform/com/ole/AtlCom.h"
#include "platform/com/ObjIdl.h"

class COPCGroup;

class COPCGroupDataObject : public CComTearOffObjectBase<COPCGroup, CComMultiThreadModel>, public IDataObject {
public:
    BEGIN_COM_MAP(COPCGroupDataObject)
    COM_INTERFACE_ENTRY(IDataObject)
    END_COM_MAP()

    STDMETHOD(GetData)(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
    STDMETHOD(GetDataHere)(FORMATETC* pformatetc, STGMEDIUM* pmedium) override;
    STDMETHOD(QueryGetData)(FORMATETC* pformatetc) override;
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) override;
    STDMETHOD(SetData)(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) override;
    STDMETHOD(EnumFormatEtc)(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) override;
    STDMETHOD(DAdvise)(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
    STDMETHOD(DUnadvise)(DWORD dwConnection) override;
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA** ppenumAdvise) override;

private:
    // Counts, traces and runs call(engine data object) under the group
    // lock; E_FAIL for a removed group.
    template <class Call> HRESULT Forward(DWORD counter, const char16_t* name, Call call);
};
