// DAComponentManager's background polling: with the setting BackgroundPoll
// on, a one-shot task on the general scheduler subscribes every data item
// marked for background polling in "$BackgroundPoll_<rate>" groups of an
// internal DA server, one group per rate, so the scanner keeps reading them
// while no client asks for them. An item's rate is its property 5007, or the
// setting BackgroundPollRate when that is 0 or missing; property 5006 false
// leaves an item out.
//
// The set-up walks the address space and creates the groups without the
// manager lock (group creation calls into the scanner and back into this
// manager); what it made is kept only when no stop came in between, which
// a generation count tells.
#include <cstdio>
#include <map>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/public/DAComponentManager.h"
#include "ServerToolkit/RuntimeLIB/DA/public/GroupDefinition.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/OpcError.h"
#include "platform/win/WinString.h"

namespace {

constexpr DWORD kFlagBackgroundPoll = 0x4;
constexpr DWORD kPropertyBackgroundPoll = 5006;
constexpr DWORD kPropertyBackgroundPollRate = 5007;
constexpr LCID kSystemLocale = 2048;
// The address space's answer when a walk has no further node.
constexpr HRESULT kNoMoreNodes = OPC_E_NOBUFFERING;

} // namespace

std::u16string DAComponentManager::BackgroundGroupName(DWORD rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "$BackgroundPoll_%010d", int(rate));
    return win::Utf8ToUtf16(text);
}

HRESULT DAComponentManager::Run()
{
    IOPCComponentInternal* component = Component();
    DWORD poll = 0, rate = 500;
    if (component) {
        component->GetBackgroundPoll(&poll);
        component->GetBackgroundPollRate(&rate);
    }
    {
        std::scoped_lock lock(m_lock);
        m_backgroundPoll = poll;
        m_backgroundPollRate = rate;
    }
    StartBackgroundPoll();
    return ComponentManagerBase::Run();
}

HRESULT DAComponentManager::StartBackgroundPoll()
{
    std::scoped_lock lock(m_lock);
    if (m_backgroundPoll == 0) return S_FALSE;
    ++m_backgroundGeneration;
    if (auto scheduler = g_ComponentScheduler.Get())
        scheduler->AddTask(&DAComponentManager::BackgroundPollCallback, this, nullptr, 0, &m_backgroundTaskId,
                           static_cast<IDAComponent*>(this));
    return S_OK;
}

HRESULT DAComponentManager::StopBackgroundPoll()
{
    std::map<std::u16string, CComPtr<IOPCItemMgt>> groups;
    CComPtr<IOPCServer> server;
    {
        std::scoped_lock lock(m_lock);
        if (m_backgroundPoll == 0) return S_FALSE;
        ++m_backgroundGeneration; // a set-up still running keeps nothing
        if (m_backgroundTaskId != 0)
            if (auto scheduler = g_ComponentScheduler.Get()) scheduler->RemoveTask(m_backgroundTaskId, false);
        m_backgroundTaskId = 0;
        groups.swap(m_backgroundGroups);
        server = std::move(m_backgroundServer);
    }
    // Released after the lock: the server's groups go with it.
    groups.clear();
    server.Release();
    return S_OK;
}

DWORD WINAPI DAComponentManager::BackgroundPollCallback(void* context)
{
    auto* manager = static_cast<DAComponentManager*>(context);
    return DWORD(manager->BackgroundPollSetup());
}

HRESULT DAComponentManager::BackgroundPollSetup()
{
    CComPtr<IOPCTKAddressSpace> addressSpace;
    CBackgroundPlan plan;
    DWORD generation = 0;
    {
        std::scoped_lock lock(m_lock);
        addressSpace = m_addressSpace;
        generation = m_backgroundGeneration;
        plan.poll = m_backgroundPoll;
        plan.rate = m_backgroundPollRate;
    }
    if (!addressSpace) return E_FAIL;
    COPCBranchPos* root = nullptr;
    HRESULT hr = addressSpace->GetRootBranchPos(&root);
    if (FAILED(hr)) return hr;
    plan.root = root;
    hr = CollectBackgroundItems(addressSpace, root, plan);
    addressSpace->ReleaseBranchPos(root);
    if (FAILED(hr)) return hr;

    CComPtr<IOPCServer> server;
    if (FAILED(hr = CreateInternalServer(&server))) return hr;
    std::map<std::u16string, CComPtr<IOPCItemMgt>> groups;
    for (const auto& [name, itemIds] : plan.items) {
        CComPtr<IGroupDefinition> definition;
        if (FAILED(hr = CreateGroupDefinition(name, plan.rates[name], &definition))) break;
        for (const std::u16string& itemId : itemIds)
            if (FAILED(hr = CreateItemDefinition(definition, itemId))) break;
        OPCHANDLE handle = 0;
        CComPtr<IOPCItemMgt> group;
        if (SUCCEEDED(hr)) hr = definition->CreateOnServer(server, &handle, &group);
        if (FAILED(hr)) break;
        groups.emplace(name, group);
    }
    if (FAILED(hr)) return hr; // what was made goes with server and groups here
    std::scoped_lock lock(m_lock);
    if (generation != m_backgroundGeneration) return S_FALSE; // stopped meanwhile
    m_backgroundTaskId = 0;
    m_backgroundGroups.swap(groups);
    m_backgroundServer.Attach(server.Detach());
    return S_OK;
}

HRESULT DAComponentManager::CollectBackgroundItems(IOPCTKAddressSpace* addressSpace, COPCBranchPos* branch,
                                                   CBackgroundPlan& plan)
{
    DWORD flags = 0;
    HRESULT hr = addressSpace->GetBranchFlags(branch, &flags);
    if (FAILED(hr)) return hr;
    // No item below is marked: the whole branch is skipped.
    if ((flags & kFlagBackgroundPoll) == 0) return S_OK;

    COPCLeafPos* leaf = nullptr;
    hr = addressSpace->GetFirstChildLeafPos(branch, &leaf);
    while (SUCCEEDED(hr)) {
        const HRESULT added = AddBackgroundItem(addressSpace, leaf, plan);
        COPCLeafPos* next = nullptr;
        hr = FAILED(added) ? added : addressSpace->GetNextLeafPos(leaf, &next);
        addressSpace->ReleaseLeafPos(leaf);
        if (FAILED(added)) return added;
        leaf = next;
    }
    if (hr != kNoMoreNodes) return hr;

    COPCBranchPos* child = nullptr;
    hr = addressSpace->GetFirstChildBranchPos(branch, &child);
    while (SUCCEEDED(hr)) {
        const HRESULT collected = CollectBackgroundItems(addressSpace, child, plan);
        COPCBranchPos* next = nullptr;
        hr = collected != S_OK ? collected : addressSpace->GetNextSiblingBranchPos(child, &next);
        addressSpace->ReleaseBranchPos(child);
        if (collected != S_OK) return collected;
        child = next;
    }
    return hr == kNoMoreNodes ? S_OK : hr;
}

HRESULT DAComponentManager::AddBackgroundItem(IOPCTKAddressSpace* addressSpace, COPCLeafPos* leaf,
                                              CBackgroundPlan& plan)
{
    BOOL poll = plan.poll != 0;
    CComVariant value;
    HRESULT hr = addressSpace->GetPropertyValue(leaf, kPropertyBackgroundPoll, kSystemLocale, &value);
    if (SUCCEEDED(hr))
        poll = value.iVal != 0;
    else if (hr != OPC_E_INVALID_PID)
        return hr;
    if (!poll) return S_OK;

    DWORD rate = plan.rate;
    value.Clear();
    hr = addressSpace->GetPropertyValue(leaf, kPropertyBackgroundPollRate, kSystemLocale, &value);
    if (SUCCEEDED(hr)) {
        if (SUCCEEDED(value.ChangeType(VT_I4)) && value.lVal != 0) rate = DWORD(value.lVal);
    } else if (hr != OPC_E_INVALID_PID) {
        return hr;
    }
    LPWSTR itemId = nullptr;
    if (FAILED(hr = addressSpace->GetLeafItemID(plan.root, leaf, &itemId))) return hr;
    const std::u16string name = BackgroundGroupName(rate);
    plan.rates[name] = rate;
    plan.items[name].push_back(StringFromCoTaskMem(itemId));
    return S_OK;
}

HRESULT DAComponentManager::CreateGroupDefinition(const std::u16string& name, DWORD rate, IGroupDefinition** definition)
{
    *definition = nullptr;
    CComPtr<INamedEntry> entry;
    if (SUCCEEDED(FindNamedEntry(name.c_str(), &entry)))
        return entry->QueryInterface(IID_IGroupDefinition, reinterpret_cast<void**>(definition));
    CComPtr<IGroupDefinition> made;
    HRESULT hr = GroupDefinition::Create(&made);
    if (SUCCEEDED(hr)) hr = made->SetName(name.c_str());
    if (SUCCEEDED(hr)) hr = made->SetRemovable(FALSE);
    if (SUCCEEDED(hr)) hr = made->SetUseInternalInterface(TRUE);
    // The group asks for its own rate: the items are polled at the rate
    // their group is named after.
    if (SUCCEEDED(hr)) hr = made->SetUpdateRate(rate);
    if (SUCCEEDED(hr)) hr = AddNamedEntry(made);
    if (FAILED(hr)) return hr;
    *definition = made.Detach();
    return S_OK;
}

HRESULT DAComponentManager::CreateItemDefinition(IGroupDefinition* definition, const std::u16string& itemId)
{
    CComPtr<IItemDefinition> item;
    HRESULT hr = ItemDefinition::Create(&item);
    if (SUCCEEDED(hr)) hr = item->SetItemID(itemId.c_str());
    if (SUCCEEDED(hr)) hr = definition->AddItemDefinition(item);
    return hr;
}
