/*
 * Offers a set of clipboard formats through IDataObject, some with bytes cached in advance and one
 * rendered from a storage when first asked for. Create must come first, because it adds the
 * notification offer that CacheData and SetStorage insert in front of. A request passes
 * QueryGetData, then GetData finds the offer, renders it if needed and hands out a copy in global
 * memory. A separate confirmation format carries no data: asking for it calls m_notify with true,
 * while the destructor calls it with false. The helpers at the top move bytes into and out of
 * global memory.
 */
#include "configurator/document/COPCOleDataSource.h"

#include <cstring>

#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/IConfigUI.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/win/WinMemory.h"

namespace configdoc {

using namespace configdb;
using namespace configuiseam;

HGLOBAL BytesToGlobal(const std::vector<BYTE>& bytes)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes.size());
    // A movable block of zero bytes has no memory to lock, so an empty result is returned as the
    // bare handle. The caller owns the block.
    if (block == nullptr || bytes.empty()) return block;
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

std::vector<BYTE> GlobalToBytes(HGLOBAL block)
{
    // GlobalSize may exceed the size once requested, so the result can carry extra bytes at its
    // end. The block is neither freed nor taken over.
    std::vector<BYTE> bytes(GlobalSize(block));
    if (bytes.empty()) return bytes;
    const void* p = GlobalLock(block);
    if (p == nullptr) return {};
    std::memcpy(bytes.data(), p, bytes.size());
    GlobalUnlock(block);
    return bytes;
}

CComPtr<COPCOleDataSource> COPCOleDataSource::Create(CLIPFORMAT notificationFormat, CLIPFORMAT dataFormat)
{
    CComPtr<COPCOleDataSource> source;
    // Attach takes over the new object's reference without adding one; a plain assignment would
    // add a second and the object would outlive its users.
    source.Attach(new COPCOleDataSource(notificationFormat, dataFormat));
    // Offered on demand, rendering nothing.
    source->m_offers.push_back({notificationFormat, false, {}});
    return source;
}

COPCOleDataSource::~COPCOleDataSource()
{
    if (m_notify) m_notify(false, m_token);
}

// The pointer leads into m_offers, so a later insertion can make it invalid.
COPCOleDataSource::COffer* COPCOleDataSource::FindOffer(CLIPFORMAT format)
{
    for (COffer& offer : m_offers)
        if (offer.format == format) return &offer;
    return nullptr;
}

void COPCOleDataSource::CacheData(CLIPFORMAT format, std::vector<BYTE> bytes)
{
    COffer* offer = FindOffer(format);
    // Cached formats go before the notification format.
    if (offer == nullptr) offer = &*m_offers.insert(m_offers.end() - 1, COffer{format, true, {}});
    offer->rendered = true;
    offer->bytes = std::move(bytes);
}

void COPCOleDataSource::SetStorage(std::unique_ptr<CDataStorage> storage)
{
    // Nothing is loaded yet; the data offer stays unrendered until GetData asks for its format.
    m_storage = std::move(storage);
    if (FindOffer(m_dataFormat) == nullptr) m_offers.insert(m_offers.end() - 1, COffer{m_dataFormat, false, {}});
}

// A confirmFormat of 0 switches confirmation off, as both places that compare it test for 0 first.
void COPCOleDataSource::SetConfirmation(DWORD token, CLIPFORMAT confirmFormat)
{
    m_token = token;
    m_confirmFormat = confirmFormat;
}

bool COPCOleDataSource::RenderStorage(COffer& offer)
{
    if (m_storage == nullptr) return false;
    std::unique_ptr<IProgressDialog> progress = GetConfigUI().CreateProgressDialog();
    try {
        m_storage->BeginProgress(progress.get());
        m_storage->LoadAll(progress.get());
        // Reached only when everything has loaded. After either caught exception the offer stays
        // unrendered, so a later request tries again.
        offer.bytes = m_storage->Render();
    } catch (const CUserException&) {
        progress->Finish();
        return false;
    } catch (const CArchiveError&) {
        progress->Finish();
        return false;
    }
    progress->Finish();
    offer.rendered = true;
    return true;
}

STDMETHODIMP COPCOleDataSource::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDataObject)) {
        *ppvObject = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) COPCOleDataSource::AddRef()
{
    return ++m_refs;
}

STDMETHODIMP_(ULONG) COPCOleDataSource::Release()
{
    // The count is copied because m_refs no longer exists once the object has deleted itself.
    const ULONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
}

STDMETHODIMP COPCOleDataSource::QueryGetData(FORMATETC* p)
{
    if (p == nullptr) return E_INVALIDARG;
    if (p->dwAspect != DVASPECT_CONTENT || p->ptd) return DV_E_FORMATETC;
    if (p->lindex != -1) return DV_E_LINDEX;
    if ((p->tymed & TYMED_HGLOBAL) == 0) return DV_E_TYMED;
    // This format is accepted without an offer of its own, so EnumFormatEtc does not list it on
    // that account.
    if (m_confirmFormat != 0 && p->cfFormat == m_confirmFormat) return S_OK;
    return FindOffer(p->cfFormat) ? S_OK : DV_E_FORMATETC;
}

STDMETHODIMP COPCOleDataSource::GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium)
{
    if (pformatetcIn == nullptr || pmedium == nullptr) return E_INVALIDARG;
    *pmedium = STGMEDIUM{};
    // The medium is zeroed before this check, so a failure leaves it empty. On success the null
    // pUnkForRelease makes the receiver free the block.
    HRESULT hr = QueryGetData(pformatetcIn);
    if (FAILED(hr)) return hr;
    const CLIPFORMAT format = pformatetcIn->cfFormat;
    std::vector<BYTE> none;
    const std::vector<BYTE>* bytes = &none;
    if (m_confirmFormat != 0 && format == m_confirmFormat) {
        // Hold a reference: the owner may replace the clipboard meanwhile.
        CComPtr<COPCOleDataSource> hold(this);
        if (m_notify) m_notify(true, m_token);
    } else {
        COffer* offer = FindOffer(format);
        if (format == m_notificationFormat) return DV_E_FORMATETC; // renders nothing
        // The offer cannot be null: QueryGetData has accepted the format, and the confirmation
        // format took the other branch. Only the data format can be rendered late.
        if (!offer->rendered && (format != m_dataFormat || !RenderStorage(*offer))) return E_FAIL;
        bytes = &offer->bytes;
    }
    // Each request gets its own copy, so the cached bytes serve later ones. A confirmation request
    // gets an empty block.
    pmedium->hGlobal = BytesToGlobal(*bytes);
    if (pmedium->hGlobal == nullptr) return E_OUTOFMEMORY;
    pmedium->tymed = TYMED_HGLOBAL;
    return S_OK;
}

STDMETHODIMP COPCOleDataSource::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* pformatetcOut)
{
    // No format depends on a target device, which the null ptd and the return code tell the
    // caller.
    if (pformatetcOut) pformatetcOut->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
}

STDMETHODIMP COPCOleDataSource::EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc)
{
    if (ppenumFormatEtc == nullptr) return E_INVALIDARG;
    *ppenumFormatEtc = nullptr;
    if (dwDirection != DATADIR_GET) return E_NOTIMPL;
    std::vector<FORMATETC> formats;
    // Listed in the order of m_offers, which puts the notification format last.
    for (const COffer& offer : m_offers)
        formats.push_back({offer.format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
    return CComEnumFORMATETC::CreateInstance(formats.data(), formats.data() + formats.size(), ppenumFormatEtc);
}

} // namespace configdoc
