// The class objects registered in this process (CoRegisterClassObject) and
// the server process's reference count.
//
// g_classLock guards the table and the count of activations from other
// processes under way; class objects are released and the layer between
// processes is told of changes after the lock is left.
#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/com/Atl.h"
#include "platform/com/runtime/ComRuntime.h"

namespace com {
namespace {

struct CRegisteredClass {
    DWORD cookie;
    CLSID clsid;
    IUnknown* pUnk; // one reference, held while registered
    DWORD clsctx;
    DWORD flags;
    bool suspended;
    bool used; // a single-use class object that served its activation

    bool Published() const { return (clsctx & CLSCTX_LOCAL_SERVER) && !suspended && !used; }
    // Serves activations from this process: registered for in-process use,
    // or for local use with REGCLS_MULTIPLEUSE (which implies in-process).
    bool ServesInproc() const
    {
        return (clsctx & CLSCTX_INPROC_SERVER) || ((clsctx & CLSCTX_LOCAL_SERVER) && (flags & REGCLS_MULTIPLEUSE));
    }
};

std::mutex g_classLock;
std::vector<CRegisteredClass> g_classes;
DWORD g_nextCookie = 1;
ULONG g_serverProcessRefs = 0;
// Activations from other processes between finding their class object and
// the end of its CreateInstance: a server is not idle while one runs.
unsigned g_remoteActivations = 0;

void NotifyClassTableChanged()
{
    if (IProcessActivation* layer = ProcessActivation()) layer->ClassTableChanged();
}

// Sets every registration's suspended flag; true when something changed.
bool SetAllSuspended(bool suspended)
{
    std::scoped_lock lock(g_classLock);
    bool changed = false;
    for (auto& entry : g_classes) {
        changed |= entry.suspended != suspended;
        entry.suspended = suspended;
    }
    return changed;
}

} // namespace

HRESULT FindRegisteredClassObject(REFCLSID rclsid, DWORD dwClsContext, IUnknown** ppUnk)
{
    *ppUnk = nullptr;
    bool usedUp = false;
    {
        std::scoped_lock lock(g_classLock);
        for (auto& entry : g_classes) {
            if (entry.clsid != rclsid) continue;
            if ((dwClsContext & CLSCTX_INPROC_SERVER) && entry.ServesInproc()) {
                *ppUnk = entry.pUnk;
            } else if ((dwClsContext & CLSCTX_LOCAL_SERVER) && entry.Published()) {
                *ppUnk = entry.pUnk;
                if ((entry.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) usedUp = entry.used = true;
            } else {
                continue;
            }
            (*ppUnk)->AddRef();
            break;
        }
    }
    if (usedUp) NotifyClassTableChanged();
    return *ppUnk ? S_OK : REGDB_E_CLASSNOTREG;
}

std::vector<CLSID> PublishedClasses()
{
    std::vector<CLSID> classes;
    std::scoped_lock lock(g_classLock);
    for (const auto& entry : g_classes)
        if (entry.Published()) classes.push_back(entry.clsid);
    return classes;
}

HRESULT GetClassObjectForRemote(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    CComPtr<IUnknown> classObject;
    HRESULT hr = REGDB_E_CLASSNOTREG;
    {
        std::scoped_lock lock(g_classLock);
        for (const auto& entry : g_classes)
            if (entry.clsid == rclsid && (entry.clsctx & CLSCTX_LOCAL_SERVER)) hr = CO_E_SERVER_STOPPING;
    }
    if (FAILED(FindRegisteredClassObject(rclsid, CLSCTX_LOCAL_SERVER, &classObject))) return hr;
    return classObject->QueryInterface(riid, ppv);
}

HRESULT CreateInstanceForRemote(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    CComPtr<IUnknown> classObject;
    bool usedUp = false;
    HRESULT hr = REGDB_E_CLASSNOTREG;
    {
        // Found and counted in one step: SuspendClassObjectsIfIdle sees
        // either the suspension first or this activation.
        std::scoped_lock lock(g_classLock);
        for (auto& entry : g_classes) {
            if (entry.clsid != rclsid || (entry.clsctx & CLSCTX_LOCAL_SERVER) == 0) continue;
            if (!entry.Published()) {
                hr = CO_E_SERVER_STOPPING;
                continue;
            }
            classObject = entry.pUnk;
            if ((entry.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) usedUp = entry.used = true;
            break;
        }
        if (!classObject) return hr;
        ++g_remoteActivations;
    }
    if (usedUp) NotifyClassTableChanged();
    CComPtr<IClassFactory> factory;
    hr = classObject->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
    // The new object holds the server from here on (its module lock).
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, riid, ppv);
    std::scoped_lock lock(g_classLock);
    --g_remoteActivations;
    return hr;
}

bool SuspendClassObjectsIfIdle(const std::function<bool()>& isIdle)
{
    bool changed = false;
    {
        std::scoped_lock lock(g_classLock);
        if (g_remoteActivations != 0 || !isIdle()) return false;
        for (auto& entry : g_classes) {
            changed |= !entry.suspended;
            entry.suspended = true;
        }
    }
    if (changed) NotifyClassTableChanged();
    return true;
}

} // namespace com

STDAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister)
{
    if (lpdwRegister == nullptr) return E_INVALIDARG;
    *lpdwRegister = 0;
    if (pUnk == nullptr) return E_INVALIDARG;
    if ((dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) == 0) return E_INVALIDARG;
    if (!com::IsComInitialized()) return CO_E_NOTINITIALIZED;
    pUnk->AddRef();
    bool published;
    {
        std::scoped_lock lock(com::g_classLock);
        com::CRegisteredClass entry{
            com::g_nextCookie++, rclsid, pUnk, dwClsContext, flags, (flags & REGCLS_SUSPENDED) != 0, false};
        if (com::g_nextCookie == 0) com::g_nextCookie = 1;
        com::g_classes.push_back(entry);
        published = entry.Published();
        *lpdwRegister = entry.cookie;
    }
    if (published) com::NotifyClassTableChanged();
    return S_OK;
}

STDAPI CoRevokeClassObject(DWORD dwRegister)
{
    IUnknown* pUnk = nullptr;
    bool published = false;
    {
        std::scoped_lock lock(com::g_classLock);
        auto it = std::find_if(com::g_classes.begin(), com::g_classes.end(),
                               [dwRegister](const auto& entry) { return entry.cookie == dwRegister; });
        if (it == com::g_classes.end()) return CO_E_OBJNOTREG;
        pUnk = it->pUnk;
        published = it->Published();
        com::g_classes.erase(it);
    }
    pUnk->Release();
    if (published) com::NotifyClassTableChanged();
    return S_OK;
}

STDAPI CoResumeClassObjects()
{
    if (com::SetAllSuspended(false)) com::NotifyClassTableChanged();
    return S_OK;
}

STDAPI CoSuspendClassObjects()
{
    if (com::SetAllSuspended(true)) com::NotifyClassTableChanged();
    return S_OK;
}

STDAPI_(ULONG) CoAddRefServerProcess()
{
    std::scoped_lock lock(com::g_classLock);
    return ++com::g_serverProcessRefs;
}

STDAPI_(ULONG) CoReleaseServerProcess()
{
    ULONG refs;
    {
        std::scoped_lock lock(com::g_classLock);
        if (com::g_serverProcessRefs > 0) --com::g_serverProcessRefs;
        refs = com::g_serverProcessRefs;
    }
    // The last reference gone: no further activations reach this server.
    if (refs == 0) CoSuspendClassObjects();
    return refs;
}
