// One asynchronous operation of a group (DA 1.0 Read, Write and Refresh,
// DA 2.0 Read, Write, Refresh2 and Cancel2, DA 3.0 ReadMaxAge, WriteVQT and
// RefreshMaxAge) as a request object: built, loaded and scheduled on the
// client's thread, run once on a DA scheduler worker, reporting through the
// group's subscription engine. Each kind is a class below that supplies
// Execute and the advise formats it accepts.
//
// Threads: the creating method (holding the group lock) loads and schedules
// it under m_lock; from then on the loaded state belongs to the one DA
// worker that runs it, so Execute takes no m_lock while it calls the
// group's I/O, the scanner and the client's callbacks through the engine
// (and the group's locks never come after m_lock). Cancel, RegisterIDs and
// UnregisterIDs touch only atomics and, under m_lock alone, the group,
// engine and scanner references. Lock order: group lock, item lock, m_lock,
// the group's request lock, the scheduler's locks.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/CItemValueArrays.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAsyncRequest.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKSubscription.h"
#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"

class COPCAsyncRequest : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKAsyncRequest {
public:
    COPCAsyncRequest() { s_instances.Construct(); }
    ~COPCAsyncRequest() override { s_instances.Destruct(); }

    void FinalRelease();

    STDMETHOD(Cancel)() override;
    STDMETHOD(CheckCallback)() override;
    STDMETHOD(GetCancelID)(DWORD* id) override;
    STDMETHOD(GetTransactionID)(DWORD* id) override;
    STDMETHOD(Schedule)() override;
    STDMETHOD(SetClientTransactionID)(DWORD id) override;
    STDMETHOD(SetConnection)(DWORD connection) override;
    STDMETHOD(SetGroup)(IOPCTKGroup* group) override;
    STDMETHOD(SetItems)
    (DWORD count, OPCHANDLE* serverHandles, VARIANT* values, HRESULT** errors, DWORD* validCount) override;
    STDMETHOD(SetSource)(DWORD source) override;
    STDMETHOD(SetTargetRequest)(IOPCTKAsyncRequest* request) override;
    STDMETHOD(RegisterIDs)() override;
    STDMETHOD(UnregisterIDs)() override;
    STDMETHOD_(BOOL, IsAdviseFormat)(DWORD) override { return FALSE; }
    STDMETHOD(Execute)() override = 0;
    STDMETHOD(ClearItems)() override;
    STDMETHOD(GetClientTransactionID)(DWORD* id) override;

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

protected:
    // The kinds that write take a copy of each valid item's value.
    virtual bool IsWriteKind() const { return false; }
    // Keeps the entries of the valid items (error not a failure) of a
    // per-item array of the client's count.
    template <class T> std::vector<T> KeepValid(DWORD count, const HRESULT* errors, const T* source) const
    {
        std::vector<T> kept;
        for (DWORD i = 0; i < count; ++i)
            if (SUCCEEDED(errors[i])) kept.push_back(source[i]);
        return kept;
    }
    // The valid items as a plain array for the scanner and the group.
    std::vector<IOPCTKItem*> RawItems() const;
    DWORD ValidCount() const { return DWORD(m_items.size()); }
    DWORD TransactionId() const { return m_transactionId; }
    // The request's own IUnknown (the base has no interface map).
    IUnknown* Self() { return static_cast<IOPCTKAsyncRequest*>(this); }

    std::recursive_mutex m_lock;
    CComPtr<IOPCTKGroup> m_group;
    CComPtr<IOPCTKSubscription> m_engine;
    CComPtr<IOPCTKScanner> m_scanner;
    DWORD m_connection = 0;
    DWORD m_source = 0;
    DWORD m_clientTransactionId = 0;
    // The valid items in the client's order and their results.
    std::vector<CComPtr<IOPCTKItem>> m_items;
    std::vector<OPCHANDLE> m_serverHandles;
    CItemValueArrays m_results;
    std::vector<CComVariant> m_writeValues;
    CComPtr<IOPCTKAsyncRequest> m_target;

private:
    static DWORD WINAPI TaskCallback(void* context);

    std::atomic<DWORD> m_transactionId{0};
    std::atomic<DWORD> m_cancelId{0};
    std::atomic<DWORD> m_taskId{0};
    std::atomic<bool> m_registered{false};

    static inline CInstanceCounter s_instances;
};

// The request kinds, one per asynchronous method.
#define OPC_ASYNC_REQUEST_MAP(x)                                                                                       \
    DECLARE_NOT_AGGREGATABLE(x)                                                                                        \
    BEGIN_COM_MAP(x)                                                                                                   \
    COM_INTERFACE_ENTRY(IOPCTKAsyncRequest)                                                                            \
    END_COM_MAP()

class COPCAdviseReadRequest : public COPCAsyncRequest {
public:
    OPC_ASYNC_REQUEST_MAP(COPCAdviseReadRequest)
    STDMETHOD_(BOOL, IsAdviseFormat)(DWORD format) override;
    STDMETHOD(Execute)() override;
};

class COPCAdviseWriteRequest : public COPCAsyncRequest {
public:
    OPC_ASYNC_REQUEST_MAP(COPCAdviseWriteRequest)
    STDMETHOD_(BOOL, IsAdviseFormat)(DWORD format) override;
    STDMETHOD(Execute)() override;

protected:
    bool IsWriteKind() const override { return true; }
};

class COPCAdviseRefreshRequest : public COPCAsyncRequest {
public:
    OPC_ASYNC_REQUEST_MAP(COPCAdviseRefreshRequest)
    STDMETHOD_(BOOL, IsAdviseFormat)(DWORD format) override;
    STDMETHOD(Execute)() override;
};

class COPCReadRequest : public COPCAsyncRequest {
public:
    OPC_ASYNC_REQUEST_MAP(COPCReadRequest)
    STDMETHOD(Execute)() override;
};

class COPCWriteRequest : public COPCAsyncRequest {
public:
    OPC_ASYNC_REQUEST_MAP(COPCWriteRequest)
    STDMETHOD(Execute)() override;

protected:
    bool IsWriteKind() const override { return true; }
};

class COPCRefreshRequest : public COPCAsyncRequest {
public:
    OPC_ASYNC_REQUEST_MAP(COPCRefreshRequest)
    STDMETHOD(Execute)() override;
};

class COPCCancelRequest : public COPCAsyncRequest {
public:
    OPC_ASYNC_REQUEST_MAP(COPCCancelRequest)
    STDMETHOD(Execute)() override;
};

class COPCReadMaxAgeRequest : public COPCAsyncRequest, public IOPCTKReadMaxAgeRequest {
public:
    DECLARE_NOT_AGGREGATABLE(COPCReadMaxAgeRequest)
    BEGIN_COM_MAP(COPCReadMaxAgeRequest)
    COM_INTERFACE_ENTRY(IOPCTKAsyncRequest)
    COM_INTERFACE_ENTRY(IOPCTKReadMaxAgeRequest)
    END_COM_MAP()
    STDMETHOD(Execute)() override;
    STDMETHOD(SetMaxAges)(DWORD count, DWORD* maxAges, HRESULT* errors) override;
    STDMETHOD(ClearItems)() override;

private:
    std::vector<DWORD> m_maxAges;
};

class COPCWriteVQTRequest : public COPCAsyncRequest, public IOPCTKWriteVQTRequest {
public:
    DECLARE_NOT_AGGREGATABLE(COPCWriteVQTRequest)
    BEGIN_COM_MAP(COPCWriteVQTRequest)
    COM_INTERFACE_ENTRY(IOPCTKAsyncRequest)
    COM_INTERFACE_ENTRY(IOPCTKWriteVQTRequest)
    END_COM_MAP()
    STDMETHOD(Execute)() override;
    STDMETHOD(SetVQTs)(DWORD count, HRESULT* errors, OPCITEMVQT* vqts) override;
    STDMETHOD(ClearItems)() override;

private:
    std::vector<OPCITEMVQT> m_vqts; // values owned: cleared by ClearItems
};

class COPCRefreshMaxAgeRequest : public COPCAsyncRequest, public IOPCTKRefreshMaxAgeRequest {
public:
    DECLARE_NOT_AGGREGATABLE(COPCRefreshMaxAgeRequest)
    BEGIN_COM_MAP(COPCRefreshMaxAgeRequest)
    COM_INTERFACE_ENTRY(IOPCTKAsyncRequest)
    COM_INTERFACE_ENTRY(IOPCTKRefreshMaxAgeRequest)
    END_COM_MAP()
    STDMETHOD(Execute)() override;
    STDMETHOD(SetMaxAge)(DWORD maxAge) override;

private:
    DWORD m_maxAge = 0;
};

// A new request of kind Kind with one reference on its request face
// (E_OUTOFMEMORY counted).
template <class Kind> HRESULT CreateAsyncRequest(IOPCTKAsyncRequest** request)
{
    if (request == nullptr) return E_POINTER;
    *request = nullptr;
    CComObject<Kind>* object = nullptr;
    HRESULT hr = CComObject<Kind>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IOPCTKAsyncRequest, reinterpret_cast<void**>(request));
}

// The id a client gets back for a request: its cancel id (DA 2.0 and 3.0)
// or its transaction id (DA 1.0).
enum class AsyncRequestId { Cancel, Transaction };
// Draws the request's ids, writes the client's id to *id and schedules the
// request; on a failure nothing stays scheduled and *id is 0.
HRESULT RegisterAndSchedule(IOPCTKAsyncRequest* request, AsyncRequestId kind, DWORD* id);
