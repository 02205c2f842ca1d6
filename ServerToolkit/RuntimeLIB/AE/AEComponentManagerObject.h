// The AE component manager as the component creates it: when the AE side
// starts (first AE connection) it turns the configuration into live alarms,
// and takes them down when the AE side stops (last AE disconnection).
//
// Every data item with GenerateAlarms gets one condition per alarm
// definition it names ("DIGITAL_EXCEPTION", "LIMIT_EXCEEDED"), every alarm
// definition one data-change monitor (one group on this manager's internal
// DA server), and each such item becomes a source of the monitors of its
// definitions.
//
// Threads: Run and Halt come from the component's connect and disconnect,
// under its connection lock. m_alarmLock (re-entrant) guards the monitor
// maps and the address-space fields; lock order: alarm lock, category lock,
// then monitor, DA server and condition locks inside the calls.
#pragma once

#include <map>
#include <string>

#include "ServerToolkit/RuntimeLIB/AE/AEComponentManager.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IAlarmMonitor.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItemConfiguration.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeMap.h"
#include "platform/opc/OpcDa.h"

class AEComponentManagerObject : public AEComponentManager {
public:
    ~AEComponentManagerObject();

    // SetupAlarms; a failure halts what was built and is returned.
    HRESULT Run() override;
    // Monitors' groups removed, the internal server and the address space
    // given back, then the base's Halt.
    HRESULT Halt() override;

protected:
    // The conditions of every alarm item, under the category lock.
    HRESULT OnRun() override;

private:
    using MonitorMap = std::map<LONG, CComPtr<IOPCTKAlarmMonitor>>;

    HRESULT SetupAlarms();
    HRESULT CreateAlarmMonitors();
    // One monitor per definition that getIds lists and find finds.
    template <class Definition>
    HRESULT CreateMonitorsOf(IOPCTKConfiguration* configuration, HRESULT (IOPCTKConfiguration::*getIds)(LONG*, LONG**),
                             HRESULT (IOPCTKConfiguration::*find)(LONG, Definition**), MonitorMap& map);
    HRESULT RegisterAlarmSources();
    // Walks the branches that hold alarm items (flag 0x10), leaves first,
    // calling perLeaf(leaf) for each leaf.
    template <class PerLeaf> HRESULT WalkBranch(COPCBranchPos* branch, PerLeaf perLeaf);
    HRESULT SetupTagConditions(COPCLeafPos* leaf);
    HRESULT RegisterLeafSources(COPCLeafPos* leaf);
    HRESULT CreateTagCondition(LPCWSTR conditionName, IUnknown* definition, COPCLeafPos* leaf);
    HRESULT RegisterTagSource(MonitorMap& map, IOPCTKAlarmDefinition* definition, COPCLeafPos* leaf);
    void AddAlarmMonitor(MonitorMap& map, IOPCTKAlarmDefinition* definition);
    void AddQueuedSources();
    void ClearAlarmMaps();
    // S_FALSE when the leaf has no item configuration or does not generate alarms.
    HRESULT GetAlarmItemConfiguration(COPCLeafPos* leaf, CComPtr<IOPCTKItemConfiguration>& configuration);
    HRESULT BuildAreaString(COPCLeafPos* leaf, std::u16string& area);
    HRESULT GetSourceName(COPCLeafPos* leaf, std::u16string& name);
    void TraceSetup(const std::u16string& text, HRESULT hr);

    std::recursive_mutex m_alarmLock;
    CComPtr<IOPCServer> m_server;
    CComPtr<IOPCTKAddressSpace> m_addressSpace;
    CComPtr<IOPCTKNodeMap> m_nodeMap;
    COPCBranchPos* m_root = nullptr; // the address space's handle, given back by Halt
    MonitorMap m_digitalMonitors;
    MonitorMap m_limitMonitors;
};
