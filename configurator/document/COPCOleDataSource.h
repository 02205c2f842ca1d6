// The data object of one clipboard copy or cut, or of one drag: it offers
// the descriptor, the data and the notification format of the document.
// The descriptor (and, for the clipboard, the data) are rendered when the
// transfer starts; a drag renders the data the first time a target asks
// for it, from the storage it holds, with progress, and keeps the bytes.
//
// A cut carries a token. Asking for the notification format renders
// nothing and changes nothing, so readers that take every offered format
// (clipboard managers) are harmless; only a paste that completed asks for
// the confirmation format of the token, which is not offered, and that
// tells the owner to delete the cut rows. When the last reference goes
// (the clipboard took other data, or the drag ended) the owner is told to
// clear its cut marks.
// User-interface thread only (the reference count is atomic).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "configurator/document/CDataStorage.h"
#include "platform/com/AtlComPtr.h"
#include "platform/com/ObjIdl.h"

namespace configdoc {

class COPCOleDataSource final : public IDataObject {
public:
    // pasted: a paste of the cut with this token completed; otherwise the
    // data source was released.
    using CNotify = std::function<void(bool pasted, DWORD token)>;

    static CComPtr<COPCOleDataSource> Create(CLIPFORMAT notificationFormat, CLIPFORMAT dataFormat);

    // Offers the format with these bytes.
    void CacheData(CLIPFORMAT format, std::vector<BYTE> bytes);
    // Offers the data format, rendered from the storage when asked.
    void SetStorage(std::unique_ptr<CDataStorage> storage);
    // The cut's token and the format that confirms its paste.
    void SetConfirmation(DWORD token, CLIPFORMAT confirmFormat);
    void SetNotify(CNotify notify) { m_notify = std::move(notify); }

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    // IDataObject: global memory blocks only.
    STDMETHOD(GetData)(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
    STDMETHOD(GetDataHere)(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHOD(QueryGetData)(FORMATETC* pformatetc) override;
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC*, FORMATETC* pformatetcOut) override;
    STDMETHOD(SetData)(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(EnumFormatEtc)(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) override;
    STDMETHOD(DAdvise)(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHOD(DUnadvise)(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    COPCOleDataSource(CLIPFORMAT notificationFormat, CLIPFORMAT dataFormat)
        : m_notificationFormat(notificationFormat), m_dataFormat(dataFormat)
    {
    }
    ~COPCOleDataSource();

    struct COffer {
        CLIPFORMAT format;
        bool rendered;
        std::vector<BYTE> bytes;
    };
    COffer* FindOffer(CLIPFORMAT format);
    // Renders the data from the storage; false after a cancel.
    bool RenderStorage(COffer& offer);

    std::atomic<ULONG> m_refs{1};
    CLIPFORMAT m_notificationFormat;
    CLIPFORMAT m_dataFormat;
    CLIPFORMAT m_confirmFormat = 0;
    DWORD m_token = 0;
    std::vector<COffer> m_offers;
    std::unique_ptr<CDataStorage> m_storage;
    CNotify m_notify;
};

// A global memory block holding the bytes (null when out of memory), and
// the bytes of a block.
HGLOBAL BytesToGlobal(const std::vector<BYTE>& bytes);
std::vector<BYTE> GlobalToBytes(HGLOBAL block);

} // namespace configdoc
