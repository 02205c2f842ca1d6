// Data-change monitors: the AE side watches the items of one alarm
// definition as a DA client of its own internal DA server. A monitor owns
// one group on that server with its data callback advised, and one alarm
// evaluator per watched item; each data change of the group goes to the
// evaluator of the item.
//
// Sources queue (AddSource) until AddQueuedItems puts all of them into the
// group in one AddItems call; RemoveGroup drops those still queued (each
// evaluator holds its monitor). An item's client handle is a counter of the
// monitor, never derived from a pointer.
//
// Threads: set-up and tear-down from the thread that starts and stops the
// AE side; data callbacks from DA workers, which only queue the changes:
// one AE worker at a time evaluates them, in the order they came, so that a
// slow evaluation never holds up the group's next update (which would then
// merge two swings of a value into none). m_lock, the monitor lock, guards
// every field but the queue and is held while evaluators run (lock order:
// monitor, evaluator, condition); m_changesLock, a leaf, guards the queue.
// RemoveGroup calls the DA server with m_lock released, since removing a
// group may wait for a delivery that waits for it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IAEComponent.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IAlarmMonitor.h"
#include "platform/com/Atl.h"
#include "platform/com/OCIdl.h"

class DataChangeMonitor : public CComObjectRootEx<CComMultiThreadModel>,
                          public IOPCDataCallback,
                          public IOPCTKAlarmMonitor {
public:
    ~DataChangeMonitor();

    // IOPCTKAlarmMonitor
    STDMETHOD(AddSource)(IOPCTKItemConfiguration* configuration, LPCWSTR itemId, LPCWSTR sourceName, LPCWSTR area,
                         LPCWSTR conditionName, IAlarmEvaluator** evaluator) override;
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
    STDMETHOD(OnDataChange)(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality, HRESULT hrMastererror,
                            DWORD dwCount, OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities,
                            FILETIME* pftTimeStamps, HRESULT* pErrors) override;
    STDMETHOD(OnReadComplete)(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                              HRESULT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return E_NOTIMPL; }
    STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return E_NOTIMPL; }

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
    // One item's change as the data callback gave it.
    struct CChange {
        OPCHANDLE handle;
        CComVariant value;
        WORD quality;
        FILETIME time;
        HRESULT error;
    };
    // Changes queued beyond this many are dropped, counted and traced.
    static constexpr size_t kMaxQueuedChanges = 1u << 18;

    OPCHANDLE NextClientHandleLocked();
    static DWORD EvaluateTask(void* context);
    // Evaluates what is queued until the queue is empty.
    void EvaluateQueued();
    void Evaluate(std::vector<CChange>& changes);
    // Drops what is queued and ends the evaluating task (not from it).
    void StopEvaluation();

    std::mutex m_changesLock;
    std::vector<CChange> m_changes;   // guarded by m_changesLock
    bool m_evaluating = false;        // guarded by m_changesLock: a worker evaluates or is due to
    DWORD m_evaluateTaskId = 0;       // guarded by m_changesLock
    ULONGLONG m_droppedChanges = 0;   // guarded by m_changesLock

    CComPtr<IOPCItemMgt> m_group;
    OPCHANDLE m_groupHandle = 0;
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
    bool m_groupCreated = false;
    std::map<OPCHANDLE, CComPtr<IAlarmEvaluator>> m_items;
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
    END_COM_MAP()

    STDMETHOD(CreateGroup)() override;

protected:
    HRESULT InitEvaluatorLocked(IAlarmEvaluator* evaluator, IOPCTKItemConfiguration* configuration, LPCWSTR itemId,
                                LPCWSTR sourceName, LPCWSTR area, LPCWSTR conditionName) override;

private:
    std::u16string m_messageFormat;
};

// The monitor whose evaluators are of class Evaluator.
template <class Evaluator>
class AlarmMonitorOf : public AlarmDataChangeMonitor {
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
