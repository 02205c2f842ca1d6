// The subscription engine's DA 1.0 side: its IDataObject (format checks,
// streams of the active items, the advise connections) and the deliveries
// to IAdviseSink: every data change, and the completions of the DA 1.0
// asynchronous read, write and refresh. Sinks are called with no engine
// lock held, one delivery at a time.
#include "ServerToolkit/RuntimeLIB/DA/COPCSubscriptionGroup.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCDataStream.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/opc/OpcError.h"
#include "platform/win/WinMemory.h"

namespace {

// Counter numbers for Count. The last one goes up once per SendAdvise that finds records, not once
// per sink.
enum : DWORD {
    kCounterAdvise = 126,
    kCounterUnadvise = 127,
    kCounterEnumAdvise = 128,
    kCounterSendOnDataChange = 129,
};

// Format classes: 1 the two data formats, 2 the write-complete format.
enum : DWORD { kDataFormats = 1, kWriteCompleteFormat = 2, kAllFormats = 3 };

// Tests aspect and target device, then index, medium and format, and returns the error of the
// first that does not fit. With classes 0 no format can pass, which is how the data object refuses
// data until a first delivery has set m_servedFormats.
HRESULT CheckFormatEtc(DWORD classes, bool checkMedium, const FORMATETC& format)
{
    if (format.dwAspect != DVASPECT_CONTENT || format.ptd != nullptr) return DV_E_FORMATETC;
    if (format.lindex != -1) return DV_E_LINDEX;
    // tymed is a set of bits, so one match is enough: TYMED_HGLOBAL | TYMED_ISTREAM is 5, and 5 &
    // 1 is not 0.
    if (checkMedium && (format.tymed & TYMED_HGLOBAL) == 0) return DV_E_TYMED;
    const UINT cf = format.cfFormat;
    // Refused before the comparisons, so that 0 cannot match a format id that is itself 0.
    if (cf == 0) return DV_E_FORMATETC;
    if ((classes & kDataFormats) && (cf == DataFormatId || cf == DataTimeFormatId)) return S_OK;
    if ((classes & kWriteCompleteFormat) && cf == WriteCompleteFormatId) return S_OK;
    return DV_E_FORMATETC;
}

} // namespace

void COPCSubscriptionGroup::Count(DWORD counter, const char16_t* trace)
{
    // The local reference keeps the component alive for both calls without the state lock; with no
    // component set, nothing is counted.
    if (CComPtr<IOPCComponentInternal> component = ComponentRef()) {
        component->IncrementCounter(counter);
        component->Trace(trace, kTraceLevelCall);
    }
}

// ---- IDataObject ------------------------------------------------------------------------------

HRESULT COPCSubscriptionGroup::StreamActiveItems(const FORMATETC* format, STGMEDIUM* medium, bool allocate)
{
    if (format == nullptr || medium == nullptr) return E_INVALIDARG;
    // m_servedFormats is 0 after the item set has changed and 1 from the next delivery on, so the
    // same request can fail now and succeed after a tick.
    HRESULT hr = CheckFormatEtc(m_servedFormats, true, *format);
    if (FAILED(hr)) return hr;
    std::vector<CComPtr<IOPCTKItem>> items = ActiveItems();
    CItemValueArrays values(DWORD(items.size()));
    if (!values.Allocated()) return CountOutOfMemory(E_OUTOFMEMORY);
    HRESULT status = S_OK;
    for (DWORD i = 0; i < items.size(); ++i) {
        items[i]->GetClientHandle(&values.clientHandles[i]);
        hr = items[i]->GetCachedValueIfGood(&values.values[i], &values.qualities[i], &values.timeStamps[i],
                                            &values.errors[i]);
        // A failed read goes into the item's slot and the stream is still built. The status turns
        // S_FALSE for an error other than S_OK, a success code included.
        if (FAILED(hr)) values.errors[i] = hr;
        if (values.errors[i] != S_OK) status = S_FALSE;
    }
    // The batch borrows the arrays of values, so the stream has to be complete before this method
    // returns.
    CStreamBatch batch;
    GetClientHandle(&batch.groupHandle);
    batch.status = status;
    batch.count = values.Count();
    batch.clientHandles = values.clientHandles.Get();
    batch.timeStamps = values.timeStamps.Get();
    batch.qualities = values.qualities.Get();
    batch.values = values.values.Get();
    batch.errors = values.errors.Get();
    return BuildDataStream(format->cfFormat, batch, medium, allocate, false);
}

STDMETHODIMP COPCSubscriptionGroup::GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium)
{
    return StreamActiveItems(pformatetcIn, pmedium, true);
}

STDMETHODIMP COPCSubscriptionGroup::GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium)
{
    // With allocate false the stream goes into the medium the caller brought; GetData passes true
    // and gets a new one.
    return StreamActiveItems(pformatetc, pmedium, false);
}

STDMETHODIMP COPCSubscriptionGroup::QueryGetData(FORMATETC* pformatetc)
{
    if (pformatetc == nullptr) return E_INVALIDARG;
    // The same test as in GetData, so the answer follows m_servedFormats and holds only until the
    // item set changes or a delivery comes.
    return CheckFormatEtc(m_servedFormats, true, *pformatetc);
}

STDMETHODIMP COPCSubscriptionGroup::GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut)
{
    if (pformatectIn == nullptr || pformatetcOut == nullptr) return E_INVALIDARG;
    // Checked against both format classes and without the medium: a format counts as known here
    // even while GetData would refuse it.
    const HRESULT hr = CheckFormatEtc(kAllFormats, false, *pformatectIn);
    if (FAILED(hr)) return hr;
    *pformatetcOut = *pformatectIn;
    pformatetcOut->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
}

STDMETHODIMP COPCSubscriptionGroup::SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL)
{
    // Null arguments are reported ahead of the missing support.
    return pformatetc && pmedium ? E_NOTIMPL : E_INVALIDARG;
}

STDMETHODIMP COPCSubscriptionGroup::EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc)
{
    // On a bad direction the caller's pointer is left untouched; on E_NOTIMPL it has been set to
    // null.
    if (ppenumFormatEtc == nullptr || (dwDirection != DATADIR_GET && dwDirection != DATADIR_SET)) return E_INVALIDARG;
    *ppenumFormatEtc = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP COPCSubscriptionGroup::DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink,
                                            DWORD* pdwConnection)
{
    // Cleared ahead of the checks, so a refused call leaves the caller with connection 0 and no
    // stale number.
    if (pdwConnection) *pdwConnection = 0;
    if (pformatetc == nullptr || pAdvSink == nullptr) return E_INVALIDARG;
    if (pdwConnection == nullptr) return E_POINTER;
    // Checked against both classes rather than m_servedFormats, so a client can connect before the
    // first delivery, and for the write-complete format as well.
    const HRESULT hr = CheckFormatEtc(kAllFormats, true, *pformatetc);
    if (FAILED(hr)) return hr;
    Count(kCounterAdvise, u"Calling IDataAdviseHolder.Advise");
    return m_adviseHolder.Advise(*pformatetc, advf, pAdvSink, pdwConnection);
}

STDMETHODIMP COPCSubscriptionGroup::DUnadvise(DWORD dwConnection)
{
    Count(kCounterUnadvise, u"Calling IDataAdviseHolder.Unadvise");
    return m_adviseHolder.Unadvise(dwConnection);
}

STDMETHODIMP COPCSubscriptionGroup::EnumDAdvise(IEnumSTATDATA** ppenumAdvise)
{
    Count(kCounterEnumAdvise, u"Calling IDataAdviseHolder.EnumAdvise");
    return m_adviseHolder.EnumAdvise(ppenumAdvise);
}

// ---- Deliveries ----------------------------------------------------------------------------------

STDMETHODIMP COPCSubscriptionGroup::HasAdviseConnection(DWORD connection, STATDATA* data)
{
    if (data == nullptr) return E_POINTER;
    *data = STATDATA{};
    // Find fills a copy of the record, which stays valid if the connection is removed right after.
    DataAdviseHolder::CRecord record;
    if (!m_adviseHolder.Find(connection, &record)) return CONNECT_E_NOCONNECTION;
    data->formatetc = record.format;
    data->advf = record.advf;
    // The copy's reference passes to the caller, who has to release pAdvSink.
    data->pAdvSink = record.sink.Detach();
    data->dwConnection = record.connection;
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::HasAdviseSinks()
{
    return m_adviseHolder.Empty() ? S_FALSE : S_OK;
}

HRESULT COPCSubscriptionGroup::SendAdvise()
{
    // A copy of the connections: sinks can come or go during the calls below without disturbing
    // the loop.
    std::vector<DataAdviseHolder::CRecord> records = m_adviseHolder.Records();
    Count(kCounterEnumAdvise, u"Calling IDataAdviseHolder.EnumAdvise");
    // DeliverData takes this S_FALSE as not delivered when there is no data callback either, and
    // SendChanges then keeps the changes.
    if (records.empty()) return S_FALSE;
    Count(kCounterSendOnDataChange, u"Calling IDataAdviseHolder::SendOnDataChange");
    // StreamActiveItems takes the item set lock below this one, so no path may ask for the
    // delivery lock while it holds the item set lock.
    std::scoped_lock delivery(m_deliveryLock);
    for (DataAdviseHolder::CRecord& record : records) {
        STGMEDIUM medium{};
        // A format not served yet skips its sink, as the data object's
        // GetData would refuse it.
        if (FAILED(StreamActiveItems(&record.format, &medium, true))) continue;
        // The sink gets a stream built for its own format and only reads it; the medium stays ours
        // and is released right after.
        record.sink->OnDataChange(&record.format, &medium);
        ReleaseStgMedium(&medium);
    }
    return S_OK;
}

STDMETHODIMP COPCSubscriptionGroup::SendAdviseCompletion(DWORD connection, DWORD format, DWORD transactionId,
                                                         HRESULT status, DWORD count, OPCHANDLE* clientHandles,
                                                         FILETIME* times, WORD* qualities, VARIANT* values,
                                                         HRESULT* errors)
{
    DataAdviseHolder::CRecord record;
    if (!m_adviseHolder.Find(connection, &record)) return CONNECT_E_NOCONNECTION;
    // The low 16 bits, if not 0, replace the advised format for this one message: 0x1C0A2 gives
    // 0xC0A2. With 0 the format given to DAdvise stays. Only the copied record changes.
    if ((format & 0xFFFF) != 0) record.format.cfFormat = CLIPFORMAT(format & 0xFFFF);
    CStreamBatch batch{0, transactionId, status, count, clientHandles, times, qualities, values, errors};
    GetClientHandle(&batch.groupHandle);
    STGMEDIUM medium{};
    const HRESULT hr = BuildDataStream(record.format.cfFormat, batch, &medium, true, true);
    if (FAILED(hr)) return hr;
    if (CComPtr<IOPCComponentInternal> component = ComponentRef())
        component->Trace(u"Calling IAdviseSink::OnDataChange", kTraceLevelCall);
    {
        // The inner block ends the lock before the memory is freed.
        std::scoped_lock delivery(m_deliveryLock);
        record.sink->OnDataChange(&record.format, &medium);
    }
    // GlobalFree returns null when it succeeds, hence the comparison.
    return GlobalFree(medium.hGlobal) == nullptr ? S_OK : E_FAIL;
}

STDMETHODIMP COPCSubscriptionGroup::AdviseRefreshComplete(DWORD connection, DWORD source, DWORD transactionId)
{
    CItemValueArrays collected;
    const HRESULT hr = CollectValues(source, collected);
    if (FAILED(hr)) return hr;
    // Format 0 keeps the advised one. hr is S_OK or S_FALSE at this point and goes to the client
    // as the status of the stream.
    return SendAdviseCompletion(connection, 0, transactionId, hr, collected.Count(), collected.clientHandles.Get(),
                                collected.timeStamps.Get(), collected.qualities.Get(), collected.values.Get(),
                                collected.errors.Get());
}
