/*
 * Holds the groups of one data access server object and answers the client's calls to add, find,
 * list, rename and remove them, to get status and to save or load the configuration.
 * FinalConstruct connects to the component, attaches its address space and registers last;
 * FinalRelease unregisters first and then takes the rest down. A group is listed twice, by name in
 * m_groups and by handle in GroupHandles(), and both entries must come and go together. Where both
 * locks are needed, m_serverLock is taken before m_groupLock. Calls into other objects are mostly
 * made on references copied out under a lock.
 */
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/DA/CBrowsePositions.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/COPCEnumGroup.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCGroup.h"
#include "ServerToolkit/RuntimeLIB/DA/HandleTable.h"
#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/core/ConfigurationSource.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "ServerToolkit/RuntimeLIB/base/public/LiveReference.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/core/public/ServerApplication.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "platform/com/oleaut/TaskMem.h"
#include "platform/opc/OpcError.h"
#include "platform/win/WinString.h"

namespace {

// These are the numbers passed to the component's IncrementCounter. Most are counted by Call;
// GetErrorString and RemoveGroup are counted inside their bodies instead.
enum : DWORD {
    kCounterAddGroup = 44,
    kCounterGetErrorString = 45,
    kCounterGetGroupByName = 46,
    kCounterGetStatus = 47,
    kCounterRemoveGroup = 48,
    kCounterCreateGroupEnumerator = 49,
    kCounterGetClassID = 62,
    kCounterIsDirty = 63,
    kCounterLoad = 64,
    kCounterSave = 65,
    kCounterSaveCompleted = 66,
    kCounterGetCurFile = 67,
};

// A database a client names for IPersistFile::Load must be one the server
// may read as it reads its configured one: an absolute path to a regular
// file that opens as a database.
HRESULT CheckClientDatabase(LPCOLESTR fileName)
{
    // A null name is refused here, although Save and SaveCompleted take null to mean the current
    // file.
    if (fileName == nullptr || *fileName == 0) return E_INVALIDARG;
    const std::filesystem::path path(win::Utf16ToUtf8(fileName));
    // A relative path would depend on the process's current directory, which the client cannot
    // know.
    if (!path.is_absolute()) return E_INVALIDARG;
    std::error_code error;
    // The overload with an error code does not throw, so a path that cannot be examined is
    // answered like a missing file.
    if (!std::filesystem::is_regular_file(path, error)) return STG_E_FILENOTFOUND;
    std::unique_ptr<db::CDataSource> source;
    // This is a trial opening: the source is closed again when the function returns, and only the
    // result is used.
    return OpenJetDataSource(fileName, source);
}

} // namespace

COPCInternalServer::COPCInternalServer() : m_browse(std::make_unique<CBrowsePositions>())
{
    // The DA 1.0 stream formats exist before any server can hand out data.
    static std::once_flag formats;
    // The flag is static, so the formats are registered once per process however many servers are
    // created, and a second thread waits until the first has finished.
    std::call_once(formats, RegisterStreamFormats);
    InitializeCriticalSection(&m_serverLock);
    InitializeCriticalSection(&m_groupLock);
    s_instances.Construct();
}

COPCInternalServer::~COPCInternalServer()
{
    DeleteCriticalSection(&m_groupLock);
    DeleteCriticalSection(&m_serverLock);
    s_instances.Destruct();
}

// Wraps a client call: it counts the call if a component is connected, then runs the body through
// TracedMethod. Without a component the body still runs, so each body must handle that case
// itself.
template <class Body> HRESULT COPCInternalServer::Call(DWORD counter, const char16_t* name, Body&& body)
{
    IOPCComponentInternal* component = Component();
    if (component) component->IncrementCounter(counter);
    return TracedMethod(component, name, std::forward<Body>(body));
}

// ---- Construction and connection ---------------------------------------------------

HRESULT COPCInternalServer::FinalConstruct()
{
    HRESULT hr = TracedMethod(Component(), u"COPCInternalServer::FinalConstruct", [&] {
        // The component comes first because the configuration and the scanner are both obtained
        // from it.
        HRESULT result = ConnectComponent();
        if (FAILED(result)) return result;
        CComPtr<IOPCTKConfiguration> configuration;
        Component()->GetConfiguration(&configuration);
        // A component without a configuration is accepted. The server then has no address space,
        // and its file methods answer E_FAIL.
        if (configuration && FAILED(result = AttachAddressSpace(configuration))) return result;
        {
            CWriteLock lock(&m_serverLock);
            Component()->GetScanner(&m_scanner);
        }
        SetServerKind(kServerKindDA);
        // Last: once registered, the manager may call this object.
        return m_daComponent->RegisterServer(this);
    });
    return hr;
}

// An external server opens a connection through the application, which must be closed again later.
// Any other server only looks up the component and its manager, so nothing has to be undone for
// it.
HRESULT COPCInternalServer::ConnectComponent()
{
    if (g_pServerApplication == nullptr) return E_UNEXPECTED;
    const DWORD index = GetComponentIndex();
    CComPtr<IOPCComponentInternal> component;
    CComPtr<IOPCComponentManagerInternal> manager;
    HRESULT hr = S_OK;
    if (m_external) {
        hr = g_pServerApplication->ConnectComponent(index, &component, kConnectionTypeDA, &manager);
    } else {
        hr = g_pServerApplication->GetComponent(index, &component);
        if (SUCCEEDED(hr)) hr = component->GetComponentManager(kConnectionTypeDA, &manager);
    }
    if (FAILED(hr)) return hr;
    // Set as soon as the connection exists, before any later step can fail, so that
    // DisconnectComponent knows it has one to close.
    if (m_external) m_connected = true;
    CComPtr<IDAComponent> daComponent;
    // A failure here is returned only at the end. The manager and the component are stored first,
    // because DisconnectComponent needs both to close the connection.
    hr = manager.QueryInterface(&daComponent);
    {
        CWriteLock lock(&m_serverLock);
        m_daComponent = daComponent;
        m_manager = manager;
    }
    SetComponent(component);
    return FAILED(hr) ? hr : S_OK;
}

// Takes the server down in the reverse order of its construction. m_daComponent is null if
// ConnectComponent failed early, hence the test before unregistering.
void COPCInternalServer::FinalRelease()
{
    // Out of the manager's set first: from here on nobody else calls in.
    if (m_daComponent) m_daComponent->UnregisterServer(this);

    // The map is swapped out under the lock and its groups are taken down without it, so no group
    // is called or released while m_groupLock is held.
    std::map<std::u16string, CComPtr<IOPCTKGroup>> groups;
    {
        CWriteLock lock(&m_groupLock);
        groups.swap(m_groups);
    }
    for (auto& [name, group] : groups) {
        OPCHANDLE handle = 0;
        // The handle goes first, so nobody can find the group by handle while it is being
        // deactivated.
        if (SUCCEEDED(group->GetServerHandle(&handle))) GroupHandles().Remove(handle);
        DeactivateGroup(group);
    }
    groups.clear();
    {
        CWriteLock lock(&m_serverLock);
        m_scanner.Release();
        // The browse positions are detached before the address space they refer to is released.
        m_browse->Attach(nullptr);
        m_addressSpace.Release();
        m_persistFile.Release();
        m_configuration.Release();
    }
    DisconnectComponent();
}

void COPCInternalServer::DisconnectComponent()
{
    CComPtr<IOPCComponentManagerInternal> manager;
    {
        CWriteLock lock(&m_serverLock);
        // The manager is moved to a local variable, so the application can be called below without
        // m_serverLock and the reference still lasts until then.
        manager = std::move(m_manager);
        m_daComponent.Release();
    }
    if (m_connected) {
        // The flag is cleared before the call, so the connection is closed once even if this
        // method runs again.
        m_connected = false;
        // This reference keeps the component alive through the disconnection.
        // SetComponent(nullptr) comes last because Component() is still needed here.
        CComPtr<IOPCComponentInternal> component(Component());
        g_pServerApplication->DisconnectComponent(GetComponentIndex(), component, kConnectionTypeDA, manager);
    }
    SetComponent(nullptr);
}

STDMETHODIMP COPCInternalServer::AddRefIfAlive()
{
    return AddRefIfLive(m_dwRef);
}

// ---- IOPCServer ---------------------------------------------------------------------

STDMETHODIMP COPCInternalServer::AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                                          OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                                          DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                                          REFIID riid, LPUNKNOWN* ppUnk)
{
    // Groups that clients add through this interface start with callbacks enabled, the TRUE after
    // bActive. Callers of _AddGroup can choose otherwise.
    return Call(kCounterAddGroup, u"IOPCServer::AddGroup", [&] {
        return _AddGroup(szName, bActive, TRUE, dwRequestedUpdateRate, hClientGroup, pTimeBias, pPercentDeadband,
                         dwLCID, phServerGroup, pRevisedUpdateRate, riid, ppUnk);
    });
}

// Creates a group, gives it a handle and a name, and returns the interface the client asked for.
// Both locks are held to the end, so two calls with the same name cannot both pass the duplicate
// check.
HRESULT COPCInternalServer::_AddGroup(LPCWSTR szName, BOOL bActive, BOOL bEnable, DWORD dwRequestedUpdateRate,
                                      OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD dwLCID,
                                      OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate, REFIID riid,
                                      LPUNKNOWN* ppUnk)
{
    if (phServerGroup == nullptr || ppUnk == nullptr) return E_POINTER;
    *phServerGroup = 0;
    *ppUnk = nullptr;
    if (pRevisedUpdateRate) *pRevisedUpdateRate = 0;
    // NaN needs its own test because it compares false with both limits. The limits themselves are
    // allowed: 0 and 100 pass, 100.5 is refused. A null pointer means a deadband of 0.
    if (pPercentDeadband && (std::isnan(*pPercentDeadband) || *pPercentDeadband < 0.0f || *pPercentDeadband > 100.0f))
        return E_INVALIDARG;

    // One order everywhere: the server lock, then the group lock, then the
    // new group's own lock (it asks this server for its configuration).
    CReadLock serverLock(&m_serverLock);
    CWriteLock groupLock(&m_groupLock);
    std::u16string name = szName ? szName : u"";
    if (!name.empty() && m_groups.count(name) != 0) return OPC_E_DUPLICATENAME;
    // A null name and an empty one are treated alike and get a generated name, which is unique
    // because m_groupLock is held from the search until the group is in the map.
    if (name.empty()) name = _GenerateGroupName(false);

    LONG timeBias = 0;
    // A null bias means the one the component reports for its time zone. It is fetched before the
    // group is created, so a failure here leaves nothing to undo.
    if (pTimeBias) {
        timeBias = *pTimeBias;
    } else {
        if (!m_daComponent) return E_FAIL;
        HRESULT hr = m_daComponent->GetTimeZoneBias(&timeBias);
        if (FAILED(hr)) return hr;
    }
    const FLOAT deadband = pPercentDeadband ? *pPercentDeadband : 0.0f;

    CComPtr<IOPCTKGroup> group;
    HRESULT hr = CreateGroupObject(&group);
    if (FAILED(hr)) return hr;
    // handle and named record how far the work has got. The cleanup below undoes only those steps.
    OPCHANDLE handle = 0;
    hr = RegisterGroupHandle(group, name, bActive, bEnable, dwRequestedUpdateRate, hClientGroup, timeBias, deadband,
                             dwLCID, &handle);
    bool named = false;
    DWORD revised = 0;
    if (SUCCEEDED(hr)) {
        m_groups.emplace(name, group);
        named = true;
        hr = group->GetUpdateRate(&revised);
    }
    // This gives the client its own reference. An interface the group does not support fails the
    // call, and the finished group is taken down again.
    if (SUCCEEDED(hr)) hr = group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    if (FAILED(hr)) {
        // RegisterGroupHandle sets the handle before its first setter can fail, so a group that
        // was only partly set up is also removed from the handle table here.
        if (handle != 0) {
            GroupHandles().Remove(handle);
            DeactivateGroup(group);
            if (named) m_groups.erase(name);
        }
        return hr;
    }
    *phServerGroup = handle;
    if (pRevisedUpdateRate) *pRevisedUpdateRate = revised;
    // Tells the client that it did not get the rate it asked for: a request of 50 revised to 100
    // returns OPC_S_UNSUPPORTEDRATE. A success code other than S_OK is passed on unchanged.
    return hr == S_OK && dwRequestedUpdateRate != revised ? OPC_S_UNSUPPORTEDRATE : hr;
}

HRESULT COPCInternalServer::RegisterGroupHandle(IOPCTKGroup* group, const std::u16string& name, BOOL bActive,
                                                BOOL bEnable, DWORD rate, OPCHANDLE clientHandle, LONG timeBias,
                                                FLOAT deadband, DWORD lcid, OPCHANDLE* handle)
{
    *handle = GroupHandles().Add(group);
    // The links to the component, scanner and server are set before the rate and the other
    // settings, and each step runs only if the one before it succeeded.
    HRESULT hr = group->SetComponent(Component());
    if (SUCCEEDED(hr)) hr = group->SetDAComponent(m_daComponent);
    if (SUCCEEDED(hr)) hr = group->SetScanner(m_scanner);
    if (SUCCEEDED(hr)) hr = group->SetServer(this);
    if (SUCCEEDED(hr)) hr = group->SetServerHandle(*handle);
    if (SUCCEEDED(hr)) hr = group->StoreName(name.c_str());
    if (SUCCEEDED(hr)) hr = group->SetUpdateRate(rate);
    if (SUCCEEDED(hr)) hr = group->SetClientHandle(clientHandle);
    if (SUCCEEDED(hr)) hr = group->SetTimeBias(timeBias);
    if (SUCCEEDED(hr)) hr = group->SetPercentDeadband(deadband);
    if (SUCCEEDED(hr)) hr = group->SetLCID(lcid);
    // Activation comes last, when the rate, deadband and language are in place, so the group never
    // runs with half its settings. If enabling callbacks then fails, the group is switched off
    // again.
    if (SUCCEEDED(hr)) {
        hr = group->SetActive(bActive);
        if (SUCCEEDED(hr)) hr = group->SetCallbackEnable(bEnable);
        if (FAILED(hr) && bActive) group->SetActive(FALSE);
    }
    return hr;
}

// Returns a name that no group in the map bears, starting with "$$" for temporary names and
// "$Group_" for others. The name stays free only while the caller holds m_groupLock, as _AddGroup
// does.
std::u16string COPCInternalServer::_GenerateGroupName(bool temporary)
{
    CWriteLock lock(&m_groupLock);
    const auto format = [temporary](DWORD n) {
        return (temporary ? u"$$" : u"$Group_") + win::Utf8ToUtf16(std::to_string(n));
    };
    // The search moves a local number, while m_nameCounter grows by one per call. With the counter
    // at 1 and $Group_1 and $Group_2 taken, the result is $Group_3 and the counter becomes 2. The
    // next search starts at $Group_2 and steps past the names in use.
    DWORD n = m_nameCounter;
    std::u16string name = format(n);
    while (m_groups.count(name) != 0) name = format(++n);
    ++m_nameCounter;
    return name;
}

HRESULT COPCInternalServer::CreateGroupObject(IOPCTKGroup** group)
{
    CComObject<COPCGroup>* object = nullptr;
    HRESULT hr = CComObject<COPCGroup>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    // A new CComObject starts with no references. This one keeps it alive during QueryInterface,
    // and if that fails its release deletes the object.
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IOPCTKGroup, reinterpret_cast<void**>(group));
}

// Stops a group before cutting it loose: activity and callbacks go off first, then the group is
// marked removed, and only then does it lose its server and scanner. The first failure ends the
// sequence and leaves the later steps undone.
HRESULT COPCInternalServer::DeactivateGroup(IOPCTKGroup* group)
{
    HRESULT hr = group->SetActive(FALSE);
    if (SUCCEEDED(hr)) hr = group->SetCallbackEnable(FALSE);
    if (SUCCEEDED(hr)) hr = group->SetRemoved(TRUE);
    if (SUCCEEDED(hr)) hr = group->SetServer(nullptr);
    if (SUCCEEDED(hr)) hr = group->SetScanner(nullptr);
    return hr;
}

STDMETHODIMP COPCInternalServer::GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString)
{
    return TracedMethod(Component(), u"IOPCServer::GetErrorString",
                        [&] { return GetErrorText(dwError, dwLocale, ppString); });
}

HRESULT COPCInternalServer::GetErrorText(HRESULT code, LCID lcid, LPWSTR* text)
{
    // Counted here and not in GetErrorString, so that other callers of GetErrorText are counted as
    // well.
    if (IOPCComponentInternal* component = Component()) component->IncrementCounter(kCounterGetErrorString);
    if (text == nullptr) return E_INVALIDARG;
    *text = nullptr;
    return COPCCommon::GetErrorText(code, lcid, text);
}

STDMETHODIMP COPCInternalServer::GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk)
{
    return Call(kCounterGetGroupByName, u"IOPCServer::GetGroupByName", [&]() -> HRESULT {
        if (ppUnk == nullptr) return E_INVALIDARG;
        *ppUnk = nullptr;
        if (szName == nullptr) return E_INVALIDARG;
        CComPtr<IOPCTKGroup> group;
        {
            CReadLock lock(&m_groupLock);
            auto found = m_groups.find(szName);
            if (found == m_groups.end()) return E_INVALIDARG;
            // The copied reference keeps the group alive after the lock is dropped, even if
            // another thread removes it before QueryInterface runs.
            group = found->second;
        }
        return group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    });
}

STDMETHODIMP COPCInternalServer::GetStatus(OPCSERVERSTATUS** ppServerStatus)
{
    return Call(kCounterGetStatus, u"IOPCServer::GetStatus", [&] { return _GetStatus(ppServerStatus); });
}

// Fills a block the client must free with CoTaskMemFree. The server lock is held throughout, so
// the component and its manager stay connected while they are asked.
HRESULT COPCInternalServer::_GetStatus(OPCSERVERSTATUS** ppServerStatus)
{
    if (ppServerStatus == nullptr) return E_INVALIDARG;
    *ppServerStatus = nullptr;
    CReadLock serverLock(&m_serverLock);
    IOPCComponentInternal* component = Component();
    if (component == nullptr || !m_daComponent) return E_FAIL;
    auto* status = static_cast<OPCSERVERSTATUS*>(CoTaskMemAlloc(sizeof(OPCSERVERSTATUS)));
    if (status == nullptr) return CountOutOfMemory(E_OUTOFMEMORY);
    *status = OPCSERVERSTATUS{};
    {
        // The update time has a lock of its own, so SetLastUpdateTime never has to wait for the
        // server or group lock.
        std::scoped_lock lock(m_updateTimeLock);
        status->ftLastUpdateTime = m_lastUpdateTime;
    }
    {
        CReadLock groupLock(&m_groupLock);
        status->dwGroupCount = DWORD(m_groups.size());
    }
    DWORD state = 0;
    HRESULT hr = component->GetCurrentTime(&status->ftCurrentTime);
    if (SUCCEEDED(hr)) hr = m_daComponent->GetServerState(&state);
    status->dwServerState = OPCSERVERSTATE(state);
    if (SUCCEEDED(hr)) hr = component->GetStartTime(&status->ftStartTime);
    if (SUCCEEDED(hr)) hr = m_daComponent->GetBandWidth(&status->dwBandWidth);
    if (SUCCEEDED(hr))
        hr = component->GetVersion(&status->wMajorVersion, &status->wMinorVersion, &status->wBuildNumber);
    if (SUCCEEDED(hr)) hr = component->GetVendorInfo(&status->szVendorInfo);
    if (FAILED(hr)) {
        // The block was zeroed after allocation, so if the vendor text was never fetched this
        // pointer is null, which CoTaskMemFree accepts.
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
        return hr;
    }
    *ppServerStatus = status;
    return S_OK;
}

STDMETHODIMP COPCInternalServer::RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce)
{
    return TracedMethod(Component(), u"IOPCServer::RemoveGroup", [&] { return _RemoveGroup(hServerGroup, bForce); });
}

HRESULT COPCInternalServer::_RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce)
{
    if (IOPCComponentInternal* component = Component()) component->IncrementCounter(kCounterRemoveGroup);
    CComPtr<IOPCTKGroup> group;
    {
        // The write lock covers the lookup and both removals, so no other call under this lock
        // sees the group in one list and not in the other.
        CWriteLock lock(&m_groupLock);
        // This also checks that the group belongs to this server, so a handle from another server
        // object is refused before anything is removed.
        HRESULT hr = GetGroupByHandle(hServerGroup, &group);
        if (FAILED(hr)) return hr;
        if (!GroupHandles().Remove(hServerGroup)) return E_FAIL;
        LPWSTR text = nullptr;
        if (FAILED(hr = group->GetName(&text))) return hr;
        auto entry = m_groups.find(StringFromCoTaskMem(text));
        if (entry == m_groups.end()) return E_INVALIDARG;
        if (FAILED(hr = DeactivateGroup(group))) return hr;
        m_groups.erase(entry);
    }
    // What remains after this reference are the clients' (and enumerators').
    const ULONG remaining = group.Detach()->Release();
    return !bForce && remaining != 0 ? OPC_S_INUSE : S_OK;
}

STDMETHODIMP COPCInternalServer::CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk)
{
    return Call(kCounterCreateGroupEnumerator, u"IOPCServer::CreateGroupEnumerator",
                [&] { return _CreateGroupEnumerator(dwScope, riid, ppUnk); });
}

HRESULT COPCInternalServer::_CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk)
{
    if (ppUnk == nullptr) return E_INVALIDARG;
    *ppUnk = nullptr;
    // The test relies on the scope values being consecutive, from private connections up to all.
    if (dwScope < OPC_ENUM_PRIVATE_CONNECTIONS || dwScope > OPC_ENUM_ALL) return E_INVALIDARG;
    const bool publicOnly = dwScope == OPC_ENUM_PUBLIC_CONNECTIONS || dwScope == OPC_ENUM_PUBLIC;
    if (riid != IID_IEnumUnknown && riid != IID_IEnumString) return E_NOINTERFACE;

    std::vector<CComPtr<IOPCTKGroup>> groups;
    {
        CReadLock lock(&m_groupLock);
        // There are no public groups, so a public scope gives the same answer as a server without
        // groups: S_FALSE and a null enumerator.
        if (publicOnly || m_groups.empty()) return S_FALSE;
        // The enumerator works on this snapshot, so groups added or removed later do not disturb a
        // client that is stepping through it.
        for (const auto& [name, group] : m_groups) groups.push_back(group);
    }
    CComPtr<IOPCTKEnumGroup> enumerator;
    HRESULT hr = COPCEnumGroup::Create(&enumerator);
    if (SUCCEEDED(hr)) hr = enumerator->SetScope(dwScope);
    // SetGroups takes plain pointers. The groups vector keeps them valid until the call is over.
    std::vector<IOPCTKGroup*> faces;
    for (const auto& group : groups) faces.push_back(group.p);
    if (SUCCEEDED(hr)) hr = enumerator->SetGroups(DWORD(faces.size()), faces.data());
    if (SUCCEEDED(hr)) hr = enumerator->SetServer(this);
    if (FAILED(hr)) return hr;
    return enumerator->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
}

STDMETHODIMP COPCInternalServer::GetPublicGroupByName(LPCWSTR, REFIID, LPUNKNOWN* ppUnk)
{
    // Public groups are not supported. The out pointer is still cleared so that the client does
    // not use an old value.
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
}

// ---- IPersistFile -----------------------------------------------------------------

CComPtr<IPersistFile> COPCInternalServer::PersistFile()
{
    // The copy is made under the lock and used without it, so a slow load or save does not block
    // the server, and AttachAddressSpace may replace the member meanwhile.
    CReadLock lock(&m_serverLock);
    return m_persistFile;
}

// True when name is null or names the file the configuration holds now.
bool COPCInternalServer::IsCurrentFile(IPersistFile* file, LPCOLESTR name)
{
    if (name == nullptr) return true;
    LPOLESTR current = nullptr;
    // Without a current file no name can match, so only a null name is accepted.
    if (FAILED(file->GetCurFile(&current)) || current == nullptr) return false;
    const std::filesystem::path ours(win::Utf16ToUtf8(current));
    CoTaskMemFree(current);
    const std::filesystem::path theirs(win::Utf16ToUtf8(name));
    std::error_code error;
    // The file system decides whether both paths lead to the same file, so another spelling or a
    // link still matches. If it cannot tell, for instance because a file is missing, the answer is
    // no.
    return std::filesystem::equivalent(ours, theirs, error) && !error;
}

STDMETHODIMP COPCInternalServer::GetClassID(CLSID* pClassID)
{
    return Call(kCounterGetClassID, u"IPersist::GetClassID", [&]() -> HRESULT {
        CComPtr<IPersistFile> file = PersistFile();
        // E_FAIL covers both a server without a configuration and a configuration that does not
        // offer IPersistFile. The other file methods answer the same way.
        return file ? file->GetClassID(pClassID) : E_FAIL;
    });
}

STDMETHODIMP COPCInternalServer::IsDirty()
{
    return Call(kCounterIsDirty, u"IPersistFile::IsDirty", [&]() -> HRESULT {
        CComPtr<IPersistFile> file = PersistFile();
        return file ? file->IsDirty() : E_FAIL;
    });
}

STDMETHODIMP COPCInternalServer::Load(LPCOLESTR pszFileName, DWORD dwMode)
{
    return Call(kCounterLoad, u"IPersistFile::Load", [&]() -> HRESULT {
        CComPtr<IPersistFile> file = PersistFile();
        if (!file) return E_FAIL;
        // The name is checked before the configuration is asked to load, so a bad name leaves the
        // present configuration untouched.
        HRESULT hr = CheckClientDatabase(pszFileName);
        return FAILED(hr) ? hr : file->Load(pszFileName, dwMode);
    });
}

STDMETHODIMP COPCInternalServer::Save(LPCOLESTR pszFileName, BOOL fRemember)
{
    return Call(kCounterSave, u"IPersistFile::Save", [&]() -> HRESULT {
        CComPtr<IPersistFile> file = PersistFile();
        if (!file) return E_FAIL;
        // A client never makes the server write anywhere but its own database.
        if (!IsCurrentFile(file, pszFileName)) return E_ACCESSDENIED;
        return file->Save(pszFileName, fRemember);
    });
}

STDMETHODIMP COPCInternalServer::SaveCompleted(LPCOLESTR pszFileName)
{
    return Call(kCounterSaveCompleted, u"IPersistFile::SaveCompleted", [&]() -> HRESULT {
        CComPtr<IPersistFile> file = PersistFile();
        if (!file) return E_FAIL;
        if (!IsCurrentFile(file, pszFileName)) return E_ACCESSDENIED;
        return file->SaveCompleted(pszFileName);
    });
}

STDMETHODIMP COPCInternalServer::GetCurFile(LPOLESTR* ppszFileName)
{
    return Call(kCounterGetCurFile, u"IPersistFile::GetCurFile", [&]() -> HRESULT {
        if (ppszFileName == nullptr) return E_POINTER;
        *ppszFileName = nullptr;
        CComPtr<IPersistFile> file = PersistFile();
        return file ? file->GetCurFile(ppszFileName) : E_FAIL;
    });
}

// ---- IDAServerInternal ----------------------------------------------------------------

STDMETHODIMP COPCInternalServer::RenameGroup(LPCWSTR oldName, LPCWSTR newName)
{
    if (oldName == nullptr || newName == nullptr) return E_INVALIDARG;
    CComPtr<IOPCTKGroup> group;
    {
        CWriteLock lock(&m_groupLock);
        // This must come before the duplicate check, which would otherwise find the group itself
        // and refuse the call. It also means that equal names succeed without checking that such a
        // group exists.
        if (std::u16string_view(oldName) == newName) return S_OK;
        if (m_groups.count(newName) != 0) return OPC_E_DUPLICATENAME;
        auto entry = m_groups.find(oldName);
        if (entry == m_groups.end()) return E_INVALIDARG;
        // The reference is moved out before the entry is erased, so the group survives the moment
        // when it is in neither place.
        group = std::move(entry->second);
        m_groups.erase(entry);
        m_groups.emplace(newName, group);
    }
    // The group is told its new name after the lock is dropped, using the reference taken above.
    return group->StoreName(newName);
}

STDMETHODIMP COPCInternalServer::GetBrowser(IOPCTKAddressSpace** addressSpace)
{
    if (addressSpace == nullptr) return E_POINTER;
    CReadLock lock(&m_serverLock);
    *addressSpace = CComPtr<IOPCTKAddressSpace>(m_addressSpace).Detach();
    return *addressSpace ? S_OK : E_FAIL;
}

STDMETHODIMP COPCInternalServer::GetConfiguration(IOPCTKConfiguration** configuration)
{
    if (configuration == nullptr) return E_POINTER;
    CReadLock lock(&m_serverLock);
    *configuration = CComPtr<IOPCTKConfiguration>(m_configuration).Detach();
    // The result is S_OK even when there is no configuration, so callers must test the pointer.
    // GetScanner does the same, while GetBrowser and GetComponent return E_FAIL for null.
    return S_OK;
}

STDMETHODIMP COPCInternalServer::GetScanner(IOPCTKScanner** scanner)
{
    if (scanner == nullptr) return E_POINTER;
    CReadLock lock(&m_serverLock);
    *scanner = CComPtr<IOPCTKScanner>(m_scanner).Detach();
    return S_OK;
}

STDMETHODIMP COPCInternalServer::GetComponent(IOPCComponentInternal** component)
{
    if (component == nullptr) return E_POINTER;
    CReadLock lock(&m_serverLock);
    *component = CComPtr<IOPCComponentInternal>(Component()).Detach();
    return *component ? S_OK : E_FAIL;
}

// A handle is accepted only if its group names this object as its server. A group already cut
// loose by DeactivateGroup is therefore refused as well. _RemoveGroup calls this while its thread
// already holds m_groupLock.
STDMETHODIMP COPCInternalServer::GetGroupByHandle(OPCHANDLE serverHandle, IOPCTKGroup** group)
{
    if (group == nullptr) return E_POINTER;
    *group = nullptr;
    CReadLock lock(&m_groupLock);
    CComPtr<IOPCTKGroup> found = GroupHandles().Find(serverHandle);
    if (!found) return OPC_E_INVALIDHANDLE;
    CComPtr<IDAServerInternal> owner;
    if (FAILED(found->GetServer(&owner)) || owner.p != static_cast<IDAServerInternal*>(this))
        return OPC_E_INVALIDHANDLE;
    *group = found.Detach();
    return S_OK;
}

STDMETHODIMP COPCInternalServer::SetLastUpdateTime(FILETIME time)
{
    std::scoped_lock lock(m_updateTimeLock);
    m_lastUpdateTime = time;
    return S_OK;
}

STDMETHODIMP COPCInternalServer::ShutdownRequest(LPCWSTR reason)
{
    IOPCComponentInternal* component = Component();
    if (component == nullptr) return E_FAIL;
    CComPtr<IEnumConnections> connections;
    // The connections are those of clients that registered for shutdown notices. The component
    // sends the reason to them.
    HRESULT hr = GetConnectionPoint()->EnumConnections(&connections);
    return FAILED(hr) ? hr : component->SendShutdownRequest(connections, reason);
}

STDMETHODIMP COPCInternalServer::AttachAddressSpace(IOPCTKConfiguration* configuration)
{
    if (configuration == nullptr) return E_INVALIDARG;
    CComPtr<IOPCTKAddressSpace> addressSpace;
    // Everything that can fail is done before the lock is taken, so a failure leaves the old
    // configuration fully in place.
    HRESULT hr = configuration->GetAddressSpace(&addressSpace);
    if (FAILED(hr)) return hr;
    DWORD organization = 0;
    if (FAILED(hr = addressSpace->QueryOrganization(&organization))) return hr;
    // If the configuration does not offer IPersistFile this is null, and the file methods answer
    // E_FAIL from then on.
    CComQIPtr<IPersistFile> file(configuration);
    std::vector<CComPtr<IOPCTKGroup>> groups;
    {
        // All members change under one lock, so no reader sees the new configuration together with
        // the old address space.
        CWriteLock lock(&m_serverLock);
        m_configuration = configuration;
        m_persistFile = file;
        m_addressSpace = addressSpace;
        m_organization = organization;
        // The old positions belong to the address space being replaced.
        m_browse->Attach(addressSpace);
        CReadLock groupLock(&m_groupLock);
        for (const auto& [name, group] : m_groups) groups.push_back(group);
    }
    // The groups are told after both locks are dropped. Their results are not looked at, so one
    // group that fails does not keep the others from switching.
    for (const auto& group : groups) group->SetAddressSpace(configuration);
    return S_OK;
}

STDMETHODIMP COPCInternalServer::Disconnect()
{
    // The loop needs a copy because _RemoveGroup erases entries from m_groups, which would break
    // an iteration over the map itself.
    std::vector<CComPtr<IOPCTKGroup>> groups;
    {
        CReadLock lock(&m_groupLock);
        for (const auto& [name, group] : m_groups) groups.push_back(group);
    }
    HRESULT result = S_OK;
    for (const auto& group : groups) {
        OPCHANDLE handle = 0;
        // This cuts off remote clients, which may never release their pointers. A failed step is
        // noted as S_FALSE, and the remaining steps and groups are still handled.
        if (CoDisconnectObject(group, 0) != S_OK) result = S_FALSE;
        if (group->GetServerHandle(&handle) != S_OK) result = S_FALSE;
        if (group->Disconnect() != S_OK) result = S_FALSE;
        // Removal is forced because the snapshot still holds a reference to each group. Without
        // force each removal would return OPC_S_INUSE and turn the result into S_FALSE.
        if (_RemoveGroup(handle, TRUE) != S_OK) result = S_FALSE;
    }
    return result;
}
