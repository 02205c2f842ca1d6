// An in-process DA server for the station read's tests, registered as a
// class object of the test process under the class ID the test names. It
// knows the item IDs it has values for; an item it has none for is refused,
// and an item can be refused a number of times before it is accepted. A
// read can fail as a whole or hang until the test lets go.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com/AtlCom.h"
#include "platform/com/ComVariant.h"
#include "platform/opc/OpcDa.h"
#include "platform/opc/OpcError.h"

namespace autoconfigtest {

// What the fake was told and what it saw. Guarded by lock: the client's
// worker calls the fake while the test looks.
struct CFakeServerState {
    // The defaults describe a good reading, so a test that wants a plain value sets value and
    // nothing else.
    struct CValue {
        CComVariant value;
        WORD quality = OPC_QUALITY_GOOD;
        HRESULT error = S_OK;
    };

    std::mutex lock;
    // Signalled when a read starts to hang, when it is let go and when a group is removed, so a
    // test can wait for any of these instead of sleeping.
    std::condition_variable changed;
    // Set by the test.
    std::map<std::u16string, CValue> values;
    std::map<std::u16string, int> refuseTimes;   // refusals left before the item is accepted
    // Whether a group offers IOPCGroupStateMgt. It is copied when the group is added, so a later
    // change affects new groups and not existing ones.
    bool groupState = true;
    // Makes Read return E_FAIL as a whole, unlike CValue::error, which fails one item.
    bool readFails = false;
    // Keeps Read waiting until LetGo clears it.
    bool hangInRead = false;
    // Seen by the fake.
    bool hanging = false;
    std::vector<size_t> addCounts;   // items of every AddItems call
    // Counts accepted items that were added as active; it does not go down again.
    int activeItems = 0;
    int reads = 0;
    OPCDATASOURCE readSource = OPC_DS_CACHE;
    int groupsAdded = 0;
    int groupsRemoved = 0;
    std::map<OPCHANDLE, std::u16string> items;   // server handle -> item ID
    // Counts up across all groups, so no handle is given out twice within one state.
    OPCHANDLE nextServerHandle = 100;

    // The flag is changed under the lock so that a read about to wait cannot miss it, and the
    // waiters are woken after the lock is free.
    void LetGo()
    {
        {
            std::scoped_lock guard(lock);
            hangInRead = false;
        }
        changed.notify_all();
    }
};

// An interface map entry that depends on a flag of the object: the query fails with E_NOINTERFACE
// when the flag is false. On success the pointer is counted by hand, because the caller of
// QueryInterface receives a reference of its own.
#define STATION_FAKE_ENTRY_IF(x, flag)                                                        \
    {&__uuidof(x), nullptr,                                                                   \
     [](void* pThis, REFIID, void** ppv, DWORD_PTR) -> HRESULT {                              \
         auto* p = static_cast<_ComMapClass*>(pThis);                                         \
         if (!p->flag) return E_NOINTERFACE;                                                  \
         *ppv = static_cast<x*>(p);                                                           \
         p->GetUnknown()->AddRef();                                                           \
         return S_OK;                                                                         \
     },                                                                                       \
     0},

// Implements just AddItems and Read; the other methods answer E_NOTIMPL. All it learns goes into
// the shared state, which must be assigned before the first call.
class CFakeStationGroup : public CComObjectRootEx<CComMultiThreadModel>,
                          public IOPCItemMgt,
                          public IOPCGroupStateMgt,
                          public IOPCSyncIO {
public:
    BEGIN_COM_MAP(CFakeStationGroup)
        COM_INTERFACE_ENTRY(IOPCItemMgt)
        STATION_FAKE_ENTRY_IF(IOPCGroupStateMgt, m_groupState)
        COM_INTERFACE_ENTRY(IOPCSyncIO)
    END_COM_MAP()

    std::shared_ptr<CFakeServerState> m_state;
    bool m_groupState = true;

    // IOPCItemMgt
    STDMETHOD(AddItems)(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                        HRESULT** ppErrors) override
    {
        std::scoped_lock guard(m_state->lock);
        m_state->addCounts.push_back(dwCount);
        // Detach later passes both arrays to the caller, who frees them under the OPC rules.
        CCoTaskArray<OPCITEMRESULT> results(dwCount);
        CCoTaskArray<HRESULT> errors(dwCount);
        HRESULT hr = S_OK;
        for (DWORD i = 0; i < dwCount; ++i) {
            const std::u16string id = pItemArray[i].szItemID;
            // An item without an entry gets one with 0, which means no refusals.
            int& refusals = m_state->refuseTimes[id];
            // An item without a value is refused at every attempt. With a value and a refusal
            // count of 2, the first two attempts fail and the third is accepted.
            if (!m_state->values.count(id) || refusals > 0) {
                if (refusals > 0) --refusals;
                errors[i] = OPC_E_UNKNOWNITEMID;
                // Tells the caller that the call went through but some items failed; the error
                // array says which.
                hr = S_FALSE;
                continue;
            }
            if (pItemArray[i].bActive) ++m_state->activeItems;
            results[i].hServer = m_state->nextServerHandle++;
            m_state->items[results[i].hServer] = id;
        }
        *ppAddResults = results.Detach();
        *ppErrors = errors.Detach();
        return hr;
    }
    STDMETHOD(ValidateItems)(DWORD, OPCITEMDEF*, BOOL, OPCITEMRESULT**, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(RemoveItems)(DWORD, OPCHANDLE*, HRESULT**) override { return E_NOTIMPL; }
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

    // IOPCSyncIO
    STDMETHOD(Read)(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
                    HRESULT** ppErrors) override
    {
        // A unique_lock, because the wait below has to release the mutex; otherwise the test could
        // not get in to call LetGo.
        std::unique_lock guard(m_state->lock);
        ++m_state->reads;
        m_state->readSource = dwSource;
        if (m_state->hangInRead) {
            // Announces the hang first, so the test can be sure the client is inside Read before
            // it acts. The predicate guards against wake-ups meant for other changes.
            m_state->hanging = true;
            m_state->changed.notify_all();
            m_state->changed.wait(guard, [this] { return !m_state->hangInRead; });
        }
        // Checked after the wait, so a read that hung can still fail once it is let go. No array
        // has been made yet.
        if (m_state->readFails) return E_FAIL;
        CCoTaskArray<OPCITEMSTATE> states(dwCount);
        CCoTaskArray<HRESULT> errors(dwCount);
        for (DWORD i = 0; i < dwCount; ++i) {
            // Done before the handle is looked up, so an item that fails still returns a valid
            // empty VARIANT that the caller can clear.
            VariantInit(&states[i].vDataValue);
            auto item = m_state->items.find(phServer[i]);
            if (item == m_state->items.end()) {
                errors[i] = OPC_E_INVALIDHANDLE;
                continue;
            }
            // The entry exists unless a test removed it, as AddItems gives a handle only to items
            // that have a value.
            const CFakeServerState::CValue& value = m_state->values[item->second];
            errors[i] = value.error;
            states[i].wQuality = value.quality;
            VariantCopy(&states[i].vDataValue, &value.value);
        }
        *ppItemValues = states.Detach();
        *ppErrors = errors.Detach();
        return S_OK;
    }
    STDMETHOD(Write)(DWORD, OPCHANDLE*, VARIANT*, HRESULT**) override { return E_NOTIMPL; }
};

// Hands out groups and counts their coming and going. It keeps no record of its own beyond the
// last group; the rest goes into the shared state.
class CFakeStationServer : public CComObjectRootEx<CComMultiThreadModel>, public IOPCServer {
public:
    BEGIN_COM_MAP(CFakeStationServer)
        COM_INTERFACE_ENTRY(IOPCServer)
    END_COM_MAP()

    std::shared_ptr<CFakeServerState> m_state;
    // Holds a reference to the latest group, so that group lives on after the client has released
    // it, until another is added or the server goes.
    CComPtr<CComObject<CFakeStationGroup>> m_group;

    // CreateInstance returns an object without a reference, so m_group takes the first one before
    // the query. Every group gets the same handle, 77, which RemoveGroup checks.
    STDMETHOD(AddGroup)(LPCWSTR, BOOL, DWORD, OPCHANDLE, LONG*, FLOAT*, DWORD, OPCHANDLE* phServerGroup,
                        DWORD* pRevisedUpdateRate, REFIID riid, LPUNKNOWN* ppUnk) override
    {
        CComObject<CFakeStationGroup>* group = nullptr;
        CComObject<CFakeStationGroup>::CreateInstance(&group);
        m_group = group;
        group->m_state = m_state;
        *phServerGroup = 77;
        *pRevisedUpdateRate = 500;
        // Still held during the query below. The mutex is not recursive, so nothing that the
        // interface map reaches may lock the state again.
        std::scoped_lock guard(m_state->lock);
        group->m_groupState = m_state->groupState;
        ++m_state->groupsAdded;
        return group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    }
    STDMETHOD(GetErrorString)(HRESULT, LCID, LPWSTR*) override { return E_NOTIMPL; }
    STDMETHOD(GetGroupByName)(LPCWSTR, REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }
    STDMETHOD(GetStatus)(OPCSERVERSTATUS**) override { return E_NOTIMPL; }
    // Counts the removal and wakes waiting tests; the mutex is released first so that a woken
    // thread can take it at once. The group object itself is not released here.
    STDMETHOD(RemoveGroup)(OPCHANDLE hServerGroup, BOOL) override
    {
        if (hServerGroup != 77) return E_INVALIDARG;
        {
            std::scoped_lock guard(m_state->lock);
            ++m_state->groupsRemoved;
        }
        m_state->changed.notify_all();
        return S_OK;
    }
    STDMETHOD(CreateGroupEnumerator)(OPCENUMSCOPE, REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }
};

class CFakeStationFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(CFakeStationFactory)
        COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    std::shared_ptr<CFakeServerState> m_state;

    // Each call makes a new server on the same state, so the counters add up over several
    // connections of the client. The state is assigned before the caller gets a pointer.
    STDMETHOD(CreateInstance)(IUnknown*, REFIID riid, void** ppv) override
    {
        CComObject<CFakeStationServer>* server = nullptr;
        HRESULT hr = CComObject<CFakeStationServer>::CreateInstance(&server);
        if (FAILED(hr)) return hr;
        server->m_state = m_state;
        return server->QueryInterface(riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

// Every "AutoConfig" item of the station known to the fake: no loop (type
// 0, empty tag) unless given as (loop, type, tag).
inline void ServeStation(CFakeServerState& state, const std::string& station,
                         const std::vector<std::tuple<int, int, std::string>>& loops = {})
{
    // Builds the full item ID, for example "ST1.AutoConfig.L01T". Widening char by char is right
    // for ASCII names, which is what the tests use.
    auto id = [&](const std::string& item) {
        std::u16string text;
        for (char c : station + ".AutoConfig." + item) text += char16_t(c);
        return text;
    };
    // Two digits in every case: loop 3 with "TAG" gives "L03TAG", loop 25 with "T" gives "L25T".
    auto loopName = [](const char* kind, int loop) {
        return std::string("L") + char('0' + loop / 10) + char('0' + loop % 10) + kind;
    };
    std::scoped_lock guard(state.lock);
    // All 25 loops are filled as empty first and the given ones overwritten below; the other way
    // round the defaults would wipe them out. The map is added to, so several stations can share
    // one state.
    for (int loop = 1; loop <= 25; ++loop) {
        state.values[id(loopName("T", loop))].value = CComVariant(LONG(0));
        state.values[id(loopName("TAG", loop))].value = CComVariant(u"");
    }
    state.values[id("STAG")].value = CComVariant(u"STATION");
    for (const auto& [loop, type, tag] : loops) {
        // For (3, 3, "AI3") this sets L03T to 3 and L03TAG to "AI3".
        state.values[id(loopName("T", loop))].value = CComVariant(LONG(type));
        state.values[id(loopName("TAG", loop))].value = CComVariant(std::u16string(tag.begin(), tag.end()).c_str());
    }
}

// The fake's class object, registered for the life of the object.
class CFakeStationServerRegistration {
public:
    // The state is attached before registering, because a client may create a server from then on.
    // As an in-process, multiple-use class object, the one factory serves every creation in the
    // test process.
    explicit CFakeStationServerRegistration(const GUID& clsid)
    {
        CComObject<CFakeStationFactory>* factory = nullptr;
        CComObject<CFakeStationFactory>::CreateInstance(&factory);
        m_factory = factory;
        factory->m_state = m_state;
        CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
    }
    // Has to run while COM is still initialised on the thread, so the owner destroys this object
    // before CoUninitialize.
    ~CFakeStationServerRegistration() { CoRevokeClassObject(m_cookie); }

    // Returned without locking: whoever uses it while a client may be calling must hold its lock.
    CFakeServerState& State() { return *m_state; }

private:
    // Shared with the factory, its servers and their groups, so a group the client still holds
    // keeps a valid state after this object is gone.
    std::shared_ptr<CFakeServerState> m_state = std::make_shared<CFakeServerState>();
    CComPtr<CComObject<CFakeStationFactory>> m_factory;
    DWORD m_cookie = 0;
};

}  // namespace autoconfigtest
