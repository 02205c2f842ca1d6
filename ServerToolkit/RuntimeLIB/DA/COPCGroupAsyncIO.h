// The DA 1.0 IOPCAsyncIO of a group: a tear-off made on the first request
// for the interface and kept by its group; its references count on the
// group. Read, Write and Refresh build an advise request whose completion
// goes as a stream to the IAdviseSink of the advise connection named;
// Cancel takes a waiting request off the scheduler at once.
// Threads: client threads; it takes the group's locks as the group's own
// asynchronous methods do.
#pragma once

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAsyncRequest.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/OpcDa.h"

class COPCGroup;

class COPCGroupAsyncIO : public CComTearOffObjectBase<COPCGroup, CComMultiThreadModel>, public IOPCAsyncIO {
public:
    BEGIN_COM_MAP(COPCGroupAsyncIO)
    COM_INTERFACE_ENTRY(IOPCAsyncIO)
    END_COM_MAP()

    STDMETHOD(Read)
    (DWORD dwConnection, OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, DWORD* pTransactionID,
     HRESULT** ppErrors) override;
    STDMETHOD(Write)
    (DWORD dwConnection, DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD* pTransactionID,
     HRESULT** ppErrors) override;
    STDMETHOD(Refresh)(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD* pTransactionID) override;
    STDMETHOD(Cancel)(DWORD dwTransactionID) override;

    virtual HRESULT CreateReadRequest(IOPCTKAsyncRequest** request);
    virtual HRESULT CreateWriteRequest(IOPCTKAsyncRequest** request);
    virtual HRESULT CreateRefreshRequest(IOPCTKAsyncRequest** request);

private:
    HRESULT StartItemRequest(HRESULT (COPCGroupAsyncIO::*factory)(IOPCTKAsyncRequest**), DWORD connection, DWORD source,
                             DWORD count, OPCHANDLE* serverHandles, VARIANT* values, DWORD* transactionId,
                             HRESULT** errors);
};
