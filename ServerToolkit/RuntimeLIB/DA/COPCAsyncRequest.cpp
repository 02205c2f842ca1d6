/*
 * Carries asynchronous group calls from the client's thread to a scheduler task and reports their
 * outcome through the subscription engine. A request is given its group first, since connection,
 * items and scheduling depend on it, then its items and arguments, then its ids, and is queued
 * last. TaskCallback takes it out of the group's pending requests, runs the kind's Execute and
 * gives up the ids. The kinds share the loading, cancelling and result arrays of the base and
 * differ in the operation they run and the completion they send. m_lock is taken again by nested
 * calls, so it has to be re-entrant.
 */
#include "ServerToolkit/RuntimeLIB/DA/COPCAsyncRequest.h"

#include "ServerToolkit/RuntimeLIB/DA/CRequestIdMap.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

// Transaction ids (DA 1.0) and cancel ids (DA 2.0 and 3.0), process-wide.
CRequestIdMap& TransactionIds()
{
    static CRequestIdMap map;
    return map;
}

CRequestIdMap& CancelIds()
{
    static CRequestIdMap map;
    return map;
}

bool IsDataFormat(DWORD format)
{
    // Only the low 16 bits are compared. Zero is refused first, so that an id which is itself 0
    // cannot match an empty format.
    const UINT low = format & 0xFFFF;
    return low != 0 && (low == DataFormatId || low == DataTimeFormatId);
}

bool IsWriteCompleteFormat(DWORD format)
{
    const UINT low = format & 0xFFFF;
    return low != 0 && low == WriteCompleteFormatId;
}

} // namespace

void COPCAsyncRequest::FinalRelease()
{
    // A virtual call made while the object is still whole, so a kind's own ClearItems runs and
    // frees what that kind added, such as the VARIANTs of COPCWriteVQTRequest.
    ClearItems();
    if (m_registered) UnregisterIDs();
    m_engine.Release();
    m_group.Release();
    m_scanner.Release();
    m_target.Release();
}

std::vector<IOPCTKItem*> COPCAsyncRequest::RawItems() const
{
    // The pointers are borrowed: they hold no references and stay good only while m_items is
    // unchanged.
    std::vector<IOPCTKItem*> raw;
    for (const auto& item : m_items) raw.push_back(item);
    return raw;
}

// ---- Ids and scheduling --------------------------------------------------------------------

STDMETHODIMP COPCAsyncRequest::RegisterIDs()
{
    // Both ids are taken for every kind, since the group's pending requests are keyed by the pair;
    // RegisterAndSchedule chooses which one the caller sees.
    m_transactionId = TransactionIds().Register(Self());
    m_cancelId = CancelIds().Register(Self());
    m_registered = true;
    return S_OK;
}

STDMETHODIMP COPCAsyncRequest::UnregisterIDs()
{
    // The maps may hold the last references: keep this object alive.
    CComPtr<IUnknown> self(Self());
    TransactionIds().Unregister(m_transactionId);
    CancelIds().Unregister(m_cancelId);
    m_registered = false;
    // The references move into locals under the lock and are released when the function ends,
    // after the lock is gone, so a final release does not run inside it. From here on Schedule and
    // the kinds' Execute find their pointers null and answer E_FAIL.
    CComPtr<IOPCTKGroup> group;
    CComPtr<IOPCTKSubscription> engine;
    CComPtr<IOPCTKScanner> scanner;
    {
        std::scoped_lock lock(m_lock);
        group.Attach(m_group.Detach());
        engine.Attach(m_engine.Detach());
        scanner.Attach(m_scanner.Detach());
    }
    return S_OK;
}

STDMETHODIMP COPCAsyncRequest::GetCancelID(DWORD* id)
{
    if (id == nullptr) return E_INVALIDARG;
    *id = m_cancelId;
    return S_OK;
}

STDMETHODIMP COPCAsyncRequest::GetTransactionID(DWORD* id)
{
    if (id == nullptr) return E_INVALIDARG;
    *id = m_transactionId;
    return S_OK;
}

STDMETHODIMP COPCAsyncRequest::GetClientTransactionID(DWORD* id)
{
    if (id == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    *id = m_clientTransactionId;
    return S_OK;
}

STDMETHODIMP COPCAsyncRequest::Schedule()
{
    std::scoped_lock lock(m_lock);
    if (!m_group) return E_FAIL;
    // The request has to be pending in the group before the task exists, because TaskCallback runs
    // Execute only if it can take the request out of there.
    HRESULT hr = m_group->RegisterRequest(m_transactionId, m_cancelId, Self());
    if (FAILED(hr)) return hr;
    auto scheduler = g_DAComponentScheduler.Get();
    DWORD taskId = 0;
    // The lock is still held here. A task that starts at once waits for it in TaskCallback, so
    // m_taskId is stored before the request runs.
    if (!scheduler || !scheduler->AddTask(&TaskCallback, this, nullptr, 0, &taskId, Self())) {
        // Without a task nothing would ever take the request out again, so the group entry and the
        // ids are undone here.
        m_group->UnregisterRequest(m_transactionId, m_cancelId);
        UnregisterIDs();
        return E_FAIL;
    }
    m_taskId = taskId;
    return S_OK;
}

DWORD WINAPI COPCAsyncRequest::TaskCallback(void* context)
{
    auto* request = static_cast<COPCAsyncRequest*>(context);
    // The copy keeps the group alive through the call below, even if UnregisterIDs clears m_group
    // on another thread meanwhile.
    CComPtr<IOPCTKGroup> group;
    {
        std::scoped_lock lock(request->m_lock);
        group = request->m_group;
    }
    // A request that is no longer pending in its group (the group cancelled
    // it on removal) does nothing.
    HRESULT hr = group ? group->UnregisterRequest(request->m_transactionId, request->m_cancelId) : E_FAIL;
    if (SUCCEEDED(hr)) hr = request->Execute();
    // Runs whether or not Execute did, and has to come after it, because it drops the group,
    // engine and scanner that Execute works with.
    request->UnregisterIDs();
    return DWORD(hr);
}

STDMETHODIMP COPCAsyncRequest::Cancel()
{
    auto scheduler = g_DAComponentScheduler.Get();
    // A missing scheduler counts as a task not found. The caller can tell three outcomes apart:
    // E_FAIL when there is nothing to cancel, S_FALSE when the task already runs and TaskCallback
    // will do the cleanup, and S_OK when the task was removed.
    const int removed = scheduler ? scheduler->RemoveTask(m_taskId, false) : kTaskNotFound;
    if (removed == kTaskNotFound) return E_FAIL;
    if (removed == kTaskStillRunning) return S_FALSE;
    // It will never run: leave the group's maps and give up the ids.
    CComPtr<IOPCTKGroup> group;
    {
        std::scoped_lock lock(m_lock);
        group = m_group;
    }
    if (group) group->UnregisterRequest(m_transactionId, m_cancelId);
    UnregisterIDs();
    return S_OK;
}

// ---- Loading ---------------------------------------------------------------------------------

STDMETHODIMP COPCAsyncRequest::CheckCallback()
{
    // Works on a copy so that the engine is asked without m_lock held.
    CComPtr<IOPCTKSubscription> engine;
    {
        std::scoped_lock lock(m_lock);
        engine = m_engine;
    }
    if (!engine) return E_FAIL;
    const HRESULT hr = engine->HasDataCallback();
    if (FAILED(hr)) return hr;
    // Success codes other than S_OK mean no callback: S_FALSE, for example, becomes
    // CONNECT_E_NOCONNECTION.
    return hr == S_OK ? S_OK : CONNECT_E_NOCONNECTION;
}

STDMETHODIMP COPCAsyncRequest::SetClientTransactionID(DWORD id)
{
    std::scoped_lock lock(m_lock);
    m_clientTransactionId = id;
    return S_OK;
}

STDMETHODIMP COPCAsyncRequest::SetConnection(DWORD connection)
{
    std::scoped_lock lock(m_lock);
    if (!m_engine) return E_FAIL;
    STATDATA data{};
    HRESULT hr = m_engine->HasAdviseConnection(connection, &data);
    if (FAILED(hr)) return hr;
    const DWORD format = data.formatetc.cfFormat;
    // The sink reference and the target device block belong to the caller of HasAdviseConnection.
    // They are let go before the format test, so both ways out leave nothing behind; only the
    // format is needed.
    if (data.pAdvSink) data.pAdvSink->Release();
    CoTaskMemFree(data.formatetc.ptd);
    // The kind decides: a read or refresh wants a data connection, a write one for write
    // completions. On a mismatch m_connection keeps its value.
    if (!IsAdviseFormat(format)) return CONNECT_E_NOCONNECTION;
    m_connection = connection;
    return S_OK;
}

STDMETHODIMP COPCAsyncRequest::SetGroup(IOPCTKGroup* group)
{
    CComPtr<IOPCTKSubscription> engine;
    CComPtr<IOPCTKScanner> scanner;
    // The group is asked before m_lock is taken, so its own locks are not entered under this one.
    HRESULT hr = group ? group->GetSubscriptionEngine(&engine) : E_INVALIDARG;
    if (SUCCEEDED(hr)) hr = group->GetScanner(&scanner);
    std::scoped_lock lock(m_lock);
    // Clears all three together, so a failed call cannot leave the engine of one group beside the
    // scanner of another.
    if (FAILED(hr)) {
        m_group.Release();
        m_engine.Release();
        m_scanner.Release();
        return hr;
    }
    m_group = group;
    m_engine = engine;
    m_scanner = scanner;
    return S_OK;
}

STDMETHODIMP COPCAsyncRequest::SetSource(DWORD source)
{
    if (source != OPC_DS_CACHE && source != OPC_DS_DEVICE) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    m_source = source;
    return S_OK;
}

STDMETHODIMP COPCAsyncRequest::SetTargetRequest(IOPCTKAsyncRequest* request)
{
    std::scoped_lock lock(m_lock);
    m_target = request;
    return S_OK;
}

STDMETHODIMP COPCAsyncRequest::ClearItems()
{
    std::scoped_lock lock(m_lock);
    m_items.clear();
    m_serverHandles.clear();
    // The move assignment clears the old values and frees the five arrays, leaving a count of 0.
    m_results = CItemValueArrays();
    m_writeValues.clear();
    return S_OK;
}

STDMETHODIMP COPCAsyncRequest::SetItems(DWORD count, OPCHANDLE* serverHandles, VARIANT* values, HRESULT** ppErrors,
                                        DWORD* validCount)
{
    // The outputs are reset before the checks, so the early returns leave null and 0 behind.
    if (ppErrors) *ppErrors = nullptr;
    if (validCount) *validCount = 0;
    if (count == 0 || !serverHandles || !ppErrors || !validCount) return E_INVALIDARG;
    if (IsWriteKind() && values == nullptr) return E_INVALIDARG;
    std::scoped_lock lock(m_lock);
    // Reaches the kind's override, which also drops its maximum ages or VQTs. SetMaxAges and
    // SetVQTs therefore have to be called after SetItems, not before.
    ClearItems();
    if (!m_group) return E_FAIL;
    CCoTaskArray<HRESULT> errors(count);
    if (!errors) return CountOutOfMemory(E_OUTOFMEMORY);
    std::vector<OPCHANDLE> clientHandles;
    HRESULT result = S_OK;
    try {
        // Errors cover all requested items, while the lists take only the accepted ones, pushed
        // together so that one index means the same item in each. With three handles of which the
        // second is unknown, errors has three entries, the lists hold items 0 and 2 at positions 0
        // and 1, and the result is S_FALSE.
        for (DWORD i = 0; i < count; ++i) {
            CComPtr<IOPCTKItem> item;
            OPCHANDLE clientHandle = 0;
            CComVariant value;
            HRESULT hr = m_group->GetItemByHandle(serverHandles[i], &item);
            if (SUCCEEDED(hr)) hr = item->GetClientHandle(&clientHandle);
            if (SUCCEEDED(hr) && IsWriteKind()) hr = value.Copy(&values[i]);
            errors[i] = hr;
            if (FAILED(hr)) {
                result = S_FALSE;
                continue;
            }
            m_items.push_back(item);
            m_serverHandles.push_back(serverHandles[i]);
            clientHandles.push_back(clientHandle);
            if (IsWriteKind()) m_writeValues.push_back(std::move(value));
        }
    } catch (const std::bad_alloc&) {
        ClearItems();
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    // Sized by the accepted items, not by count; Allocated also holds when none were accepted,
    // because a zero count still gets arrays.
    m_results = CItemValueArrays(ValidCount());
    if (!m_results.Allocated()) {
        ClearItems();
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    for (DWORD k = 0; k < ValidCount(); ++k) {
        m_results.clientHandles[k] = clientHandles[k];
        // The arrays start zero-filled, which would read as S_OK. E_FAIL makes an item that the
        // operation never reached report a failure.
        m_results.errors[k] = E_FAIL;
    }
    *validCount = ValidCount();
    *ppErrors = errors.Detach();
    return result;
}

// ---- The kinds -------------------------------------------------------------------------------

BOOL COPCAdviseReadRequest::IsAdviseFormat(DWORD format)
{
    return IsDataFormat(format);
}
BOOL COPCAdviseRefreshRequest::IsAdviseFormat(DWORD format)
{
    return IsDataFormat(format);
}
BOOL COPCAdviseWriteRequest::IsAdviseFormat(DWORD format)
{
    return IsWriteCompleteFormat(format);
}

STDMETHODIMP COPCAdviseReadRequest::Execute()
{
    if (!m_engine || !m_group) return E_FAIL;
    const DWORD n = ValidCount();
    HRESULT status = S_OK;
    // With no accepted items the read is skipped, but the completion below is still sent, with
    // S_OK and a count of 0.
    if (n != 0) {
        std::vector<IOPCTKItem*> items = RawItems();
        if (m_source == OPC_DS_CACHE)
            status = m_group->ReadFromCache(n, nullptr, items.data(), m_results.clientHandles.Get(),
                                            m_results.timeStamps.Get(), m_results.qualities.Get(),
                                            m_results.values.Get(), m_results.errors.Get());
        else
            status = m_scanner
                         ? m_scanner->ExecuteRead(m_group, n, nullptr, items.data(), m_results.clientHandles.Get(),
                                                  m_results.timeStamps.Get(), m_results.qualities.Get(),
                                                  m_results.values.Get(), m_results.errors.Get())
                         : E_FAIL;
    }
    // Sent whatever the read answered: a failure, or a missing scanner, travels to the connection
    // as the status.
    return m_engine->SendAdviseCompletion(m_connection, 0, TransactionId(), status, n, m_results.clientHandles.Get(),
                                          m_results.timeStamps.Get(), m_results.qualities.Get(), m_results.values.Get(),
                                          m_results.errors.Get());
}

STDMETHODIMP COPCAdviseWriteRequest::Execute()
{
    if (!m_engine || !m_group) return E_FAIL;
    const DWORD n = ValidCount();
    HRESULT status = S_OK;
    if (n != 0) {
        std::vector<IOPCTKItem*> items = RawItems();
        status = m_scanner ? m_scanner->ExecuteWriteValues(m_group, n, nullptr, items.data(), m_writeValues.data(),
                                                           m_results.errors.Get())
                           : E_FAIL;
    }
    // A write has only handles and errors to report, so time stamps, qualities and values are
    // null.
    return m_engine->SendAdviseCompletion(m_connection, WriteCompleteFormatId, TransactionId(), status, n,
                                          m_results.clientHandles.Get(), nullptr, nullptr, nullptr,
                                          m_results.errors.Get());
}

STDMETHODIMP COPCAdviseRefreshRequest::Execute()
{
    if (!m_engine) return E_FAIL;
    // Needs no item list; the engine gets just the connection, the source and the id.
    return m_engine->AdviseRefreshComplete(m_connection, m_source, TransactionId());
}

STDMETHODIMP COPCReadRequest::Execute()
{
    if (!m_engine || !m_group || !m_scanner) return E_FAIL;
    const DWORD n = ValidCount();
    std::vector<IOPCTKItem*> items = RawItems();
    // Reported whatever the read as a whole answered: each item carries
    // the result the operation left for it.
    m_scanner->ExecuteRead(m_group, n, nullptr, items.data(), m_results.clientHandles.Get(), m_results.timeStamps.Get(),
                           m_results.qualities.Get(), m_results.values.Get(), m_results.errors.Get());
    // The callback kinds report the transaction number that the client chose, whereas the Advise
    // kinds report TransactionId().
    return m_engine->OnReadComplete(m_clientTransactionId, n, m_results.clientHandles.Get(), m_results.timeStamps.Get(),
                                    m_results.qualities.Get(), m_results.values.Get(), m_results.errors.Get());
}

STDMETHODIMP COPCWriteRequest::Execute()
{
    if (!m_engine || !m_group || !m_scanner) return E_FAIL;
    const DWORD n = ValidCount();
    std::vector<IOPCTKItem*> items = RawItems();
    // The overall result is not used here either; entries left untouched still hold the E_FAIL
    // from SetItems.
    m_scanner->ExecuteWriteValues(m_group, n, nullptr, items.data(), m_writeValues.data(), m_results.errors.Get());
    return m_engine->OnWriteComplete(m_clientTransactionId, n, m_results.clientHandles.Get(), m_results.errors.Get());
}

STDMETHODIMP COPCRefreshRequest::Execute()
{
    if (!m_engine) return E_FAIL;
    return m_engine->RefreshComplete(m_clientTransactionId, m_source);
}

STDMETHODIMP COPCCancelRequest::Execute()
{
    if (!m_engine || !m_target) return E_FAIL;
    // The target was taken off the queue when the cancel was accepted:
    // this is its one completion.
    DWORD targetTransactionId = 0;
    // Still works after the target has given up its ids, since UnregisterIDs leaves the client's
    // transaction number alone. The number stays 0 if the call fails.
    m_target->GetClientTransactionID(&targetTransactionId);
    return m_engine->OnCancelComplete(targetTransactionId, 0);
}

STDMETHODIMP COPCReadMaxAgeRequest::SetMaxAges(DWORD count, DWORD* maxAges, HRESULT* errors)
{
    std::scoped_lock lock(m_lock);
    if (count == 0) return E_FAIL;
    if (maxAges == nullptr || errors == nullptr) return E_INVALIDARG;
    try {
        // Expects the errors that SetItems returned for the same count. The ages have to end up
        // one per accepted item, and Execute refuses a list of another length.
        m_maxAges = KeepValid(count, errors, maxAges);
    } catch (const std::bad_alloc&) {
        ClearItems();
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    return S_OK;
}

STDMETHODIMP COPCReadMaxAgeRequest::ClearItems()
{
    std::scoped_lock lock(m_lock);
    m_maxAges.clear();
    return COPCAsyncRequest::ClearItems();
}

STDMETHODIMP COPCReadMaxAgeRequest::Execute()
{
    if (!m_engine || !m_group) return E_FAIL;
    const DWORD n = ValidCount();
    // The group reads n ages from the array, so a request whose ages were never set, or do not
    // match its items, must stop here.
    if (m_maxAges.size() != n) return E_FAIL;
    std::vector<IOPCTKItem*> items = RawItems();
    VARIANT* values = nullptr;
    WORD* qualities = nullptr;
    FILETIME* timeStamps = nullptr;
    HRESULT* errors = nullptr;
    // On success the group returns arrays of its own, and m_results supplies only the client
    // handles. On failure m_results serves as the whole answer, its values still empty.
    const HRESULT hr =
        m_group->ReadMaxAgeItems(n, items.data(), m_maxAges.data(), &values, &qualities, &timeStamps, &errors);
    if (FAILED(hr)) {
        // The client learns that the read failed: every item carries the
        // failure, rather than no completion ever arriving.
        for (DWORD k = 0; k < n; ++k) m_results.errors[k] = hr;
        return m_engine->OnReadMaxAgeComplete(m_clientTransactionId, n, m_results.clientHandles.Get(),
                                              m_results.values.Get(), m_results.qualities.Get(),
                                              m_results.timeStamps.Get(), m_results.errors.Get());
    }
    const HRESULT sent = m_engine->OnReadMaxAgeComplete(m_clientTransactionId, n, m_results.clientHandles.Get(), values,
                                                        qualities, timeStamps, errors);
    // Freed only after the engine has been called with them. The client handles are passed as null
    // because they belong to m_results.
    FreeItemValueArrays(n, nullptr, values, qualities, timeStamps, errors);
    return sent;
}

STDMETHODIMP COPCWriteVQTRequest::SetVQTs(DWORD count, HRESULT* errors, OPCITEMVQT* vqts)
{
    std::scoped_lock lock(m_lock);
    if (count == 0) return E_FAIL;
    if (vqts == nullptr || errors == nullptr) return E_INVALIDARG;
    m_vqts.clear();
    try {
        for (DWORD i = 0; i < count; ++i) {
            // Entries that SetItems refused are left out, which keeps m_vqts in step with
            // m_serverHandles: if the second of three failed, the third goes to position 1.
            if (FAILED(errors[i])) continue;
            OPCITEMVQT copy = vqts[i];
            // The struct copy above shares the caller's string or array. VariantInit forgets that
            // content without freeing it; otherwise VariantCopy, which clears its target first,
            // would free the caller's data.
            VariantInit(&copy.vDataValue);
            const HRESULT hr = VariantCopy(&copy.vDataValue, &vqts[i].vDataValue);
            if (FAILED(hr)) {
                // One value that cannot be copied drops the whole load, the items included, so no
                // partial write is left to run.
                ClearItems();
                return hr;
            }
            m_vqts.push_back(copy);
        }
    } catch (const std::bad_alloc&) {
        ClearItems();
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    return S_OK;
}

STDMETHODIMP COPCWriteVQTRequest::ClearItems()
{
    std::scoped_lock lock(m_lock);
    // The vector holds plain structs whose destruction frees nothing, so each VARIANT has to be
    // cleared before the entries go.
    for (OPCITEMVQT& vqt : m_vqts) VariantClear(&vqt.vDataValue);
    m_vqts.clear();
    return COPCAsyncRequest::ClearItems();
}

STDMETHODIMP COPCWriteVQTRequest::Execute()
{
    if (!m_engine || !m_group) return E_FAIL;
    const DWORD n = ValidCount();
    if (m_vqts.size() != n) return E_FAIL;
    HRESULT* errors = nullptr;
    // Takes server handles rather than item pointers. The errors array it returns is freed below,
    // once the completion has been sent.
    const HRESULT hr = m_group->WriteVQTItems(n, m_serverHandles.data(), m_vqts.data(), &errors);
    if (FAILED(hr)) {
        // The one failure is copied to all items, so the client still gets a completion for its
        // transaction.
        for (DWORD k = 0; k < n; ++k) m_results.errors[k] = hr;
        return m_engine->OnWriteVQTComplete(m_clientTransactionId, n, m_results.clientHandles.Get(),
                                            m_results.errors.Get());
    }
    const HRESULT sent = m_engine->OnWriteVQTComplete(m_clientTransactionId, n, m_results.clientHandles.Get(), errors);
    CoTaskMemFree(errors);
    return sent;
}

STDMETHODIMP COPCRefreshMaxAgeRequest::SetMaxAge(DWORD maxAge)
{
    std::scoped_lock lock(m_lock);
    m_maxAge = maxAge;
    return S_OK;
}

STDMETHODIMP COPCRefreshMaxAgeRequest::Execute()
{
    if (!m_engine || !m_group) return E_FAIL;
    DWORD count = 0;
    OPCHANDLE* clientHandles = nullptr;
    VARIANT* values = nullptr;
    WORD* qualities = nullptr;
    FILETIME* timeStamps = nullptr;
    HRESULT* errors = nullptr;
    // The group supplies the item set when the task runs, so count comes from this call and
    // SetItems plays no part.
    const HRESULT hr =
        m_group->RefreshMaxAgeItems(m_maxAge, &count, &clientHandles, &values, &qualities, &timeStamps, &errors);
    if (FAILED(hr)) {
        // The refresh ends with an empty data change of its transaction.
        CItemValueArrays none(0);
        return m_engine->OnRefreshMaxAgeComplete(m_clientTransactionId, 0, none.clientHandles.Get(), none.values.Get(),
                                                 none.qualities.Get(), none.timeStamps.Get(), none.errors.Get());
    }
    const HRESULT sent = m_engine->OnRefreshMaxAgeComplete(m_clientTransactionId, count, clientHandles, values,
                                                           qualities, timeStamps, errors);
    // Here the group returned the client handles as well, so they are freed along with the rest.
    FreeItemValueArrays(count, clientHandles, values, qualities, timeStamps, errors);
    return sent;
}

HRESULT RegisterAndSchedule(IOPCTKAsyncRequest* request, AsyncRequestId kind, DWORD* id)
{
    if (id == nullptr) return E_INVALIDARG;
    // The ids have to exist first: Schedule registers the request in its group under them.
    HRESULT hr = request->RegisterIDs();
    if (FAILED(hr)) return hr;
    // Fetched before scheduling, because a queued request may run and finish on another thread
    // before Schedule returns. If Schedule fails, the id is set back to 0.
    hr = kind == AsyncRequestId::Cancel ? request->GetCancelID(id) : request->GetTransactionID(id);
    if (FAILED(hr)) {
        request->UnregisterIDs();
        return hr;
    }
    hr = request->Schedule();
    if (FAILED(hr)) *id = 0;
    return hr;
}
