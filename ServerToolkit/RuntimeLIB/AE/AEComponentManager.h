// The AE component manager: the Alarms and Events side of the runtime. It
// owns the nine event categories and the three condition definitions for the
// life of the process, keeps the condition instances by source, the
// registered event subscriptions (to which it broadcasts every event) and the
// registered AE server objects (which the runtime's shutdown reaches).
//
// Threads: client threads through event servers and subscriptions, AE
// workers (buffer and refresh tasks), DA workers (alarm evaluation), general
// workers (write tracking) and the component's start, stop and shutdown.
// Two re-entrant locks, never held together: m_categoryLock guards the
// category, condition-definition and condition maps; m_lock (the base's
// manager lock, here the subscription lock) guards the subscription and
// server sets.
#pragma once

#include <map>
#include <set>
#include <string>

#include "ServerToolkit/RuntimeLIB/interfaces/IAEComponent.h"
#include "ServerToolkit/RuntimeLIB/DA/public/ComponentManagerBase.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "platform/com/ole/AtlCom.h"

class AEComponentManager : public ComponentManagerBase,
                           public IAEComponent,
                           public IDispatchImpl<AEComponentManager, IOPCTKAEComponentManager> {
public:
    BEGIN_COM_MAP(AEComponentManager)
    COM_INTERFACE_ENTRY(IAEComponent)
    COM_INTERFACE_ENTRY(IOPCComponentManagerInternal)
    COM_INTERFACE_ENTRY(IOPCTKAEComponentManager)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    BEGIN_DISP_MAP(AEComponentManager)
    END_DISP_MAP()

    // Creates the categories, then the condition definitions.
    HRESULT FinalConstruct();

    // IOPCComponentManagerInternal
    STDMETHOD(ShutdownServers)(LPCWSTR reason) override;
    STDMETHOD(DisconnectServers)() override;

    // IAEComponent
    STDMETHOD(QueryEventCategories)(DWORD eventTypeMask, DWORD* count, DWORD** ids, LPWSTR** descriptions) override;
    STDMETHOD(GetCategory)(DWORD id, IAEEventCategory** category) override;
    STDMETHOD(GetConditionDefinition)(LPCWSTR name, IAEConditionDefinition** definition) override;
    STDMETHOD(RegisterSubscription)(IAEEventSubscription* subscription) override;
    STDMETHOD(BroadcastEvents)(IAEEventRecord* record) override;
    STDMETHOD(CreateEventRecord)(DWORD eventType, IAEEventRecord** record) override;
    STDMETHOD(GetServerState)(DWORD* state) override;
    STDMETHOD(UnregisterSubscription)(IAEEventSubscription* subscription) override;
    STDMETHOD(CreateSubscriptionObject)(IAEEventSubscription** subscription) override;
    STDMETHOD(FindCondition)(LPCWSTR source, LPCWSTR conditionName, IAECondition** condition) override;
    STDMETHOD(QuerySourceConditions)(LPCWSTR source, DWORD* count, LPWSTR** names) override;
    STDMETHOD(OpenConditionEnumeration)(AEConditionCursor** cursor) override;
    STDMETHOD(CloseConditionEnumeration)(AEConditionCursor* cursor) override;
    STDMETHOD(GetEnumeratedCondition)(AEConditionCursor* cursor, IAECondition** condition) override;
    STDMETHOD(NextCondition)(AEConditionCursor* cursor) override;
    STDMETHOD(IsEnumerationDone)(AEConditionCursor* cursor) override;
    STDMETHOD(CreateSourceCondition)
    (IAEConditionDefinition* definition, LPCWSTR area, LPCWSTR source, IAECondition** condition) override;
    STDMETHOD(GetDefaultAlarmMessageFormat)(LPWSTR* format) override;
    STDMETHOD(AcknowledgeCondition)(IAECondition* condition, LPCWSTR acknowledgerId, LPCWSTR comment) override;
    STDMETHOD(RemoveServerSubscriptions)(IAEServerInternal* server) override;
    STDMETHOD(RegisterServer)(IAEServerInternal* server) override;
    STDMETHOD(UnregisterServer)(IAEServerInternal* server) override;

    // Start runs OnRun; Stop empties the subscription set and the condition
    // map. Categories, definitions and the server set stay.
    HRESULT Run() override;
    HRESULT Halt() override;

    HRESULT RegisterCategory(IAEEventCategory* category);
    HRESULT RegisterConditionDefinition(IAEConditionDefinition* definition);

protected:
    virtual HRESULT CreateConditionObject(IAECondition** condition);
    virtual HRESULT CreateEventCategories();
    virtual HRESULT CreateConditionDefinitions();
    virtual HRESULT OnRun();

    std::recursive_mutex m_categoryLock;

private:
    using ConditionMap = std::multimap<std::u16string, CComPtr<IAECondition>>;
    friend struct AEConditionCursor;

    std::map<DWORD, CComPtr<IAEEventCategory>> m_categories;                 // m_categoryLock
    std::map<std::u16string, CComPtr<IAEConditionDefinition>> m_definitions; // m_categoryLock
    ConditionMap m_conditions;                                               // m_categoryLock
    std::set<IAEEventSubscription*> m_subscriptions;                         // m_lock, not counted
    std::set<IAEServerInternal*> m_servers;                                  // m_lock, not counted
};
