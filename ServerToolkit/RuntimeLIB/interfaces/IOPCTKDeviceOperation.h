// Device operations: one batch of reads or writes of tag sub-items against
// the device layer. The batch is either the requests of a client group (one
// index per requested item) or a channel's bare (tag, sub-item) pairs,
// grouped per tag and sub-item. The read and write faces add the execution.
// Called in-process by slot; one caller at a time uses an operation.
#pragma once

#include <vector>

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"
#include "platform/opc/OpcDa.h"

struct IOPCTKGroup;
struct IOPCTKItem;
struct IOPCTKScanner;
struct IOPCTKTag;

// The request indexes of one (tag, sub-item) entry; empty for a channel's
// pair.
using CRequestIndexList = std::vector<DWORD>;

DEFINE_GUID(IID_IOPCTKDeviceOperation, 0x14E4EFC0, 0xC1BA, 0x11D2, 0xB0, 0x75, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);
DEFINE_GUID(IID_IOPCTKReadOperation, 0xC46DA791, 0x4783, 0x11D2, 0x89, 0xDE, 0x00, 0x20, 0xAF, 0xD0, 0xAF, 0xD1);
DEFINE_GUID(IID_IOPCTKWriteOperation, 0x7DDB8391, 0x4791, 0x11D2, 0x89, 0xDE, 0x00, 0x20, 0xAF, 0xD0, 0xAF, 0xD1);

struct IOPCTKDeviceOperation : IUnknown {
    // Null resets the operation (requests, tag entries and source dropped).
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) PURE;
    STDMETHOD(SetName)(LPCWSTR name) PURE;
    STDMETHOD(GetKind)(DWORD* kind) PURE;
    STDMETHOD(GetScanner)(IOPCTKScanner** scanner) PURE;
    STDMETHOD(AddItem)(DWORD index, IOPCTKItem* item) PURE;
    // The entry's index list, owned by the operation, valid until the batch
    // changes or another sub-item of the same tag is added.
    STDMETHOD(FindOrAddEntry)(IOPCTKTag* tag, DWORD subItemId, CRequestIndexList** list) PURE;
    STDMETHOD(AddTagEntry)(IOPCTKTag* tag, DWORD subItemId) PURE;
    // Sub-items 2, 3 and 4 (value, quality, time stamp) are read as 0.
    STDMETHOD_(DWORD, NormalizeSubItem)(DWORD subItemId) PURE;
    STDMETHOD(AddTagToOperation)(IOPCTKTag* tag, DWORD count, DWORD* subItemIds) PURE;
    // A channel's pairs; prepares the operation for them.
    STDMETHOD(SetItems)(DWORD count, IOPCTKTag** tags, DWORD* subItemIds) PURE;
    // A group's requests, by server handle or item; S_FALSE when a request
    // or a tag failed (its error is kept for the execution).
    STDMETHOD(Prepare)(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items) PURE;
    STDMETHOD(SetTagItems)(DWORD count, IOPCTKTag** tags, DWORD* subItemIds) PURE;
    STDMETHOD(SetRequests)(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items) PURE;
    // Runs the batch. Arrays have count elements and belong to the caller;
    // a read fills all five (none for a channel's batch), a write takes
    // values and fills errors.
    STDMETHOD(Execute)
    (DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values, HRESULT* errors) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKDeviceOperation, IID_IOPCTKDeviceOperation);

struct IOPCTKReadOperation : IUnknown {
    STDMETHOD(Execute)
    (DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values, HRESULT* errors) PURE;
    STDMETHOD(ExecuteFrom)
    (DWORD kind, DWORD count, OPCHANDLE* clientHandles, FILETIME* times, WORD* qualities, VARIANT* values,
     HRESULT* errors) PURE;
    STDMETHOD(GetLCID)(LCID* lcid) PURE;
    STDMETHOD(Prepare)(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items) PURE;
    STDMETHOD(SetItems)(DWORD count, IOPCTKTag** tags, DWORD* subItemIds) PURE;
    // Executes the prepared batch without request arrays (a channel's tick).
    STDMETHOD(Run)() PURE;
};
DECLARE_INTERFACE_IID(IOPCTKReadOperation, IID_IOPCTKReadOperation);

DEFINE_GUID(IID_IOPCTKReadOwner, 0x7C2A9E44, 0x51B3, 0x4D8E, 0xA6, 0x0F, 0x93, 0x1C, 0x5D, 0x72, 0xE8, 0x16);

// ReadDone: the next poll is due in *waitMs.
inline constexpr HRESULT kReadDueSoon = 2;

// Told when a background read it started has stored its samples, on the
// thread that stored them.
struct IOPCTKReadOwner : IUnknown {
    // S_OK: the next poll is due already, and the read, which may go on
    // (mayContinue), begins it at once on this thread. kReadDueSoon (only
    // with waitMs): the next poll is due in *waitMs, and the read waits that
    // long on its thread, where other work may run meanwhile, and then asks
    // again. S_FALSE: the owner starts the next poll itself, as it always
    // does without mayContinue.
    STDMETHOD(ReadDone)(BOOL mayContinue, DWORD* waitMs) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKReadOwner, IID_IOPCTKReadOwner);

DEFINE_GUID(IID_IOPCTKBackgroundRead, 0x5B0E6C21, 0x3A7D, 0x4F12, 0x9C, 0x41, 0x27, 0xD8, 0x6E, 0x10, 0xA9, 0x53);

// A read whose devices answer on threads of their own: a channel's tick only
// starts its batch, and the samples are stored when the devices are done,
// so that no tick waits for a device. While a batch runs, SetItems is
// refused (kOperationInUse) and the channel tries again at its next tick.
struct IOPCTKBackgroundRead : IUnknown {
    // S_OK started; S_FALSE when the previous batch still runs.
    STDMETHOD(Start)() PURE;
    // Start, and owner (held until then) is told when the batch is stored.
    STDMETHOD(StartFor)(IOPCTKReadOwner* owner) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKBackgroundRead, IID_IOPCTKBackgroundRead);

struct IOPCTKWriteOperation : IUnknown {
    STDMETHOD(Write)
    (DWORD count, VARIANT* values, BOOL* qualitySpecified, WORD* qualities, BOOL* timestampSpecified,
     FILETIME* timestamps, HRESULT* errors) PURE;
    STDMETHOD(WriteFrom)
    (DWORD kind, DWORD count, VARIANT* values, BOOL* qualitySpecified, WORD* qualities, BOOL* timestampSpecified,
     FILETIME* timestamps, HRESULT* errors) PURE;
    STDMETHOD(GetLCID)(LCID* lcid) PURE;
    STDMETHOD(Prepare)(IOPCTKGroup* source, DWORD count, OPCHANDLE* serverHandles, IOPCTKItem** items) PURE;
    // 0 off, 1 tracking event, 2 simple event, 3 both.
    STDMETHOD(SetTrackingWrites)(DWORD mode) PURE;
    STDMETHOD(SetAutoUpdateCache)(BOOL update) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKWriteOperation, IID_IOPCTKWriteOperation);
