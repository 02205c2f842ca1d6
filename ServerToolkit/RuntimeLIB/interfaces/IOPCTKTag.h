// The tag interface: the server's model of one leaf of the address space,
// shared by every client item on it. Per sub-item (0 the value, any other id
// an item property) it holds the last sample, the requesters that want it
// polled and their rates. Called in-process by slot from client threads,
// channel ticks, device operations and the scanner.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"

class COPCBranchPos;
class COPCLeafPos;
struct IOPCTKAddressSpace;
struct IOPCTKChannel;
struct IOPCTKConversion;
struct IOPCTKItem;
struct IOPCTKReadOperation;
struct IOPCTKRequester;
struct IOPCTKScanner;
struct IOPCTKValueSource;
struct IOPCTKWriteOperation;

DEFINE_GUID(IID_IOPCTKTag, 0xD93DCBC0, 0xF6F2, 0x11D1, 0x9C, 0x24, 0x00, 0xA0, 0x24, 0xE7, 0xBC, 0x48);

// A tag's scan rate, and an entry's rate, while no requester is registered.
inline constexpr DWORD kNoScanRate = 0xFFFFFFFF;
// The quality of a manual value: good, local override.
inline constexpr WORD kQualityManual = 219;
// The quality the items of a shut-down tag see: bad, configuration error.
inline constexpr WORD kQualityConfigError = 4;

struct IOPCTKTag : IUnknown {
    // S_OK for the tag's first requester, S_FALSE for later ones.
    STDMETHOD(AddRequester)(IOPCTKRequester* requester, DWORD subItemId, IOPCTKItem* item) PURE;
    // S_OK when the sub-item's values may be delivered as vt, else S_FALSE.
    STDMETHOD(CheckRequestedType)(DWORD subItemId, VARTYPE vt) PURE;
    STDMETHOD(UpdateRequesterRate)(IOPCTKRequester* requester, DWORD rateMs) PURE;
    STDMETHOD(ConvertToRequestedType)(VARIANT* value, VARTYPE vt, LCID lcid) PURE;
    STDMETHOD(ConvertToCanonicalType)(VARIANT* value, VARTYPE vt, LCID lcid) PURE;
    // Device units to engineering units and the canonical type.
    STDMETHOD(ConvertFromDevice)(DWORD subItemId, const VARIANT* source, VARIANT* destination) PURE;
    // Engineering units to device units and the device type.
    STDMETHOD(ConvertToDevice)(DWORD subItemId, const VARIANT* source, VARIANT* destination) PURE;
    STDMETHOD(AddUsage)(LONG delta, LONG* count) PURE;
    STDMETHOD(ReadProperty)
    (IOPCTKReadOperation* operation, DWORD propertyId, FILETIME* time, WORD* quality, VARIANT* value) PURE;
    STDMETHOD(WriteProperty)
    (IOPCTKWriteOperation* operation, DWORD propertyId, FILETIME time, WORD quality, VARIANT* value) PURE;
    STDMETHOD(GetAccessPath)(LPWSTR* accessPath) PURE;
    STDMETHOD(GetAccessRights)(DWORD subItemId, DWORD* rights) PURE;
    STDMETHOD(GetRequesterCount)(DWORD subItemId, DWORD* count) PURE;
    STDMETHOD(GetTotalRequesterCount)(DWORD* count) PURE;
    STDMETHOD(GetItemID)(LPWSTR* itemId) PURE;
    // The item ID itself, without a copy: set before the scanner registers
    // the tag and valid while the tag lives.
    STDMETHOD_(LPCWSTR, ItemIDText)() PURE;
    STDMETHOD(GetCanonicalDataType)(DWORD subItemId, VARTYPE* vt) PURE;
    // S_FALSE and null while the tag has no channel.
    STDMETHOD(GetChannel)(IOPCTKChannel** channel) PURE;
    STDMETHOD(IsExpired)(BOOL* expired) PURE;
    STDMETHOD(GetValueType)(DWORD subItemId, VARTYPE* vt) PURE;
    STDMETHOD(GetDeviceDataType)(DWORD subItemId, VARTYPE* vt) PURE;
    STDMETHOD(GetEUInfo)(VARIANT* info) PURE;
    STDMETHOD(GetEUSpan)(double* span) PURE;
    STDMETHOD(GetEUType)(DWORD* type) PURE;
    STDMETHOD(GetInUseSince)(FILETIME* time) PURE;
    STDMETHOD(GetUnusedSince)(FILETIME* time) PURE;
    STDMETHOD(IsManual)(BOOL* manual) PURE;
    STDMETHOD(GetManualValue)(VARIANT* value) PURE;
    STDMETHOD(GetExpiryPeriod)(DWORD subItemId, DWORD* periodMs) PURE;
    STDMETHOD(GetServerScanRate)(DWORD subItemId, FLOAT* rate) PURE;
    STDMETHOD(GetSubItemRate)(DWORD subItemId, DWORD* rateMs) PURE;
    STDMETHOD(GetReserved)(LONG* value) PURE;
    // S_FALSE and null while the tag has no signal.
    STDMETHOD(GetSimulationSignal)(IOPCTKValueSource** signal) PURE;
    STDMETHOD(GetTimeToExpiry)(DWORD subItemId, FILETIME* span) PURE;
    STDMETHOD(GetLastReadTime)(DWORD subItemId, FILETIME* time) PURE;
    STDMETHOD(GetSampleTime)(DWORD subItemId, FILETIME* time) PURE;
    STDMETHOD(HasBackgroundUsers)(DWORD unused, BOOL* has) PURE;
    STDMETHOD(HasForegroundUsers)(DWORD unused, BOOL* has) PURE;
    STDMETHOD(IsSampleBad)(DWORD subItemId) PURE;
    STDMETHOD(IsSampleGood)(DWORD subItemId) PURE;
    STDMETHOD(IsSampleUncertain)(DWORD subItemId) PURE;
    STDMETHOD(CountRequest)() PURE;
    STDMETHOD(OnRegistered)() PURE;
    STDMETHOD(CountRelease)() PURE;
    STDMETHOD(OnUnregistered)() PURE;
    STDMETHOD(SetAccessPath)(LPCWSTR accessPath) PURE;
    STDMETHOD(SetConversion)(IOPCTKConversion* conversion) PURE;
    STDMETHOD(SetItemID)(LPCWSTR itemId) PURE;
    // S_FALSE when that channel is already set.
    STDMETHOD(SetChannel)(IOPCTKChannel* channel) PURE;
    // E_INVALIDARG unless high - low > 0.
    STDMETHOD(SetAnalogEURange)(double low, double high) PURE;
    STDMETHOD(ClearEUInfo)() PURE;
    STDMETHOD(SetManual)(BOOL manual) PURE;
    // The manual value in engineering units and the canonical type.
    STDMETHOD(SetManualValue)(const VARIANT* value) PURE;
    STDMETHOD(SetSimulationSignal)(IOPCTKValueSource* signal) PURE;
    // The list must be the leaf's path, root first. The tag owns the leaf's
    // position from here on and holds a reference on the address space; the
    // path's positions stay the caller's, who keeps them until Initialize
    // has run and then releases them.
    STDMETHOD(SetPositions)
    (IOPCTKAddressSpace* addressSpace, DWORD count, COPCBranchPos** branchPositions, COPCLeafPos* leafPosition) PURE;
    STDMETHOD(Initialize)
    (IOPCTKAddressSpace* addressSpace, DWORD count, COPCBranchPos** branchPositions, COPCLeafPos* leafPosition) PURE;
    // Not counted: the scanner outlives its tags.
    STDMETHOD(SetScanner)(IOPCTKScanner* scanner) PURE;
    STDMETHOD(SetSimulated)(BOOL simulated) PURE;
    STDMETHOD(SetConversionEnabled)(BOOL enabled) PURE;
    // S_OK when the tag has no requester left, S_FALSE otherwise.
    STDMETHOD(RemoveRequester)(IOPCTKRequester* requester, DWORD subItemId, IOPCTKItem* item) PURE;
    // The device layer's tag registers what it needs with the operation.
    STDMETHOD(AddToReadOperation)(IOPCTKReadOperation* operation, DWORD count, DWORD* subItemIds) PURE;
    STDMETHOD(AddToWriteOperation)(IOPCTKWriteOperation* operation, DWORD count, DWORD* subItemIds) PURE;
    STDMETHOD(ReadCachedValue)
    (DWORD subItemId, FILETIME* lastReadTime, FILETIME* sampleTime, WORD* quality, VARIANT* value,
     HRESULT* result) PURE;
    // StoreValue when the sub-item is readable.
    STDMETHOD(UpdateValue)
    (DWORD subItemId, const FILETIME* lastReadTime, const FILETIME* sampleTime, WORD quality, const VARIANT* value,
     HRESULT result) PURE;
    // Keeps the sample and notifies the sub-item's items; a sample equal to
    // the last one (value, quality and result) only renews the kept times,
    // unless an item must see every sample or asked for the next one.
    STDMETHOD(StoreValue)
    (DWORD subItemId, const FILETIME* lastReadTime, const FILETIME* sampleTime, WORD quality, const VARIANT* value,
     HRESULT result) PURE;
    STDMETHOD(SetConversionStrictness)(DWORD level) PURE;
    STDMETHOD(IsShutDown)(BOOL* shutDown) PURE;
    // E_ABORT once the tag's leaf or one of its branches was deleted.
    STDMETHOD(CheckConfiguration)() PURE;
    STDMETHOD(GetPropertyValue)
    (IOPCTKReadOperation* operation, DWORD propertyId, FILETIME* time, WORD* quality, VARIANT* value) PURE;
    STDMETHOD(WritePropertyValue)
    (IOPCTKWriteOperation* operation, DWORD propertyId, FILETIME time, WORD quality, VARIANT* value) PURE;
    // The next sample of the sub-item goes to every item, equal or not (an
    // item's deadband or requested type changed).
    STDMETHOD(ResendNextSample)(DWORD subItemId) PURE;
    // The times of the last sample kept for the sub-item; S_FALSE when
    // there is none, or while its items are still being told of it.
    STDMETHOD(GetStoredTimes)(DWORD subItemId, FILETIME* lastReadTime, FILETIME* sampleTime) PURE;
    // S_FALSE when a reload removed or replaced the tag's leaf or one of
    // its branches, S_OK while they stand; changes nothing (the tag's next
    // CheckConfiguration shuts it down).
    STDMETHOD(IsConfigurationCurrent)() PURE;
};
DECLARE_INTERFACE_IID(IOPCTKTag, IID_IOPCTKTag);
