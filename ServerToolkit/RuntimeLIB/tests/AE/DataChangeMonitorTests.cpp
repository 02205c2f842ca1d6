// A data-change monitor on the runtime's own DA server lets go of the
// sources it still queues when it halts, so nothing keeps it alive after
// its owner released it; its evaluators see every change their items
// store, in order, whatever the group's ticks sample; what a full queue
// drops is counted and traced.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/AE/DataChangeMonitor.h"
#include "ServerToolkit/RuntimeLIB/configuration/public/AlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKGroup.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItem.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKTag.h"
#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"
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
    size_t SeenCount()
    {
        std::scoped_lock lock(m_seenLock);
        return m_seen.size();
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
    COM_INTERFACE_ENTRY(IOPCTKItemObserver)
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
    HRESULT InitEvaluatorLocked(IAlarmEvaluator* evaluator, IOPCTKItemConfiguration*, LPCWSTR itemId, LPCWSTR, LPCWSTR,
                                LPCWSTR) override
    {
        HRESULT hr = evaluator->SetMonitor(this);
        return SUCCEEDED(hr) ? evaluator->SetItemID(itemId) : hr;
    }
};

class DataChangeMonitorLifetime : public da::CounterItemsTest {};

TEST_F(DataChangeMonitorLifetime, QueuedSourcesAreDroppedWhenTheMonitorHalts)
{
    const struct {
        const char* name;
        double deadband; // 150: the server refuses the group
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
        if (c.addQueued) { EXPECT_TRUE(FAILED(monitor->AddQueuedItems())); }

        std::vector<CComPtr<IAlarmEvaluator>> evaluators; // kept to look at after the monitor let go
        for (CHoldingEvaluator* evaluator : object->m_made) evaluators.emplace_back(evaluator);
        EXPECT_TRUE(SUCCEEDED(monitor->RemoveGroup()));
        for (CHoldingEvaluator* evaluator : object->m_made) EXPECT_FALSE(evaluator->HoldsMonitor());
        monitor.Release();
        EXPECT_EQ(CCountedMonitor::s_destroyed, 1);
    }
}

// A monitor with one source on a group that ticks once an hour, and the
// tag of its item, whose stores stand for the device's reads.
class DataChangeMonitorFeed : public da::CounterItemsTest {
protected:
    void SetUp() override
    {
        CComObject<DigitalAlarmDefinition>* definition = nullptr;
        ASSERT_EQ(CComObject<DigitalAlarmDefinition>::CreateInstance(&definition), S_OK);
        m_definition = definition;
        definition->SetId(9);
        ASSERT_EQ(CComObject<CCountedMonitor>::CreateInstance(&m_object), S_OK);
        m_monitor = m_object;
        m_monitor->SetServer(m_server);
        m_monitor->SetAlarmDefinition(m_definition);
        m_monitor->SetUpdateRate(3600.0);
        ASSERT_EQ(m_monitor->CreateGroup(), S_OK);
        ASSERT_EQ(m_monitor->AddSource(nullptr, da::kStatusCalls, da::kStatusCalls, u"", u"DIGITAL_EXCEPTION", nullptr),
                  S_OK);
        ASSERT_EQ(m_monitor->AddQueuedItems(), S_OK);
        ASSERT_EQ(m_object->m_made.size(), 1u);
        m_evaluator = m_object->m_made[0];

        // The same item in a group of the test's own reaches the same tag.
        m_probe = Add(u"probe", 3600000);
        ASSERT_EQ(m_probe.hr, S_OK);
        CComQIPtr<IOPCItemMgt> items(m_probe.group);
        OPCITEMDEF definitionOfItem{};
        definitionOfItem.szAccessPath = const_cast<LPWSTR>(u"");
        definitionOfItem.szItemID = const_cast<LPWSTR>(da::kStatusCalls);
        definitionOfItem.bActive = TRUE;
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        ASSERT_EQ(items->AddItems(1, &definitionOfItem, &results, &errors), S_OK);
        m_probeHandle = results[0].hServer;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        CComQIPtr<IOPCTKGroup> group(m_probe.group);
        CComPtr<IOPCTKItem> item;
        ASSERT_EQ(group->GetItemByHandle(m_probeHandle, &item), S_OK);
        ASSERT_EQ(item->GetTag(&m_tag), S_OK);
        ASSERT_EQ(item->GetSubItemID(&m_subItemId), S_OK);
    }
    void TearDown() override
    {
        if (m_monitor) { EXPECT_TRUE(SUCCEEDED(m_monitor->RemoveGroup())); }
        // A tick that was delivering to the removed group may still hold the
        // monitor, and with it the monitor's server: the runtime stops once
        // that lets go too (from a thread of its own), before the fixture's
        // application goes.
        m_object = nullptr;
        m_evaluator = nullptr;
        m_monitor.Release();
        m_tag.Release();
        m_probe = {};
        m_server.Release();
        EXPECT_TRUE(test::WaitUntil([&] { return !HasComponent() && JoinEndedRuntimeThreads() == 0; }));
    }

    // What a read of the device does with the value it got.
    void Store(const char16_t* text)
    {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        CComVariant value(text);
        ASSERT_EQ(m_tag->StoreValue(m_subItemId, &now, &now, OPC_QUALITY_GOOD, &value, S_OK), S_OK);
    }

    CComPtr<IOPCTKAlarmDefinition> m_definition;
    CComObject<CCountedMonitor>* m_object = nullptr;
    CComPtr<IOPCTKAlarmMonitor> m_monitor;
    CHoldingEvaluator* m_evaluator = nullptr;
    da::CAddedGroup m_probe;
    OPCHANDLE m_probeHandle = 0;
    CComPtr<IOPCTKTag> m_tag;
    DWORD m_subItemId = 0;
};

} // namespace

// Two swings of a value between two ticks of the monitor's group both reach
// the evaluation, in order: a tick samples only the latest value.
TEST_F(DataChangeMonitorFeed, EverySwingBetweenTicksIsEvaluated)
{
    for (const char16_t* text : {u"on", u"off", u"on again"}) Store(text);
    EXPECT_TRUE(test::WaitUntil([&] { return m_evaluator->Seen().size() == 3; }));
    EXPECT_EQ(m_evaluator->Seen(), (std::vector<std::u16string>{u"on", u"off", u"on again"}));
}

// The stores only queue what they tell: an evaluation that is slow holds up
// no read of the device, and the values are evaluated in the order stored.
TEST_F(DataChangeMonitorFeed, SlowEvaluationDoesNotHoldTheStores)
{
    test::Gate slow;
    m_evaluator->gate = &slow;
    for (const char16_t* text : {u"a", u"b", u"c"}) Store(text);
    // All three were stored while the first is still being evaluated.
    EXPECT_TRUE(test::WaitUntil([&] { return !m_evaluator->Seen().empty(); }));
    EXPECT_EQ(m_evaluator->Seen(), std::vector<std::u16string>{u"a"});
    slow.Open();
    EXPECT_TRUE(test::WaitUntil([&] { return m_evaluator->Seen().size() == 3; }));
    EXPECT_EQ(m_evaluator->Seen(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

// Two stores of one tag at once may tell the item's changes out of order:
// an older change told after a newer one is not evaluated, and the group's
// own samples of an observed item are not evaluated a second time.
TEST_F(DataChangeMonitorFeed, OlderChangesAndTheGroupsSamplesArePassedOver)
{
    CComQIPtr<IOPCTKItemObserver> observer(m_object->GetUnknown());
    ASSERT_TRUE(observer);
    const OPCHANDLE handle = 1; // the monitor's first source
    const FILETIME time{};
    const struct {
        DWORD changeCount;
        const char16_t* text;
    } told[] = {{1000, u"newer"}, {999, u"older"}, {0xFFFFFFF0u, u"far older"}, {1001, u"newest"}};
    for (const auto& t : told) {
        CComVariant value(t.text);
        observer->OnItemChange(handle, t.changeCount, &value, OPC_QUALITY_GOOD, &time, S_OK);
    }
    CComQIPtr<IOPCDataCallback> callback(m_monitor);
    CComVariant sampled(u"sampled");
    OPCHANDLE handles[] = {handle};
    WORD quality = OPC_QUALITY_GOOD;
    FILETIME stamp{};
    HRESULT error = S_OK;
    ASSERT_EQ(callback->OnDataChange(0, 0, S_OK, S_OK, 1, handles, &sampled, &quality, &stamp, &error), S_OK);
    CComVariant last(u"last");
    observer->OnItemChange(handle, 1002, &last, OPC_QUALITY_GOOD, &time, S_OK);
    EXPECT_TRUE(test::WaitUntil([&] {
        const auto seen = m_evaluator->Seen();
        return !seen.empty() && seen.back() == u"last";
    }));
    EXPECT_EQ(m_evaluator->Seen(), (std::vector<std::u16string>{u"newer", u"newest", u"last"}));
}

namespace {

// The feed with the runtime's trace written to a file.
class DataChangeMonitorBound : public DataChangeMonitorFeed {
protected:
    DataChangeMonitorBound()
    {
        rt::WriteStringSetting(u"Output", win::Utf8ToUtf16(TracePath()), u"Trace");
        rt::WriteSetting(u"Level", 800, u"Trace");
        // The runtime opens its trace when it starts: start it again.
        m_server.Release();
        EXPECT_EQ(COPCServer::CreateInstance(&m_server), S_OK);
    }
    std::string TracePath() const { return m_stateDir.File("runtime.trace"); }
    std::string Trace() const
    {
        std::ifstream in(TracePath());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

// While one evaluation runs, changes queue up to the bound; the ones beyond
// it are dropped, and the next evaluation traces how many. Nothing queued
// is lost.
TEST_F(DataChangeMonitorBound, ChangesBeyondTheBoundAreCountedAndTraced)
{
    // The item's first value from the device is stored and told now, not
    // while the queue is full.
    CComQIPtr<IOPCSyncIO> io(m_probe.group);
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Read(OPC_DS_DEVICE, 1, &m_probeHandle, &states, &errors), S_OK);
    VariantClear(&states[0].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    test::Gate held;
    m_evaluator->gate = &held;
    CComQIPtr<IOPCTKItemObserver> observer(m_object->GetUnknown());
    ASSERT_TRUE(observer);
    const OPCHANDLE handle = 1; // the monitor's first source
    const FILETIME time{};
    DWORD count = 1000; // past the item's own count, which the monitor took when it attached
    CComVariant first(u"first"), queued(u"queued"), beyond(u"beyond");
    observer->OnItemChange(handle, count++, &first, OPC_QUALITY_GOOD, &time, S_OK);
    ASSERT_TRUE(test::WaitUntil([&] { return m_evaluator->SeenCount() == 1; }));
    constexpr size_t kBound = DataChangeMonitor::kMaxQueuedChanges;
    for (size_t i = 0; i < kBound; ++i) observer->OnItemChange(handle, count++, &queued, OPC_QUALITY_GOOD, &time, S_OK);
    for (int i = 0; i < 3; ++i) observer->OnItemChange(handle, count++, &beyond, OPC_QUALITY_GOOD, &time, S_OK);
    held.Open();

    EXPECT_TRUE(test::WaitUntil([&] { return m_evaluator->SeenCount() == 1 + kBound; }));
    const auto seen = m_evaluator->Seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), u"queued"), ptrdiff_t(kBound));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), u"beyond"), 0);
    EXPECT_TRUE(test::WaitUntil([&] {
        return Trace().find("Alarm evaluation is behind: value changes dropped (3 so far).") != std::string::npos;
    })) << Trace();
}
