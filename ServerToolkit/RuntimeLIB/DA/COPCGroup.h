// An OPC group of a DA server object: its identity (name, server handle,
// locale, time bias), its removed and public flags and the state-management
// interfaces. The timing state (update rate, active and enable flags, client
// handle, percent deadband, keep-alive) lives in the group's subscription
// engine, made when the group attaches to its server.
//
// Threads: client calls on MTA threads, the engine from DA workers. The
// group lock guards the state fields; server, scanner and component are
// set once while the server attaches the group and read without it. The
// group calls its server (RenameGroup, AddGroup of a clone) only after
// leaving its own lock: the server's locks come first.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "ServerToolkit/RuntimeLIB/DA/CGroupItemList.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCGroupAsyncIO.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCGroupDataObject.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IDAComponent.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAsyncRequest.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKSubscription.h"
#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/OpcDa.h"
#include "platform/win/Windows.h"

struct IOPCTKAddressSpace;
struct IOPCTKTag;

class COPCGroup : public CComObjectRootEx<CComMultiThreadModel>,
                  public IOPCItemMgt,
                  public IOPCSyncIO2,
                  public IOPCAsyncIO3,
                  public IOPCItemDeadbandMgt,
                  public IConnectionPointContainer,
                  public IOPCGroupStateMgt2,
                  public IOPCPublicGroupStateMgt,
                  public IOPCTKGroup {
public:
    COPCGroup();
    ~COPCGroup() override;

    DECLARE_NOT_AGGREGATABLE(COPCGroup)

    BEGIN_COM_MAP(COPCGroup)
    COM_INTERFACE_ENTRY(IOPCItemMgt)
    COM_INTERFACE_ENTRY(IOPCSyncIO2)
    COM_INTERFACE_ENTRY(IOPCAsyncIO3)
    COM_INTERFACE_ENTRY(IOPCItemDeadbandMgt)
    COM_INTERFACE_ENTRY2(IOPCSyncIO, IOPCSyncIO2)
    COM_INTERFACE_ENTRY2(IOPCAsyncIO2, IOPCAsyncIO3)
    COM_INTERFACE_ENTRY_CACHED_TEAR_OFF(IID_IOPCAsyncIO, COPCGroupAsyncIO, m_asyncIO)
    COM_INTERFACE_ENTRY_CACHED_TEAR_OFF(IID_IDataObject, COPCGroupDataObject, m_dataObject)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IOPCGroupStateMgt2)
    COM_INTERFACE_ENTRY(IOPCTKGroup)
    COM_INTERFACE_ENTRY2(IOPCGroupStateMgt, IOPCGroupStateMgt2)
    END_COM_MAP()

    void FinalRelease();

    // IOPCItemMgt (COPCGroupItems.cpp)
    STDMETHOD(AddItems)
    (DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults, HRESULT** ppErrors) override;
    STDMETHOD(ValidateItems)
    (DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate, OPCITEMRESULT** ppValidationResults,
     HRESULT** ppErrors) override;
    STDMETHOD(RemoveItems)(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;
    STDMETHOD(SetActiveState)(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive, HRESULT** ppErrors) override;
    STDMETHOD(SetClientHandles)(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient, HRESULT** ppErrors) override;
    STDMETHOD(SetDatatypes)
    (DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes, HRESULT** ppErrors) override;
    STDMETHOD(CreateEnumerator)(REFIID riid, LPUNKNOWN* ppUnk) override;

    // IOPCItemDeadbandMgt (COPCGroupItems.cpp)
    STDMETHOD(SetItemDeadband)
    (DWORD dwCount, OPCHANDLE* phServer, FLOAT* pPercentDeadband, HRESULT** ppErrors) override;
    STDMETHOD(GetItemDeadband)
    (DWORD dwCount, OPCHANDLE* phServer, FLOAT** ppPercentDeadband, HRESULT** ppErrors) override;
    STDMETHOD(ClearItemDeadband)(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;

    // IOPCSyncIO / IOPCSyncIO2 (COPCGroupSyncIO.cpp)
    STDMETHOD(Read)
    (OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
     HRESULT** ppErrors) override;
    STDMETHOD(Write)(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors) override;
    STDMETHOD(ReadMaxAge)
    (DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, VARIANT** ppvValues, WORD** ppwQualities,
     FILETIME** ppftTimeStamps, HRESULT** ppErrors) override;
    STDMETHOD(WriteVQT)(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) override;

    // IOPCAsyncIO2 / IOPCAsyncIO3 (COPCGroupAsync.cpp)
    STDMETHOD(Read)
    (DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) override;
    STDMETHOD(Write)
    (DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD dwTransactionID, DWORD* pdwCancelID,
     HRESULT** ppErrors) override;
    STDMETHOD(Refresh2)(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) override;
    STDMETHOD(Cancel2)(DWORD dwCancelID) override;
    STDMETHOD(SetEnable)(BOOL bEnable) override;
    STDMETHOD(GetEnable)(BOOL* pbEnable) override;
    STDMETHOD(ReadMaxAge)
    (DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID,
     HRESULT** ppErrors) override;
    STDMETHOD(WriteVQT)
    (DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, DWORD dwTransactionID, DWORD* pdwCancelID,
     HRESULT** ppErrors) override;
    STDMETHOD(RefreshMaxAge)(DWORD dwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID) override;

    // Request factories: a new request with one reference.
    virtual HRESULT CreateReadRequest(IOPCTKAsyncRequest** request);
    virtual HRESULT CreateWriteRequest(IOPCTKAsyncRequest** request);
    virtual HRESULT CreateRefreshRequest(IOPCTKAsyncRequest** request);
    virtual HRESULT CreateCancelRequest(IOPCTKAsyncRequest** request);
    virtual HRESULT CreateReadMaxAgeRequest(IOPCTKAsyncRequest** request);
    virtual HRESULT CreateWriteVQTRequest(IOPCTKAsyncRequest** request);
    virtual HRESULT CreateRefreshMaxAgeRequest(IOPCTKAsyncRequest** request);

    // IConnectionPointContainer: the engine's, for IOPCDataCallback.
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override;
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override;

    // IOPCGroupStateMgt / IOPCGroupStateMgt2
    STDMETHOD(GetState)
    (DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
     OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup) override;
    STDMETHOD(SetState)
    (DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive, LONG* pTimeBias, FLOAT* pPercentDeadband,
     DWORD* pLCID, OPCHANDLE* phClientGroup) override;
    STDMETHOD(SetName)(LPCWSTR szName) override;
    STDMETHOD(CloneGroup)(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override;
    STDMETHOD(SetKeepAlive)(DWORD dwKeepAliveTime, DWORD* pdwRevisedKeepAliveTime) override;
    STDMETHOD(GetKeepAlive)(DWORD* pdwKeepAliveTime) override;

    // IOPCPublicGroupStateMgt: carried, not handed out.
    STDMETHOD(GetState)(BOOL* pPublic) override;
    STDMETHOD(MoveToPublic)() override;

    // IOPCTKGroup
    STDMETHOD(RegisterRequest)(DWORD firstId, DWORD secondId, IUnknown* request) override;
    STDMETHOD(AddItemIDs)
    (LPCWSTR itemId, DWORD count, DWORD* subItemIds, OPCITEMRESULT** results, HRESULT** errors) override;
    STDMETHOD(ReadFromCache)
    (DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items, OPCHANDLE* clientHandles, FILETIME* timeStamps,
     WORD* qualities, VARIANT* values, HRESULT* errors) override;
    STDMETHOD(CreateItemEnumeratorObject)(IUnknown** enumerator) override;
    STDMETHOD(GetRequestItem)
    (DWORD, OPCHANDLE*, IOPCTKItem**, DWORD, OPCHANDLE* clientHandle, IOPCTKItem** item) override;
    STDMETHOD(UnregisterRequest)(DWORD firstId, DWORD secondId) override;
    STDMETHOD(GetItemByHandle)(OPCHANDLE serverHandle, IOPCTKItem** item) override;
    STDMETHOD(GetClientHandle)(OPCHANDLE* handle) override;
    STDMETHOD(IsRemoved)() override;
    STDMETHOD(GetLCID)(LCID* lcid) override;
    STDMETHOD(GetName)(LPWSTR* name) override;
    STDMETHOD(GetServer)(IDAServerInternal** server) override;
    STDMETHOD(GetPercentDeadband)(FLOAT* deadband) override;
    STDMETHOD(GetScanner)(IOPCTKScanner** scanner) override;
    STDMETHOD(GetServerHandle)(OPCHANDLE* handle) override;
    STDMETHOD(GetSubscriptionEngine)(IOPCTKSubscription** engine) override;
    STDMETHOD(GetUpdateRate)(DWORD* rate) override;
    STDMETHOD(SetCallbackEnable)(BOOL enable) override;
    STDMETHOD(SetActive)(BOOL active) override;
    STDMETHOD(SetClientHandle)(OPCHANDLE handle) override;
    STDMETHOD(SetRemoved)(BOOL removed) override;
    STDMETHOD(SetLCID)(LCID lcid) override;
    STDMETHOD(StoreName)(LPCWSTR name) override;
    STDMETHOD(SetServer)(IDAServerInternal* server) override;
    STDMETHOD(SetPercentDeadband)(FLOAT deadband) override;
    STDMETHOD(SetServerHandle)(OPCHANDLE handle) override;
    STDMETHOD(SetTimeBias)(LONG bias) override;
    STDMETHOD(SetUpdateRate)(DWORD rate) override;
    STDMETHOD(SetAddressSpace)(IOPCTKConfiguration* configuration) override;
    STDMETHOD(IsAlwaysUpdateTimestamp)() override;
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) override;
    STDMETHOD(ReportUpdateTime)(FILETIME time) override;
    STDMETHOD(IsAlwaysForceUpdate)() override;
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) override;
    STDMETHOD(SetDAComponent)(IDAComponent* daComponent) override;
    STDMETHOD(Disconnect)() override;
    STDMETHOD(ReadSync)
    (OPCDATASOURCE source, DWORD count, OPCHANDLE* serverHandles, OPCITEMSTATE** states, HRESULT** errors) override;
    STDMETHOD(ReadMaxAgeItems)
    (DWORD count, IOPCTKItem** items, DWORD* maxAges, VARIANT** values, WORD** qualities, FILETIME** timeStamps,
     HRESULT** errors) override;
    STDMETHOD(WriteVQTItems)(DWORD count, OPCHANDLE* serverHandles, OPCITEMVQT* vqts, HRESULT** errors) override;
    STDMETHOD(RefreshMaxAgeItems)
    (DWORD maxAge, DWORD* count, OPCHANDLE** clientHandles, VARIANT** values, WORD** qualities, FILETIME** timeStamps,
     HRESULT** errors) override;

    // S_OK when an item of the group is active, S_FALSE when none is.
    HRESULT HasNoActiveItems();

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

private:
    friend class COPCGroupAsyncIO;
    friend class COPCGroupDataObject;

    // The body of IOPCSyncIO::Read, also run for internal callers.
    HRESULT ReadBody(OPCDATASOURCE source, DWORD count, OPCHANDLE* serverHandles, OPCITEMSTATE** states,
                     HRESULT** errors);
    // A pending request by its cancel id or its transaction id, or null.
    CComPtr<IOPCTKAsyncRequest> FindPendingRequest(DWORD id, bool byCancelId);
    // Empties the pending maps and cancels what they held.
    void CancelPendingRequests();
    // Builds, loads (SetItems, then setup) and schedules a request over
    // items; the common body of the item methods of IOPCAsyncIO2/3.
    template <class Setup>
    HRESULT StartItemRequest(HRESULT (COPCGroup::*factory)(IOPCTKAsyncRequest**), DWORD count, OPCHANDLE* serverHandles,
                             VARIANT* values, DWORD transactionId, DWORD* cancelId, HRESULT** errors, Setup setup);
    // The same for a refresh of the group's active items.
    HRESULT StartGroupRequest(HRESULT (COPCGroup::*factory)(IOPCTKAsyncRequest**), DWORD transactionId, DWORD* cancelId,
                              const std::function<HRESULT(IOPCTKAsyncRequest*)>& setup);
    enum class Mode { Add, Validate };
    HRESULT AddOrValidateItems(Mode mode, DWORD count, OPCITEMDEF* defs, OPCITEMRESULT** results, HRESULT** errors);
    // The item ID of the data item that carries the tag, and the property
    // the client's ID names (0: the data item itself). Group lock held.
    HRESULT ResolveItemIDLocked(LPCWSTR itemId, std::u16string& tagItemId, DWORD& subItemId);
    HRESULT AddOneItem(Mode mode, const OPCITEMDEF& def, LPCWSTR tagItemId, DWORD subItemId, OPCITEMRESULT& result);
    HRESULT InitItemObject(IOPCTKItem* item, LPCWSTR itemId, IOPCTKTag* tag, DWORD subItemId, BOOL active,
                           OPCHANDLE clientHandle, VARTYPE requestedType, VARTYPE* canonicalType, DWORD* rights);
    HRESULT ReleaseItemHandle(OPCHANDLE serverHandle);
    // Adds this group's items (IDs, active flags, client handles, requested
    // types) to a clone through its IOPCItemMgt; per-item errors are not
    // looked at.
    HRESULT CopyItemsTo(IUnknown* clone);
    // Runs perItem(handle, i) for each entry into a new error array: the
    // common frame of the per-item methods.
    template <class PerItem> HRESULT ForEachHandle(DWORD count, OPCHANDLE* handles, HRESULT** errors, PerItem perItem);
    template <class Body> HRESULT Call(DWORD counter, const char16_t* name, Body&& body);
    // The engine with a reference, or null once detached.
    CComPtr<IOPCTKSubscription> Engine();

    CRITICAL_SECTION m_groupLock;
    std::u16string m_name;
    OPCHANDLE m_serverHandle = 0;
    LCID m_lcid = 0;
    LONG m_timeBias = 0;
    bool m_public = false;
    bool m_removed = false;
    DWORD m_alwaysForceUpdate = 0;
    DWORD m_alwaysUpdateTimestamp = 1;
    DWORD m_subscriptionUpdateMethod = 0;

    // Not counted: the server owns the group. Set while the server attaches
    // or detaches the group, read from any thread.
    std::atomic<IDAServerInternal*> m_server{nullptr};
    std::atomic<IOPCTKScanner*> m_scanner{nullptr};
    std::atomic<IOPCComponentInternal*> m_component{nullptr};
    std::atomic<IDAComponent*> m_daComponent{nullptr};
    CComPtr<IOPCTKAddressSpace> m_addressSpace;
    CComPtr<IOPCTKSubscription> m_engine; // guarded by m_groupLock

    CRITICAL_SECTION m_itemLock; // the item set; taken after m_groupLock
    CGroupItemList m_items;      // by server handle

    // The DA 1.0 tear-offs, made on their first request.
    CComPtr<IUnknown> m_asyncIO;
    CComPtr<IUnknown> m_dataObject;

    // The pending asynchronous requests; taken after m_itemLock.
    CRITICAL_SECTION m_requestLock;
    std::map<DWORD, CComPtr<IOPCTKAsyncRequest>> m_requestsByTransaction;
    std::map<DWORD, CComPtr<IOPCTKAsyncRequest>> m_requestsByCancel;

    static inline CInstanceCounter s_instances;
};
