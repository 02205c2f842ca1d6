// The subscription engine's completions of asynchronous requests to the
// client's IOPCDataCallback sinks (read, write, cancel, the max-age kinds)
// and the refresh of all active items from the cache or the device.
// No engine lock is held while a sink is called or a device is read; the
// item set is only copied under its lock.
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/COPCSubscriptionGroup.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDeviceOperation.h"
#include "platform/opc/OpcError.h"

namespace {

// Counter numbers that CallSinks hands to the component, counted once per connection it reaches.
enum : DWORD {
    kCounterOnReadComplete = 131,
    kCounterOnWriteComplete = 132,
    kCounterOnCancelComplete = 133,
};

// Stays S_OK until one quality fails IsQualityGood, so a count of 0 also gives S_OK. The sinks get
// it as the master quality of the whole call.
HRESULT MasterQuality(DWORD count, const WORD* qualities)
{
    for (DWORD i = 0; i < count; ++i)
        if (!IsQualityGood(qualities[i])) return S_FALSE;
    return S_OK;
}

// Compares with S_OK itself, not with SUCCEEDED: a single S_FALSE among the item errors already
// turns the master error to S_FALSE.
HRESULT MasterError(DWORD count, const HRESULT* errors)
{
    for (DWORD i = 0; i < count; ++i)
        if (errors[i] != S_OK) return S_FALSE;
    return S_OK;
}

} // namespace

// Runs the given call on the sinks connected to the group's connection point, one after the other.
// A sink without IOPCDataCallback or one that answers other than S_OK turns the result to S_FALSE,
// and the loop goes on to the next. With no connection the result is S_OK, where OnDataChange
// would give S_FALSE.
template <class Call> HRESULT COPCSubscriptionGroup::CallSinks(DWORD counter, const char16_t* trace, Call call)
{
    CComPtr<IEnumConnections> connections;
    HRESULT hr = GetConnectionPoint()->EnumConnections(&connections);
    if (FAILED(hr)) return hr;
    // The handle and the component are fetched before the delivery lock; both getters take the
    // state lock and drop it again, so it is free while a sink runs.
    DWORD groupHandle = 0;
    if (FAILED(hr = GetClientHandle(&groupHandle))) return hr;
    CComPtr<IOPCComponentInternal> component = ComponentRef();
    // The same lock guards OnDataChange and the advise deliveries, so a completion cannot overlap
    // a data change at the client.
    std::scoped_lock delivery(m_deliveryLock);
    HRESULT result = S_OK;
    for (CONNECTDATA data{}; connections->Next(1, &data, nullptr) == S_OK;) {
        CComPtr<IUnknown> sinkUnknown;
        // Next handed over a reference in pUnk; Attach takes it without adding another, and it is
        // released at the end of this pass.
        sinkUnknown.Attach(data.pUnk);
        if (component) {
            // Counted before the interface is asked for, so a connection that turns out to lack
            // IOPCDataCallback is counted too.
            component->IncrementCounter(counter);
            component->Trace(trace, kTraceLevelCall);
        }
        CComQIPtr<IOPCDataCallback> sink(sinkUnknown);
        if (!sink || call(sink.p, groupHandle) != S_OK) result = S_FALSE;
    }
    return result;
}

STDMETHODIMP COPCSubscriptionGroup::OnReadComplete(DWORD transactionId, DWORD count, OPCHANDLE* clientHandles,
                                                   FILETIME* times, WORD* qualities, VARIANT* values, HRESULT* errors)
{
    // Rewritten in the caller's array, and before the master error is formed: errors of S_OK and
    // S_FALSE become two S_OK and the master error is S_OK. Left alone, the S_FALSE would make it
    // S_FALSE.
    for (DWORD i = 0; i < count; ++i)
        if (errors[i] == S_FALSE) errors[i] = S_OK;
    // The two methods order their arrays differently: times, qualities, values here, but values,
    // qualities, times there.
    return OnReadMaxAgeComplete(transactionId, count, clientHandles, values, qualities, times, errors);
}

STDMETHODIMP COPCSubscriptionGroup::OnReadMaxAgeComplete(DWORD transactionId, DWORD count, OPCHANDLE* clientHandles,
                                                         VARIANT* values, WORD* qualities, FILETIME* times,
                                                         HRESULT* errors)
{
    // Both masters are formed once, ahead of the loop, so the sinks of one completion are told the
    // same.
    const HRESULT masterQuality = MasterQuality(count, qualities);
    const HRESULT masterError = MasterError(count, errors);
    return CallSinks(kCounterOnReadComplete, u"Calling IOPCDataCallback::OnReadComplete",
                     [&](IOPCDataCallback* sink, DWORD group) {
                         return sink->OnReadComplete(transactionId, group, masterQuality, masterError, count,
                                                     clientHandles, values, qualities, times, errors);
                     });
}

STDMETHODIMP COPCSubscriptionGroup::OnWriteComplete(DWORD transactionId, DWORD count, OPCHANDLE* clientHandles,
                                                    HRESULT* errors)
{
    const HRESULT masterError = MasterError(count, errors);
    return CallSinks(kCounterOnWriteComplete, u"Calling IOPCDataCallback::OnWriteComplete",
                     [&](IOPCDataCallback* sink, DWORD group) {
                         return sink->OnWriteComplete(transactionId, group, masterError, count, clientHandles, errors);
                     });
}

STDMETHODIMP COPCSubscriptionGroup::OnWriteVQTComplete(DWORD transactionId, DWORD count, OPCHANDLE* clientHandles,
                                                       HRESULT* errors)
{
    return OnWriteComplete(transactionId, count, clientHandles, errors);
}

STDMETHODIMP COPCSubscriptionGroup::OnCancelComplete(DWORD transactionId, DWORD)
{
    return CallSinks(kCounterOnCancelComplete, u"Calling IOPCDataCallback::OnCancelComplete",
                     [&](IOPCDataCallback* sink, DWORD group) { return sink->OnCancelComplete(transactionId, group); });
}

STDMETHODIMP COPCSubscriptionGroup::OnRefreshMaxAgeComplete(DWORD transactionId, DWORD count, OPCHANDLE* clientHandles,
                                                            VARIANT* values, WORD* qualities, FILETIME* times,
                                                            HRESULT* errors)
{
    // A max-age refresh reaches the client as a data change that carries its transaction id; ticks
    // and keep-alives send 0 there.
    return OnDataChange(transactionId, count, clientHandles, values, qualities, times, errors);
}

STDMETHODIMP COPCSubscriptionGroup::RefreshComplete(DWORD transactionId, DWORD source)
{
    CItemValueArrays collected;
    HRESULT hr = CollectValues(source, collected);
    // S_FALSE passes this test: if some items could not be read, the refresh still goes out with
    // their errors in the array.
    if (FAILED(hr)) return hr;
    return OnDataChange(transactionId, collected.Count(), collected.clientHandles.Get(), collected.values.Get(),
                        collected.qualities.Get(), collected.timeStamps.Get(), collected.errors.Get());
}

std::vector<CComPtr<IOPCTKItem>> COPCSubscriptionGroup::ActiveItems()
{
    // The returned vector is built before the lock is released. Its entries hold references of
    // their own, so an item removed from the group meanwhile stays alive until the caller is done.
    std::scoped_lock lock(m_itemSetLock);
    return {m_items.begin(), m_items.end()};
}

HRESULT COPCSubscriptionGroup::CollectValues(DWORD source, CItemValueArrays& out)
{
    if (source == OPC_DS_CACHE) return CollectCacheValues(out);
    if (source == OPC_DS_DEVICE) return CollectDeviceValues(out);
    // A source other than cache or device is refused before the arrays are touched.
    return E_INVALIDARG;
}

HRESULT COPCSubscriptionGroup::CollectCacheValues(CItemValueArrays& out)
{
    std::vector<CComPtr<IOPCTKItem>> items = ActiveItems();
    // Sized from the copied list, not from m_items, which may change as soon as ActiveItems has
    // returned.
    out = CItemValueArrays(DWORD(items.size()));
    if (!out.Allocated()) return CountOutOfMemory(E_OUTOFMEMORY);
    HRESULT result = S_OK;
    for (DWORD i = 0; i < items.size(); ++i) {
        HRESULT hr = items[i]->GetClientHandle(&out.clientHandles[i]);
        // Each step runs only if the one before it succeeded, so hr ends up as the first failure
        // for this item.
        if (SUCCEEDED(hr))
            hr = items[i]->GetCachedValue(&out.values[i], &out.qualities[i], &out.timeStamps[i], &out.errors[i]);
        if (SUCCEEDED(hr)) hr = ClearValueForQuality(out.qualities[i], out.values[i]);
        if (FAILED(hr)) {
            // One failing item does not end the collection: its error goes into its own slot and
            // the result becomes S_FALSE. An error that GetCachedValue merely reports in the slot
            // leaves the result as it is.
            out.errors[i] = hr;
            result = S_FALSE;
            continue;
        }
        MapFalseResult(out.qualities[i], &out.errors[i], FALSE);
    }
    return result;
}

HRESULT COPCSubscriptionGroup::CollectDeviceValues(CItemValueArrays& out)
{
    CComPtr<IOPCTKScanner> scanner;
    {
        // The scanner is copied under the state lock and used after it, so a slow device read does
        // not block the getters and setters that need this lock.
        std::scoped_lock lock(m_stateLock);
        scanner = m_scanner;
    }
    CComPtr<IOPCTKGroup> group = Group();
    if (!scanner || !group) return E_FAIL;
    std::vector<CComPtr<IOPCTKItem>> items = ActiveItems();
    // The read operation takes plain pointers; items holds the references behind them and has to
    // outlive the read.
    std::vector<IOPCTKItem*> raw(items.begin(), items.end());
    CComPtr<IOPCTKReadOperation> operation;
    HRESULT hr = scanner->NewReadOperation(&operation);
    if (FAILED(hr)) return hr;
    CComQIPtr<IOPCTKDeviceOperation> device(operation);
    if (!device) return E_NOINTERFACE;
    // The operation is given its scanner before Prepare and loses it again once the read is over,
    // whether that succeeded or not.
    if (FAILED(hr = device->SetScanner(scanner))) return hr;
    out = CItemValueArrays(DWORD(items.size()));
    if (!out.Allocated()) return CountOutOfMemory(E_OUTOFMEMORY);
    // An empty group is a success with nothing to read; the device is not asked.
    if (raw.empty()) return S_OK;
    hr = operation->Prepare(group, DWORD(raw.size()), nullptr, raw.data());
    if (SUCCEEDED(hr))
        hr = scanner->RunReadOperation(operation, 0, DWORD(raw.size()), out.clientHandles.Get(), out.timeStamps.Get(),
                                       out.qualities.Get(), out.values.Get(), out.errors.Get());
    device->SetScanner(nullptr);
    return hr;
}
