/*
 * Builds, runs and tears down the server runtime for counted DA and AE connections, and answers
 * queries about its settings, state and version. The first connection reads the settings, creates
 * the schedulers, loads and applies a configuration and starts the scanner and the periodic change
 * check; dropping the last connection undoes this in StopRuntime. The component managers live from
 * FinalConstruct to FinalRelease and so outlast single runs. m_lock covers the connection counts
 * and the start and stop sequence, while m_configurationLock and m_timeLock guard just the
 * configuration pointer and the time stamps.
 */
#include "ServerToolkit/RuntimeLIB/component/public/OPCComponent.h"

#include <cstdio>
#include <new>

#include "ServerToolkit/RuntimeLIB/AE/AEComponentManagerObject.h"
#include "ServerToolkit/RuntimeLIB/core/COPCBandWidthMeter.h"
#include "ServerToolkit/RuntimeLIB/configuration/public/COPCConfiguration.h"
#include "ServerToolkit/RuntimeLIB/DA/public/DAComponentManager.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfigurationAux.h"
#include "ServerToolkit/RuntimeLIB/base/OsFunctions.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/component/RuntimeSchedulers.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "ServerToolkit/RuntimeLIB/core/public/ServerApplication.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCScanner.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "platform/opc/Opc.h"
#include "platform/win/WinString.h"

namespace {

constexpr WORD kVersionMajor = 3;
constexpr WORD kVersionMinor = 12;
constexpr WORD kVersionBuild = 0;

// CreateInstance hands out an object with a reference count of zero. The hold pointer takes the
// first reference, so a failed QueryInterface deletes the object when hold goes out of scope, and
// a successful one leaves the caller with the sole reference.
template <class Manager> HRESULT NewManager(IOPCComponentManagerInternal** manager)
{
    CComObject<Manager>* object = nullptr;
    HRESULT hr = CComObject<Manager>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IOPCComponentManagerInternal, reinterpret_cast<void**>(manager));
}

} // namespace

// Without a server application there is no meter, and GetBandWidth then reports -1.
COPCComponent::COPCComponent()
    : m_meter(g_pServerApplication ? g_pServerApplication->GetBandWidthMeter() : nullptr), m_state(OPC_STATUS_NOCONFIG)
{
    // Gives get_CountersClearedDateTime a real date before the first clear.
    StampClearingTime();
}

COPCComponent::~COPCComponent() = default;

// Creates what lasts for the object's whole life. The settings come first because the trace needs
// their key path and the getters further down use m_settings without a null check.
HRESULT COPCComponent::FinalConstruct()
{
    // Building the names and the settings object can throw; the exception becomes an HRESULT here
    // because COM callers expect codes.
    try {
        m_settings = std::make_unique<CRuntimeSettings>(GetCompanyName(), GetApplicationName(), GetShortName());
    } catch (const std::bad_alloc&) {
        return CountOutOfMemory(E_OUTOFMEMORY);
    }
    m_trace.Create(m_settings->KeyPath());

    // Both types get an entry in both maps, with a count of zero. From here until FinalRelease the
    // set of keys stays fixed, which lets Connect and GetComponentManager search m_managers
    // without a lock and lets Disconnect treat a missing entry as an unknown type.
    for (DWORD type : {kConnectionTypeDA, kConnectionTypeAE}) {
        CComPtr<IOPCComponentManagerInternal> manager;
        HRESULT hr = CreateComponentManager(type, &manager);
        if (FAILED(hr)) return hr;
        manager->SetSettings(this);
        m_managers[type] = manager;
        m_connections[type] = 0;
    }
    HRESULT hr = CreateScanner(&m_scanner);
    if (FAILED(hr)) return hr;
    m_state = OPC_STATUS_NOCONFIG;
    return S_OK;
}

void COPCComponent::FinalRelease()
{
    // The managers keep an uncounted pointer to this object; a client may
    // still hold one of them.
    for (auto& [type, manager] : m_managers) manager->SetSettings(nullptr);
    m_managers.clear();
    m_scanner.Release();
    std::scoped_lock lock(m_configurationLock);
    m_configuration.Release();
}

// ---- Connections and the runtime's life --------------------------------------------

bool COPCComponent::HasConnectionLocked() const
{
    // The caller must hold m_lock. Entries stay in the map at a count of zero, so testing the map
    // for emptiness would not answer the question.
    for (const auto& [type, count] : m_connections)
        if (count != 0) return true;
    return false;
}

// Returns S_OK to the caller that brought the runtime up and S_FALSE to one that joined it. For
// example, DA connecting first gets S_OK and AE after it S_FALSE; if DA then disconnects it gets
// S_FALSE, and the AE disconnect that ends the runtime gets S_OK. On failure *manager stays null
// and no connection is counted.
STDMETHODIMP COPCComponent::Connect(DWORD type, IOPCComponentManagerInternal** manager)
{
    if (manager == nullptr) return E_POINTER;
    *manager = nullptr;
    if (m_managers.find(type) == m_managers.end()) return E_FAIL;

    std::scoped_lock lock(m_lock);
    // m_lock is held for the whole stop, so other threads wait at the lock. This test catches a
    // call that re-enters on the stopping thread, for instance out of a callback made during
    // StopRuntime.
    if (m_stopping) return CO_E_SERVER_STOPPING;
    const bool building = !HasConnectionLocked();
    if (building) {
        HRESULT hr = CreateRuntime();
        if (FAILED(hr)) {
            m_state = OPC_STATUS_FAILED;
            return hr;
        }
    }
    CComPtr<IOPCComponentManagerInternal> typeManager;
    HRESULT hr = GetComponentManager(type, &typeManager);
    // The count is raised further down, so zero here means that this is the type's first
    // connection and its manager needs a start. Later connections of the type share the started
    // manager.
    if (SUCCEEDED(hr) && m_connections[type] == 0) hr = typeManager->Start();
    if (FAILED(hr)) {
        // Never tear the runtime down under connections of the other type.
        if (!HasConnectionLocked()) {
            m_stopping = true;
            StopRuntime();
            m_stopping = false;
            m_state = OPC_STATUS_FAILED;
        }
        return hr;
    }
    // Counted last, when nothing can fail any more, so the error paths have no count to take back.
    ++m_connections[type];
    *manager = typeManager.Detach();
    return building ? S_OK : S_FALSE;
}

// The manager pointer is optional and serves to stop the type's manager when the last connection
// of that type goes. The caller's reference is not released here.
STDMETHODIMP COPCComponent::Disconnect(DWORD type, IOPCComponentManagerInternal* manager)
{
    std::scoped_lock lock(m_lock);
    auto count = m_connections.find(type);
    if (count == m_connections.end()) return E_FAIL;
    // Refusing a zero count also keeps the decrement below from passing zero, after which
    // HasConnectionLocked would report a connection that does not exist.
    if (m_stopping || count->second == 0) return E_UNEXPECTED; // nothing of that type is connected
    if (--count->second == 0 && manager) manager->Stop();
    if (HasConnectionLocked()) return S_FALSE;

    m_stopping = true;
    HRESULT hr = StopRuntime();
    m_stopping = false;
    if (FAILED(hr)) return hr;
    m_state = OPC_STATUS_FAILED;
    return S_OK;
}

// The settings are read first, since the thread counts, the counter options and the update rate
// come from them. The schedulers must exist before StartRuntime, which puts the configuration
// timer on the general one. If the start fails they are destroyed again, and the next Connect
// builds everything afresh.
HRESULT COPCComponent::CreateRuntime()
{
    HRESULT hr = ReadSettings();
    if (FAILED(hr)) return hr;
    hr = CreateRuntimeSchedulers(ThreadCount(RuntimeSetting::ComponentNumThreads, u"ComponentNumThreads"),
                                 ThreadCount(RuntimeSetting::DAComponentNumThreads, u"DAComponentNumThreads"),
                                 ThreadCount(RuntimeSetting::AEComponentNumThreads, u"AEComponentNumThreads"));
    if (SUCCEEDED(hr)) hr = StartRuntime();
    if (FAILED(hr)) DestroyRuntimeSchedulers();
    return hr;
}

// A stored 4 is returned as 4, while a stored 0 is traced and replaced by the built-in default of
// the same setting.
DWORD COPCComponent::ThreadCount(RuntimeSetting setting, const char16_t* name)
{
    const DWORD count = m_settings->Get(setting);
    if (count != 0) return count;
    // A pool without workers would leave the runtime unable to start.
    Trace((std::u16string(name) + u" is 0; the default thread count is used").c_str(), kTraceLevelConfiguration);
    return CRuntimeSettings::DefaultOf(setting);
}

// The configuration is loaded and applied before the scanner starts, so the scanner has it from
// its first run. The state is already running when the scanner starts; if that step fails, Connect
// turns the state into failed.
HRESULT COPCComponent::StartRuntime()
{
    HRESULT hr = LoadInitialConfiguration();
    if (FAILED(hr)) return hr;
    m_state = OPC_STATUS_RUNNING;
    FILETIME now{};
    OsFileTimeNow(&now);
    {
        // GetStartTime reads the stamp without m_lock, and a FILETIME consists of two 32-bit
        // halves that another thread could otherwise see half written.
        std::scoped_lock lock(m_timeLock);
        m_startTime = now;
    }
    if (m_scanner) {
        hr = m_scanner->SetComponent(this);
        if (SUCCEEDED(hr)) hr = m_scanner->Start();
        if (FAILED(hr)) return hr;
    }
    const std::shared_ptr<Scheduler> scheduler = g_ComponentScheduler.Get();
    // The rate is taken once, so a changed setting reaches the timer at the next start of the
    // runtime.
    if (const DWORD rate = m_settings->Get(RuntimeSetting::ConfigurationUpdateRate);
        scheduler && m_settings->Get(RuntimeSetting::PeriodicConfigurationUpdate) != 0) {
        // FILETIME counts units of 100 ns, so a millisecond is 10000 of them: a rate of 5000 puts
        // the first check 50,000,000 units, or 5 seconds, after now. The cast makes the product 64
        // bits wide; in 32 bits it would wrap from a rate of 429497 on, about 7 minutes.
        const FILETIME due = UInt64ToFileTime(FileTimeToUInt64(now) + ULONGLONG(rate) * 10000);
        // The context is a plain this pointer, so StopRuntime has to remove the task through the
        // id stored here.
        scheduler->AddTask(&COPCComponent::ConfigurationTimerCallback, this, &due, rate, &m_configurationTaskId,
                           GetThis());
    }
    return S_OK;
}

// Removes the callers before what they call: first the configuration timer, then the scanner, then
// the configuration's link to this component, and the schedulers after those. m_configuration
// itself is kept, so GetConfiguration goes on returning the last one until a new start replaces
// it.
HRESULT COPCComponent::StopRuntime()
{
    // Zero means that no timer was registered. Exchanging the id for zero keeps a later stop from
    // presenting the old id to a scheduler of another run.
    if (const DWORD taskId = std::exchange(m_configurationTaskId, 0); taskId != 0)
        if (const std::shared_ptr<Scheduler> scheduler = g_ComponentScheduler.Get())
            scheduler->RemoveTask(taskId, false);

    CComPtr<IOPCTKConfiguration> configuration;
    GetConfiguration(&configuration);
    HRESULT hr = S_OK;
    if (m_scanner) {
        hr = m_scanner->Stop();
        if (SUCCEEDED(hr)) hr = m_scanner->SetComponent(nullptr);
    }
    // The link back to this component is cut once the scanner has stopped and let go of it; if
    // either step failed, the link stays.
    if (SUCCEEDED(hr) && configuration) configuration->Attach(nullptr);
    DestroyRuntimeSchedulers();

    CComPtr<IOPCComponentManagerInternal> daManager;
    hr = GetComponentManager(kConnectionTypeDA, &daManager);
    if (SUCCEEDED(hr)) {
        char text[160];
        // The fixed text is under 100 characters and an int takes at most 11, so the line fits the
        // buffer with room to spare.
        std::snprintf(text, sizeof text,
                      "IOPCDataCallback::OnDataChange call statistics:   Overall call count = %d ;  Overall item "
                      "count: %d",
                      int(m_counters[kCounterOnDataChange].load()), int(m_counters[kCounterOnDataChangeItems].load()));
        Trace(win::Utf8ToUtf16(text).c_str(), kTraceLevelCall);
    }
    return hr;
}

// The counter options and the link to this component are set before the load, so the load runs
// with them in place. A failure after Attach cuts the link again, and the local pointer then drops
// its reference.
HRESULT COPCComponent::LoadInitialConfiguration()
{
    CComPtr<IOPCTKConfiguration> configuration;
    HRESULT hr = CreateConfiguration(&configuration);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = configuration->SetCreateCounters(LONG(m_settings->Get(RuntimeSetting::CreateCounters))))) return hr;
    if (FAILED(hr = configuration->SetShowCounters(LONG(m_settings->Get(RuntimeSetting::ShowCounters))))) return hr;
    if (FAILED(hr = configuration->Attach(this))) return hr;
    // S_FALSE, the answer when there is nothing to load from, passes as success here, so the
    // runtime also comes up without a configuration source.
    hr = LoadConfiguration(configuration, false);
    if (SUCCEEDED(hr)) hr = ApplyConfiguration(configuration);
    if (FAILED(hr)) {
        configuration->Attach(nullptr);
        return hr;
    }
    return S_OK;
}

// The scanner goes first because it is the step that can refuse: on its failure the managers and
// m_configuration still have the previous configuration.
HRESULT COPCComponent::ApplyConfiguration(IOPCTKConfiguration* configuration)
{
    // During a start Connect already holds m_lock on this thread, so the mutex has to be
    // recursive.
    std::scoped_lock lock(m_lock);
    if (m_scanner) {
        HRESULT hr = m_scanner->SetConfiguration(configuration);
        if (FAILED(hr)) return hr;
    }
    for (auto& [type, manager] : m_managers) manager->SetConfiguration(configuration);
    // Declared outside the inner block so that the old configuration's reference is dropped after
    // m_configurationLock is free, and its cleanup cannot run under that lock.
    CComPtr<IOPCTKConfiguration> old;
    {
        std::scoped_lock configurationLock(m_configurationLock);
        old = std::exchange(m_configuration, CComPtr<IOPCTKConfiguration>(configuration));
    }
    // The comparison matters when the same object is applied twice: detaching it would cut off the
    // configuration just installed.
    if (old && old != configuration) old->Attach(nullptr);
    return S_OK;
}

// A data link name takes precedence over a file name: when both are set, the file is not touched,
// even if the data link load fails. Without a usable data link, a missing IPersistFile or file
// name gives S_FALSE.
HRESULT COPCComponent::LoadConfiguration(IOPCTKConfiguration* configuration, bool reload)
{
    if (configuration == nullptr) return E_POINTER;
    CComQIPtr<IOPCTKConfigurationAux> dataLink(configuration);
    LPWSTR dataLinkName = nullptr;
    if (dataLink && SUCCEEDED(GetDataLinkName(&dataLinkName))) {
        // A data link reloads only the changed rows too, like a file name:
        // a full load would cut every client's items off.
        HRESULT hr = configuration->SetIncrementalLoad(reload ? 1 : 0);
        if (SUCCEEDED(hr)) hr = dataLink->Load(dataLinkName ? dataLinkName : u"", 0);
        // Runs on success and failure alike; CoTaskMemFree accepts null.
        CoTaskMemFree(dataLinkName);
        return hr;
    }
    CComQIPtr<IPersistFile> file(configuration);
    if (!file) return S_FALSE;
    HRESULT hr = configuration->SetIncrementalLoad(reload ? 1 : 0);
    if (FAILED(hr)) return hr;
    LPWSTR fileName = nullptr;
    if (FAILED(GetConfigurationFileName(&fileName))) return S_FALSE;
    hr = file->Load(fileName, 0);
    CoTaskMemFree(fileName);
    return hr;
}

HRESULT COPCComponent::CheckConfiguration()
{
    CComPtr<IOPCTKConfiguration> configuration;
    GetConfiguration(&configuration);
    // The pointer is tested instead of the HRESULT because CopyTo succeeds with a null pointer
    // while no configuration is installed.
    if (!configuration) return E_NOINTERFACE;
    WORD answer = 0;
    HRESULT hr = configuration->IsConfigurationChanged(&answer);
    // The answer both triggers the reload and picks its kind: kConfigurationRowsChanged leads to
    // an incremental load, another changed value to a full one.
    if (SUCCEEDED(hr) && answer != kConfigurationUnchanged) return ReloadConfiguration(answer);
    return hr;
}

// Reloads the installed object in place. The scanner and the managers therefore keep the pointer
// they got in ApplyConfiguration, and nothing has to be applied again. S_FALSE from the load is
// folded into S_OK.
HRESULT COPCComponent::ReloadConfiguration(DWORD flags)
{
    CComPtr<IOPCTKConfiguration> configuration;
    GetConfiguration(&configuration);
    if (!configuration) return E_NOINTERFACE;
    HRESULT hr = LoadConfiguration(configuration, LOWORD(flags) == kConfigurationRowsChanged);
    return FAILED(hr) ? hr : S_OK;
}

// Leads from the scheduler's plain function pointer back to the object; the HRESULT of the check
// is dropped.
DWORD WINAPI COPCComponent::ConfigurationTimerCallback(void* context)
{
    static_cast<COPCComponent*>(context)->OnConfigurationTimer();
    return 0;
}

STDMETHODIMP COPCComponent::OnConfigurationTimer()
{
    return CheckConfiguration();
}

// ---- Factories and names ---------------------------------------------------------------

HRESULT COPCComponent::CreateConfiguration(IOPCTKConfiguration** configuration)
{
    if (configuration == nullptr) return E_POINTER;
    *configuration = nullptr;
    CComObject<COPCConfiguration>* object = nullptr;
    HRESULT hr = CComObject<COPCConfiguration>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IOPCTKConfiguration, reinterpret_cast<void**>(configuration));
}

HRESULT COPCComponent::CreateScanner(IOPCTKScanner** scanner)
{
    if (scanner == nullptr) return E_POINTER;
    *scanner = nullptr;
    CComObject<COPCScanner>* object = nullptr;
    HRESULT hr = CComObject<COPCScanner>::CreateInstance(&object);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IOPCTKScanner, reinterpret_cast<void**>(scanner));
}

// A further connection type needs a case here and a place in the list that FinalConstruct walks.
HRESULT COPCComponent::CreateComponentManager(DWORD type, IOPCComponentManagerInternal** manager)
{
    if (manager == nullptr) return E_POINTER;
    *manager = nullptr;
    switch (type) {
    case kConnectionTypeDA: return NewManager<DAComponentManager>(manager);
    case kConnectionTypeAE: return NewManager<AEComponentManagerObject>(manager);
    default: return E_FAIL;
    }
}

HRESULT COPCComponent::ReadSettings()
{
    HRESULT hr = m_settings->ReadSettings();
    // Applied even if the read failed, with the value m_settings holds at that point.
    if (m_meter) m_meter->SetDebugWatch(m_settings->Get(RuntimeSetting::DebugWatchEnable) != 0);
    return hr;
}

std::u16string COPCComponent::BuildVendorInfo()
{
    return GetCompanyName() + u" " + GetApplicationName();
}

void COPCComponent::GetVersionNumbers(WORD* major, WORD* minor, WORD* build)
{
    *major = kVersionMajor;
    *minor = kVersionMinor;
    *build = kVersionBuild;
}

// The three names also go into the settings object in FinalConstruct, and the short name into the
// trace registration, so changing one reaches beyond the vendor text.
std::u16string COPCComponent::GetCompanyName()
{
    return u"Veltrix";
}
std::u16string COPCComponent::GetApplicationName()
{
    return u"RUZ-AV & UDI-VO Vidado Duzuver";
}
std::u16string COPCComponent::GetShortName()
{
    return u"DUVEredudUvurozu";
}
double COPCComponent::GetMaxBandWidth()
{
    return 0.7;
}

// ---- Interface operations ------------------------------------------------------------------

STDMETHODIMP COPCComponent::GetBandWidth(LONG* bandWidth)
{
    if (bandWidth == nullptr) return E_POINTER;
    double load = 0;
    // A missing load figure is reported as -1 with S_OK, not as an error. Otherwise the load
    // becomes a percentage of GetMaxBandWidth, truncated and not capped at 100: a load of 0.35
    // gives 50 and one of 1.0 gives 142.
    if (m_meter == nullptr || FAILED(m_meter->GetLoad(&load))) {
        *bandWidth = -1;
        return S_OK;
    }
    *bandWidth = LONG(load / GetMaxBandWidth() * 100.0);
    return S_OK;
}

STDMETHODIMP COPCComponent::GetScanner(IOPCTKScanner** scanner)
{
    if (scanner == nullptr) return E_POINTER;
    return m_scanner.CopyTo(scanner);
}

STDMETHODIMP COPCComponent::GetVendorInfo(LPWSTR* vendorInfo)
{
    if (vendorInfo == nullptr) return E_POINTER;
    return StringToCoTaskMem(BuildVendorInfo(), vendorInfo);
}

STDMETHODIMP COPCComponent::GetStartTime(FILETIME* startTime)
{
    if (startTime == nullptr) return E_POINTER;
    std::scoped_lock lock(m_timeLock);
    *startTime = m_startTime;
    return S_OK;
}

STDMETHODIMP COPCComponent::GetVersion(WORD* major, WORD* minor, WORD* build)
{
    if (major == nullptr || minor == nullptr || build == nullptr) return E_POINTER;
    GetVersionNumbers(major, minor, build);
    return S_OK;
}

STDMETHODIMP COPCComponent::GetConfiguration(IOPCTKConfiguration** configuration)
{
    if (configuration == nullptr) return E_POINTER;
    // The lock spans the copy and its AddRef; otherwise ApplyConfiguration could release the
    // object between the two.
    std::scoped_lock lock(m_configurationLock);
    return m_configuration.CopyTo(configuration);
}

STDMETHODIMP COPCComponent::GetCurrentTime(FILETIME* now)
{
    if (now == nullptr) return E_POINTER;
    return OsFileTimeNow(now);
}

// Works through the sinks one by one. A sink that lacks IOPCShutdown or fails the call turns the
// result into S_FALSE but does not keep the remaining clients from being told.
STDMETHODIMP COPCComponent::SendShutdownRequest(IEnumConnections* connections, LPCWSTR reason)
{
    if (connections == nullptr) return E_INVALIDARG;
    HRESULT result = S_OK;
    for (;;) {
        CONNECTDATA connection{};
        ULONG fetched = 0;
        HRESULT hr = connections->Next(1, &connection, &fetched);
        // S_FALSE from Next is the normal end of the enumeration; just a real failure replaces the
        // collected result.
        if (hr != S_OK) return FAILED(hr) ? hr : result;
        CComPtr<IUnknown> sink;
        // Next returns pUnk with a reference that the caller owns. Attach takes it over without
        // adding one, so it is released at the end of the pass.
        sink.Attach(connection.pUnk);
        IncrementCounter(kCounterShutdownRequest);
        Trace(u"Calling IOPCShutdown::ShutdownRequest", kTraceLevelCall);
        CComQIPtr<IOPCShutdown> shutdown(sink.p);
        if (!shutdown || FAILED(shutdown->ShutdownRequest(reason))) result = S_FALSE;
    }
}

STDMETHODIMP COPCComponent::GetDefaultAlarmMessageFormat(LPWSTR* format)
{
    if (format == nullptr) return E_POINTER;
    return m_settings->GetDefaultAlarmMessageFormat(format);
}

STDMETHODIMP COPCComponent::GetComponentManager(DWORD type, IOPCComponentManagerInternal** manager)
{
    if (manager == nullptr) return E_POINTER;
    *manager = nullptr;
    auto it = m_managers.find(type);
    if (it == m_managers.end()) return E_FAIL;
    return it->second.CopyTo(manager);
}

// A single counted out-of-memory event overrides the stored state: clients then see failed even
// while m_state says running.
STDMETHODIMP COPCComponent::GetServerState(DWORD* state)
{
    if (state == nullptr) return E_POINTER;
    *state = GetOutOfMemoryCount() != 0 ? DWORD(OPC_STATUS_FAILED) : m_state.load();
    return S_OK;
}

// Common path of the DWORD getters below, which keeps the null test in one place.
HRESULT COPCComponent::GetSetting(RuntimeSetting setting, DWORD* value)
{
    if (value == nullptr) return E_POINTER;
    *value = m_settings->Get(setting);
    return S_OK;
}

STDMETHODIMP COPCComponent::GetShowPropertyNodes(DWORD* v)
{
    return GetSetting(RuntimeSetting::ShowPropertyNodes, v);
}
STDMETHODIMP COPCComponent::GetAlwaysUpdateTimestamp(DWORD* v)
{
    return GetSetting(RuntimeSetting::AlwaysUpdateTimestamp, v);
}
STDMETHODIMP COPCComponent::GetDormantTime(DWORD* v)
{
    return GetSetting(RuntimeSetting::DormantTime, v);
}
STDMETHODIMP COPCComponent::GetDormantCollectionRate(DWORD* v)
{
    return GetSetting(RuntimeSetting::DormantCollectionRate, v);
}
STDMETHODIMP COPCComponent::GetScannerStopDelay(DWORD* v)
{
    return GetSetting(RuntimeSetting::ScannerStopDelay, v);
}
STDMETHODIMP COPCComponent::GetAlwaysForceUpdate(DWORD* v)
{
    return GetSetting(RuntimeSetting::AlwaysForceUpdate, v);
}
STDMETHODIMP COPCComponent::GetScanRate(DWORD* v)
{
    return GetSetting(RuntimeSetting::ScanRate, v);
}
STDMETHODIMP COPCComponent::GetBackgroundDelay(DWORD* v)
{
    return GetSetting(RuntimeSetting::BackgroundDelay, v);
}
STDMETHODIMP COPCComponent::GetBackgroundMinIdle(DWORD* v)
{
    return GetSetting(RuntimeSetting::BackgroundMinIdle, v);
}
STDMETHODIMP COPCComponent::GetBackgroundPoll(DWORD* v)
{
    return GetSetting(RuntimeSetting::BackgroundPoll, v);
}
STDMETHODIMP COPCComponent::GetBackgroundPollRate(DWORD* v)
{
    return GetSetting(RuntimeSetting::BackgroundPollRate, v);
}
STDMETHODIMP COPCComponent::GetConversionStrictness(DWORD* v)
{
    return GetSetting(RuntimeSetting::ConversionStrictness, v);
}
STDMETHODIMP COPCComponent::GetChannelMaxTags(DWORD* v)
{
    return GetSetting(RuntimeSetting::ChannelMaxTags, v);
}
STDMETHODIMP COPCComponent::GetTrackingWrites(DWORD* v)
{
    return GetSetting(RuntimeSetting::TrackingWrites, v);
}
STDMETHODIMP COPCComponent::GetWriteAutoUpdateCache(DWORD* v)
{
    return GetSetting(RuntimeSetting::WriteAutoUpdateCache, v);
}
STDMETHODIMP COPCComponent::GetSubscriptionUpdateMethod(DWORD* v)
{
    return GetSetting(RuntimeSetting::SubscriptionUpdateMethod, v);
}

STDMETHODIMP COPCComponent::SetBackgroundPoll(DWORD value)
{
    m_settings->SetBackgroundPoll(value);
    return S_OK;
}

STDMETHODIMP COPCComponent::SetBackgroundPollRate(DWORD value)
{
    m_settings->SetBackgroundPollRate(value);
    return S_OK;
}

STDMETHODIMP COPCComponent::ReadSettingDword(LPCWSTR name, DWORD* value)
{
    return m_settings->ReadSettingDword(name, value);
}

STDMETHODIMP COPCComponent::ReadSettingDwordKeep(LPCWSTR name, DWORD* value)
{
    return m_settings->ReadSettingDwordKeep(name, value);
}

STDMETHODIMP COPCComponent::ReadSettingString(LPCWSTR name, LPWSTR buffer)
{
    return m_settings->ReadSettingString(name, buffer);
}

STDMETHODIMP COPCComponent::GetConfigurationFileName(LPWSTR* fileName)
{
    return m_settings->GetConfigurationFileName(fileName);
}

STDMETHODIMP COPCComponent::GetDataLinkName(LPWSTR* dataLinkName)
{
    if (dataLinkName == nullptr) return E_POINTER;
    *dataLinkName = nullptr;
    std::u16string name;
    HRESULT hr = m_settings->GetDataLinkName(name);
    if (FAILED(hr)) return hr;
    // The caller frees the string with CoTaskMemFree, as LoadConfiguration does.
    return StringToCoTaskMem(name, dataLinkName);
}

// Works in two passes, so that clients of both types are asked to leave before any server is
// disconnected. A manager that answers anything but S_OK turns the result into S_FALSE, and the
// passes still run to the end.
STDMETHODIMP COPCComponent::ShutdownServers(LPCWSTR reason)
{
    // The managers are fixed after construction and guard their own server
    // sets; no lock is held while the clients are called back.
    bool failed = false;
    for (auto& [type, manager] : m_managers)
        if (manager->ShutdownServers(reason) != S_OK) failed = true;
    // Gives the clients time to disconnect by themselves; the calling thread is blocked meanwhile.
    Sleep(m_shutdownDelayMs.load());
    for (auto& [type, manager] : m_managers)
        if (manager->DisconnectServers() != S_OK) failed = true;
    return failed ? S_FALSE : S_OK;
}

STDMETHODIMP COPCComponent::RegisterTrace()
{
    return m_trace.RegisterTrace(GetShortName().c_str());
}
STDMETHODIMP COPCComponent::UnregisterTrace()
{
    return m_trace.UnregisterTrace();
}
STDMETHODIMP COPCComponent::Trace(LPCWSTR text, WORD level)
{
    return m_trace.Trace(text, level);
}
STDMETHODIMP COPCComponent::TraceHResult(LPCWSTR text, WORD level, HRESULT hr)
{
    return m_trace.TraceHResult(text, level, hr);
}

// The pointer is returned without a reference of its own, so a caller that keeps it must add one.
STDMETHODIMP_(IUnknown*) COPCComponent::GetThis()
{
    return GetUnknown();
}
