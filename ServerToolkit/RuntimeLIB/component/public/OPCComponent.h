// COPCComponent: the one runtime object of a server process. Every runtime
// object reaches settings, tracing, counters, the configuration, the scanner
// and the component managers through its IOPCComponentInternal; administration
// clients reach counters, status and shutdown through IOPCTKComponentManager.
//
// The first connection builds and starts the runtime (settings, the three
// schedulers, configuration, scanner, periodic configuration check), the
// first of a type starts that type's manager, the last disconnection stops
// everything.
//
// Threads and locks. m_lock (the component lock) guards the connection
// counts and serialises the runtime's start and stop; it is taken after the
// application lock. Nothing that the runtime's workers call takes it, since
// a stop holds it while it waits for them: the configuration pointer has a
// lock of its own, and ShutdownServers (which calls clients back) takes
// none. Settings and counters are atomics, read and written from any
// thread.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/core/public/CRuntimeSettings.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentManagerInternal.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKScanner.h"
#include "ServerToolkit/RuntimeLIB/core/public/RuntimeCounters.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "platform/com/ole/AtlCom.h"

class COPCBandWidthMeter;

class COPCComponent : public CComObjectRootEx<CComMultiThreadModel>,
                      public IOPCComponentInternal,
                      public IDispatchImpl<COPCComponent, IOPCTKComponentManager> {
public:
    COPCComponent();
    ~COPCComponent() override;

    BEGIN_COM_MAP(COPCComponent)
    COM_INTERFACE_ENTRY(IOPCComponentInternal)
    COM_INTERFACE_ENTRY(IOPCTKComponentManager)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_DISP_MAP(COPCComponent)
    DISP_METHOD(u"ClearCounters", 1, &COPCComponent::ClearCounters)
    DISP_METHOD(u"ClearCounters2", 2, &COPCComponent::ClearCounters2, u"First", u"Count")
    DISP_PROPGET(u"Counter", 3, &COPCComponent::get_Counter, u"Index")
    DISP_PROPGET_VT(u"CountersClearedDateTime", 4, &COPCComponent::get_CountersClearedDateTime, VT_DATE)
    DISP_PROPGET(u"BandWidth", 5, &COPCComponent::get_BandWidth)
    DISP_METHOD(u"ClearTagPerformanceCounts", 6, &COPCComponent::ClearTagPerformanceCounts)
    DISP_METHOD(u"ConfigurationChanged", 7, &COPCComponent::ConfigurationChanged)
    DISP_METHOD(u"ShutdownOPCServerRequest", 8, &COPCComponent::ShutdownOPCServerRequest, u"Reason")
    DISP_METHOD(u"GetServerStatus", 9, &COPCComponent::GetServerStatus, u"pdwServerState", u"pdtCurrentTime",
                u"pdtStartTime", u"pdwBandWidth", u"pwMajorVersion", u"pwMinorVersion", u"pwBuildNumber",
                u"pbstrVendorInfo")
    DISP_METHOD(u"GetCompanyName", 10, &COPCComponent::DispGetCompanyName, u"CompanyName")
    DISP_METHOD(u"GetApplicationName", 11, &COPCComponent::DispGetApplicationName, u"ApplicationName")
    END_DISP_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    // The pause between the shutdown request and the disconnection of the
    // server objects in ShutdownServers; 2000 ms.
    void SetShutdownDelay(DWORD ms) { m_shutdownDelayMs = ms; }

    // IOPCComponentInternal
    STDMETHOD(GetBandWidth)(LONG* bandWidth) override;
    STDMETHOD(GetScanner)(IOPCTKScanner** scanner) override;
    STDMETHOD(Connect)(DWORD type, IOPCComponentManagerInternal** manager) override;
    STDMETHOD(Disconnect)(DWORD type, IOPCComponentManagerInternal* manager) override;
    STDMETHOD(GetVendorInfo)(LPWSTR* vendorInfo) override;
    STDMETHOD(GetStartTime)(FILETIME* startTime) override;
    STDMETHOD(GetVersion)(WORD* major, WORD* minor, WORD* build) override;
    STDMETHOD(GetConfiguration)(IOPCTKConfiguration** configuration) override;
    STDMETHOD(GetCurrentTime)(FILETIME* now) override;
    STDMETHOD(GetShowPropertyNodes)(DWORD* value) override;
    STDMETHOD(SendShutdownRequest)(IEnumConnections* connections, LPCWSTR reason) override;
    STDMETHOD(GetAlwaysUpdateTimestamp)(DWORD* value) override;
    STDMETHOD(GetDefaultAlarmMessageFormat)(LPWSTR* format) override;
    STDMETHOD(GetComponentManager)(DWORD type, IOPCComponentManagerInternal** manager) override;
    STDMETHOD(GetServerState)(DWORD* state) override;
    STDMETHOD(GetDormantTime)(DWORD* value) override;
    STDMETHOD(GetDormantCollectionRate)(DWORD* value) override;
    STDMETHOD(GetScannerStopDelay)(DWORD* value) override;
    STDMETHOD(ReadSettingDword)(LPCWSTR name, DWORD* value) override;
    STDMETHOD(ReadSettingDwordKeep)(LPCWSTR name, DWORD* value) override;
    STDMETHOD(ReadSettingString)(LPCWSTR name, LPWSTR buffer) override;
    STDMETHOD(GetAlwaysForceUpdate)(DWORD* value) override;
    STDMETHOD(GetScanRate)(DWORD* value) override;
    STDMETHOD(GetBackgroundDelay)(DWORD* value) override;
    STDMETHOD(GetBackgroundMinIdle)(DWORD* value) override;
    STDMETHOD(GetBackgroundPoll)(DWORD* value) override;
    STDMETHOD(SetBackgroundPoll)(DWORD value) override;
    STDMETHOD(GetBackgroundPollRate)(DWORD* value) override;
    STDMETHOD(SetBackgroundPollRate)(DWORD value) override;
    STDMETHOD(ShutdownServers)(LPCWSTR reason) override;
    STDMETHOD(GetConversionStrictness)(DWORD* value) override;
    STDMETHOD(GetConfigurationFileName)(LPWSTR* fileName) override;
    STDMETHOD(GetChannelMaxTags)(DWORD* value) override;
    STDMETHOD(GetTrackingWrites)(DWORD* value) override;
    STDMETHOD(GetWriteAutoUpdateCache)(DWORD* value) override;
    STDMETHOD(RegisterTrace)() override;
    STDMETHOD(UnregisterTrace)() override;
    STDMETHOD(Trace)(LPCWSTR text, WORD level) override;
    STDMETHOD(TraceHResult)(LPCWSTR text, WORD level, HRESULT hr) override;
    STDMETHOD(GetSubscriptionUpdateMethod)(DWORD* value) override;
    STDMETHOD(OnConfigurationTimer)() override;
    STDMETHOD(IncrementCounter)(DWORD id) override;
    STDMETHOD(AddToCounter)(DWORD id, LONG n) override;
    STDMETHOD_(IUnknown*, GetThis)() override;
    STDMETHOD(GetDataLinkName)(LPWSTR* dataLinkName) override;

    // IOPCTKComponentManager
    STDMETHOD(ClearCounters)() override;
    STDMETHOD(ClearCounters2)(ULONG First, ULONG Count) override;
    STDMETHOD(get_Counter)(LONG Index, LONG* pVal) override;
    STDMETHOD(get_CountersClearedDateTime)(DATE* pVal) override;
    STDMETHOD(get_BandWidth)(LONG* pVal) override;
    STDMETHOD(ClearTagPerformanceCounts)() override;
    STDMETHOD(ConfigurationChanged)() override;
    STDMETHOD(ShutdownOPCServerRequest)(BSTR Reason) override;
    STDMETHOD(GetServerStatus)
    (ULONG* pdwServerState, DATE* pdtCurrentTime, DATE* pdtStartTime, ULONG* pdwBandWidth, USHORT* pwMajorVersion,
     USHORT* pwMinorVersion, USHORT* pwBuildNumber, BSTR* pbstrVendorInfo) override;
    STDMETHOD(GetCompanyName)(BSTR* CompanyName) override;
    STDMETHOD(GetApplicationName)(BSTR* ApplicationName) override;

    // Hooks and helpers of the runtime, in slot order; subclasses replace
    // the names, the configuration and scanner classes and ReadSettings.
    virtual std::u16string BuildVendorInfo();
    virtual void GetVersionNumbers(WORD* major, WORD* minor, WORD* build);
    virtual std::u16string GetCompanyName();
    virtual std::u16string GetApplicationName();
    virtual HRESULT CheckConfiguration();
    virtual HRESULT CreateRuntime();
    // A thread-count setting; 0 gives its default (traced).
    DWORD ThreadCount(RuntimeSetting setting, const char16_t* name);
    virtual HRESULT StartRuntime();
    virtual HRESULT CreateConfiguration(IOPCTKConfiguration** configuration);
    // The scanner; the product's component makes the driver's.
    virtual HRESULT CreateScanner(IOPCTKScanner** scanner);
    virtual HRESULT CreateComponentManager(DWORD type, IOPCComponentManagerInternal** manager);
    virtual HRESULT StopRuntime();
    virtual std::u16string GetShortName();
    virtual double GetMaxBandWidth();
    virtual HRESULT LoadConfiguration(IOPCTKConfiguration* configuration, bool reload);
    virtual HRESULT ReadSettings();
    virtual HRESULT ReloadConfiguration(DWORD flags);

protected:
    CRuntimeSettings& Settings() { return *m_settings; }

private:
    HRESULT GetSetting(RuntimeSetting setting, DWORD* value);
    HRESULT LoadInitialConfiguration();
    HRESULT ApplyConfiguration(IOPCTKConfiguration* configuration);
    bool HasConnectionLocked() const;
    // Counter ids read from elsewhere than the array; false for array ids.
    bool ReadSourcedCounter(LONG id, LONG* value, HRESULT* hr);
    void StampClearingTime();
    static DWORD WINAPI ConfigurationTimerCallback(void* context);
    HRESULT DispGetCompanyName(BSTR* name) { return GetCompanyName(name); }
    HRESULT DispGetApplicationName(BSTR* name) { return GetApplicationName(name); }

    std::recursive_mutex m_lock;                                       // the component lock
    std::map<DWORD, LONG> m_connections;                               // by connection type
    bool m_stopping = false;                                           // StopRuntime runs
    std::map<DWORD, CComPtr<IOPCComponentManagerInternal>> m_managers; // filled once by FinalConstruct
    std::mutex m_configurationLock; // guards m_configuration; read by the workers while the runtime stops
    CComPtr<IOPCTKConfiguration> m_configuration;
    CComPtr<IOPCTKScanner> m_scanner;
    DWORD m_configurationTaskId = 0;

    COPCBandWidthMeter* const m_meter; // the application's, or null
    std::unique_ptr<CRuntimeSettings> m_settings;
    CComponentTrace m_trace;

    std::array<std::atomic<LONG>, kCounterCount> m_counters{};
    std::mutex m_timeLock; // guards the two times below
    FILETIME m_clearedTime{};
    FILETIME m_startTime{};

    std::atomic<DWORD> m_state;
    std::atomic<DWORD> m_shutdownDelayMs{2000};
};
