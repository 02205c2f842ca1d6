#include "ServerToolkit/RuntimeLIB/DA/public/DAComponentManager.h"

#include <mutex>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "platform/com/Rpc.h"
#include "platform/opc/OpcError.h"
#include "platform/win/WinString.h"

namespace {

constexpr WORD kTraceLevelSettings = 500;

// The value of a rate setting: the registry's when it is there and not 0.
DWORD ReadRate(IOPCComponentInternal* component, LPCWSTR name, DWORD fallback)
{
    DWORD value = fallback;
    if (FAILED(component->ReadSettingDword(name, &value))) return fallback;
    if (value != 0) return value;
    component->Trace((std::u16string(name) + u" is 0; the default rate is used").c_str(), kTraceLevelSettings);
    return fallback;
}

// The component whose trace tells of the peers the object layer cuts off
// (the first one initialised), and the handler that writes it.
std::mutex g_cutOffLock;
IOPCComponentInternal* g_cutOffTrace = nullptr; // g_cutOffLock

void TracePeerCutOff(const char* peer, const char* bound)
{
    std::scoped_lock lock(g_cutOffLock);
    if (g_cutOffTrace == nullptr) return;
    const std::u16string text = u"The object layer cut off peer " + win::Utf8ToUtf16(*peer ? peer : "(no handshake)") +
                                u": " + win::Utf8ToUtf16(bound);
    g_cutOffTrace->Trace(text.c_str(), kTraceLevelFailure);
}

} // namespace

DAComponentManager::~DAComponentManager()
{
    // Halt gives the root position back, but a manager that never had a DA
    // client (an AE-only run) is never halted.
    if (m_addressSpace && m_rootPosition) m_addressSpace->ReleaseBranchPos(m_rootPosition);
}

HRESULT DAComponentManager::Initialize()
{
    IOPCComponentInternal* component = Component();
    if (component == nullptr) return E_FAIL;
    const DWORD minRate = ReadRate(component, u"MinUpdateRate", kDefaultMinUpdateRateMs);
    const DWORD defaultRate = ReadRate(component, u"DefaultUpdateRate", kDefaultDefaultUpdateRateMs);
    {
        std::scoped_lock lock(g_cutOffLock);
        if (g_cutOffTrace == nullptr) g_cutOffTrace = component;
    }
    com::rpc::SetPeerCutOffHandler(&TracePeerCutOff);
    std::scoped_lock lock(m_lock);
    m_minUpdateRate = minRate;
    m_defaultUpdateRate = defaultRate;
    return S_OK;
}

HRESULT DAComponentManager::Halt()
{
    {
        std::scoped_lock lock(g_cutOffLock);
        if (g_cutOffTrace == Component()) g_cutOffTrace = nullptr;
    }
    StopBackgroundPoll();
    ClearNamedEntries();
    CComPtr<IOPCTKAddressSpace> addressSpace;
    COPCBranchPos* root = nullptr;
    {
        std::scoped_lock lock(m_lock);
        addressSpace = std::move(m_addressSpace);
        root = std::exchange(m_rootPosition, nullptr);
    }
    if (addressSpace && root) addressSpace->ReleaseBranchPos(root);
    return ComponentManagerBase::Halt();
}

STDMETHODIMP DAComponentManager::SetConfiguration(IOPCTKConfiguration* configuration)
{
    ComponentManagerBase::SetConfiguration(configuration);
    if (configuration == nullptr) return S_OK;
    CComPtr<IOPCTKAddressSpace> addressSpace;
    HRESULT hr = configuration->GetAddressSpace(&addressSpace);
    if (FAILED(hr)) return hr;
    COPCBranchPos* root = nullptr;
    if (FAILED(hr = addressSpace->GetRootBranchPos(&root))) return hr;
    CComPtr<IOPCTKAddressSpace> oldSpace;
    COPCBranchPos* oldRoot = nullptr;
    {
        std::scoped_lock lock(m_lock);
        oldSpace = std::exchange(m_addressSpace, addressSpace);
        oldRoot = std::exchange(m_rootPosition, root);
    }
    if (oldSpace && oldRoot) oldSpace->ReleaseBranchPos(oldRoot);
    return ForEachServer(m_servers,
                         [&](IDAServerInternal* server) { return server->AttachAddressSpace(configuration); });
}

STDMETHODIMP DAComponentManager::ShutdownServers(LPCWSTR reason)
{
    return ForEachServer(m_servers, [&](IDAServerInternal* server) { return server->ShutdownRequest(reason); });
}

STDMETHODIMP DAComponentManager::DisconnectServers()
{
    StopBackgroundPoll();
    return ForEachServer(m_servers, [](IDAServerInternal* server) {
        HRESULT hr = server->Disconnect();
        return SUCCEEDED(CoDisconnectObject(server, 0)) ? hr : E_FAIL;
    });
}

STDMETHODIMP DAComponentManager::CreateInternalServer(IOPCServer** server)
{
    if (server == nullptr) return E_POINTER;
    *server = nullptr;
    CComObject<COPCInternalServer>* object = nullptr;
    HRESULT hr = CComObject<COPCInternalServer>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IOPCServer, reinterpret_cast<void**>(server));
}

STDMETHODIMP DAComponentManager::GetBandWidth(DWORD* bandWidth)
{
    if (bandWidth == nullptr) return E_POINTER;
    IOPCComponentInternal* component = Component();
    if (component == nullptr) return E_FAIL;
    LONG value = 0;
    HRESULT hr = component->GetBandWidth(&value);
    *bandWidth = DWORD(value);
    return hr;
}

STDMETHODIMP DAComponentManager::GetTimeZoneBias(LONG* bias)
{
    if (bias == nullptr) return E_POINTER;
    return ::GetTimeZoneBias(bias) ? S_OK : E_FAIL;
}

STDMETHODIMP DAComponentManager::GetServerState(DWORD* state)
{
    return ComponentServerState(state);
}

STDMETHODIMP DAComponentManager::RegisterServer(IDAServerInternal* server)
{
    return AddServer(m_servers, server);
}

STDMETHODIMP DAComponentManager::UnregisterServer(IDAServerInternal* server)
{
    return RemoveServer(m_servers, server);
}

STDMETHODIMP DAComponentManager::AddNamedEntry(INamedEntry* object)
{
    if (object == nullptr) return E_INVALIDARG;
    LPWSTR text = nullptr;
    HRESULT hr = object->GetName(&text);
    if (FAILED(hr)) return hr;
    std::u16string name = StringFromCoTaskMem(text);
    std::scoped_lock lock(m_lock);
    if (m_namedEntries.count(name) != 0) return OPC_E_DUPLICATENAME;
    m_namedEntries.emplace(std::move(name), CComPtr<INamedEntry>(object));
    return S_OK;
}

STDMETHODIMP DAComponentManager::RemoveNamedEntry(LPCWSTR name)
{
    if (name == nullptr) return E_FAIL;
    CComPtr<INamedEntry> removed; // released after the lock
    std::scoped_lock lock(m_lock);
    auto entry = m_namedEntries.find(name);
    if (entry == m_namedEntries.end()) return E_FAIL;
    BOOL removable = FALSE;
    HRESULT hr = entry->second->GetRemovable(&removable);
    if (FAILED(hr)) return hr;
    if (!removable) return E_FAIL;
    removed = std::move(entry->second);
    m_namedEntries.erase(entry);
    return S_OK;
}

STDMETHODIMP DAComponentManager::FindNamedEntry(LPCWSTR name, INamedEntry** object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (name == nullptr) return E_FAIL;
    std::scoped_lock lock(m_lock);
    auto entry = m_namedEntries.find(name);
    if (entry == m_namedEntries.end()) return E_FAIL;
    *object = CComPtr<INamedEntry>(entry->second).Detach();
    return S_OK;
}

void DAComponentManager::ClearNamedEntries()
{
    std::map<std::u16string, CComPtr<INamedEntry>> entries;
    {
        std::scoped_lock lock(m_lock);
        entries.swap(m_namedEntries);
    }
}

STDMETHODIMP DAComponentManager::GetMinUpdateRate(DWORD* rate)
{
    if (rate == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *rate = m_minUpdateRate;
    return S_OK;
}

STDMETHODIMP DAComponentManager::GetDefaultUpdateRate(DWORD* rate)
{
    if (rate == nullptr) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *rate = m_defaultUpdateRate;
    return S_OK;
}

STDMETHODIMP DAComponentManager::SetMinUpdateRate(DWORD rate)
{
    std::scoped_lock lock(m_lock);
    m_minUpdateRate = rate;
    return S_OK;
}

STDMETHODIMP DAComponentManager::SetDefaultUpdateRate(DWORD rate)
{
    std::scoped_lock lock(m_lock);
    m_defaultUpdateRate = rate;
    return S_OK;
}
