// The component's internal interface: every runtime object reaches settings,
// tracing, counters, schedulers, the configuration, the scanner and the
// component managers through it. Called in-process only, by slot.
#pragma once

#include "platform/com/OCIdl.h"
#include "platform/com/oleaut/Unknwn.h"

struct IOPCComponentManagerInternal;
struct IOPCTKConfiguration;
struct IOPCTKScanner;

DEFINE_GUID(IID_IOPCComponentInternal, 0x74409101, 0x593B, 0x11D2, 0x89, 0xE9, 0x00, 0x20, 0xAF, 0xD0, 0xAF, 0xD1);

// Connection types of Connect and Disconnect.
inline constexpr DWORD kConnectionTypeDA = 1;
inline constexpr DWORD kConnectionTypeAE = 2;

struct IOPCComponentInternal : IUnknown {
    // Bandwidth in percent of the maximum; -1 while the meter has no value.
    STDMETHOD(GetBandWidth)(LONG* bandWidth) PURE;
    // The scanner with a reference; null when none was made.
    STDMETHOD(GetScanner)(IOPCTKScanner** scanner) PURE;
    // Counts a connection of the type; the first of all builds the runtime
    // (S_OK), later ones answer S_FALSE. *manager: the type's manager.
    STDMETHOD(Connect)(DWORD type, IOPCComponentManagerInternal** manager) PURE;
    // S_FALSE while connections remain, S_OK when the runtime was stopped.
    STDMETHOD(Disconnect)(DWORD type, IOPCComponentManagerInternal* manager) PURE;
    // Task-allocator "<company> <application>".
    STDMETHOD(GetVendorInfo)(LPWSTR* vendorInfo) PURE;
    STDMETHOD(GetStartTime)(FILETIME* startTime) PURE;
    STDMETHOD(GetVersion)(WORD* major, WORD* minor, WORD* build) PURE;
    // The configuration with a reference; null when none.
    STDMETHOD(GetConfiguration)(IOPCTKConfiguration** configuration) PURE;
    STDMETHOD(GetCurrentTime)(FILETIME* now) PURE;
    STDMETHOD(GetShowPropertyNodes)(DWORD* value) PURE;
    // Calls IOPCShutdown::ShutdownRequest(reason) on every connection of
    // the enumerator; S_FALSE when any call failed.
    STDMETHOD(SendShutdownRequest)(IEnumConnections* connections, LPCWSTR reason) PURE;
    STDMETHOD(GetAlwaysUpdateTimestamp)(DWORD* value) PURE;
    // Task-allocator copy of DefaultAlarmMessageFormat.
    STDMETHOD(GetDefaultAlarmMessageFormat)(LPWSTR* format) PURE;
    // The manager of the connection type with a reference; E_FAIL for a
    // type without one.
    STDMETHOD(GetComponentManager)(DWORD type, IOPCComponentManagerInternal** manager) PURE;
    // An OPCSERVERSTATE value.
    STDMETHOD(GetServerState)(DWORD* state) PURE;
    STDMETHOD(GetDormantTime)(DWORD* value) PURE;
    STDMETHOD(GetDormantCollectionRate)(DWORD* value) PURE;
    STDMETHOD(GetScannerStopDelay)(DWORD* value) PURE;
    // One value of the settings key; E_FAIL and *value unchanged when missing.
    STDMETHOD(ReadSettingDword)(LPCWSTR name, DWORD* value) PURE;
    STDMETHOD(ReadSettingDwordKeep)(LPCWSTR name, DWORD* value) PURE;
    // buffer holds the default and has room for 1024 wide characters.
    STDMETHOD(ReadSettingString)(LPCWSTR name, LPWSTR buffer) PURE;
    STDMETHOD(GetAlwaysForceUpdate)(DWORD* value) PURE;
    STDMETHOD(GetScanRate)(DWORD* value) PURE;
    STDMETHOD(GetBackgroundDelay)(DWORD* value) PURE;
    STDMETHOD(GetBackgroundMinIdle)(DWORD* value) PURE;
    STDMETHOD(GetBackgroundPoll)(DWORD* value) PURE;
    STDMETHOD(SetBackgroundPoll)(DWORD value) PURE;
    STDMETHOD(GetBackgroundPollRate)(DWORD* value) PURE;
    STDMETHOD(SetBackgroundPollRate)(DWORD value) PURE;
    // Shutdown request to every client of every server object, then, after
    // the shutdown delay, their disconnection. S_FALSE when any call failed.
    STDMETHOD(ShutdownServers)(LPCWSTR reason) PURE;
    STDMETHOD(GetConversionStrictness)(DWORD* value) PURE;
    // The database file name of the settings (or its default) as a
    // task-allocator string.
    STDMETHOD(GetConfigurationFileName)(LPWSTR* fileName) PURE;
    STDMETHOD(GetChannelMaxTags)(DWORD* value) PURE;
    STDMETHOD(GetTrackingWrites)(DWORD* value) PURE;
    STDMETHOD(GetWriteAutoUpdateCache)(DWORD* value) PURE;
    STDMETHOD(RegisterTrace)() PURE;
    STDMETHOD(UnregisterTrace)() PURE;
    // Writes text through the component's trace source; S_OK.
    STDMETHOD(Trace)(LPCWSTR text, WORD level) PURE;
    STDMETHOD(TraceHResult)(LPCWSTR text, WORD level, HRESULT hr) PURE;
    STDMETHOD(GetSubscriptionUpdateMethod)(DWORD* value) PURE;
    // The periodic configuration check.
    STDMETHOD(OnConfigurationTimer)() PURE;
    // Counter id += 1 or += n; E_INVALIDARG for an id outside the counters.
    STDMETHOD(IncrementCounter)(DWORD id) PURE;
    STDMETHOD(AddToCounter)(DWORD id, LONG n) PURE;
    // The object's identity, without a reference.
    STDMETHOD_(IUnknown*, GetThis)() PURE;
    // The data-link name of the settings as a task-allocator string; E_FAIL
    // when none is set.
    STDMETHOD(GetDataLinkName)(LPWSTR* dataLinkName) PURE;
};
DECLARE_INTERFACE_IID(IOPCComponentInternal, IID_IOPCComponentInternal);
