// The DA component manager: the Data Access side of the runtime, one per
// process. It keeps the set of DA server objects (passing them each new
// configuration, the shutdown request and the final disconnection), the
// group update-rate settings, the named group definitions, and makes the
// runtime's internal DA servers.
//
// Threads: any. m_lock (the base's manager lock) guards every field; the
// servers are called after it is left (ForEachServer).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/public/ComponentManagerBase.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IDAComponent.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "platform/com/ole/AtlCom.h"

struct IGroupDefinition;
struct IOPCTKAddressSpace;
class COPCBranchPos;
class COPCLeafPos;

// Rates that the settings fall back to when they are missing or 0 (a period
// of 0 would make the group's update task a one-shot task).
inline constexpr DWORD kDefaultMinUpdateRateMs = 2;
inline constexpr DWORD kDefaultDefaultUpdateRateMs = 50;

class DAComponentManager : public ComponentManagerBase,
                           public IDAComponent,
                           public IDispatchImpl<DAComponentManager, IOPCTKDAComponentManager> {
public:
    BEGIN_COM_MAP(DAComponentManager)
    COM_INTERFACE_ENTRY(IDAComponent)
    COM_INTERFACE_ENTRY(IOPCComponentManagerInternal)
    COM_INTERFACE_ENTRY(IOPCTKDAComponentManager)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    BEGIN_DISP_MAP(DAComponentManager)
    END_DISP_MAP()

    ~DAComponentManager();

    // IOPCComponentManagerInternal
    STDMETHOD(SetConfiguration)(IOPCTKConfiguration* configuration) override;
    STDMETHOD(ShutdownServers)(LPCWSTR reason) override;
    STDMETHOD(DisconnectServers)() override;

    // IDAComponent
    STDMETHOD(CreateInternalServer)(IOPCServer** server) override;
    STDMETHOD(GetBandWidth)(DWORD* bandWidth) override;
    STDMETHOD(GetTimeZoneBias)(LONG* bias) override;
    STDMETHOD(GetServerState)(DWORD* state) override;
    STDMETHOD(RegisterServer)(IDAServerInternal* server) override;
    STDMETHOD(UnregisterServer)(IDAServerInternal* server) override;
    STDMETHOD(AddNamedEntry)(INamedEntry* object) override;
    STDMETHOD(RemoveNamedEntry)(LPCWSTR name) override;
    STDMETHOD(FindNamedEntry)(LPCWSTR name, INamedEntry** object) override;
    STDMETHOD(GetMinUpdateRate)(DWORD* rate) override;
    STDMETHOD(GetDefaultUpdateRate)(DWORD* rate) override;
    STDMETHOD(SetMinUpdateRate)(DWORD rate) override;
    STDMETHOD(SetDefaultUpdateRate)(DWORD rate) override;

    // Reads "MinUpdateRate" and "DefaultUpdateRate"; a missing value or 0
    // keeps the built-in default (traced).
    HRESULT Initialize() override;
    // Reads BackgroundPoll and BackgroundPollRate and starts background polling.
    HRESULT Run() override;
    // Background polling stopped, named entries cleared, the address space given back.
    HRESULT Halt() override;

    // Background polling (DAComponentManagerBackground.cpp). Start answers
    // S_FALSE and does nothing while BackgroundPoll is 0; so does Stop.
    HRESULT StartBackgroundPoll();
    HRESULT StopBackgroundPoll();
    // "$BackgroundPoll_" and the rate in ten digits.
    static std::u16string BackgroundGroupName(DWORD rate);

private:
    // The items found for background polling, by group name.
    struct CBackgroundPlan {
        DWORD poll = 0;
        DWORD rate = 0;
        COPCBranchPos* root = nullptr;
        std::map<std::u16string, DWORD> rates;
        std::map<std::u16string, std::vector<std::u16string>> items;
    };
    static DWORD WINAPI BackgroundPollCallback(void* context);
    HRESULT BackgroundPollSetup();
    HRESULT CollectBackgroundItems(IOPCTKAddressSpace* addressSpace, COPCBranchPos* branch, CBackgroundPlan& plan);
    HRESULT AddBackgroundItem(IOPCTKAddressSpace* addressSpace, COPCLeafPos* leaf, CBackgroundPlan& plan);
    HRESULT CreateGroupDefinition(const std::u16string& name, DWORD rate, IGroupDefinition** definition);
    HRESULT CreateItemDefinition(IGroupDefinition* definition, const std::u16string& itemId);

    void ClearNamedEntries();
    std::set<IDAServerInternal*> m_servers; // guarded by m_lock
    std::map<std::u16string, CComPtr<INamedEntry>> m_namedEntries;
    DWORD m_minUpdateRate = kDefaultMinUpdateRateMs;
    DWORD m_defaultUpdateRate = kDefaultDefaultUpdateRateMs;
    CComPtr<IOPCTKAddressSpace> m_addressSpace;
    COPCBranchPos* m_rootPosition = nullptr; // the address space's handle, given back by Halt

    DWORD m_backgroundPoll = 0;
    DWORD m_backgroundPollRate = 500;
    DWORD m_backgroundTaskId = 0;
    DWORD m_backgroundGeneration = 0; // counts starts and stops
    std::map<std::u16string, CComPtr<IOPCItemMgt>> m_backgroundGroups;
    CComPtr<IOPCServer> m_backgroundServer;
};
