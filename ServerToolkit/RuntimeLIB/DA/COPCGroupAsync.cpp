// COPCGroup's asynchronous face: IOPCAsyncIO2 and IOPCAsyncIO3, the request
// factories and the group's pending-request maps. Each method checks the
// group, builds one request, has it draw its ids and schedules it; the
// request reports later from a DA worker through the engine.
//
// Every method holds the group lock (and the item lock where it resolves
// handles) while it builds and schedules its request, so a request is in
// the pending maps with its task id set before any Cancel can find it.
// Pending requests are cancelled outside the request lock.
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/COPCAsyncRequest.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCGroup.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"

namespace {

// CountedMethod receives these ids with the component and the method's name. The IOPCAsyncIO2
// methods use 118 to 123 and the IOPCAsyncIO3 ones 138 to 140, so the ids are not one unbroken
// run.
enum : DWORD {
    kCounterAsyncRead = 118,
    kCounterAsyncWrite = 119,
    kCounterRefresh2 = 120,
    kCounterCancel2 = 121,
    kCounterSetEnable = 122,
    kCounterGetEnable = 123,
    kCounterAsyncReadMaxAge = 138,
    kCounterAsyncWriteVQT = 139,
    kCounterRefreshMaxAge = 140,
};

// Gives up a per-item error array that a failed call leaves to nobody.
void DropErrors(HRESULT** errors)
{
    // Callers may pass a null ppErrors. Setting the pointer to null after the free matters because
    // the client still sees it and could otherwise free or read the array again.
    if (errors == nullptr) return;
    CoTaskMemFree(*errors);
    *errors = nullptr;
}

} // namespace

// ---- Factories and pending requests ---------------------------------------------------------

HRESULT COPCGroup::CreateReadRequest(IOPCTKAsyncRequest** request)
{
    // The factories are virtual and reach the Start methods as member pointers. A call through
    // such a pointer still dispatches virtually, so a derived group can supply its own request
    // class.
    return CreateAsyncRequest<COPCReadRequest>(request);
}
HRESULT COPCGroup::CreateWriteRequest(IOPCTKAsyncRequest** request)
{
    return CreateAsyncRequest<COPCWriteRequest>(request);
}
HRESULT COPCGroup::CreateRefreshRequest(IOPCTKAsyncRequest** request)
{
    return CreateAsyncRequest<COPCRefreshRequest>(request);
}
HRESULT COPCGroup::CreateCancelRequest(IOPCTKAsyncRequest** request)
{
    // Cancel2 calls this factory directly; a cancel has no items or setup step and does not go
    // through StartItemRequest or StartGroupRequest.
    return CreateAsyncRequest<COPCCancelRequest>(request);
}
HRESULT COPCGroup::CreateReadMaxAgeRequest(IOPCTKAsyncRequest** request)
{
    return CreateAsyncRequest<COPCReadMaxAgeRequest>(request);
}
HRESULT COPCGroup::CreateWriteVQTRequest(IOPCTKAsyncRequest** request)
{
    return CreateAsyncRequest<COPCWriteVQTRequest>(request);
}
HRESULT COPCGroup::CreateRefreshMaxAgeRequest(IOPCTKAsyncRequest** request)
{
    return CreateAsyncRequest<COPCRefreshMaxAgeRequest>(request);
}

STDMETHODIMP COPCGroup::RegisterRequest(DWORD firstId, DWORD secondId, IUnknown* request)
{
    // The interface query runs before the lock is taken, and an object that is no asynchronous
    // request, or a null one, is refused with the maps unchanged.
    CComQIPtr<IOPCTKAsyncRequest> pending(request);
    if (!pending) return E_INVALIDARG;
    CWriteLock lock(&m_requestLock);
    // One request is held by two references, one in each map. The first id keys the transaction
    // map and the second the cancel map, so UnregisterRequest must be given them in the same
    // order.
    m_requestsByTransaction[firstId] = pending;
    m_requestsByCancel[secondId] = pending;
    return S_OK;
}

STDMETHODIMP COPCGroup::UnregisterRequest(DWORD firstId, DWORD secondId)
{
    // Locals are destroyed in reverse order: declared before the lock, these two outlive it. If
    // they hold the last references, the request's destructor runs with the request lock already
    // free.
    CComPtr<IOPCTKAsyncRequest> first, second; // released after the lock
    CWriteLock lock(&m_requestLock);
    auto byTransaction = m_requestsByTransaction.find(firstId);
    auto byCancel = m_requestsByCancel.find(secondId);
    // Worked out before the erasures below, which invalidate the iterators it compares.
    const bool both = byTransaction != m_requestsByTransaction.end() && byCancel != m_requestsByCancel.end();
    if (byTransaction != m_requestsByTransaction.end()) {
        // Detach and Attach move the reference without touching the count, so erase destroys an
        // empty pointer and releases nothing under the lock.
        first.Attach(byTransaction->second.Detach());
        m_requestsByTransaction.erase(byTransaction);
    }
    if (byCancel != m_requestsByCancel.end()) {
        second.Attach(byCancel->second.Detach());
        m_requestsByCancel.erase(byCancel);
    }
    // A half-registered request is still removed from the map that has it, but the result is
    // E_FAIL. The same result tells a caller that CancelPendingRequests has already emptied the
    // maps.
    return both ? S_OK : E_FAIL;
}

CComPtr<IOPCTKAsyncRequest> COPCGroup::FindPendingRequest(DWORD id, bool byCancelId)
{
    CReadLock lock(&m_requestLock);
    auto& map = byCancelId ? m_requestsByCancel : m_requestsByTransaction;
    auto found = map.find(id);
    // The returned copy takes its own reference while the lock is held, so the request stays alive
    // for the caller even if it is unregistered right afterwards.
    return found == map.end() ? nullptr : found->second;
}

void COPCGroup::CancelPendingRequests()
{
    // Both maps are emptied in one locked step, so no other thread sees a request in only one of
    // them. Only the transaction map is walked, since the same requests sit in both and would be
    // cancelled twice; byCancel merely holds its references until the end.
    std::map<DWORD, CComPtr<IOPCTKAsyncRequest>> pending, byCancel;
    {
        CWriteLock lock(&m_requestLock);
        pending.swap(m_requestsByTransaction);
        byCancel.swap(m_requestsByCancel);
    }
    // A request that already started finds itself gone from the maps and
    // does nothing; one still waiting never runs.
    for (auto& [id, request] : pending) request->Cancel();
}

// ---- IOPCAsyncIO2 ------------------------------------------------------------------------------

template <class Setup>
HRESULT COPCGroup::StartItemRequest(HRESULT (COPCGroup::*factory)(IOPCTKAsyncRequest**), DWORD dwCount,
                                    OPCHANDLE* phServer, VARIANT* pItemValues, DWORD dwTransactionID,
                                    DWORD* pdwCancelID, HRESULT** ppErrors, Setup setup)
{
    // The outputs are cleared before any check, so an early failure leaves the client a null array
    // and cancel id 0.
    if (ppErrors) *ppErrors = nullptr;
    if (pdwCancelID) *pdwCancelID = 0;
    // Group lock first, then item lock: the order the group uses throughout. Taking them the other
    // way round could deadlock with another method.
    CWriteLock groupLock(&m_groupLock);
    CWriteLock itemLock(&m_itemLock);
    // Tested before the arguments, so a removed group answers E_FAIL even when the arguments are
    // bad too.
    if (m_removed) return E_FAIL;
    if (dwCount == 0 || !phServer || !pdwCancelID || !ppErrors) return E_INVALIDARG;
    CComPtr<IOPCTKAsyncRequest> request;
    HRESULT hr = (this->*factory)(&request);
    if (SUCCEEDED(hr)) hr = request->SetGroup(this);
    if (SUCCEEDED(hr)) hr = request->SetClientTransactionID(dwTransactionID);
    // The callback check precedes SetItems, so a failure up to here has no error array to give
    // back.
    if (SUCCEEDED(hr)) hr = request->CheckCallback();
    if (FAILED(hr)) return hr;
    DWORD valid = 0;
    // Kept apart from hr, which later steps overwrite: a success code such as S_FALSE from here
    // must still reach the client at the end.
    const HRESULT items = request->SetItems(dwCount, phServer, pItemValues, ppErrors, &valid);
    if (FAILED(items)) return items;
    // Setup has to follow SetItems because it is handed the per-item error array that SetItems
    // made.
    if (FAILED(hr = setup(request.p, *ppErrors))) {
        DropErrors(ppErrors);
        return hr;
    }
    // With two handles and neither usable, valid is 0: the client gets S_FALSE, cancel id 0 and an
    // array of two errors to free. The request was never registered and goes away with its local
    // pointer.
    if (valid == 0) return S_FALSE; // *ppErrors tells why; nothing scheduled
    if (FAILED(hr = RegisterAndSchedule(request, AsyncRequestId::Cancel, pdwCancelID))) {
        DropErrors(ppErrors);
        return hr;
    }
    return items;
}

HRESULT COPCGroup::StartGroupRequest(HRESULT (COPCGroup::*factory)(IOPCTKAsyncRequest**), DWORD dwTransactionID,
                                     DWORD* pdwCancelID, const std::function<HRESULT(IOPCTKAsyncRequest*)>& setup)
{
    if (pdwCancelID) *pdwCancelID = 0;
    CWriteLock groupLock(&m_groupLock);
    CWriteLock itemLock(&m_itemLock);
    // m_engine is guarded by the group lock and is null once the group is detached, so it is
    // tested and used under that lock.
    if (m_removed || !m_engine) return E_FAIL;
    if (pdwCancelID == nullptr) return E_INVALIDARG;
    // S_OK means active. A failure is passed on unchanged, while any other success code means an
    // inactive group and becomes E_FAIL.
    HRESULT hr = m_engine->IsActive();
    if (FAILED(hr)) return hr;
    if (hr != S_OK) return E_FAIL;
    // The result reads opposite to the method's name: S_OK means that at least one item is active,
    // so anything else ends the refresh.
    if (FAILED(hr = HasNoActiveItems())) return hr;
    if (hr != S_OK) return E_FAIL;
    CComPtr<IOPCTKAsyncRequest> request;
    hr = (this->*factory)(&request);
    if (SUCCEEDED(hr)) hr = request->SetGroup(this);
    if (SUCCEEDED(hr)) hr = request->SetClientTransactionID(dwTransactionID);
    if (SUCCEEDED(hr)) hr = request->CheckCallback();
    // No per-item error array exists on this path, so a failed setup can simply return; the local
    // pointer releases the request.
    if (SUCCEEDED(hr)) hr = setup(request);
    if (FAILED(hr)) return hr;
    return RegisterAndSchedule(request, AsyncRequestId::Cancel, pdwCancelID);
}

STDMETHODIMP COPCGroup::Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
                             HRESULT** ppErrors)
{
    return CountedMethod(m_component.load(), kCounterAsyncRead, u"IOPCASyncIO2::Read", [&] {
        return StartItemRequest(&COPCGroup::CreateReadRequest, dwCount, phServer, nullptr, dwTransactionID, pdwCancelID,
                                ppErrors, [](IOPCTKAsyncRequest*, HRESULT*) { return S_OK; });
    });
}

STDMETHODIMP COPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD dwTransactionID,
                              DWORD* pdwCancelID, HRESULT** ppErrors)
{
    return CountedMethod(m_component.load(), kCounterAsyncWrite, u"IOPCASyncIO2::Write", [&]() -> HRESULT {
        // StartItemRequest accepts null values, because reads pass none, so a write must catch
        // them here. This path also clears the outputs itself and keeps the same precedence:
        // E_FAIL for a removed group, otherwise E_INVALIDARG.
        if (pItemValues == nullptr) {
            if (ppErrors) *ppErrors = nullptr;
            if (pdwCancelID) *pdwCancelID = 0;
            return IsRemoved() == S_OK ? E_FAIL : E_INVALIDARG;
        }
        return StartItemRequest(&COPCGroup::CreateWriteRequest, dwCount, phServer, pItemValues, dwTransactionID,
                                pdwCancelID, ppErrors, [](IOPCTKAsyncRequest*, HRESULT*) { return S_OK; });
    });
}

STDMETHODIMP COPCGroup::Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID)
{
    return CountedMethod(m_component.load(), kCounterRefresh2, u"IOPCASyncIO2::Refresh2", [&] {
        return StartGroupRequest(&COPCGroup::CreateRefreshRequest, dwTransactionID, pdwCancelID,
                                 [&](IOPCTKAsyncRequest* request) { return request->SetSource(dwSource); });
    });
}

STDMETHODIMP COPCGroup::Cancel2(DWORD dwCancelID)
{
    return CountedMethod(m_component.load(), kCounterCancel2, u"IOPCASyncIO2::Cancel2", [&]() -> HRESULT {
        CWriteLock groupLock(&m_groupLock);
        if (m_removed) return E_FAIL;
        // The local reference keeps the target valid through the steps below, even if it is
        // unregistered meanwhile. An id that is not pending gives E_FAIL.
        CComPtr<IOPCTKAsyncRequest> target = FindPendingRequest(dwCancelID, true);
        if (!target) return E_FAIL;
        // Taken off the queue now, so that it can never complete besides
        // the cancel completion; one that already started completes
        // normally and cannot be cancelled.
        if (target->Cancel() != S_OK) return E_FAIL;
        CComPtr<IOPCTKAsyncRequest> request;
        HRESULT hr = CreateCancelRequest(&request);
        if (SUCCEEDED(hr)) hr = request->SetGroup(this);
        if (SUCCEEDED(hr)) hr = request->SetTargetRequest(target);
        // The ids are registered before scheduling, because a worker may pick up the cancel
        // request as soon as it is queued.
        if (SUCCEEDED(hr)) hr = request->RegisterIDs();
        if (SUCCEEDED(hr)) hr = request->Schedule();
        return hr;
    });
}

STDMETHODIMP COPCGroup::SetEnable(BOOL bEnable)
{
    return CountedMethod(m_component.load(), kCounterSetEnable, u"IOPCASyncIO2::SetEnable", [&]() -> HRESULT {
        CWriteLock groupLock(&m_groupLock);
        if (!m_engine) return E_FAIL;
        // Three outcomes: a failure is returned as it is, S_OK goes on, and any other success code
        // means that no data callback is connected.
        const HRESULT hr = m_engine->HasDataCallback();
        if (FAILED(hr)) return hr;
        if (hr != S_OK) return CONNECT_E_NOCONNECTION;
        return m_engine->SetEnable(bEnable);
    });
}

STDMETHODIMP COPCGroup::GetEnable(BOOL* pbEnable)
{
    return CountedMethod(m_component.load(), kCounterGetEnable, u"IOPCASyncIO2::GetEnable", [&]() -> HRESULT {
        // Unlike SetEnable, this works on its own engine reference instead of holding the group
        // lock throughout; the engine stays alive even if the group detaches during the calls.
        CComPtr<IOPCTKSubscription> engine = Engine();
        if (!engine) return E_FAIL;
        const HRESULT hr = engine->HasDataCallback();
        if (FAILED(hr)) return hr;
        if (hr != S_OK) return CONNECT_E_NOCONNECTION;
        return engine->GetEnable(pbEnable);
    });
}

// ---- IOPCAsyncIO3 ------------------------------------------------------------------------------

STDMETHODIMP COPCGroup::ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, DWORD dwTransactionID,
                                   DWORD* pdwCancelID, HRESULT** ppErrors)
{
    return CountedMethod(m_component.load(), kCounterAsyncReadMaxAge, u"IOPCAsyncIO3::ReadMaxAge", [&]() -> HRESULT {
        // Checked ahead of the shared body, so a null cancel id gives E_INVALIDARG here even on a
        // removed group, where Read gives E_FAIL.
        if (pdwCancelID == nullptr) return E_INVALIDARG;
        return StartItemRequest(&COPCGroup::CreateReadMaxAgeRequest, dwCount, phServer, nullptr, dwTransactionID,
                                pdwCancelID, ppErrors, [&](IOPCTKAsyncRequest* request, HRESULT* errors) -> HRESULT {
                                    // The ages are set through a separate interface of the
                                    // request. If a factory's request lacks it, E_NOINTERFACE
                                    // makes StartItemRequest drop the error array and schedule
                                    // nothing.
                                    CComQIPtr<IOPCTKReadMaxAgeRequest> maxAge(request);
                                    return maxAge ? maxAge->SetMaxAges(dwCount, pdwMaxAge, errors) : E_NOINTERFACE;
                                });
    });
}

STDMETHODIMP COPCGroup::WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, DWORD dwTransactionID,
                                 DWORD* pdwCancelID, HRESULT** ppErrors)
{
    return CountedMethod(m_component.load(), kCounterAsyncWriteVQT, u"IOPCAsyncIO3::WriteVQT", [&]() -> HRESULT {
        if (pdwCancelID == nullptr) return E_INVALIDARG;
        return StartItemRequest(&COPCGroup::CreateWriteVQTRequest, dwCount, phServer, nullptr, dwTransactionID,
                                pdwCancelID, ppErrors, [&](IOPCTKAsyncRequest* request, HRESULT* errors) -> HRESULT {
                                    // The values travel through this setup step, which is why
                                    // StartItemRequest gets null for its VARIANT array. SetVQTs
                                    // takes the error array before the items, unlike SetMaxAges,
                                    // where it comes last.
                                    CComQIPtr<IOPCTKWriteVQTRequest> vqt(request);
                                    return vqt ? vqt->SetVQTs(dwCount, errors, pItemVQT) : E_NOINTERFACE;
                                });
    });
}

STDMETHODIMP COPCGroup::RefreshMaxAge(DWORD dwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID)
{
    return CountedMethod(m_component.load(), kCounterRefreshMaxAge, u"IOPCAsyncIO3::RefreshMaxAge", [&]() -> HRESULT {
        if (pdwCancelID == nullptr) return E_INVALIDARG;
        return StartGroupRequest(&COPCGroup::CreateRefreshMaxAgeRequest, dwTransactionID, pdwCancelID,
                                 [&](IOPCTKAsyncRequest* request) -> HRESULT {
                                     // One age serves the whole refresh, so there is no per-item
                                     // array to match against handles.
                                     CComQIPtr<IOPCTKRefreshMaxAgeRequest> refresh(request);
                                     return refresh ? refresh->SetMaxAge(dwMaxAge) : E_NOINTERFACE;
                                 });
    });
}
