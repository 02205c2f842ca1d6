// An in-process OPC Data Access server for tests, registered as a class
// object of the test process (and, if asked, under a ProgID in the test's
// state directory). Its address space is the item table of its state: item
// IDs whose dots part the branches, each with the value, quality and error
// a read gives. Per test it can answer fewer interfaces, refuse items (a
// number of times or always), refuse to remove server handles, fail or
// hang a read or an add until the test lets go, answer a browse step with
// S_FALSE, or be gone (every call fails as on a dropped connection). Value
// changes are fired by the test through whichever advise the client made.
//
// Threads: clients call it from their own threads while the test looks;
// the state, the servers' item maps and the groups' items are guarded by
// the state's lock. Callbacks into the client are made without it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/OpcDa.h"
#include "platform/opc/OpcError.h"
#include "platform/opc/testsupport/StreamBlock.h"
#include "platform/registry/CRegKey.h"
#include "platform/win/WinMemory.h"
#include "platform/win/WinString.h"

namespace opctest {

// A client gets a chain of COM objects wired to one shared state: the registration owns the state
// and the factory, the factory attaches the state to each server it makes, and a server passes it
// on to its groups. The test sets values and faults there and reads back the counts and lists that
// the calls leave. AddItems copies an address space entry into the group, and reads answer from
// that copy, so a later change of the entry does not reach items already added. The interface
// switches are copied when an object is made and must be set before that, while the faults are
// looked up at each call.
DEFINE_GUID(CLSID_FakeDaServer, 0x3C7E2A10, 0x9B4D, 0x4F21, 0x8E, 0x55, 0x61, 0x0A, 0x2B, 0xC4, 0xD7, 0x93);
inline constexpr const char16_t* kFakeProgId = u"Fake.DaServer.1";
// Every group gets this same handle, so it does not tell two groups of a server apart. RemoveGroup
// accepts no other.
inline constexpr OPCHANDLE kFakeGroupHandle = 77;

// The error is the result of this one item within a read that itself succeeds; value and quality
// are delivered along with it.
struct CFakeItemValue {
    CComVariant value;
    WORD quality = OPC_QUALITY_GOOD;
    HRESULT error = S_OK;
};

// What the fake serves, was told and saw. Guarded by lock.
struct CFakeDaState {
    // A refusal count that AddItems does not lower, so the item is never accepted.
    static constexpr int kAlways = std::numeric_limits<int>::max();

    // Not recursive: Serve, LetGo and WaitUntilHanging take it themselves and must not be called
    // by a thread that holds it.
    std::mutex lock;
    // Notified when a call starts to hang, when LetGo frees it and when a group is removed. One
    // condition serves all three, so a waiter must test what it waits for.
    std::condition_variable changed;
    // The address space.
    std::map<std::u16string, CFakeItemValue> values;
    // The interfaces a server and a group answer, taken when each is made.
    bool answersOpcServer = true;
    bool browsable = true;
    bool groupState = true;
    // When false, the group refuses IConnectionPointContainer, so a client cannot advise a data
    // callback through it; the advise on IDataObject has a switch of its own.
    bool groupHasCallbacks = true;
    bool groupHasDataObject = true;
    // Faults.
    std::map<std::u16string, int> refuseTimes; // refusals left before the item is accepted
    // A handle listed here gets E_FAIL from RemoveItems and its item stays in the group.
    std::set<OPCHANDLE> refusesRemove;
    bool refusesDataAdvise = false;
    bool browseDownAnswersFalse = false;
    bool readFails = false;
    bool hangInAddItems = false;
    bool hangInRead = false;
    bool gone = false; // every call answers RPC_E_DISCONNECTED
    // Seen by the fake.
    bool hanging = false;
    // Refused and repeated IDs are included. Two calls with 3 items and 1 item leave four IDs here
    // and {3, 1} in addCounts.
    std::vector<std::u16string> added; // item IDs of every AddItems call
    std::vector<size_t> addCounts;     // items of every AddItems call
    // Counts items accepted with bActive set. Neither RemoveItems nor SetActiveState changes it.
    int activeItems = 0;
    std::vector<OPCHANDLE> removed; // server handles of every RemoveItems call
    int reads = 0;
    OPCDATASOURCE readSource = OPC_DS_CACHE;
    // Steps down and direct jumps, as "down:" or "to:" and the text passed. Steps up are not
    // recorded.
    std::vector<std::u16string> browseSteps;
    int getItemIdCalls = 0;
    int statusCalls = 0;
    int groupsAdded = 0;
    int groupsRemoved = 0;
    // Kept in the shared state and not in the group, so the handles of two groups on the same
    // state never coincide.
    OPCHANDLE nextServerHandle = 100;

    // Items with these IDs and values.
    void Serve(const std::map<std::u16string, CComVariant>& items)
    {
        std::scoped_lock guard(lock);
        // Sets just the value: a quality or error set earlier for the ID stays, and IDs that are
        // not passed are left alone.
        for (const auto& [id, value] : items) values[id].value = value;
    }
    void LetGo()
    {
        {
            // The flags change under the lock, so a hanging call cannot test them, miss the change
            // and then sleep through the notification. The block ends before notify_all, so that a
            // woken thread finds the lock free.
            std::scoped_lock guard(lock);
            hangInAddItems = false;
            hangInRead = false;
        }
        changed.notify_all();
    }
    // False when no call hangs within 10 s.
    bool WaitUntilHanging()
    {
        std::unique_lock guard(lock);
        // Returns the condition itself, so a call that began to hang before the test got here
        // counts as well.
        return changed.wait_for(guard, std::chrono::seconds(10), [this] { return hanging; });
    }
    // Under the lock: a hang the test asked for.
    void HangLocked(std::unique_lock<std::mutex>& guard, bool CFakeDaState::*flag)
    {
        // The flag is passed as a member pointer, so that one function serves each kind of hang.
        // When the flag is not set, the lock is never given up.
        if (!(this->*flag)) return;
        hanging = true;
        changed.notify_all();
        // The wait releases the lock, which lets the test look at the state and call LetGo. On
        // return the lock is held again but the state may have changed, so callers test gone and
        // the other faults after this and not before.
        changed.wait(guard, [this, flag] { return !(this->*flag); });
    }
};

// Allocated with CoTaskMemAlloc, as the client frees the strings it gets with CoTaskMemFree. The
// terminator is included, and null means that there was no memory.
inline LPWSTR FakeTaskString(const std::u16string& s)
{
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
    if (p) std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    return p;
}

// An entry answered only while the object's flag holds.
#define FAKE_DA_ENTRY_IF(x, flag)                                                                                      \
    {&__uuidof(x), nullptr,                                                                                            \
     [](void* pThis, REFIID, void** ppv, DWORD_PTR) -> HRESULT {                                                       \
         auto* p = static_cast<_ComMapClass*>(pThis);                                                                  \
         if (!p->flag) return E_NOINTERFACE;                                                                           \
         *ppv = static_cast<x*>(p);                                                                                    \
         p->GetUnknown()->AddRef();                                                                                    \
         return S_OK;                                                                                                  \
     },                                                                                                                \
     0},

// Values leave a group in three ways: as results of a synchronous read, as streams to the sinks in
// m_advises, and as calls to the advised IOPCDataCallback. AddGroup sets the state and the
// switches before any client can reach the group.
class CFakeDaGroup : public CComObjectRootEx<CComMultiThreadModel>,
                     public IOPCItemMgt,
                     public IOPCGroupStateMgt,
                     public IOPCSyncIO,
                     public IOPCAsyncIO,
                     public IOPCAsyncIO2,
                     public IDataObject,
                     public IConnectionPointContainerImpl<CFakeDaGroup>,
                     public IConnectionPointImpl<CFakeDaGroup, &IID_IOPCDataCallback> {
public:
    // ATL takes the first entry for the object's IUnknown, so it has to be a plain one. The
    // conditional entries run a function that answers E_NOINTERFACE while their flag is false, and
    // so cannot come first.
    BEGIN_COM_MAP(CFakeDaGroup)
    COM_INTERFACE_ENTRY(IOPCItemMgt)
    FAKE_DA_ENTRY_IF(IOPCGroupStateMgt, m_hasGroupState)
    COM_INTERFACE_ENTRY(IOPCSyncIO)
    COM_INTERFACE_ENTRY(IOPCAsyncIO)
    COM_INTERFACE_ENTRY(IOPCAsyncIO2)
    FAKE_DA_ENTRY_IF(IDataObject, m_hasDataObject)
    FAKE_DA_ENTRY_IF(IConnectionPointContainer, m_hasCallbacks)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CFakeDaGroup)
    CONNECTION_POINT_ENTRY(IID_IOPCDataCallback)
    END_CONNECTION_POINT_MAP()

    struct CItem {
        std::u16string itemId;
        OPCHANDLE hClient = 0;
        CComVariant value;
        WORD quality = OPC_QUALITY_GOOD;
        HRESULT error = S_OK;
    };

    // Shared, so a group that a client still holds can go on using the state after the
    // registration is gone. It is null until AddGroup sets it, and the methods use it without a
    // check.
    std::shared_ptr<CFakeDaState> m_state;
    bool m_hasGroupState = true;
    bool m_hasCallbacks = true;
    bool m_hasDataObject = true;
    // Each item has its own copy of the value, quality and error, taken when it was added.
    std::map<OPCHANDLE, CItem> m_items; // by server handle
    // Every value written, in call order, with its server handle. Writes do not change m_items, so
    // a later read still gives the old value.
    std::vector<std::pair<OPCHANDLE, CComVariant>> m_writes;
    std::map<DWORD, CComPtr<IAdviseSink>> m_advises; // connection -> sink
    // Has the same keys as m_advises. SendBlock walks the sinks, so a format left here after
    // DUnadvise has no effect.
    std::map<DWORD, UINT> m_adviseFormats;
    DWORD m_nextConnection = 1;
    int m_asyncReads = 0;
    int m_refreshes = 0;
    // Group state.
    std::u16string m_name;
    DWORD m_rate = 100;
    BOOL m_active = TRUE;
    LONG m_timeBias = 0;
    FLOAT m_deadband = 0;
    DWORD m_lcid = 0;
    OPCHANDLE m_hClientGroup = 0;
    int m_setStateCalls = 0;

    // The data callbacks advised now.
    size_t CallbackCount()
    {
        CComPtr<IEnumConnections> connections;
        if (FAILED(GetConnectionPoint()->EnumConnections(&connections))) return 0;
        size_t count = 0;
        CONNECTDATA cd;
        while (connections->Next(1, &cd, nullptr) == S_OK) {
            // Next hands out each sink with a reference of its own, which has to be released even
            // though it is only counted.
            cd.pUnk->Release();
            ++count;
        }
        return count;
    }

    // A value change, as the server's update thread reports it, to every
    // advise the client made.
    void Fire(OPCHANDLE hClient, const VARIANT& value, WORD quality, FILETIME time = {})
    {
        // A client that advised both ways gets the change twice. The time goes with the callback
        // alone; the stream is built without it.
        FireCallback(hClient, value, quality, false, time);
        FireStream(hClient, value, quality);
    }
    // With readComplete the sink gets OnReadComplete with transaction 1, otherwise OnDataChange
    // with transaction 0. Each call carries exactly one item.
    void FireCallback(OPCHANDLE hClient, const VARIANT& value, WORD quality, bool readComplete, FILETIME time = {})
    {
        CComPtr<IEnumConnections> connections;
        if (FAILED(GetConnectionPoint()->EnumConnections(&connections))) return;
        CONNECTDATA cd;
        while (connections->Next(1, &cd, nullptr) == S_OK) {
            // The smart pointer takes a reference of its own, so the one from the enumeration can
            // be released before the sink is called.
            CComQIPtr<IOPCDataCallback> sink(cd.pUnk);
            cd.pUnk->Release();
            // The sink's parameter is not const, hence a copy. It is shallow and shares any string
            // or array with the caller's value, so it must not be cleared here.
            VARIANT v = value;
            HRESULT error = S_OK;
            if (readComplete)
                sink->OnReadComplete(1, m_hClientGroup, S_OK, S_OK, 1, &hClient, &v, &quality, &time, &error);
            else
                sink->OnDataChange(0, m_hClientGroup, S_OK, S_OK, 1, &hClient, &v, &quality, &time, &error);
        }
    }
    void FireStream(OPCHANDLE hClient, const VARIANT& value, WORD quality)
    {
        CStreamBlock block(1);
        block.Item(hClient, 40, quality);
        // Passes the 8 bytes of the variant's union as they are. That suits numbers, which the
        // variant holds itself, and not strings or arrays, where those bytes are a pointer.
        block.Variant(value.vt, uint64_t(value.llVal));
        // Registering the same name gives the same number each time, so this equals the cfFormat
        // of a client that registered the name itself.
        SendBlock(block.Bytes(), RegisterClipboardFormat(u"OPCSTMFORMATDATATIME"));
    }
    void SendBlock(const std::vector<BYTE>& bytes, UINT format)
    {
        for (const auto& [connection, sink] : m_advises) {
            // A sink gets only the format it asked for in DAdvise; others are passed over without
            // an error.
            if (m_adviseFormats[connection] != format) continue;
            // Each sink gets a block of its own, which is freed once OnDataChange returns. A sink
            // must therefore copy what it wants to keep.
            HGLOBAL memory = GlobalAlloc(GMEM_FIXED, bytes.size());
            std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
            GlobalUnlock(memory);
            FORMATETC fmt{CLIPFORMAT(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
            STGMEDIUM medium{};
            medium.tymed = TYMED_HGLOBAL;
            medium.hGlobal = memory;
            sink->OnDataChange(&fmt, &medium);
            GlobalFree(memory);
        }
    }

    // IOPCItemMgt
    STDMETHOD(AddItems)
    (DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults, HRESULT** ppErrors) override
    {
        // A unique_lock, not a scoped_lock, because HangLocked has to release it while it waits.
        std::unique_lock guard(m_state->lock);
        m_state->HangLocked(guard, &CFakeDaState::hangInAddItems);
        // Tested after the hang, so a test can drop the connection during a call: set gone while
        // it hangs, then LetGo, and the call fails. Nothing is recorded for such a call.
        if (m_state->gone) return RPC_E_DISCONNECTED;
        m_state->addCounts.push_back(dwCount);
        CCoTaskArray<OPCITEMRESULT> results(dwCount);
        CCoTaskArray<HRESULT> errors(dwCount);
        HRESULT hr = S_OK;
        for (DWORD i = 0; i < dwCount; ++i) {
            const std::u16string id = pItemArray[i].szItemID;
            // Recorded before the decision, so the test sees each attempt, refused ones too.
            m_state->added.push_back(id);
            const auto found = m_state->values.find(id);
            // The lookup creates a count of 0 for an ID not seen before, which means no refusal.
            // With a count of 2, two adds fail and bring it to 1 and then 0, and the third is
            // accepted.
            int& refusals = m_state->refuseTimes[id];
            if (found == m_state->values.end() || refusals > 0) {
                if (refusals > 0 && refusals != CFakeDaState::kAlways) --refusals;
                errors[i] = OPC_E_UNKNOWNITEMID;
                results[i].hServer = 999; // no handle of ours, whatever it says
                hr = S_FALSE;
                continue;
            }
            if (pItemArray[i].bActive) ++m_state->activeItems;
            // Only accepted items use up a handle. If the first and third of three items are
            // accepted on a new state, they get 100 and 101.
            const OPCHANDLE hServer = m_state->nextServerHandle++;
            const CFakeItemValue& value = found->second;
            m_items[hServer] = {id, pItemArray[i].hClient, value.value, value.quality, value.error};
            results[i].hServer = hServer;
            // The type of the served value, whatever type the client asked for.
            results[i].vtCanonicalDataType = value.value.vt;
            results[i].dwAccessRights = OPC_READABLE | OPC_WRITEABLE;
        }
        *ppAddResults = results.Detach();
        *ppErrors = errors.Detach();
        return hr;
    }
    STDMETHOD(ValidateItems)(DWORD, OPCITEMDEF*, BOOL, OPCITEMRESULT**, HRESULT**) override { return E_NOTIMPL; }
    STDMETHOD(RemoveItems)(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override
    {
        std::scoped_lock guard(m_state->lock);
        if (m_state->gone) return RPC_E_DISCONNECTED;
        CCoTaskArray<HRESULT> errors(dwCount);
        HRESULT hr = S_OK;
        for (DWORD i = 0; i < dwCount; ++i) {
            // Noted before the outcome is known, so refused and unknown handles are in the list
            // too.
            m_state->removed.push_back(phServer[i]);
            // The refusal is tested first, so that such an item is not erased. Otherwise erase
            // tells by its count whether the handle was there: 0 gives OPC_E_INVALIDHANDLE. Either
            // failure turns the call's result into S_FALSE, and the loop goes on.
            if (m_state->refusesRemove.count(phServer[i]))
                errors[i] = E_FAIL;
            else if (!m_items.erase(phServer[i]))
                errors[i] = OPC_E_INVALIDHANDLE;
            if (FAILED(errors[i])) hr = S_FALSE;
        }
        *ppErrors = errors.Detach();
        return hr;
    }
    // Accepts any handles without looking at them and changes nothing. The array is detached to
    // the caller, and its untouched entries stand for S_OK.
    STDMETHOD(SetActiveState)(DWORD dwCount, OPCHANDLE*, BOOL, HRESULT** ppErrors) override
    {
        *ppErrors = CCoTaskArray<HRESULT>(dwCount).Detach();
        return S_OK;
    }
    STDMETHOD(SetClientHandles)(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient, HRESULT** ppErrors) override
    {
        std::scoped_lock guard(m_state->lock);
        // The handle is looked up before it is indexed, because operator[] on the map would create
        // an empty item for an unknown one. Unknown handles are skipped and still reported as
        // successes.
        for (DWORD i = 0; i < dwCount; ++i)
            if (m_items.count(phServer[i])) m_items[phServer[i]].hClient = phClient[i];
        *ppErrors = CCoTaskArray<HRESULT>(dwCount).Detach();
        return S_OK;
    }
    STDMETHOD(SetDatatypes)(DWORD dwCount, OPCHANDLE*, VARTYPE*, HRESULT** ppErrors) override
    {
        *ppErrors = CCoTaskArray<HRESULT>(dwCount).Detach();
        return S_OK;
    }
    STDMETHOD(CreateEnumerator)(REFIID, LPUNKNOWN* ppUnk) override
    {
        *ppUnk = nullptr;
        // Says that there is nothing to enumerate, whatever items the group has.
        return S_FALSE;
    }

    // IOPCGroupStateMgt
    STDMETHOD(GetState)
    (DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
     OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup) override
    {
        *pUpdateRate = m_rate;
        *pActive = m_active;
        *ppName = FakeTaskString(m_name);
        *pTimeBias = m_timeBias;
        *pPercentDeadband = m_deadband;
        *pLCID = m_lcid;
        *phClientGroup = m_hClientGroup;
        *phServerGroup = kFakeGroupHandle;
        return S_OK;
    }
    STDMETHOD(SetState)
    (DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive, LONG* pTimeBias, FLOAT* pPercentDeadband,
     DWORD* pLCID, OPCHANDLE* phClientGroup) override
    {
        // Counted before the check below, so refused calls count as well.
        ++m_setStateCalls;
        // Checked before any field is changed, so a refused call leaves the group as it was. The
        // limits 0 and 100 themselves are accepted.
        if (pPercentDeadband && (*pPercentDeadband < 0 || *pPercentDeadband > 100)) return E_INVALIDARG;
        if (pRequestedUpdateRate) m_rate = ServedRate(*pRequestedUpdateRate);
        // Also filled when no rate was requested, with the rate in force.
        if (pRevisedUpdateRate) *pRevisedUpdateRate = m_rate;
        if (pActive) m_active = *pActive;
        if (pTimeBias) m_timeBias = *pTimeBias;
        if (pPercentDeadband) m_deadband = *pPercentDeadband;
        if (pLCID) m_lcid = *pLCID;
        if (phClientGroup) m_hClientGroup = *phClientGroup;
        // A request for 20 is served at 50 and gets OPC_S_UNSUPPORTEDRATE, which is a success
        // code; 200 is kept and gets S_OK.
        return pRequestedUpdateRate && m_rate != *pRequestedUpdateRate ? OPC_S_UNSUPPORTEDRATE : S_OK;
    }
    STDMETHOD(SetName)(LPCWSTR szName) override
    {
        // GetGroupByName compares with this name, so the group is found under the new one from now
        // on.
        m_name = szName;
        return S_OK;
    }
    STDMETHOD(CloneGroup)(LPCWSTR, REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }
    // The fastest rate the fake serves is 50 ms.
    static DWORD ServedRate(DWORD requested) { return std::max<DWORD>(requested, 50); }

    // IOPCSyncIO
    STDMETHOD(Read)
    (OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
     HRESULT** ppErrors) override
    {
        std::unique_lock guard(m_state->lock);
        // The count and the source are noted before the hang and the faults, so the test can see
        // them while the read still hangs or after it failed.
        ++m_state->reads;
        m_state->readSource = dwSource;
        m_state->HangLocked(guard, &CFakeDaState::hangInRead);
        if (m_state->gone) return RPC_E_DISCONNECTED;
        if (m_state->readFails) return E_FAIL;
        CCoTaskArray<OPCITEMSTATE> states(dwCount);
        CCoTaskArray<HRESULT> errors(dwCount);
        for (DWORD i = 0; i < dwCount; ++i) {
            // VariantCopy clears its destination first and so needs a valid variant. An item that
            // is not found keeps this empty one.
            VariantInit(&states[i].vDataValue);
            // An unknown handle fails alone: its error is set, the others are still read and the
            // call returns S_OK. The source asked for does not change the answer.
            auto it = m_items.find(phServer[i]);
            if (it == m_items.end()) {
                errors[i] = OPC_E_INVALIDHANDLE;
                continue;
            }
            states[i].hClient = it->second.hClient;
            states[i].wQuality = it->second.quality;
            errors[i] = it->second.error;
            // A deep copy, so the client can clear its variant without touching the group's item.
            VariantCopy(&states[i].vDataValue, &it->second.value);
        }
        *ppItemValues = states.Detach();
        *ppErrors = errors.Detach();
        return S_OK;
    }
    STDMETHOD(Write)(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors) override
    {
        std::scoped_lock guard(m_state->lock);
        for (DWORD i = 0; i < dwCount; ++i) m_writes.emplace_back(phServer[i], CComVariant(pItemValues[i]));
        *ppErrors = CCoTaskArray<HRESULT>(dwCount).Detach();
        return S_OK;
    }

    // IOPCAsyncIO (DA 1.0): completions as streams.
    STDMETHOD(Read)
    (DWORD, OPCDATASOURCE, DWORD dwCount, OPCHANDLE* phServer, DWORD* pTransactionID, HRESULT** ppErrors) override
    {
        ++m_asyncReads;
        *pTransactionID = 9;
        *ppErrors = CCoTaskArray<HRESULT>(dwCount).Detach();
        // The streams go out before this method returns, so the client meets the completion before
        // it has the transaction ID. Each item is sent separately and with good quality, not the
        // item's own; handles not found are left out.
        for (const CItem& item : ItemsOf(dwCount, phServer)) FireStream(item.hClient, item.value, OPC_QUALITY_GOOD);
        return S_OK;
    }
    STDMETHOD(Write)
    (DWORD, DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD* pTransactionID,
     HRESULT** ppErrors) override
    {
        *pTransactionID = 10;
        // The four arguments select the IOPCSyncIO overload, which records the values. No
        // completion is sent.
        return Write(dwCount, phServer, pItemValues, ppErrors);
    }
    STDMETHOD(Refresh)(DWORD, OPCDATASOURCE, DWORD* pTransactionID) override
    {
        ++m_refreshes;
        *pTransactionID = 11;
        // A null list asks ItemsOf for every item, so a group with three items sends three streams
        // to each matching sink.
        for (const CItem& item : ItemsOf(0, nullptr)) FireStream(item.hClient, item.value, OPC_QUALITY_GOOD);
        return S_OK;
    }
    STDMETHOD(Cancel)(DWORD) override { return E_NOTIMPL; }

    // IOPCAsyncIO2: completions through the callback.
    STDMETHOD(Read)(DWORD dwCount, OPCHANDLE* phServer, DWORD, DWORD* pdwCancelID, HRESULT** ppErrors) override
    {
        ++m_asyncReads;
        *pdwCancelID = 1;
        *ppErrors = CCoTaskArray<HRESULT>(dwCount).Detach();
        // One OnReadComplete per item, made within this call: a client that reads three known
        // handles gets three callbacks with one item each.
        for (const CItem& item : ItemsOf(dwCount, phServer))
            FireCallback(item.hClient, item.value, OPC_QUALITY_GOOD, true);
        return S_OK;
    }
    STDMETHOD(Write)
    (DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD, DWORD* pdwCancelID, HRESULT** ppErrors) override
    {
        *pdwCancelID = 2;
        return Write(dwCount, phServer, pItemValues, ppErrors);
    }
    STDMETHOD(Refresh2)(OPCDATASOURCE, DWORD, DWORD* pdwCancelID) override
    {
        ++m_refreshes;
        *pdwCancelID = 3;
        // Passes false for readComplete, so a refresh arrives as OnDataChange, just like a value
        // change.
        for (const CItem& item : ItemsOf(0, nullptr)) FireCallback(item.hClient, item.value, OPC_QUALITY_GOOD, false);
        return S_OK;
    }
    STDMETHOD(Cancel2)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetEnable)(BOOL) override { return E_NOTIMPL; }
    STDMETHOD(GetEnable)(BOOL*) override { return E_NOTIMPL; }

    // IDataObject
    STDMETHOD(GetData)(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHOD(GetDataHere)(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHOD(QueryGetData)(FORMATETC*) override { return E_NOTIMPL; }
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    STDMETHOD(SetData)(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(EnumFormatEtc)(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    STDMETHOD(DAdvise)(FORMATETC* pformatetc, DWORD, IAdviseSink* pAdvSink, DWORD* pdwConnection) override
    {
        if (m_state->refusesDataAdvise) return DV_E_FORMATETC;
        // The advise must be for the whole data, which is index -1, and be delivered in global
        // memory, as that is the only medium SendBlock makes.
        if (pformatetc->lindex != -1) return DV_E_LINDEX;
        if (pformatetc->tymed != TYMED_HGLOBAL) return DV_E_TYMED;
        *pdwConnection = m_nextConnection++;
        // Holds a reference to the sink until DUnadvise erases it. The numbers start at 1, so 0 is
        // never given out as a connection.
        m_advises[*pdwConnection] = pAdvSink;
        m_adviseFormats[*pdwConnection] = pformatetc->cfFormat;
        return S_OK;
    }
    STDMETHOD(DUnadvise)(DWORD dwConnection) override
    {
        return m_advises.erase(dwConnection) ? S_OK : OLE_E_NOCONNECTION;
    }
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
    // Copies of the asked items (all of them without a list), taken under
    // the lock so that the completions go out without it.
    std::vector<CItem> ItemsOf(DWORD dwCount, const OPCHANDLE* phServer)
    {
        // The lock is not recursive, and a sink may well call back into the group. Copying first
        // lets the caller fire with the lock released, which avoids a deadlock.
        std::scoped_lock guard(m_state->lock);
        std::vector<CItem> items;
        // All items come in ascending order of server handle, as the map is sorted by it.
        if (phServer == nullptr)
            for (const auto& [hServer, item] : m_items) items.push_back(item);
        // Keeps the order of the list. Unknown handles are dropped, so the result can be shorter
        // than dwCount, and a repeated handle gives a repeated item.
        for (DWORD i = 0; phServer && i < dwCount; ++i)
            if (auto it = m_items.find(phServer[i]); it != m_items.end()) items.push_back(it->second);
        return items;
    }
};

// Keeps hold of one group, the last one added, and a browse position of its own. Two servers on
// the same state share the address space but browse independently.
class CFakeDaServer : public CComObjectRootEx<CComMultiThreadModel>,
                      public IOPCServer,
                      public IOPCBrowseServerAddressSpace {
public:
    BEGIN_COM_MAP(CFakeDaServer)
    COM_INTERFACE_ENTRY_IID(IID_IUnknown, IOPCServer) // the identity, whatever else it answers
    FAKE_DA_ENTRY_IF(IOPCServer, m_answersOpcServer)
    FAKE_DA_ENTRY_IF(IOPCBrowseServerAddressSpace, m_browsable)
    END_COM_MAP()

    // A server made by the test itself gets a state of its own.
    std::shared_ptr<CFakeDaState> m_state = std::make_shared<CFakeDaState>();
    bool m_answersOpcServer = true;
    bool m_browsable = true;
    // Replaced by the next AddGroup but not cleared by RemoveGroup, so a test can still examine a
    // group that the client removed.
    CComPtr<CComObject<CFakeDaGroup>> m_group;
    bool m_groupRemoved = false;
    // The template that GetStatus copies for each answer; its vendor string is replaced there.
    OPCSERVERSTATUS m_status{};
    std::u16string m_position; // "" at the root, else the branch's item ID
    std::vector<std::u16string> m_filters;

    // Takes the state and the interfaces it says to answer.
    void Attach(std::shared_ptr<CFakeDaState> state)
    {
        // The state is exchanged before the lock is taken, because the lock belongs to the new
        // state. The factory calls this before the first QueryInterface, which already depends on
        // the two flags.
        m_state = std::move(state);
        std::scoped_lock guard(m_state->lock);
        m_answersOpcServer = m_state->answersOpcServer;
        m_browsable = m_state->browsable;
    }

    // IOPCServer
    STDMETHOD(AddGroup)
    (LPCWSTR szName, BOOL, DWORD dwRequestedUpdateRate, OPCHANDLE hClientGroup, LONG*, FLOAT*, DWORD,
     OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate, REFIID riid, LPUNKNOWN* ppUnk) override
    {
        *ppUnk = nullptr;
        CComObject<CFakeDaGroup>* group = nullptr;
        HRESULT hr = CComObject<CFakeDaGroup>::CreateInstance(&group);
        if (FAILED(hr)) return hr;
        // The new object has no reference yet. This one keeps it alive through the setup and
        // destroys it when the call returns early.
        CComPtr<CComObject<CFakeDaGroup>> held(group);
        group->m_state = m_state;
        group->m_name = szName ? szName : u"";
        // A request for 10 becomes 50 here. The client learns of it from the revised rate, not
        // from the result code.
        group->m_rate = CFakeDaGroup::ServedRate(dwRequestedUpdateRate);
        group->m_hClientGroup = hClientGroup;
        {
            std::scoped_lock guard(m_state->lock);
            // Leaves before the group is counted or kept, so m_group remains the earlier one.
            if (m_state->gone) return RPC_E_DISCONNECTED;
            // Copied before the QueryInterface at the end, which consults them: with groupState
            // false, asking for IOPCGroupStateMgt gives E_NOINTERFACE.
            group->m_hasGroupState = m_state->groupState;
            group->m_hasCallbacks = m_state->groupHasCallbacks;
            group->m_hasDataObject = m_state->groupHasDataObject;
            ++m_state->groupsAdded;
        }
        m_group = held;
        *phServerGroup = kFakeGroupHandle;
        *pRevisedUpdateRate = group->m_rate;
        return group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    }
    STDMETHOD(GetErrorString)(HRESULT, LCID, LPWSTR*) override { return E_NOTIMPL; }
    STDMETHOD(GetGroupByName)(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override
    {
        *ppUnk = nullptr;
        // Only the last group added can be found, and by its present name.
        if (!m_group || m_group->m_name != szName) return E_INVALIDARG;
        return m_group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    }
    STDMETHOD(GetStatus)(OPCSERVERSTATUS** ppServerStatus) override
    {
        *ppServerStatus = nullptr;
        {
            std::scoped_lock guard(m_state->lock);
            // Counted before the connection is tested, so the polls of a client that keeps trying
            // a dead server are seen too.
            ++m_state->statusCalls;
            if (m_state->gone) return RPC_E_DISCONNECTED;
        }
        auto* status = static_cast<OPCSERVERSTATUS*>(CoTaskMemAlloc(sizeof(OPCSERVERSTATUS)));
        if (status == nullptr) return E_OUTOFMEMORY;
        *status = m_status;
        // Each answer needs a string of its own, as the client frees it together with the
        // structure.
        status->szVendorInfo = FakeTaskString(u"Fake vendor");
        *ppServerStatus = status;
        return S_OK;
    }
    STDMETHOD(RemoveGroup)(OPCHANDLE hServerGroup, BOOL) override
    {
        if (hServerGroup != kFakeGroupHandle) return E_INVALIDARG;
        {
            std::scoped_lock guard(m_state->lock);
            if (m_state->gone) return RPC_E_DISCONNECTED;
            m_groupRemoved = true;
            ++m_state->groupsRemoved;
        }
        // Wakes a test that waits on changed for groupsRemoved. It is sent after the lock is
        // released, so that the woken thread can take it at once.
        m_state->changed.notify_all();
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
        const std::u16string text = szString ? szString : u"";
        // Cuts off the last part of the position: "Plant.Line1" becomes "Plant", then "", and a
        // further step up from the root fails.
        if (dir == OPC_BROWSE_UP) {
            if (m_position.empty()) return E_FAIL;
            const auto dot = m_position.rfind(u'.');
            m_position = dot == std::u16string::npos ? u"" : m_position.substr(0, dot);
            return S_OK;
        }
        // Recorded before the branch is looked up, so a step down that then fails is in the list
        // too.
        m_state->browseSteps.push_back((dir == OPC_BROWSE_TO ? u"to:" : u"down:") + text);
        // The text is taken as the full position without a check that the branch exists. An empty
        // text leads back to the root.
        if (dir == OPC_BROWSE_TO) {
            m_position = text;
            return S_OK;
        }
        const std::u16string next = m_position.empty() ? text : m_position + u"." + text;
        // A branch exists if some item ID begins with it and a dot. The dot keeps "Line1" from
        // matching "Line10.Speed", and keeps a leaf from passing for a branch.
        for (const auto& [id, value] : m_state->values)
            if (id.rfind(next + u".", 0) == 0) {
                // Answered only for a branch that exists, and before the position is set, so the
                // client stays where it was.
                if (m_state->browseDownAnswersFalse) return S_FALSE;
                m_position = next;
                return S_OK;
            }
        return E_INVALIDARG;
    }
    STDMETHOD(BrowseOPCItemIDs)
    (OPCBROWSETYPE type, LPCWSTR szFilterCriteria, VARTYPE vt, DWORD, LPENUMSTRING* ppIEnumString) override
    {
        std::vector<std::u16string> names;
        {
            std::scoped_lock guard(m_state->lock);
            // The filter is recorded for the test but not applied to the names.
            m_filters.push_back(szFilterCriteria ? szFilterCriteria : u"");
            const std::u16string prefix = m_position.empty() ? u"" : m_position + u".";
            for (const auto& [id, value] : m_state->values) {
                if (id.rfind(prefix, 0) != 0) continue;
                // With the IDs "A.B.x", "A.B.y" and "A.t" and the position "A", the rests are
                // "B.x", "B.y" and "t". A rest with a dot lies in a branch, here "B"; one without
                // is a leaf, here "t". A type other than these two yields no names.
                const std::u16string rest = id.substr(prefix.size());
                const auto dot = rest.find(u'.');
                if (type == OPC_BRANCH && dot != std::u16string::npos) {
                    const std::u16string branch = rest.substr(0, dot);
                    // Several items can lie below the same branch, which must be listed once.
                    if (std::find(names.begin(), names.end(), branch) == names.end()) names.push_back(branch);
                } else if (type == OPC_LEAF && dot == std::u16string::npos &&
                           (vt == VT_EMPTY || vt == value.value.vt)) {
                    names.push_back(rest);
                }
            }
        }
        std::vector<LPOLESTR> pointers;
        // Collected only when names is complete, as its growth could move the strings. The
        // pointers lead into names, which has to last until the enumerator is made.
        for (auto& name : names) pointers.push_back(name.data());
        HRESULT hr = CComEnumString::CreateInstance(pointers.data(), pointers.data() + pointers.size(), ppIEnumString);
        if (FAILED(hr)) return hr;
        // S_FALSE reports an empty list, though the client still gets an enumerator that it has to
        // release.
        return names.empty() ? S_FALSE : S_OK;
    }
    STDMETHOD(GetItemID)(LPWSTR szItemDataID, LPWSTR* szItemID) override
    {
        std::scoped_lock guard(m_state->lock);
        ++m_state->getItemIdCalls;
        *szItemID = nullptr;
        // At the root the name is already the item ID; at position "A" the name "t" becomes "A.t".
        // A branch is not an item in the table and gives OPC_E_UNKNOWNITEMID.
        const std::u16string id = m_position.empty() ? szItemDataID : m_position + u"." + szItemDataID;
        if (!m_state->values.count(id)) return OPC_E_UNKNOWNITEMID;
        *szItemID = FakeTaskString(id);
        return *szItemID ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHOD(BrowseAccessPaths)(LPCWSTR, LPENUMSTRING*) override { return E_NOTIMPL; }
};

// The class factory: each server gets the state and the interfaces it says
// at the moment; the last one made stays reachable for the test.
class CFakeDaFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(CFakeDaFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    std::shared_ptr<CFakeDaState> m_state;
    // Holds a reference, so the test can still look at the last server after the client released
    // it. The next creation replaces it.
    CComPtr<CComObject<CFakeDaServer>> m_last;

    STDMETHOD(CreateInstance)(IUnknown*, REFIID riid, void** ppv) override
    {
        CComObject<CFakeDaServer>* server = nullptr;
        HRESULT hr = CComObject<CFakeDaServer>::CreateInstance(&server);
        if (FAILED(hr)) return hr;
        // Must come before the query below, as the flags it copies decide which interfaces the
        // server answers.
        server->Attach(m_state);
        // This is also the first reference to the new object and keeps it alive through
        // QueryInterface. If riid is refused, the server stays here all the same.
        m_last = server;
        return server->QueryInterface(riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

// The fake's class object, registered under clsid (and progId, when given,
// in the test's state directory) for the life of the object.
class CFakeDaRegistration {
public:
    explicit CFakeDaRegistration(const GUID& clsid = CLSID_FakeDaServer, const char16_t* progId = nullptr)
    {
        CComObject<CFakeDaFactory>* factory = nullptr;
        CComObject<CFakeDaFactory>::CreateInstance(&factory);
        m_factory = factory;
        // Set before the class object is registered, since a client may create a server as soon as
        // it is.
        factory->m_state = m_state;
        // Multiple use lets one registration serve any number of creations. The cookie is what the
        // destructor needs to revoke it.
        CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
        if (progId == nullptr) return;
        // Has room for the 38 characters of a GUID in braces and the terminator.
        WCHAR text[40];
        StringFromGUID2(clsid, text, 40);
        CRegKey key;
        key.Create(HKEY_CLASSES_ROOT, std::u16string(progId) + u"\\CLSID");
        // A null name writes the key's default value, which is where a lookup from ProgID to CLSID
        // reads.
        key.SetStringValue(nullptr, text);
        CRegKey opc;
        // The key is made without a value; its presence is all that a client can find here.
        opc.Create(HKEY_CLASSES_ROOT, std::u16string(progId) + u"\\OPC");
    }
    // Ends new creations through this registration. The keys under the ProgID are not removed
    // here, and servers that clients still hold keep the state alive through their shared pointer.
    ~CFakeDaRegistration() { CoRevokeClassObject(m_cookie); }
    // A copy would hold the same cookie and revoke it a second time.
    CFakeDaRegistration(const CFakeDaRegistration&) = delete;
    CFakeDaRegistration& operator=(const CFakeDaRegistration&) = delete;

    CFakeDaState& State() { return *m_state; }
    // Null until a client has created a server. The pointer is borrowed, and the next creation may
    // end its life.
    CComObject<CFakeDaServer>* Server() { return m_factory->m_last; }
    // Null until there is a server and it has a group. It follows the last server, so it changes
    // when the client connects again.
    CComObject<CFakeDaGroup>* Group() { return m_factory->m_last ? m_factory->m_last->m_group.p : nullptr; }

private:
    std::shared_ptr<CFakeDaState> m_state = std::make_shared<CFakeDaState>();
    CComPtr<CComObject<CFakeDaFactory>> m_factory;
    DWORD m_cookie = 0;
};

} // namespace opctest
