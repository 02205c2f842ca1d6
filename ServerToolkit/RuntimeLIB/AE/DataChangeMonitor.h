// Data-change monitors: the AE side watches the items of one alarm
// definition as a DA client of its own internal DA server. A monitor owns
// one group on that server with its data callback advised, and one alarm
// evaluator per watched item.
//
// Sources queue (AddSource) until AddQueuedItems puts all of them into the
// group in one AddItems call; RemoveGroup drops those still queued (each
// evaluator holds its monitor), and lets go of the group also when its
// server dropped it first (a disconnected server). An item's client handle
// is a counter of the monitor, never derived from a pointer.
//
// What an evaluator sees: every change its item records, in order, as the
// item tells its observer (this monitor), and not the group's sample per
// tick, which merges two swings of a value inside one update period into
// none. The group's data callback feeds only items that take no observer
// (a group of another server); a DA client of the same items still gets
// the latest value per tick.
//
// Threads: set-up and tear-down from the thread that starts and stops the
// AE side; item changes from the threads that store the tags' samples,
// data callbacks from DA workers: both only queue the changes, and one AE
// worker at a time evaluates them in the order they came, so a slow
// evaluation holds up neither a device read nor the group. m_lock, the
// monitor lock, guards every field but the queue and is held while
// evaluators run (lock order: monitor, evaluator, condition; monitor, item);
// m_changesLock guards the queue; only the AE scheduler's lock is taken
// under it (to add the evaluation task). RemoveGroup calls the DA server
// with m_lock released, since removing a group may wait for a delivery
// that waits for it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IAEComponent.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IAlarmMonitor.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItemObserver.h"
#include "platform/com/Atl.h"
#include "platform/com/OCIdl.h"

class DataChangeMonitor : public CComObjectRootEx<CComMultiThreadModel>,
                          public IOPCDataCallback,
                          public IOPCTKAlarmMonitor,
                          public IOPCTKItemObserver {
public:
    // Changes queued beyond this many are dropped, counted and traced.
    static constexpr size_t kMaxQueuedChanges = 1u << 18;

    ~DataChangeMonitor();

    // IOPCTKAlarmMonitor
    STDMETHOD(AddSource)
    (IOPCTKItemConfiguration* configuration, LPCWSTR itemId, LPCWSTR sourceName, LPCWSTR area, LPCWSTR conditionName,
     IAlarmEvaluator** evaluator) override;
    STDMETHOD(GetAEComponent)(IAEComponent** component) override;
    STDMETHOD(GetAlarmDefinition)(IOPCTKAlarmDefinition** definition) override;
    STDMETHOD(HoldQueue)() override;
    STDMETHOD(SetAEComponent)(IAEComponent* component) override;
    STDMETHOD(SetAlarmDefinition)(IOPCTKAlarmDefinition* definition) override;
    STDMETHOD(SetDeadband)(double percent) override;
    STDMETHOD(SetLCID)(DWORD lcid) override;
    STDMETHOD(SetServer)(IOPCServer* server) override;
    STDMETHOD(SetUpdateRate)(double seconds) override;
    STDMETHOD(CreateGroup)() override;
    STDMETHOD(RemoveGroup)() override;
    STDMETHOD(AddQueuedItems)() override;
    STDMETHOD(WriteValue)(IAlarmEvaluator* evaluator, VARIANT* value, HRESULT* itemError) override;

    // IOPCDataCallback
    STDMETHOD(OnDataChange)
    (DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror, DWORD dwCount,
     OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
     HRESULT* pErrors) override;
    STDMETHOD(OnReadComplete)
    (DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*, HRESULT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return E_NOTIMPL; }
    STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return E_NOTIMPL; }

    // IOPCTKItemObserver
    STDMETHOD_(void, OnItemChange)
    (OPCHANDLE clientHandle, DWORD changeCount, const VARIANT* value, WORD quality, const FILETIME* timeStamp,
     HRESULT error) override;

    // The requested update rate of the group: seconds as whole milliseconds,
    // 0 (the server's default) for a negative or non-numeric rate, the
    // largest DWORD for one too large.
    static DWORD UpdateRateMs(double seconds);

protected:
    // The evaluator of the monitor's kind; E_FAIL here.
    virtual HRESULT CreateEvaluator(CComPtr<IAlarmEvaluator>& evaluator);
    // Wires a new evaluator to the source's condition; m_lock held.
    virtual HRESULT InitEvaluatorLocked(IAlarmEvaluator* evaluator, IOPCTKItemConfiguration* configuration,
                                        LPCWSTR itemId, LPCWSTR sourceName, LPCWSTR area, LPCWSTR conditionName);
    HRESULT CreateGroupLocked();
    // Traces text and hr at level 800 through the internal server's component.
    void TraceLocked(const std::u16string& text, HRESULT hr);

    std::recursive_mutex m_lock;
    IAEComponent* m_component = nullptr;
    CComPtr<IOPCServer> m_server;
    CComPtr<IOPCTKAlarmDefinition> m_definition;
    DWORD m_lcid = 0;
    double m_updateRate = 0.0;
    double m_deadband = 0.0;

private:
    // One item's change as the item or the data callback gave it.
    struct CChange {
        OPCHANDLE handle;
        CComVariant value;
        WORD quality;
        FILETIME time;
        HRESULT error;
        DWORD changeCount; // the item's count; 0 from the data callback
    };
    // A watched item: its evaluator and, when it tells this monitor of its
    // changes, the item and the count of the last change evaluated.
    struct CSource {
        CComPtr<IAlarmEvaluator> evaluator;
        CComPtr<IOPCTKItem> observed;
        DWORD lastChange = 0;
        bool evaluated = false;
    };
    OPCHANDLE NextClientHandleLocked();
    // The group's items (client and server handles) tell this monitor of
    // their changes; what their caches hold now is queued first.
    void ObserveItemsLocked(const std::vector<std::pair<OPCHANDLE, OPCHANDLE>>& handles);
    // Queues changes (dropped, counted and traced beyond the bound) and
    // starts a worker for them unless one is due.
    void Queue(std::vector<CChange>& changes);
    // A worker for the queue; without the AE scheduler, this thread.
    void StartEvaluation();
    static DWORD EvaluateTask(void* context);
    // Evaluates what is queued until the queue is empty.
    void EvaluateQueued();
    void Evaluate(std::vector<CChange>& changes);
    // Drops what is queued and ends the evaluating task (not from it).
    void StopEvaluation();

    std::mutex m_changesLock;
    std::vector<CChange> m_changes; // guarded by m_changesLock
    bool m_evaluating = false;      // guarded by m_changesLock: a worker evaluates or is due to
    DWORD m_evaluateTaskId = 0;     // guarded by m_changesLock
    ULONGLONG m_droppedChanges = 0; // guarded by m_changesLock
    ULONGLONG m_tracedDrops = 0;    // guarded by m_lock: the count the last trace gave
    // Guarded by m_changesLock: items whose changes come from the item, so
    // the data callback's samples of them are not evaluated again.
    std::unordered_set<OPCHANDLE> m_observedHandles;

    CComPtr<IOPCItemMgt> m_group;
    OPCHANDLE m_groupHandle = 0;
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
    bool m_groupCreated = false;
    std::map<OPCHANDLE, CSource> m_items;
    std::vector<CComPtr<IAlarmEvaluator>> m_queue;
    OPCHANDLE m_lastClientHandle = 0;
};

// A monitor of alarm conditions: its evaluators format their messages with
// the runtime's DefaultAlarmMessageFormat.
class AlarmDataChangeMonitor : public DataChangeMonitor, public IAlarmMonitorMarker {
public:
    BEGIN_COM_MAP(AlarmDataChangeMonitor)
    COM_INTERFACE_ENTRY(IOPCDataCallback)
    COM_INTERFACE_ENTRY(IOPCTKAlarmMonitor)
    COM_INTERFACE_ENTRY(IAlarmMonitorMarker)
    COM_INTERFACE_ENTRY(IOPCTKItemObserver)
    END_COM_MAP()

    STDMETHOD(CreateGroup)() override;

protected:
    HRESULT InitEvaluatorLocked(IAlarmEvaluator* evaluator, IOPCTKItemConfiguration* configuration, LPCWSTR itemId,
                                LPCWSTR sourceName, LPCWSTR area, LPCWSTR conditionName) override;

private:
    std::u16string m_messageFormat;
};

// The monitor whose evaluators are of class Evaluator.
template <class Evaluator> class AlarmMonitorOf : public AlarmDataChangeMonitor {
protected:
    HRESULT CreateEvaluator(CComPtr<IAlarmEvaluator>& evaluator) override
    {
        CComObject<Evaluator>* object = nullptr;
        HRESULT hr = CComObject<Evaluator>::CreateInstance(&object);
        if (FAILED(hr)) return hr;
        evaluator = static_cast<IAlarmEvaluator*>(object);
        return S_OK;
    }
};

// The monitors of the two kinds of alarm definition, as IUnknown.
HRESULT CreateDigitalAlarmMonitor(IUnknown** monitor);
HRESULT CreateLimitAlarmMonitor(IUnknown** monitor);
// Hands the alarm definitions the two factories above (once; later calls do
// nothing). Called before a definition is asked for its monitor.
void RegisterAlarmMonitors();
