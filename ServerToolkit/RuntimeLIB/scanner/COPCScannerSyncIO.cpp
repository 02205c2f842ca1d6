// COPCScanner's synchronous reads and writes: each borrows an operation of
// its pool for the call.
#include <new>
#include <vector>

#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCScanner.h"
#include "platform/opc/OpcDa.h"

// Runs a read or write on the calling thread with an operation taken from a pool, and puts the
// operation back before returning. A slot is acquired first, then the operation is popped under
// the pool's lock; the Run method ties it to this scanner, prepares it for the items, executes it
// and unties it. Reads and writes have slots, pools and locks of their own, so waiting writers
// hold up no reader. The pool locks are held only to move the pointer, never during device work.
STDMETHODIMP COPCScanner::ExecuteRead(IOPCTKGroup* group, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items,
                                      OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values,
                                      HRESULT* errors)
{
    // Waits until an operation is free. There must be no more slots than operations in the pool,
    // because front() below does not check for an empty one.
    m_readSlots.acquire();
    CComPtr<IOPCTKReadOperation> operation;
    {
        std::scoped_lock lock(m_readPoolLock);
        operation = std::move(m_readPool.front());
        m_readPool.pop_front();
    }
    HRESULT hr =
        RunRead(operation, group, count, serverHandles, items, clientHandles, times, qualities, values, errors);
    {
        // The operation goes back before the slot is released, so a thread woken by the release
        // finds it there. It goes back after a failed read too, which keeps the pool's size
        // constant.
        std::scoped_lock lock(m_readPoolLock);
        m_readPool.push_back(std::move(operation));
    }
    m_readSlots.release();
    return hr;
}

HRESULT COPCScanner::RunRead(IOPCTKReadOperation* operation, IOPCTKGroup* group, DWORD count, OPCHANDLE* serverHandles,
                             IOPCTKItem** items, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities,
                             VARIANT* values, HRESULT* errors)
{
    if (!operation) return E_FAIL;
    CComQIPtr<IOPCTKDeviceOperation> device(operation);
    if (!device) return E_NOINTERFACE;
    // Pooled operations belong to a scanner only for the length of a call. Once this has
    // succeeded, each path leads to the SetScanner(nullptr) below, also when Prepare fails.
    HRESULT hr = device->SetScanner(this);
    if (FAILED(hr)) return hr;
    // Prepare's result is kept apart because S_FALSE is a success that the read's own result would
    // hide. With S_FALSE here and S_OK from the read the caller gets S_FALSE; a failed read keeps
    // its failure.
    const HRESULT prepared = operation->Prepare(group, count, serverHandles, items);
    hr = prepared;
    if (SUCCEEDED(prepared)) {
        hr = RunReadOperation(operation, 0, count, clientHandles, times, qualities, values, errors);
        if (hr == S_OK && prepared == S_FALSE) hr = S_FALSE;
    }
    device->SetScanner(nullptr);
    return hr;
}

STDMETHODIMP COPCScanner::RunReadOperation(IOPCTKReadOperation* operation, DWORD kind, DWORD count,
                                           OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values,
                                           HRESULT* errors)
{
    if (operation == nullptr) return E_INVALIDARG;
    return operation->ExecuteFrom(kind, count, clientHandles, times, qualities, values, errors);
}

STDMETHODIMP COPCScanner::ExecuteWriteValues(IOPCTKGroup* group, DWORD count, OPCHANDLE* serverHandles,
                                             IOPCTKItem** items, VARIANT* values, HRESULT* errors)
{
    std::vector<BOOL> qualitySpecified, timestampSpecified;
    std::vector<WORD> qualities;
    std::vector<FILETIME> timestamps;
    try {
        // Both flags are 0 for each item, so the good quality and zero time beside them only fill
        // the arrays that ExecuteWrite expects.
        qualitySpecified.assign(count, 0);
        timestampSpecified.assign(count, 0);
        qualities.assign(count, OPC_QUALITY_GOOD);
        timestamps.assign(count, FILETIME{});
    } catch (const std::bad_alloc&) {
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    // The arrays live in this frame, which is enough because ExecuteWrite returns only after the
    // operation has run.
    return ExecuteWrite(group, count, serverHandles, items, values, qualitySpecified.data(), qualities.data(),
                        timestampSpecified.data(), timestamps.data(), errors);
}

STDMETHODIMP COPCScanner::ExecuteWrite(IOPCTKGroup* group, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items,
                                       VARIANT* values, BOOL* qualitySpecified, WORD* qualities,
                                       BOOL* timestampSpecified, FILETIME* timestamps, HRESULT* errors)
{
    // Same order as in ExecuteRead: slot, pop, run, push, release. The push must stay ahead of the
    // release.
    m_writeSlots.acquire();
    CComPtr<IOPCTKWriteOperation> operation;
    {
        std::scoped_lock lock(m_writePoolLock);
        operation = std::move(m_writePool.front());
        m_writePool.pop_front();
    }
    HRESULT hr = RunWrite(operation, group, count, serverHandles, items, values, qualitySpecified, qualities,
                          timestampSpecified, timestamps, errors);
    {
        std::scoped_lock lock(m_writePoolLock);
        m_writePool.push_back(std::move(operation));
    }
    m_writeSlots.release();
    return hr;
}

HRESULT COPCScanner::RunWrite(IOPCTKWriteOperation* operation, IOPCTKGroup* group, DWORD count,
                              OPCHANDLE* serverHandles, IOPCTKItem** items, VARIANT* values, BOOL* qualitySpecified,
                              WORD* qualities, BOOL* timestampSpecified, FILETIME* timestamps, HRESULT* errors)
{
    if (!operation) return E_FAIL;
    CComQIPtr<IOPCTKDeviceOperation> device(operation);
    if (!device) return E_NOINTERFACE;
    HRESULT hr = device->SetScanner(this);
    if (FAILED(hr)) return hr;
    // Set on each use and before Prepare, since a pooled operation may still carry the settings of
    // its last call.
    operation->SetTrackingWrites(m_trackingWrites);
    operation->SetAutoUpdateCache(m_writeAutoUpdateCache != 0);
    const HRESULT prepared = operation->Prepare(group, count, serverHandles, items);
    hr = prepared;
    if (SUCCEEDED(prepared)) {
        hr = RunWriteOperation(operation, 0, count, values, qualitySpecified, qualities, timestampSpecified, timestamps,
                               errors);
        // A plain success is lowered to S_FALSE when Prepare reported S_FALSE; other results of
        // the write stay as they are.
        if (hr == S_OK && prepared == S_FALSE) hr = S_FALSE;
    }
    device->SetScanner(nullptr);
    return hr;
}

STDMETHODIMP COPCScanner::RunWriteOperation(IOPCTKWriteOperation* operation, DWORD kind, DWORD count, VARIANT* values,
                                            BOOL* qualitySpecified, WORD* qualities, BOOL* timestampSpecified,
                                            FILETIME* timestamps, HRESULT* errors)
{
    if (operation == nullptr) return E_INVALIDARG;
    return operation->WriteFrom(kind, count, values, qualitySpecified, qualities, timestampSpecified, timestamps,
                                errors);
}
