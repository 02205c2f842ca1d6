/*
 * Turns the configured address space into running alarms and takes them down again. Run calls
 * SetupAlarms, which fetches the address space, its root and an internal DA server into members; a
 * first walk over the tree then creates the conditions, the alarm definitions become monitors, and
 * a second walk registers the alarm items as sources with those monitors. Both walks share
 * WalkBranch and the same item test, and both use the item ID as the source name, which links a
 * source to its conditions. Halt removes the monitors' groups before it lets go of the server and
 * the conditions.
 */
#include "ServerToolkit/RuntimeLIB/AE/AEComponentManagerObject.h"

#include "ServerToolkit/RuntimeLIB/AE/DataChangeMonitor.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IDAComponent.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKLeaf.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDigitalAlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKLimitAlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeMap.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/win/WinString.h"
#include "platform/opc/OpcError.h"

namespace {

constexpr DWORD kAlarmItemsBelowFlag = 0x10;
constexpr WORD kTraceLevelAlarmSetup = 800;

} // namespace

// Covers destruction without a Halt. After a Halt the maps are empty and m_root is null, so
// neither line has anything to do. The members outlive this body, so the groups go while the
// server is still held, and the root is given back while its address space is.
AEComponentManagerObject::~AEComponentManagerObject()
{
    ClearAlarmMaps();
    if (m_addressSpace && m_root) m_addressSpace->ReleaseBranchPos(m_root);
}

void AEComponentManagerObject::TraceSetup(const std::u16string& text, HRESULT hr)
{
    if (IOPCComponentInternal* component = Component())
        component->TraceHResult(text.c_str(), kTraceLevelAlarmSetup, hr);
}

// ---- Start and stop -----------------------------------------------------------------

HRESULT AEComponentManagerObject::Run()
{
    const HRESULT hr = SetupAlarms();
    // A failed step of SetupAlarms leaves what was built so far in the members, and this is where
    // it is taken down. The setup error is returned, not the result of the clean-up.
    if (FAILED(hr)) Stop();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT AEComponentManagerObject::SetupAlarms()
{
    IOPCComponentInternal* component = Component();
    if (component == nullptr) return E_FAIL;
    std::scoped_lock lock(m_alarmLock);
    CComPtr<IOPCTKConfiguration> configuration;
    HRESULT hr = component->GetConfiguration(&configuration);
    if (FAILED(hr)) return hr;
    if (!configuration) return E_FAIL;
    if (FAILED(hr = configuration->GetAddressSpace(&m_addressSpace))) return hr;
    if (FAILED(hr = m_addressSpace->QueryInterface(IID_IOPCTKNodeMap, reinterpret_cast<void**>(&m_nodeMap)))) return hr;
    if (FAILED(hr = m_addressSpace->GetRootBranchPos(&m_root))) return hr;
    CComPtr<IOPCComponentManagerInternal> manager;
    if (FAILED(hr = component->GetComponentManager(kConnectionTypeDA, &manager))) return hr;
    CComQIPtr<IDAComponent> daComponent(manager);
    if (!daComponent) return E_NOINTERFACE;
    if (FAILED(hr = daComponent->CreateInternalServer(&m_server))) return hr;
    // Conditions first: the evaluators that the monitors make look them up.
    if (FAILED(hr = AEComponentManager::Run())) return hr;
    // Monitors come before sources: RegisterTagSource looks them up by definition ID, and against
    // empty maps it would return S_FALSE for each item, leaving the alarms without sources and no
    // error to show it.
    if (FAILED(hr = CreateAlarmMonitors())) return hr;
    return RegisterAlarmSources();
}

HRESULT AEComponentManagerObject::Halt()
{
    CComPtr<IOPCServer> server;
    CComPtr<IOPCTKNodeMap> nodeMap;
    CComPtr<IOPCTKAddressSpace> addressSpace;
    {
        std::scoped_lock lock(m_alarmLock);
        // The groups go first, as they live on the server that is let go below.
        ClearAlarmMaps();
        if (m_addressSpace && m_root) m_addressSpace->ReleaseBranchPos(m_root);
        // Null here keeps a second Halt or the destructor from giving the root back twice.
        m_root = nullptr;
        server = std::move(m_server);
        nodeMap = std::move(m_nodeMap);
        addressSpace = std::move(m_addressSpace);
    }
    // The final releases happen with this method's alarm lock already given up.
    server.Release();
    nodeMap.Release();
    addressSpace.Release();
    return AEComponentManager::Halt();
}

// Reached through the base's Run from within SetupAlarms, so m_root, m_addressSpace and m_nodeMap
// are set by then. The alarm lock is already held, which keeps the order of alarm lock before
// category lock.
HRESULT AEComponentManagerObject::OnRun()
{
    std::scoped_lock lock(m_categoryLock);
    return WalkBranch(m_root, [this](COPCLeafPos* leaf) { return SetupTagConditions(leaf); });
}

// ---- The address-space walk ---------------------------------------------------------

template <class PerLeaf> HRESULT AEComponentManagerObject::WalkBranch(COPCBranchPos* branch, PerLeaf perLeaf)
{
    // Each level of the recursion locks again, which a re-entrant lock allows. With a leaf a and a
    // flagged child B holding leaf b, perLeaf sees a, then b.
    std::scoped_lock lock(m_categoryLock);
    DWORD flags = 0;
    HRESULT hr = m_addressSpace->GetBranchFlags(branch, &flags);
    if (FAILED(hr)) return hr;
    // The flag decides for the whole subtree: flags of 0x03 end the descent here with success,
    // 0x13 goes on.
    if ((flags & kAlarmItemsBelowFlag) == 0) return S_OK;

    COPCLeafPos* leaf = nullptr;
    for (hr = m_addressSpace->GetFirstLeafPos(branch, &leaf); SUCCEEDED(hr);) {
        const HRESULT handled = perLeaf(leaf);
        COPCLeafPos* next = nullptr;
        hr = FAILED(handled) ? handled : m_addressSpace->GetNextLeafPos(leaf, &next);
        // Released only after the next position has been asked for, which needs this one, and
        // before the failure check, so a failing perLeaf leaves no leaf handle behind.
        m_addressSpace->ReleaseLeafPos(leaf);
        if (FAILED(handled)) return handled;
        leaf = next;
    }
    // The loop ends only on a failure code, and OPC_E_NOBUFFERING is the one taken as "no further
    // leaf". A branch whose first call returns it still has its children walked.
    if (FAILED(hr) && hr != OPC_E_NOBUFFERING) return hr;

    COPCBranchPos* child = nullptr;
    for (hr = m_addressSpace->GetFirstChildBranchPos(branch, &child); SUCCEEDED(hr);) {
        const HRESULT walked = WalkBranch(child, perLeaf);
        COPCBranchPos* next = nullptr;
        hr = walked != S_OK ? walked : m_addressSpace->GetNextSiblingBranchPos(child, &next);
        m_addressSpace->ReleaseBranchPos(child);
        if (walked != S_OK) return walked;
        child = next;
    }
    return hr == OPC_E_NOBUFFERING ? S_OK : hr;
}

HRESULT AEComponentManagerObject::GetAlarmItemConfiguration(COPCLeafPos* leaf,
                                                            CComPtr<IOPCTKItemConfiguration>& configuration)
{
    CComPtr<IOPCTKLeaf> node;
    HRESULT hr = m_nodeMap->GetLeafAtPosition(leaf, &node);
    if (FAILED(hr)) return hr;
    CComQIPtr<IOPCTKItemConfiguration> found(node);
    if (!found) return S_FALSE;
    hr = found->GetGenerateAlarms();
    // S_FALSE is a success code, so callers have to compare with S_OK before they use
    // configuration, which is filled only in that case.
    if (hr != S_OK) return hr;
    configuration = found;
    return S_OK;
}

// CreateTagCondition and RegisterTagSource both take the source name from here; if they differed,
// a lookup by that source name would miss the condition.
HRESULT AEComponentManagerObject::GetSourceName(COPCLeafPos* leaf, std::u16string& name)
{
    LPWSTR itemId = nullptr;
    HRESULT hr = m_addressSpace->GetLeafItemID(m_root, leaf, &itemId);
    if (FAILED(hr)) return hr;
    name = StringFromCoTaskMem(itemId);
    return S_OK;
}

// Collects the item IDs of the enclosing branches, nearest first, with a newline between them.
// Branches with the IDs Plant.Unit1 and, above it, Plant give Plant.Unit1, a newline, then Plant.
// The root is left out, so a leaf directly below it has an empty area.
HRESULT AEComponentManagerObject::BuildAreaString(COPCLeafPos* leaf, std::u16string& area)
{
    area.clear();
    COPCBranchPos* position = nullptr;
    HRESULT hr = m_addressSpace->GetLeafParentPos(leaf, &position);
    while (SUCCEEDED(hr) && m_addressSpace->IsRootPos(position) == S_FALSE) {
        LPWSTR itemId = nullptr;
        if (FAILED(hr = m_addressSpace->GetBranchItemID(m_root, position, &itemId))) break;
        if (!area.empty()) area += u'\n';
        area += StringFromCoTaskMem(itemId);
        hr = m_addressSpace->GetBranchParentPos(position, &position);
    }
    return FAILED(hr) ? hr : S_OK;
}

// ---- Conditions ---------------------------------------------------------------------

HRESULT AEComponentManagerObject::SetupTagConditions(COPCLeafPos* leaf)
{
    CComPtr<IOPCTKItemConfiguration> configuration;
    HRESULT hr = GetAlarmItemConfiguration(leaf, configuration);
    // An item that raises no alarms is not an error; S_OK lets the walk go on.
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    CComPtr<IOPCTKDigitalAlarmDefinition> digital;
    if (FAILED(hr = configuration->GetDigitalAlarmDefinition(&digital))) return hr;
    if (FAILED(hr = CreateTagCondition(u"DIGITAL_EXCEPTION", digital, leaf))) return hr;
    CComPtr<IOPCTKLimitAlarmDefinition> limit;
    if (FAILED(hr = configuration->GetLimitAlarmDefinition(&limit))) return hr;
    if (FAILED(hr = CreateTagCondition(u"LIMIT_EXCEEDED", limit, leaf))) return hr;
    return S_OK;
}

HRESULT AEComponentManagerObject::CreateTagCondition(LPCWSTR conditionName, IUnknown* definition, COPCLeafPos* leaf)
{
    CComQIPtr<IOPCTKAlarmDefinitionFlags> flags(definition);
    // A null definition, or one without this interface, makes no condition; S_FALSE lets
    // SetupTagConditions carry on.
    if (!flags) return S_FALSE;
    CComPtr<IAEConditionDefinition> conditionDefinition;
    HRESULT hr = GetConditionDefinition(conditionName, &conditionDefinition);
    if (FAILED(hr)) return hr;
    std::u16string area, source;
    if (FAILED(hr = BuildAreaString(leaf, area))) return hr;
    if (FAILED(hr = GetSourceName(leaf, source))) return hr;
    CComPtr<IAECondition> condition;
    return CreateSourceCondition(conditionDefinition, area.c_str(), source.c_str(), &condition);
}

// ---- Monitors -----------------------------------------------------------------------

HRESULT AEComponentManagerObject::CreateAlarmMonitors()
{
    IOPCComponentInternal* component = Component();
    if (component == nullptr) return E_FAIL;
    std::scoped_lock lock(m_alarmLock);
    CComPtr<IOPCTKConfiguration> configuration;
    HRESULT hr = component->GetConfiguration(&configuration);
    if (FAILED(hr)) return hr;

    // Each kind has its own map, so a definition ID has to be unique only within its kind: 5 may
    // name a digital and a limit definition at once.
    hr = CreateMonitorsOf(configuration, &IOPCTKConfiguration::GetDigitalAlarmDefinitionIDs,
                          &IOPCTKConfiguration::FindDigitalAlarmDefinition, m_digitalMonitors);
    if (FAILED(hr)) return hr;
    return CreateMonitorsOf(configuration, &IOPCTKConfiguration::GetLimitAlarmDefinitionIDs,
                            &IOPCTKConfiguration::FindLimitAlarmDefinition, m_limitMonitors);
}

template <class Definition>
HRESULT AEComponentManagerObject::CreateMonitorsOf(IOPCTKConfiguration* configuration,
                                                   HRESULT (IOPCTKConfiguration::*getIds)(LONG*, LONG**),
                                                   HRESULT (IOPCTKConfiguration::*find)(LONG, Definition**),
                                                   MonitorMap& map)
{
    LONG count = 0;
    LONG* ids = nullptr;
    HRESULT hr = (configuration->*getIds)(&count, &ids);
    if (FAILED(hr)) return hr;
    // A definition that cannot be found simply has no monitor.
    for (LONG i = 0; i < count; ++i) {
        CComPtr<Definition> found;
        // Skips just this ID: of 4, 7 and 9 with 7 not found, 4 and 9 are still tried. A return
        // here would leave the ID array unfreed.
        if (FAILED((configuration->*find)(ids[i], &found))) continue;
        if (CComQIPtr<IOPCTKAlarmDefinition> definition{found}) AddAlarmMonitor(map, definition);
    }
    CoTaskMemFree(ids);
    return S_OK;
}

// Each setup step runs only if the ones before it succeeded, and the first error falls through to
// the trace. The method returns nothing, so a definition that fails cannot stop the setup.
void AEComponentManagerObject::AddAlarmMonitor(MonitorMap& map, IOPCTKAlarmDefinition* definition)
{
    double updateRate = 0.0, deadband = 0.0;
    LONG id = 0;
    LPWSTR nameText = nullptr;
    definition->GetName(&nameText);
    const std::u16string name = StringFromCoTaskMem(nameText);
    CComPtr<IUnknown> created;
    HRESULT hr = definition->GetUpdateRate(&updateRate);
    if (SUCCEEDED(hr)) hr = definition->GetDeadband(&deadband);
    if (SUCCEEDED(hr)) hr = definition->GetId(&id);
    RegisterAlarmMonitors();
    if (SUCCEEDED(hr)) hr = definition->CreateMonitor(&created);
    CComQIPtr<IOPCTKAlarmMonitor> monitor(created);
    if (SUCCEEDED(hr) && !monitor) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = monitor->SetAEComponent(this);
    if (SUCCEEDED(hr)) hr = monitor->SetServer(m_server);
    if (SUCCEEDED(hr)) hr = monitor->SetAlarmDefinition(definition);
    if (SUCCEEDED(hr)) hr = monitor->SetUpdateRate(updateRate);
    if (SUCCEEDED(hr)) hr = monitor->SetDeadband(deadband);
    if (SUCCEEDED(hr)) hr = monitor->CreateGroup();
    if (FAILED(hr)) {
        // Its items stay unsupervised; every other definition goes on.
        TraceSetup(u"Alarm definition \"" + name + u"\" (ID " + win::Utf8ToUtf16(std::to_string(id)) + u", DeadBand " +
                       win::Utf8ToUtf16(std::to_string(deadband)) + u") has no monitor.",
                   hr);
        return;
    }
    // Entered only after CreateGroup has succeeded, so RegisterTagSource never finds a monitor
    // without a group.
    map[id] = monitor;
}

HRESULT AEComponentManagerObject::RegisterAlarmSources()
{
    std::scoped_lock lock(m_alarmLock);
    const HRESULT hr = WalkBranch(m_root, [this](COPCLeafPos* leaf) { return RegisterLeafSources(leaf); });
    // Runs once after the walk, not per leaf, and even if the walk failed part-way; the walk's
    // result is the one returned.
    AddQueuedSources();
    return hr;
}

HRESULT AEComponentManagerObject::RegisterLeafSources(COPCLeafPos* leaf)
{
    CComPtr<IOPCTKItemConfiguration> configuration;
    HRESULT hr = GetAlarmItemConfiguration(leaf, configuration);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    CComPtr<IOPCTKDigitalAlarmDefinition> digital;
    if (FAILED(hr = configuration->GetDigitalAlarmDefinition(&digital))) return hr;
    if (CComQIPtr<IOPCTKAlarmDefinition> definition{digital})
        if (FAILED(hr = RegisterTagSource(m_digitalMonitors, definition, leaf))) return hr;
    CComPtr<IOPCTKLimitAlarmDefinition> limit;
    if (FAILED(hr = configuration->GetLimitAlarmDefinition(&limit))) return hr;
    if (CComQIPtr<IOPCTKAlarmDefinition> definition{limit})
        if (FAILED(hr = RegisterTagSource(m_limitMonitors, definition, leaf))) return hr;
    return S_OK;
}

HRESULT AEComponentManagerObject::RegisterTagSource(MonitorMap& map, IOPCTKAlarmDefinition* definition,
                                                    COPCLeafPos* leaf)
{
    CComPtr<IOPCTKItemConfiguration> configuration;
    HRESULT hr = GetAlarmItemConfiguration(leaf, configuration);
    if (hr != S_OK) return hr;
    std::u16string itemId, area;
    if (FAILED(hr = GetSourceName(leaf, itemId))) return hr;
    if (FAILED(hr = BuildAreaString(leaf, area))) return hr;
    LPWSTR conditionName = nullptr;
    LONG id = 0;
    if (FAILED(hr = definition->GetConditionName(&conditionName))) return hr;
    const std::u16string condition = StringFromCoTaskMem(conditionName);
    if (FAILED(hr = definition->GetId(&id))) return hr;
    auto it = map.find(id);
    // Happens, for instance, when AddAlarmMonitor gave up on this definition. S_FALSE keeps the
    // walk going, so the item can still become a source of its other definition's monitor.
    if (it == map.end()) return S_FALSE;
    // The source name is the item ID.
    return it->second->AddSource(configuration, itemId.c_str(), itemId.c_str(), area.c_str(), condition.c_str(),
                                 nullptr);
}

void AEComponentManagerObject::AddQueuedSources()
{
    std::scoped_lock lock(m_alarmLock);
    for (MonitorMap* map : {&m_digitalMonitors, &m_limitMonitors})
        for (auto& [id, monitor] : *map) monitor->AddQueuedItems();
}

// The maps are swapped out first, so RemoveGroup runs without the lock taken here, and a second
// call finds nothing to do. When called from Halt, the outer alarm lock is still held.
void AEComponentManagerObject::ClearAlarmMaps()
{
    MonitorMap digital, limit;
    {
        std::scoped_lock lock(m_alarmLock);
        digital.swap(m_digitalMonitors);
        limit.swap(m_limitMonitors);
    }
    for (MonitorMap* map : {&digital, &limit})
        for (auto& [id, monitor] : *map) monitor->RemoveGroup();
}
