// A data-change monitor on the runtime's own DA server lets go of the
// sources it still queues when it halts, so nothing keeps it alive after
// its owner released it.
#include <mutex>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/AE/DataChangeMonitor.h"
#include "ServerToolkit/RuntimeLIB/configuration/public/AlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DATestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"

namespace {

// An evaluator that holds its monitor as the real ones do.
class CHoldingEvaluator : public CComObjectRootEx<CComMultiThreadModel>, public IAlarmEvaluator {
public:
    BEGIN_COM_MAP(CHoldingEvaluator)
    COM_INTERFACE_ENTRY(IAlarmEvaluator)
    END_COM_MAP()

    STDMETHOD(GetItemID)(LPWSTR* itemId) override { return StringToCoTaskMem(m_itemId, itemId); }
    STDMETHOD(GetSourceName)(LPWSTR* sourceName) override { return StringToCoTaskMem(m_itemId, sourceName); }
    // Texts are the test's own values (the group's real ones are numbers):
    // recorded in order, the first one held at the gate when there is one.
    STDMETHOD(OnValueChange)(VARIANT* value, WORD, FILETIME*, HRESULT) override
    {
        if (value == nullptr || value->vt != VT_BSTR) return S_OK;
        bool first = false;
        {
            std::scoped_lock lock(m_seenLock);
            first = m_seen.empty();
            m_seen.emplace_back(value->bstrVal);
        }
        if (first && gate) gate->Pass();
        return S_OK;
    }
    std::vector<std::u16string> Seen()
    {
        std::scoped_lock lock(m_seenLock);
        return m_seen;
    }
    test::Gate* gate = nullptr;
    STDMETHOD(SetMonitor)(IOPCTKAlarmMonitor* monitor) override
    {
        m_monitor = monitor;
        return S_OK;
    }
    STDMETHOD(SetItemConfiguration)(IOPCTKItemConfiguration*) override { return S_OK; }
    STDMETHOD(SetCondition)(IAECondition*) override { return S_OK; }
    STDMETHOD(SetSourceName)(LPCWSTR) override { return S_OK; }
    STDMETHOD(SetServerHandle)(OPCHANDLE) override { return S_OK; }
    STDMETHOD(GetServerHandle)(OPCHANDLE* handle) override
    {
        *handle = 0;
        return S_OK;
    }
    STDMETHOD(SetItemID)(LPCWSTR itemId) override
    {
        m_itemId = itemId;
        return S_OK;
    }

    bool HoldsMonitor() const { return m_monitor != nullptr; }

private:
    CComPtr<IOPCTKAlarmMonitor> m_monitor;
    std::u16string m_itemId;
    std::mutex m_seenLock;
    std::vector<std::u16string> m_seen;
};

// A monitor that counts its destruction; its evaluators need no AE side.
class CCountedMonitor : public DataChangeMonitor {
public:
    BEGIN_COM_MAP(CCountedMonitor)
    COM_INTERFACE_ENTRY(IOPCDataCallback)
    COM_INTERFACE_ENTRY(IOPCTKAlarmMonitor)
    END_COM_MAP()

    ~CCountedMonitor() { ++s_destroyed; }

    static inline int s_destroyed = 0;
    std::vector<CHoldingEvaluator*> m_made;

protected:
    HRESULT CreateEvaluator(CComPtr<IAlarmEvaluator>& evaluator) override
    {
        CComObject<CHoldingEvaluator>* object = nullptr;
        HRESULT hr = CComObject<CHoldingEvaluator>::CreateInstance(&object);
        if (FAILED(hr)) return hr;
        evaluator = object;
        m_made.push_back(object);
        return S_OK;
    }
    HRESULT InitEvaluatorLocked(IAlarmEvaluator* evaluator, IOPCTKItemConfiguration*, LPCWSTR itemId, LPCWSTR,
                                LPCWSTR, LPCWSTR) override
    {
        HRESULT hr = evaluator->SetMonitor(this);
        return SUCCEEDED(hr) ? evaluator->SetItemID(itemId) : hr;
    }
};

class DataChangeMonitorLifetime : public da::CounterItemsTest {};

} // namespace

TEST_F(DataChangeMonitorLifetime, QueuedSourcesAreDroppedWhenTheMonitorHalts)
{
    const struct {
        const char* name;
        double deadband;   // 150: the server refuses the group
        bool addQueued;
    } cases[] = {
        {"group refused, queued items refused with it", 150.0, true},
        {"group made, halted before its sources were added", 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCountedMonitor::s_destroyed = 0;
        CComObject<DigitalAlarmDefinition>* definition = nullptr;
        ASSERT_EQ(CComObject<DigitalAlarmDefinition>::CreateInstance(&definition), S_OK);
        CComPtr<IOPCTKAlarmDefinition> holdDefinition(definition);
        definition->SetId(9);

        CComObject<CCountedMonitor>* object = nullptr;
        ASSERT_EQ(CComObject<CCountedMonitor>::CreateInstance(&object), S_OK);
        CComPtr<IOPCTKAlarmMonitor> monitor(object);
        monitor->SetServer(m_server);
        monitor->SetAlarmDefinition(holdDefinition);
        monitor->SetDeadband(c.deadband);
        EXPECT_EQ(SUCCEEDED(monitor->CreateGroup()), c.deadband == 0.0);
        for (const char16_t* itemId : {da::kStatusCalls, da::kClearCounters})
            ASSERT_EQ(monitor->AddSource(nullptr, itemId, itemId, u"", u"DIGITAL_EXCEPTION", nullptr), S_OK);
        if (c.addQueued) {
            EXPECT_TRUE(FAILED(monitor->AddQueuedItems()));
        }

        std::vector<CComPtr<IAlarmEvaluator>> evaluators;   // kept to look at after the monitor let go
        for (CHoldingEvaluator* evaluator : object->m_made) evaluators.emplace_back(evaluator);
        EXPECT_TRUE(SUCCEEDED(monitor->RemoveGroup()));
        for (CHoldingEvaluator* evaluator : object->m_made) EXPECT_FALSE(evaluator->HoldsMonitor());
        monitor.Release();
        EXPECT_EQ(CCountedMonitor::s_destroyed, 1);
    }
}

// The data callback only queues what it gets: an evaluation that is slow
// holds up neither the callback nor the group's next updates, and the
// values are evaluated in the order they came.
TEST_F(DataChangeMonitorLifetime, SlowEvaluationDoesNotHoldTheDataCallback)
{
    CComObject<DigitalAlarmDefinition>* definition = nullptr;
    ASSERT_EQ(CComObject<DigitalAlarmDefinition>::CreateInstance(&definition), S_OK);
    CComPtr<IOPCTKAlarmDefinition> holdDefinition(definition);
    definition->SetId(9);
    CComObject<CCountedMonitor>* object = nullptr;
    ASSERT_EQ(CComObject<CCountedMonitor>::CreateInstance(&object), S_OK);
    CComPtr<IOPCTKAlarmMonitor> monitor(object);
    monitor->SetServer(m_server);
    monitor->SetAlarmDefinition(holdDefinition);
    ASSERT_EQ(monitor->CreateGroup(), S_OK);
    ASSERT_EQ(monitor->AddSource(nullptr, da::kStatusCalls, da::kStatusCalls, u"", u"DIGITAL_EXCEPTION", nullptr),
              S_OK);
    ASSERT_EQ(monitor->AddQueuedItems(), S_OK);
    ASSERT_EQ(object->m_made.size(), 1u);
    CHoldingEvaluator* evaluator = object->m_made[0];
    test::Gate slow;
    evaluator->gate = &slow;

    CComQIPtr<IOPCDataCallback> callback(monitor);
    for (const char16_t* text : {u"a", u"b", u"c"}) {
        CComVariant value(text);
        OPCHANDLE handle = 1;   // the monitor's first source
        WORD quality = OPC_QUALITY_GOOD;
        FILETIME time{};
        HRESULT error = S_OK;
        ASSERT_EQ(callback->OnDataChange(0, 0, S_OK, S_OK, 1, &handle, &value, &quality, &time, &error), S_OK);
    }
    // All three were taken while the first is still being evaluated.
    EXPECT_TRUE(test::WaitUntil([&] { return !evaluator->Seen().empty(); }));
    EXPECT_EQ(evaluator->Seen(), std::vector<std::u16string>{u"a"});
    slow.Open();
    EXPECT_TRUE(test::WaitUntil([&] { return evaluator->Seen().size() == 3; }));
    EXPECT_EQ(evaluator->Seen(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_TRUE(SUCCEEDED(monitor->RemoveGroup()));
}
