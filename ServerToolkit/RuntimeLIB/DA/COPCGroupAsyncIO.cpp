/*
 * Turns a client's asynchronous calls on a group into request objects and hands them to the
 * scheduler. Read and Write check their own argument, then share StartItemRequest, which builds
 * the request through the factory it is given. Refresh names no items, so it sets up its request
 * itself. All of them end in RegisterAndSchedule, which is given the place for the transaction ID;
 * Cancel later finds the request by that ID. The object has no fields of its own: locks, removal
 * flag and engine are the group's, reached through m_pOwner.
 */
#include "ServerToolkit/RuntimeLIB/DA/COPCGroupAsyncIO.h"

#include "ServerToolkit/RuntimeLIB/DA/COPCAsyncRequest.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCGroup.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "platform/com/oleaut/TaskMem.h"

namespace {

enum : DWORD {
    kCounterRead = 105,
    kCounterWrite = 106,
    kCounterRefresh = 107,
    kCounterCancel = 108,
};

} // namespace

// The factories are virtual, and StartItemRequest calls through a member pointer, which still
// dispatches virtually: a derived class that overrides one changes the request type without
// touching the start sequence.
HRESULT COPCGroupAsyncIO::CreateReadRequest(IOPCTKAsyncRequest** request)
{
    return CreateAsyncRequest<COPCAdviseReadRequest>(request);
}
HRESULT COPCGroupAsyncIO::CreateWriteRequest(IOPCTKAsyncRequest** request)
{
    return CreateAsyncRequest<COPCAdviseWriteRequest>(request);
}
HRESULT COPCGroupAsyncIO::CreateRefreshRequest(IOPCTKAsyncRequest** request)
{
    return CreateAsyncRequest<COPCAdviseRefreshRequest>(request);
}

// Shared by Read and Write. The hr chain stops at the first step that fails, and nothing is
// scheduled then. A source of 0 means "none" and skips SetSource: Write passes 0, while Read
// passes OPC_DS_CACHE (1) or OPC_DS_DEVICE (2). Read passes null for values.
HRESULT COPCGroupAsyncIO::StartItemRequest(HRESULT (COPCGroupAsyncIO::*factory)(IOPCTKAsyncRequest**), DWORD connection,
                                           DWORD source, DWORD count, OPCHANDLE* serverHandles, VARIANT* values,
                                           DWORD* transactionId, HRESULT** errors)
{
    COPCGroup& group = *m_pOwner;
    if (errors) *errors = nullptr;
    if (transactionId) *transactionId = 0;
    // Group lock first, then item lock, as in the group's item methods; the opposite order could
    // deadlock against them.
    CWriteLock groupLock(&group.m_groupLock);
    CWriteLock itemLock(&group.m_itemLock);
    // Tested under the lock, since the group may be removed while this thread waits for it.
    if (group.m_removed) return E_FAIL;
    CComPtr<IOPCTKAsyncRequest> request;
    HRESULT hr = (this->*factory)(&request);
    if (SUCCEEDED(hr)) hr = request->SetGroup(&group);
    if (SUCCEEDED(hr)) hr = request->SetConnection(connection);
    if (SUCCEEDED(hr) && source != 0) hr = request->SetSource(source);
    DWORD valid = 0;
    if (SUCCEEDED(hr)) hr = request->SetItems(count, serverHandles, values, errors, &valid);
    if (FAILED(hr)) return hr;
    // Scheduled even without a valid item: it completes with an empty
    // stream, and *errors tells which handles failed.
    hr = RegisterAndSchedule(request, AsyncRequestId::Transaction, transactionId);
    // The client gets no error array with a failed call, so the one SetItems made is freed here.
    if (FAILED(hr)) {
        CoTaskMemFree(*errors);
        *errors = nullptr;
    }
    return hr;
}

STDMETHODIMP COPCGroupAsyncIO::Read(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                                    DWORD* pTransactionID, HRESULT** ppErrors)
{
    return CountedMethod(m_pOwner->m_component.load(), kCounterRead, u"IOPCAsyncIO::Read", [&]() -> HRESULT {
        // A bad source is refused before a request exists, but a removed group still answers
        // E_FAIL and not E_INVALIDARG.
        if (dwSource != OPC_DS_CACHE && dwSource != OPC_DS_DEVICE) {
            if (ppErrors) *ppErrors = nullptr;
            if (pTransactionID) *pTransactionID = 0;
            return m_pOwner->IsRemoved() == S_OK ? E_FAIL : E_INVALIDARG;
        }
        return StartItemRequest(&COPCGroupAsyncIO::CreateReadRequest, dwConnection, dwSource, dwCount, phServer,
                                nullptr, pTransactionID, ppErrors);
    });
}

STDMETHODIMP COPCGroupAsyncIO::Write(DWORD dwConnection, DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                                     DWORD* pTransactionID, HRESULT** ppErrors)
{
    return CountedMethod(m_pOwner->m_component.load(), kCounterWrite, u"IOPCAsyncIO::Write", [&]() -> HRESULT {
        // Must be caught here: to StartItemRequest null values simply mean a read.
        if (pItemValues == nullptr) {
            if (ppErrors) *ppErrors = nullptr;
            if (pTransactionID) *pTransactionID = 0;
            return m_pOwner->IsRemoved() == S_OK ? E_FAIL : E_INVALIDARG;
        }
        return StartItemRequest(&COPCGroupAsyncIO::CreateWriteRequest, dwConnection, 0, dwCount, phServer, pItemValues,
                                pTransactionID, ppErrors);
    });
}

STDMETHODIMP COPCGroupAsyncIO::Refresh(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD* pTransactionID)
{
    return CountedMethod(m_pOwner->m_component.load(), kCounterRefresh, u"IOPCAsyncIO::Refresh", [&]() -> HRESULT {
        COPCGroup& group = *m_pOwner;
        if (pTransactionID) *pTransactionID = 0;
        CWriteLock groupLock(&group.m_groupLock);
        CWriteLock itemLock(&group.m_itemLock);
        if (group.m_removed || !group.m_engine) return E_FAIL;
        // IsActive has three outcomes: a failure is passed on, S_OK goes on, and any other success
        // code, such as S_FALSE, becomes E_FAIL.
        HRESULT hr = group.m_engine->IsActive();
        if (FAILED(hr)) return hr;
        if (hr != S_OK) return E_FAIL;
        if (FAILED(hr = group.HasNoActiveItems())) return hr;
        if (hr != S_OK) return E_FAIL;
        CComPtr<IOPCTKAsyncRequest> request;
        hr = CreateRefreshRequest(&request);
        if (SUCCEEDED(hr)) hr = request->SetGroup(&group);
        if (SUCCEEDED(hr)) hr = request->SetConnection(dwConnection);
        if (SUCCEEDED(hr)) hr = request->SetSource(dwSource);
        if (FAILED(hr)) return hr;
        return RegisterAndSchedule(request, AsyncRequestId::Transaction, pTransactionID);
    });
}

STDMETHODIMP COPCGroupAsyncIO::Cancel(DWORD dwTransactionID)
{
    return CountedMethod(m_pOwner->m_component.load(), kCounterCancel, u"IOPCAsyncIO::Cancel", [&]() -> HRESULT {
        COPCGroup& group = *m_pOwner;
        CWriteLock groupLock(&group.m_groupLock);
        if (group.m_removed) return E_FAIL;
        // The CComPtr keeps the request alive through Cancel, even if it completes meanwhile. An
        // ID that matches no pending request gives E_FAIL.
        CComPtr<IOPCTKAsyncRequest> request = group.FindPendingRequest(dwTransactionID, false);
        if (!request) return E_FAIL;
        // A waiting request never reports; a running one completes. No
        // completion is sent for the cancel itself.
        return SUCCEEDED(request->Cancel()) ? S_OK : E_FAIL;
    });
}
