// The AE server object (class VelmoraRuntimeEventServer): one per AE client.
// It serves IOPCEventServer, IOPCCommon and the IOPCShutdown connection
// point, creates event subscriptions and area browsers, answers the queries
// about categories, conditions and attributes from the AE component manager,
// and routes acknowledgements to conditions.
//
// Threads: any MTA thread. m_serverLock, re-entrant, serialises the
// IOPCEventServer bodies (but the five that answer E_NOTIMPL) and comes
// before the locks of everything they call; the last update time has a lock
// of its own so that subscriptions delivering on the AE pool never wait for
// the server lock.
#pragma once

#include <mutex>

#include "ServerToolkit/RuntimeLIB/base/public/LiveReference.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IAEComponent.h"
#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/core/public/COPCServerObject.h"
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "platform/opc/OpcAe.h"

class COPCEventServer
    : public COPCServerObject<COPCEventServer, IAEComponent, IAEServerInternal, kConnectionTypeAE, kServerKindAE>,
      public IOPCEventServer,
      public CComCoClass<COPCEventServer, &CLSID_VelmoraRuntimeEventServer> {
public:
    COPCEventServer() { s_instances.Construct(); }
    ~COPCEventServer() override { s_instances.Destruct(); }

    DECLARE_REGISTRY_RESOURCEID(IDR_VELMORAAE)
    DECLARE_NOT_AGGREGATABLE(COPCEventServer)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_CATEGORY_MAP(COPCEventServer)
    IMPLEMENTED_CATEGORY(CATID_OPCAEServer10)
    END_CATEGORY_MAP()

    BEGIN_COM_MAP(COPCEventServer)
    COM_INTERFACE_ENTRY(IOPCEventServer)
    COM_INTERFACE_ENTRY(IOPCCommon)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IAEServerInternal)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(COPCEventServer)
    CONNECTION_POINT_ENTRY(IID_IOPCShutdown)
    END_CONNECTION_POINT_MAP()

    void FinalRelease();

    // IAEServerInternal (ShutdownRequest comes from the common server base)
    STDMETHOD(GetComponent)(IOPCComponentInternal** component) override;
    STDMETHOD(SetLastUpdateTime)(const FILETIME* time) override;
    STDMETHOD(AddRefIfAlive)() override { return AddRefIfLive(m_dwRef); }

    // IOPCEventServer
    STDMETHOD(GetStatus)(OPCEVENTSERVERSTATUS** ppEventServerStatus) override;
    STDMETHOD(CreateEventSubscription)
    (BOOL bActive, DWORD dwBufferTime, DWORD dwMaxSize, OPCHANDLE hClientSubscription, REFIID riid, LPUNKNOWN* ppUnk,
     DWORD* pdwRevisedBufferTime, DWORD* pdwRevisedMaxSize) override;
    STDMETHOD(QueryAvailableFilters)(DWORD* pdwFilterMask) override;
    STDMETHOD(QueryEventCategories)
    (DWORD dwEventType, DWORD* pdwCount, DWORD** ppdwEventCategories, LPWSTR** ppszEventCategoryDescs) override;
    STDMETHOD(QueryConditionNames)(DWORD dwEventCategory, DWORD* pdwCount, LPWSTR** ppszConditionNames) override;
    STDMETHOD(QuerySubConditionNames)(LPWSTR szConditionName, DWORD* pdwCount, LPWSTR** ppszSubConditionNames) override;
    STDMETHOD(QuerySourceConditions)(LPWSTR szSource, DWORD* pdwCount, LPWSTR** ppszConditionNames) override;
    STDMETHOD(QueryEventAttributes)
    (DWORD dwEventCategory, DWORD* pdwCount, DWORD** ppdwAttrIDs, LPWSTR** ppszAttrDescs,
     VARTYPE** ppvtAttrTypes) override;
    STDMETHOD(TranslateToItemIDs)
    (LPWSTR szSource, DWORD dwEventCategory, LPWSTR szConditionName, LPWSTR szSubconditionName, DWORD dwCount,
     DWORD* pdwAssocAttrIDs, LPWSTR** ppszAttrItemIDs, LPWSTR** ppszNodeNames, CLSID** ppCLSIDs) override;
    STDMETHOD(GetConditionState)
    (LPWSTR szSource, LPWSTR szConditionName, DWORD dwNumEventAttrs, DWORD* pdwAttributeIDs,
     OPCCONDITIONSTATE** ppConditionState) override;
    STDMETHOD(EnableConditionByArea)(DWORD dwNumAreas, LPWSTR* pszAreas) override;
    STDMETHOD(EnableConditionBySource)(DWORD dwNumSources, LPWSTR* pszSources) override;
    STDMETHOD(DisableConditionByArea)(DWORD dwNumAreas, LPWSTR* pszAreas) override;
    STDMETHOD(DisableConditionBySource)(DWORD dwNumSources, LPWSTR* pszSources) override;
    STDMETHOD(AckCondition)
    (DWORD dwCount, LPWSTR szAcknowledgerID, LPWSTR szComment, LPWSTR* pszSource, LPWSTR* pszConditionName,
     FILETIME* pftActiveTime, DWORD* pdwCookie, HRESULT** ppErrors) override;
    STDMETHOD(CreateAreaBrowser)(REFIID riid, LPUNKNOWN* ppUnk) override;

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

private:
    // Counts the call, traces it and runs body under the server lock.
    template <class Body> HRESULT Serve(DWORD counterId, const char16_t* name, Body&& body);
    HRESULT InitSubscription(IAEEventSubscription* subscription, BOOL active, DWORD bufferTime, DWORD maxSize,
                             OPCHANDLE clientHandle);
    CComPtr<IAEComponent> AEComponent();

    std::recursive_mutex m_serverLock;
    std::mutex m_updateTimeLock;
    FILETIME m_lastUpdateTime{}; // guarded by m_updateTimeLock

    static inline CInstanceCounter s_instances;
};
