// What the application's read-only data objects share: the reference
// count, the interface query and the operations they don't offer. A
// derived object answers GetData, QueryGetData and EnumFormatEtc; it starts
// with no reference. User-interface thread only.
#pragma once

#include <atomic>

#include "platform/com/ObjIdl.h"

namespace configapp {

class CDataObjectBase : public IDataObject {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** pp) override
    {
        if (pp == nullptr) return E_POINTER;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IDataObject)) {
            *pp = nullptr;
            return E_NOINTERFACE;
        }
        *pp = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG refs = --m_refs;
        if (refs == 0) delete this;
        return refs;
    }
    STDMETHOD(GetDataHere)(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC*, FORMATETC* out) override
    {
        if (out) out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    STDMETHOD(SetData)(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(DAdvise)(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHOD(DUnadvise)(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

protected:
    virtual ~CDataObjectBase() = default;

private:
    std::atomic<ULONG> m_refs{0};
};

} // namespace configapp
