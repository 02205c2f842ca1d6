// The internal face of a group's item (COPCItem), in slot order: called by
// its group, the group's engine, tags and device operations. In-process only.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcDa.h"

struct IOPCTKGroup;
struct IOPCTKItemObserver;
struct IOPCTKSubscription;
struct IOPCTKTag;

DEFINE_GUID(IID_IOPCTKItem, 0xD541C8B0, 0xF6EC, 0x11D1, 0x9C, 0x24, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

struct IOPCTKItem : IUnknown {
    STDMETHOD(SetActive)(BOOL active) PURE;
    STDMETHOD(SetClientHandle)(OPCHANDLE handle) PURE;
    STDMETHOD(GetCanonicalDataType)(VARTYPE* vt) PURE;
    STDMETHOD(SetRequestedType)(VARTYPE vt) PURE;
    STDMETHOD(SetTag)(IOPCTKTag* tag) PURE;
    STDMETHOD(GetAccessRights)(DWORD* rights) PURE;
    STDMETHOD(IsActive)() PURE;
    STDMETHOD(GetClientHandle)(OPCHANDLE* handle) PURE;
    STDMETHOD(GetAccessPath)(LPWSTR* accessPath) PURE;
    STDMETHOD(GetEUInfo)(VARIANT* info) PURE;
    STDMETHOD(GetEUSpan)(double* span) PURE;
    STDMETHOD(GetEUType)(DWORD* type) PURE;
    STDMETHOD(GetItemID)(LPWSTR* itemId) PURE;
    STDMETHOD(GetAttributes)(OPCITEMATTRIBUTES* attributes) PURE;
    // The item's tag with a reference.
    STDMETHOD(GetTag)(IOPCTKTag** tag) PURE;
    // VT_EMPTY: the canonical type.
    STDMETHOD(GetRequestedType)(VARTYPE* vt) PURE;
    // A new sample of the item's sub-item, as the tag delivers it.
    STDMETHOD(UpdateIfChanged)
    (HRESULT* error, FILETIME* updateTime, FILETIME* timeStamp, WORD* quality, VARIANT* value) PURE;
    STDMETHOD(SetGroup)(IOPCTKGroup* group) PURE;
    STDMETHOD(GetServerHandle)(OPCHANDLE* handle) PURE;
    STDMETHOD(SetSubItemID)(DWORD subItemId) PURE;
    STDMETHOD(GetSubItemID)(DWORD* subItemId) PURE;
    STDMETHOD(SetItemID)(LPCWSTR itemId) PURE;
    STDMETHOD(GetGroup)(IOPCTKGroup** group) PURE;
    STDMETHOD(SetServerHandle)(OPCHANDLE handle) PURE;
    STDMETHOD(SetUpdateTime)(FILETIME* time) PURE;
    STDMETHOD(GetChangedFlag)(BOOL* changed) PURE;
    // One-element arrays of the cache; clears the changed flag.
    STDMETHOD(GetValueArrays)
    (DWORD* count, VARIANT** values, WORD** qualities, FILETIME** timeStamps, HRESULT** errors) PURE;
    // Copies of the cache; clears the changed flag.
    STDMETHOD(GetCachedValue)(VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error) PURE;
    // The value only when the cached error is a success (S_FALSE otherwise).
    STDMETHOD(GetCachedValueIfGood)(VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error) PURE;
    // The cache and its change count without clearing the changed flag;
    // S_FALSE when the flag is not set.
    STDMETHOD(PeekChange)(VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error, DWORD* changeCount) PURE;
    // Clears the changed flag once a change was delivered, unless a later
    // change came in since it was peeked (its count differs).
    STDMETHOD(AcknowledgeChange)(DWORD changeCount) PURE;
    // The item's own percent deadband; -1.0 when the group's applies.
    STDMETHOD(GetDeadband)(FLOAT* deadband) PURE;
    STDMETHOD(SetDeadband)(FLOAT deadband) PURE;
    // S_OK and the cached value when it is not older than maxAgeMs at now.
    STDMETHOD(IsCacheOlderThan)
    (FILETIME now, DWORD maxAgeMs, VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error) PURE;
    // The engine to tell of changes (not counted; null: none). Returns once
    // no tag telling the item still uses the previous one, which may then go.
    STDMETHOD(SetChangeSink)(IOPCTKSubscription* engine) PURE;
    STDMETHOD(ReadFromTag)() PURE;
    // The engine's mark: set while the item waits on its engine's list of
    // changed items. Sets it to mark and answers what it was.
    STDMETHOD_(BOOL, ExchangeChangeMark)(BOOL mark) PURE;
    // Where the item is among its engine's active items: its index plus
    // one, 0 while it is not there; written by the engine under its
    // item-set lock, read there.
    STDMETHOD_(void, SetEngineSlot)(DWORD slot) PURE;
    STDMETHOD_(DWORD, EngineSlot)() PURE;
    // S_OK when the item must see every sample, equal or not (its group
    // forces updates); set before the item joins its tag.
    STDMETHOD(NeedsEverySample)() PURE;
    // The tag stops handing this item every sample (the item left the tag,
    // or joined it and waits for its next sample): until a sample arrives
    // the item keeps its own time stamps. Lock-free: the tag calls it
    // under its requester lock.
    STDMETHOD_(void, StopFollowingSamples)() PURE;
    // Tells observer (held with a reference; null lets go) of every change
    // the item records from now on. With an observer, the change the cache
    // holds now comes back with its count, so that none between is missed;
    // S_FALSE and nothing when the cache holds none yet.
    STDMETHOD(SetChangeObserver)
    (IOPCTKItemObserver* observer, VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error,
     DWORD* changeCount) PURE;
    // A tick of the engine takes the marked item (engine's item-set lock
    // held): clears the mark; S_OK with the cache and the client handle
    // when the item is still among the engine's active items and holds a
    // change, which counts as delivered from then on; S_FALSE otherwise.
    // timesCurrent: no tag renewed its times without telling its items
    // since the item was marked, so a change a tag told it needs no
    // catching up with the tag.
    STDMETHOD(TakeChange)
    (BOOL timesCurrent, VARIANT* value, WORD* quality, FILETIME* timeStamp, HRESULT* error,
     OPCHANDLE* clientHandle) PURE;
    // A change taken but not delivered counts as a change again.
    STDMETHOD_(void, RestoreChange)() PURE;
    // The group's percent deadband, which applies while the item has none
    // of its own; the group's engine hands it over when the item joins the
    // engine and when it changes.
    STDMETHOD_(void, SetGroupDeadband)(FLOAT deadband) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKItem, IID_IOPCTKItem);
