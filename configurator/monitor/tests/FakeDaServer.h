// An in-process DA server for the connection's tests, registered as a class
// object of the test process. What it refuses is set per test: items it
// rejects, server handles it will not remove, a browse step answering
// S_FALSE, no browse interface, a hang in AddItems until the test lets go.
// Its address space is the branch "Dev" with the leaves "Dev.A" and
// "Dev.B", and the leaf "Top" under the root.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/com/AtlCom.h"
#include "platform/com/ComVariant.h"
#include "platform/opc/OpcDa.h"
#include "platform/opc/OpcError.h"

namespace monitortest {

// The class the tests connect to; CFakeRegistration makes it known to COM within the process.
DEFINE_GUID(CLSID_FakeMonitorServer, 0x5D2B7C41, 0x3A8E, 0x4C10, 0x9F, 0x27, 0x14, 0x6E, 0x0B, 0xD3, 0x88, 0x52);

// What the fake was told to do and what it saw. Guarded by lock: the
// connection's worker calls the fake while the test looks.
struct CFakeState {
    // Held by the fake's methods while they touch the fields below; a test takes it too before it
    // reads or changes them during a connection.
    std::mutex lock;
    // Signals in both directions: the fake tells that it hangs, and the test tells that it may go
    // on.
    std::condition_variable changed;
    // Set by the test.
    bool browsable = true;
    // ChangeBrowsePosition then answers a valid step down with S_FALSE and stays where it was.
    bool browseDownAnswersFalse = false;
    // Compared with the full item ID; a rejected item fails alone and the rest of the call goes
    // through.
    std::set<std::u16string> rejected;
    std::set<OPCHANDLE> refusesRemove;
    bool hangInAddItems = false;
    // Seen by the fake.
    bool hanging = false;
    // Counted on entry, so a call that hangs is included already.
    int addCalls = 0;
    std::vector<std::u16string> added;   // item IDs of every AddItems call
    std::vector<OPCHANDLE> removed;     // server handles of every RemoveItems call
    // Each step as text in the order of the calls, such as "to:" for the root and then "down:Dev".
    std::vector<std::u16string> browseSteps;
    int getItemIdCalls = 0;
    int groupsAdded = 0;
    int groupsRemoved = 0;
    // Counts on across calls and groups, so no two accepted items of a test share a handle.
    OPCHANDLE nextServerHandle = 100;

    // The flag changes under the lock, so the waiting call cannot miss it between its test and its
    // sleep. The wake-up comes after the lock is free.
    void LetGo()
    {
        {
            std::scoped_lock guard(lock);
            hangInAddItems = false;
        }
        changed.notify_all();
    }
    // Returns once AddItems has reached its hang. The flag hanging is not set back, so later calls
    // return at once.
    void WaitUntilHanging()
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return hanging; });
    }
};

// A group that keeps no items: it records the calls, hands out server handles and holds the
// advised callbacks. A test plays the server's update thread itself through Fire.
class CFakeGroup : public CComObjectRootEx<CComMultiThreadModel>,
                   public IOPCItemMgt,
                   public IOPCGroupStateMgt,
                   public IConnectionPointContainerImpl<CFakeGroup>,
                   public IConnectionPointImpl<CFakeGroup, &IID_IOPCDataCallback> {
public:
    BEGIN_COM_MAP(CFakeGroup)
        COM_INTERFACE_ENTRY(IOPCItemMgt)
        COM_INTERFACE_ENTRY(IOPCGroupStateMgt)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CFakeGroup)
        CONNECTION_POINT_ENTRY(IID_IOPCDataCallback)
    END_CONNECTION_POINT_MAP()

    std::shared_ptr<CFakeState> m_state;

    // The data callbacks advised now.
    size_t Connections()
    {
        // Walks the connections now advised, so a test can see whether the client has unadvised
        // its callback.
        CComPtr<IEnumConnections> connections;
        if (FAILED(GetConnectionPoint()->EnumConnections(&connections))) return 0;
        size_t count = 0;
        CONNECTDATA cd;
        while (connections->Next(1, &cd, nullptr) == S_OK) {
            // The enumerator adds a reference to each pointer it returns, which has to be given
            // back here.
            cd.pUnk->Release();
            ++count;
        }
        return count;
    }

    // A value change, as the server's update thread reports it.
    void Fire(OPCHANDLE hClient, const VARIANT& value, WORD quality, FILETIME time)
    {
        CComPtr<IEnumConnections> connections;
        if (FAILED(GetConnectionPoint()->EnumConnections(&connections))) return;
        CONNECTDATA cd;
        while (connections->Next(1, &cd, nullptr) == S_OK) {
            // Takes its own reference to the callback interface first, so the one from the
            // enumerator can be released before the call.
            CComQIPtr<IOPCDataCallback> sink(cd.pUnk);
            cd.pUnk->Release();
            // A shallow copy, made because the callback takes a pointer to a value that is not
            // const. The caller still owns whatever the value points to.
            VARIANT v = value;
            HRESULT error = S_OK;
            // With a count of 1, the addresses of single variables serve as the arrays the
            // callback expects. It runs on the calling thread, without the state's lock.
            sink->OnDataChange(0, 0, S_OK, S_OK, 1, &hClient, &v, &quality, &time, &error);
        }
    }

    // IOPCItemMgt
    STDMETHOD(AddItems)(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                        HRESULT** ppErrors) override
    {
        // A unique_lock, because the wait below has to release it: the test needs the lock to see
        // the hang and to end it.
        std::unique_lock guard(m_state->lock);
        ++m_state->addCalls;
        if (m_state->hangInAddItems) {
            m_state->hanging = true;
            m_state->changed.notify_all();
            // The condition is tested again after each wake-up, so the call goes on only when
            // hangInAddItems is really off.
            m_state->changed.wait(guard, [this] { return !m_state->hangInAddItems; });
        }
        // Both arrays are handed over to the caller by Detach, and the caller frees them with
        // CoTaskMemFree, as COM requires for returned memory.
        CCoTaskArray<OPCITEMRESULT> results(dwCount);
        CCoTaskArray<HRESULT> errors(dwCount);
        HRESULT hr = S_OK;
        for (DWORD i = 0; i < dwCount; ++i) {
            // Recorded before the check, so the list holds rejected items too.
            m_state->added.push_back(pItemArray[i].szItemID);
            if (m_state->rejected.count(pItemArray[i].szItemID)) {
                errors[i] = OPC_E_UNKNOWNITEMID;
                results[i].hServer = 999;   // no handle of ours, whatever it says
                // S_FALSE says that the call worked but not for every item. Three new items with
                // the second rejected get the handles 100, 999 and 101.
                hr = S_FALSE;
                continue;
            }
            // The error entry of an accepted item is not written, so this relies on the array
            // starting as zeros, which is S_OK.
            results[i].hServer = m_state->nextServerHandle++;
        }
        *ppAddResults = results.Detach();
        *ppErrors = errors.Detach();
        return hr;
    }
    STDMETHOD(ValidateItems)(DWORD, OPCITEMDEF*, BOOL, OPCITEMRESULT**, HRESULT**) override { return E_NOTIMPL; }
    // Handles are not checked against those given out: one that is not in refusesRemove counts as
    // removed. Refused handles are recorded as well, and turn the result into S_FALSE.
    STDMETHOD(RemoveItems)(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override
    {
        std::scoped_lock guard(m_state->lock);
        CCoTaskArray<HRESULT> errors(dwCount);
        HRESULT hr = S_OK;
        for (DWORD i = 0; i < dwCount; ++i) {
            m_state->removed.push_back(phServer[i]);
            if (m_state->refusesRemove.count(phServer[i])) {
                errors[i] = E_FAIL;
                hr = S_FALSE;
            }
        }
        *ppErrors = errors.Detach();
        return hr;
    }
    STDMETHOD(SetActiveState)(DWORD, OPCHANDLE*, BOOL, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(SetClientHandles)(DWORD, OPCHANDLE*, OPCHANDLE*, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(SetDatatypes)(DWORD, OPCHANDLE*, VARTYPE*, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(CreateEnumerator)(REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }

    // IOPCGroupStateMgt
    STDMETHOD(GetState)(DWORD*, BOOL*, LPWSTR*, LONG*, FLOAT*, DWORD*, OPCHANDLE*, OPCHANDLE*) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(SetState)(DWORD*, DWORD*, BOOL*, LONG*, FLOAT*, DWORD*, OPCHANDLE*) override { return E_NOTIMPL; }
    STDMETHOD(SetName)(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHOD(CloneGroup)(LPCWSTR, REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }
};

// A COM map entry for an interface that is offered only while a flag of the object is set. The
// function does what the map would otherwise do itself, so it must cast to the right base and add
// the reference that QueryInterface owes its caller. The lambda captures nothing, as the map
// stores a plain function pointer; type and flag therefore come in as macro text.
#define MONITOR_FAKE_ENTRY_IF(x, flag)                                                        \
    {&__uuidof(x), nullptr,                                                                   \
     [](void* pThis, REFIID, void** ppv, DWORD_PTR) -> HRESULT {                              \
         auto* p = static_cast<_ComMapClass*>(pThis);                                         \
         if (!p->flag) return E_NOINTERFACE;                                                  \
         *ppv = static_cast<x*>(p);                                                           \
         p->GetUnknown()->AddRef();                                                           \
         return S_OK;                                                                         \
     },                                                                                       \
     0},

// A server whose groups and browsing suffice for the connection: it makes groups, counts them and
// answers for a small address space. The remaining methods answer E_NOTIMPL.
class CFakeServer : public CComObjectRootEx<CComMultiThreadModel>,
                    public IOPCServer,
                    public IOPCBrowseServerAddressSpace {
public:
    BEGIN_COM_MAP(CFakeServer)
        COM_INTERFACE_ENTRY(IOPCServer)
        MONITOR_FAKE_ENTRY_IF(IOPCBrowseServerAddressSpace, m_browsable)
    END_COM_MAP()

    std::shared_ptr<CFakeState> m_state;
    // Copied from the state when the object is made and not read from there again, so one server
    // answers QueryInterface the same way all its life, as COM demands.
    bool m_browsable = true;
    // The group added last. RemoveGroup leaves it in place, so a test can still look at it
    // afterwards.
    CComPtr<CComObject<CFakeGroup>> m_group;
    std::u16string m_position;   // "" at the root, else "Dev"

    // IOPCServer
    STDMETHOD(AddGroup)(LPCWSTR, BOOL, DWORD, OPCHANDLE, LONG*, FLOAT*, DWORD, OPCHANDLE* phServerGroup,
                        DWORD* pRevisedUpdateRate, REFIID riid, LPUNKNOWN* ppUnk) override
    {
        CComObject<CFakeGroup>* group = nullptr;
        CComObject<CFakeGroup>::CreateInstance(&group);
        // The new object has no reference yet; this one keeps it alive through the QueryInterface
        // below, which adds the caller's own.
        m_group = group;
        group->m_state = m_state;
        *phServerGroup = 77;
        *pRevisedUpdateRate = 500;
        std::scoped_lock guard(m_state->lock);
        ++m_state->groupsAdded;
        return group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    }
    STDMETHOD(GetErrorString)(HRESULT, LCID, LPWSTR*) override { return E_NOTIMPL; }
    STDMETHOD(GetGroupByName)(LPCWSTR, REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }
    STDMETHOD(GetStatus)(OPCSERVERSTATUS**) override { return E_NOTIMPL; }
    STDMETHOD(RemoveGroup)(OPCHANDLE hServerGroup, BOOL) override
    {
        // 77 is the one handle AddGroup gives out, so any other shows that the client mixed up its
        // handles.
        if (hServerGroup != 77) return E_INVALIDARG;
        std::scoped_lock guard(m_state->lock);
        ++m_state->groupsRemoved;
        return S_OK;
    }
    STDMETHOD(CreateGroupEnumerator)(OPCENUMSCOPE, REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }

    // IOPCBrowseServerAddressSpace
    STDMETHOD(QueryOrganization)(OPCNAMESPACETYPE* pNameSpaceType) override
    {
        *pNameSpaceType = OPC_NS_HIERARCHIAL;
        return S_OK;
    }
    STDMETHOD(ChangeBrowsePosition)(OPCBROWSEDIRECTION dir, LPCWSTR szString) override
    {
        std::scoped_lock guard(m_state->lock);
        // Recorded before the step is judged, so refused steps show in the list too.
        m_state->browseSteps.push_back((dir == OPC_BROWSE_TO ? u"to:" : u"down:") + std::u16string(szString));
        if (dir == OPC_BROWSE_TO) {
            // Any position is accepted here without a check; an empty string is the root.
            m_position = szString;
            return S_OK;
        }
        // The one step down that exists leads from the root to "Dev". A leaf such as "Top", or a
        // second step down, is refused.
        if (dir != OPC_BROWSE_DOWN || !m_position.empty() || std::u16string(szString) != u"Dev") return E_INVALIDARG;
        if (m_state->browseDownAnswersFalse) return S_FALSE;
        m_position = u"Dev";
        return S_OK;
    }
    STDMETHOD(BrowseOPCItemIDs)(OPCBROWSETYPE, LPCWSTR, VARTYPE, DWORD, LPENUMSTRING*) override { return E_NOTIMPL; }
    STDMETHOD(GetItemID)(LPWSTR szItemDataID, LPWSTR* szItemID) override
    {
        std::scoped_lock guard(m_state->lock);
        ++m_state->getItemIdCalls;
        *szItemID = nullptr;
        // The full ID is the position and the name joined by a dot: "A" under "Dev" gives "Dev.A",
        // while "Top" at the root stays "Top". The same "A" asked at the root is unknown, which
        // shows a client that skipped the step down.
        const std::u16string id = m_position.empty() ? szItemDataID : m_position + u"." + szItemDataID;
        if (id != u"Top" && id != u"Dev" && id != u"Dev.A" && id != u"Dev.B") return OPC_E_UNKNOWNITEMID;
        *szItemID = static_cast<LPWSTR>(CoTaskMemAlloc((id.size() + 1) * sizeof(WCHAR)));
        // Copies one unit more than the length, to include the terminating zero. The caller frees
        // the string.
        std::copy(id.c_str(), id.c_str() + id.size() + 1, *szItemID);
        return S_OK;
    }
    STDMETHOD(BrowseAccessPaths)(LPCWSTR, LPENUMSTRING*) override { return E_NOTIMPL; }
};

// Makes a new server for each request, all on the same state, and remembers the latest so that
// tests can reach its group.
class CFakeFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(CFakeFactory)
        COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    std::shared_ptr<CFakeState> m_state;
    CComPtr<CComObject<CFakeServer>> m_last;

    STDMETHOD(CreateInstance)(IUnknown*, REFIID riid, void** ppv) override
    {
        CComObject<CFakeServer>* server = nullptr;
        HRESULT hr = CComObject<CFakeServer>::CreateInstance(&server);
        if (FAILED(hr)) return hr;
        server->m_state = m_state;
        {
            // Read at this moment, so a test has to set browsable before the client connects.
            std::scoped_lock guard(m_state->lock);
            server->m_browsable = m_state->browsable;
        }
        // Takes the first reference, so the object is owned even if the caller asks for an
        // interface it does not have.
        m_last = server;
        return server->QueryInterface(riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

// The fake's class object, registered for the life of the object.
class CFakeRegistration {
public:
    // COM must be initialized on this thread already. The factory gets its state before it is
    // registered, as a request may come from then on.
    CFakeRegistration()
    {
        CComObject<CFakeFactory>* factory = nullptr;
        CComObject<CFakeFactory>::CreateInstance(&factory);
        m_factory = factory;
        factory->m_state = m_state;
        CoRegisterClassObject(CLSID_FakeMonitorServer, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                              REGCLS_MULTIPLEUSE, &m_cookie);
    }
    // Stops new servers from being made; those already handed out live on until their clients
    // release them.
    ~CFakeRegistration() { CoRevokeClassObject(m_cookie); }

    // Returned without the lock, which the caller takes where the worker may be active.
    CFakeState& State() { return *m_state; }
    // Null until a server was made and a group added to it. The pointer carries no reference of
    // its own, so it may end when a later server or group takes the place of this one.
    CComObject<CFakeGroup>* Group() { return m_factory->m_last ? m_factory->m_last->m_group.p : nullptr; }

private:
    // Shared with the factory, the servers and the groups, so an object the worker still holds can
    // use it after the registration is gone.
    std::shared_ptr<CFakeState> m_state = std::make_shared<CFakeState>();
    CComPtr<CComObject<CFakeFactory>> m_factory;
    DWORD m_cookie = 0;
};

} // namespace monitortest
