// One item of a group: the client's view (handles, requested type, active
// flag, percent deadband) tied to a tag, and the item's cache, the last
// sample that counted as a change, with the changed flag the engine reads.
//
// Threads: tags hand samples from polling threads (UpdateIfChanged), the
// engine reads the cache from DA workers, clients change attributes. Two
// locks: m_itemLock (attributes) before m_cacheLock (cache and deadband;
// the client handle, the change sink and its update method are written
// under both, so either lock reads them); nothing is called out while
// either is held, apart from the tag's getters under the item lock and the
// engine's change calls under the cache lock (they take only the engine's
// innermost locks).
//
// A tag may still tell an item after its group and engine went: the item
// keeps the group's deadband itself, and the group detaches it from the
// engine (SetChangeSink(nullptr)) before it lets the engine go.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItemObserver.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKSubscription.h"
#include "ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/base/public/CSmallLock.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"

// The item's own two locks guard it: its root keeps no object lock, one
// fewer mutex per subscribed item.
class COPCItem : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IOPCTKItem {
public:
    COPCItem();
    ~COPCItem() override { s_instances.Destruct(); }

    DECLARE_NOT_AGGREGATABLE(COPCItem)

    BEGIN_COM_MAP(COPCItem)
    COM_INTERFACE_ENTRY(IOPCTKItem)
    END_COM_MAP()

    STDMETHOD(SetActive)(BOOL active) override;
    STDMETHOD(SetClientHandle)(OPCHANDLE handle) override;
    STDMETHOD(GetCanonicalDataType)(VARTYPE* vt) override;
    STDMETHOD(SetRequestedType)(VARTYPE vt) override;
    STDMETHOD(SetTag)(IOPCTKTag* tag) override;
    STDMETHOD(GetAccessRights)(DWORD* rights) override;
    STDMETHOD(IsActive)() override;
    STDMETHOD(GetClientHandle)(OPCHANDLE* handle) override;
    STDMETHOD(GetAccessPath)(LPWSTR* accessPath) override;
    STDMETHOD(GetEUInfo)(VARIANT* info) override;
    STDMETHOD(GetEUSpan)(double* span) override;
    STDMETHOD(GetEUType)(DWORD* type) override;
    STDMETHOD(GetItemID)(LPWSTR* itemId) override;
    STDMETHOD(GetAttributes)(OPCITEMATTRIBUTES* attributes) override;
    STDMETHOD(GetTag)(IOPCTKTag** tag) override;
    STDMETHOD(GetRequestedType)(VARTYPE* vt) override;
    STDMETHOD(UpdateIfChanged)
    (HRESULT* error, FILETIME* updateTime, FILETIME* timeStamp, WORD* quality, VARIANT* value) override;
    STDMETHOD(SetGroup)(IOPCTKGroup* group) override;
    STDMETHOD(GetServerHandle)(OPCHANDLE* handle) override;
    STDMETHOD(SetSubItemID)(DWORD subItemId) override;
    STDMETHOD(GetSubItemID)(DWORD* subItemId) override;
    STDMETHOD(SetItemID)(LPCWSTR itemId) override;
    STDMETHOD(GetGroup)(IOPCTKGroup** group) override;
    STDMETHOD(SetServerHandle)(OPCHANDLE handle) override;
    STDMETHOD(SetUpdateTime)(FILETIME* time) override;
    STDMETHOD(GetChangedFlag)(BOOL* changed) override;
    STDMETHOD(GetValueArrays)
    (DWORD* count, VARIANT** values, WORD** qualities, FILETIME** timeStamps, HRESULT** errors) override;
    STDMETHOD(GetCachedValue)(VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error) override;
    STDMETHOD(GetCachedValueIfGood)(VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error) override;
    STDMETHOD(PeekChange)
    (VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error, DWORD* changeCount) override;
    STDMETHOD(AcknowledgeChange)(DWORD changeCount) override;
    STDMETHOD(GetDeadband)(FLOAT* deadband) override;
    STDMETHOD(SetDeadband)(FLOAT deadband) override;
    STDMETHOD(IsCacheOlderThan)
    (FILETIME now, DWORD maxAgeMs, VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error) override;
    STDMETHOD(SetChangeSink)(IOPCTKSubscription* engine) override;
    STDMETHOD(ReadFromTag)() override;
    STDMETHOD_(BOOL, ExchangeChangeMark)(BOOL mark) override { return m_changeMarked.exchange(mark != FALSE); }
    STDMETHOD_(void, SetEngineSlot)(DWORD slot) override { m_engineSlot = slot; }
    STDMETHOD_(DWORD, EngineSlot)() override { return m_engineSlot; }
    STDMETHOD(NeedsEverySample)() override { return m_alwaysForceUpdate ? S_OK : S_FALSE; }
    STDMETHOD_(void, StopFollowingSamples)() override { m_followsTag = false; }
    STDMETHOD(SetChangeObserver)
    (IOPCTKItemObserver* observer, VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error,
     DWORD* changeCount) override;
    STDMETHOD(TakeChange)
    (BOOL timesCurrent, VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error,
     OPCHANDLE* clientHandle) override;
    STDMETHOD_(void, RestoreChange)() override;
    STDMETHOD_(void, SetGroupDeadband)(FLOAT deadband) override;

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

private:
    HRESULT GetEUTypeLocked(DWORD* type);
    HRESULT GetEUSpanLocked(double* span);
    // The sample as the client asked for it, see the .cpp.
    bool ToRequestedTypeLocked(HRESULT& error, WORD& quality, const VARIANT& value, CComVariant& converted);
    // Lets go of the item's copy of its ID when the tag's is the same.
    void ShareTagItemIdLocked();
    HRESULT ItemIdLocked(LPWSTR* itemId);
    void StoreLocked(HRESULT error, const FILETIME& updateTime, const FILETIME& timeStamp, WORD quality,
                     const VARIANT& value);
    // Tells the engine of the change just stored: queues it, or puts the
    // item on the engine's list of changed items, once. m_cacheLock held.
    void TellSinkLocked(OPCHANDLE clientHandle, FILETIME* timeStamp, WORD quality, HRESULT error, VARIANT* value);
    // The observer with a reference and the change just stored, for a call
    // after the cache lock is left; m_cacheLock held.
    void TakeObserverLocked(CComPtr<IOPCTKItemObserver>& observer, DWORD& changeCount);
    // The tag renews only its own times for a sample equal to the last: an
    // item that follows its tag and takes every sample's time catches up
    // from there before its cache is read.
    void CatchUpTimes();
    // The tag hands the next sample to its items whatever it holds.
    void ResendNextSampleLocked();

    // Laid out without holes: a cold subscription makes one item per ID.
    CSmallLock m_itemLock;
    LCID m_lcid = 0;
    std::atomic<IOPCTKGroup*> m_group{nullptr};   // not counted: the group owns the item
    std::atomic<bool> m_alwaysForceUpdate{false}; // read lock-free by the tag
    bool m_alwaysUpdateTimestamp = true;
    bool m_hasAccessPaths = false; // the address space has access paths: the tag's is given
    bool m_active = false;
    DWORD m_subItemId = 0;
    DWORD m_engineSlot = 0;  // the engine's item-set lock
    FLOAT m_deadband = 0.0f; // cache lock: its own or its group's; here it fills the hole before the pointers
    // The item's ID; null with m_itemIdIsTags when it is its tag's (the
    // usual case: one copy of the ID, kept by the tag), null alone when empty.
    std::unique_ptr<std::u16string> m_itemId;
    CComPtr<IOPCTKTag> m_tag;
    IOPCTKSubscription* m_changeSink = nullptr; // not counted: the group detaches the item before the engine goes
    OPCHANDLE m_clientHandle = 0;
    OPCHANDLE m_serverHandle = 0;
    DWORD m_updateMethod = 0;
    VARTYPE m_requestedType = VT_EMPTY;
    bool m_itemIdIsTags = false;
    std::atomic<bool> m_changeMarked{false};
    std::atomic<bool> m_followsTag{false}; // told of every sample since it joined the tag
    // The cache's, before its lock: they fill the room the fields above
    // leave, and the item takes sixteen bytes less.
    bool m_changed : 1 = false;     // cache lock
    bool m_toldLast : 1 = false;    // cache lock: the cache holds what the tag told it last
    bool m_ownDeadband : 1 = false; // cache lock: m_deadband is the item's own
    WORD m_quality = 0;             // cache lock

    CSmallLock m_cacheLock;
    CComVariant m_value;
    FILETIME m_timeStamp{};
    HRESULT m_error = E_FAIL;
    FILETIME m_updateTime{};
    DWORD m_changeCount = 0;
    FILETIME m_lastUpdateTime{};
    CComPtr<IOPCTKItemObserver> m_observer; // null but for the AE side's own items

    static inline CInstanceCounter s_instances;
};
