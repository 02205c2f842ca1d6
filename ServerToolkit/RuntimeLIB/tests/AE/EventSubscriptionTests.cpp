// Event servers and their subscriptions in one process: revisions of the
// subscription's state, the filter, buffering and delivery, refresh in
// chunks, acknowledgement from inside a sink, and the delayed teardown.
#include <chrono>
#include <mutex>
#include <thread>

#include "ServerToolkit/RuntimeLIB/AE/AEEvent.h"
#include "ServerToolkit/RuntimeLIB/AE/AECondition.h"
#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventServer.h"
#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventSubscription.h"
#include "ServerToolkit/RuntimeLIB/AE/EventCategory.h"
#include "ServerToolkit/RuntimeLIB/tests/support/AETestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/AeClientSupport.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentManagerInternal.h"
#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeTestSupport.h"
#include "platform/opc/OpcError.h"
#include "platform/win/WinString.h"

namespace {

using aetest::CEventSink;

// Runs an event server in process and watches what its subscriptions send. A test opens a
// subscription, connects a sink, and raises events or activates conditions through the internal
// manager. An event that passes a subscription's filter waits in its buffer until the buffer
// overflows, the buffer time ends or the subscription is activated again. Sinks are called on
// other threads, so tests wait on the sink's journal before they compare the recorded calls. The
// release delay is static and outlives a test, so set-up clears it and teardown puts it back once
// the last subscription is gone.
class EventSubscriptionTest : public rt::RuntimeTest {
protected:
    void SetUp() override
    {
        // With no delay a released subscription goes away at once, which keeps the wait in
        // TearDown short.
        COPCEventSubscription::SetReleaseDelay(0);
        ASSERT_EQ(COPCEventServer::CreateInstance(&m_server), S_OK);
        CComPtr<IOPCComponentManagerInternal> manager;
        ASSERT_EQ(Component()->GetComponentManager(kConnectionTypeAE, &manager), S_OK);
        m_manager = CComQIPtr<IAEComponent>(manager);
    }
    // Released subscriptions tear down on threads of their own, holding the
    // server until they are gone: wait for them before the runtime goes.
    void TearDown() override
    {
        EXPECT_TRUE(test::WaitUntil(
            [] { return COPCEventSubscription::GetLiveCount() == 0 && JoinEndedRuntimeThreads() == 0; }));
        // The server is let go only after the wait, because subscriptions still tearing down hold
        // it too.
        m_server.Release();
        COPCEventSubscription::SetReleaseDelay(5000);
    }

    // The default buffer time of 600000 ms, ten minutes, is far longer than a test, so a delivery
    // must come from a full buffer, a state change or a refresh and not from the timer. The client
    // handle is 7 throughout.
    CComPtr<IOPCEventSubscriptionMgt> Subscribe(DWORD maxSize, DWORD bufferTime = 600000, BOOL active = TRUE)
    {
        CComPtr<IUnknown> unknown;
        DWORD revisedTime = 0, revisedSize = 0;
        // Tests for success rather than S_OK because a revised size or time gives a success code
        // of its own, as with the size 0 passed by the slow sink test.
        EXPECT_TRUE(SUCCEEDED(m_server->CreateEventSubscription(
            active, bufferTime, maxSize, 7, IID_IOPCEventSubscriptionMgt, &unknown, &revisedTime, &revisedSize)));
        return CComQIPtr<IOPCEventSubscriptionMgt>(unknown);
    }

    // Connects a new sink and returns its cookie, which Refresh later needs to name the
    // connection. The pointer written to sink is borrowed: m_sinks owns the object until the
    // fixture is destroyed.
    DWORD Advise(IUnknown* subscription, CEventSink** sink)
    {
        CComObject<CEventSink>* made = nullptr;
        EXPECT_EQ(CComObject<CEventSink>::CreateInstance(&made), S_OK);
        // CreateInstance hands out an object with a reference count of zero. This takes the first
        // reference before Advise sees it, since a passing AddRef and Release would otherwise
        // delete it.
        m_sinks.emplace_back(made);
        CComQIPtr<IConnectionPointContainer> container(subscription);
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IOPCEventSink, &point), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(made, &cookie), S_OK);
        *sink = made;
        return cookie;
    }

    // A simple event from source, broadcast to every subscription.
    void Raise(const std::u16string& source, DWORD severity = 500)
    {
        CComPtr<IAEEventCategory> category;
        ASSERT_EQ(m_manager->GetCategory(kCategorySystemMessage, &category), S_OK);
        CComPtr<IAEEventRecord> record;
        ASSERT_EQ(CreateEventRecord(kSimpleEvent, &record), S_OK);
        record->SetCategory(category);
        record->SetSource(source.c_str());
        record->SetSeverity(severity);
        m_manager->BroadcastEvents(record);
    }

    // An active limit condition of source that requires acknowledgement.
    CComPtr<IAECondition> ActiveCondition(const std::u16string& source)
    {
        CComPtr<IAEConditionDefinition> definition;
        m_manager->GetConditionDefinition(u"LIMIT_EXCEEDED", &definition);
        CComPtr<IAECondition> condition;
        EXPECT_EQ(m_manager->CreateSourceCondition(definition, u"", source.c_str(), &condition), S_OK);
        CComPtr<IAEEventCategory> category;
        m_manager->GetCategory(kCategoryLimit, &category);
        condition->SetCategory(category);
        condition->SetAckRequired(TRUE);
        // The acknowledgement test passes the same {1, 1} as active time, so the two must stay
        // equal.
        const FILETIME time{1, 1};
        // Category and acknowledgement flag are set before this update, so the condition already
        // requires acknowledgement when it becomes active.
        condition->BeginUpdate();
        condition->ActivateSubCondition(u"HI", &time);
        condition->EndUpdate();
        return condition;
    }

    CComPtr<IOPCEventServer> m_server;
    CComPtr<IAEComponent> m_manager;
    std::vector<CComPtr<IOPCEventSink>> m_sinks;
};

} // namespace

// Limits are 50 for the time and 10000 for the size, and a size of 0 counts as out of range. For
// example 20 becomes 50, and 20000 becomes 10000.
TEST_F(EventSubscriptionTest, CreateRevisesBufferTimeAndMaxSize)
{
    const struct {
        DWORD bufferTime, maxSize;
        HRESULT hr;
        DWORD revisedTime, revisedSize;
    } cases[] = {
        {0, 0, OPC_S_INVALIDMAXSIZE, 50, 10000},
        {20, 100, OPC_S_INVALIDBUFFERTIME, 50, 100},
        {1000, 20000, OPC_S_INVALIDMAXSIZE, 1000, 10000},
        {1000, 100, S_OK, 1000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bufferTime);
        CComPtr<IUnknown> unknown;
        DWORD revisedTime = 0, revisedSize = 0;
        EXPECT_EQ(m_server->CreateEventSubscription(FALSE, c.bufferTime, c.maxSize, 1, IID_IOPCEventSubscriptionMgt,
                                                    &unknown, &revisedTime, &revisedSize),
                  c.hr);
        EXPECT_EQ(revisedTime, c.revisedTime);
        EXPECT_EQ(revisedSize, c.revisedSize);
    }
    CComPtr<IUnknown> unknown;
    DWORD revisedTime = 0;
    // Both output pointers are required, and a null one fails the call instead of just leaving the
    // value out.
    EXPECT_EQ(m_server->CreateEventSubscription(FALSE, 0, 0, 1, IID_IOPCEventSubscriptionMgt, &unknown, &revisedTime,
                                                nullptr),
              E_INVALIDARG);
    DWORD filters = 0;
    EXPECT_EQ(m_server->QueryAvailableFilters(&filters), S_OK);
    // 31 is 1 + 2 + 4 + 8 + 16, so the five lowest filter bits are all reported.
    EXPECT_EQ(filters, 31u);
}

// The accepted filter stands last in the table, so that GetFilter afterwards reads back that one.
TEST_F(EventSubscriptionTest, SetFilterAcceptsAndRejects)
{
    CComPtr<IOPCEventSubscriptionMgt> subscription = Subscribe(10);
    // Digital is passed twice on purpose. Three ids go in, and the filter gives back two, each
    // once and not in the order passed.
    DWORD limit[] = {kCategoryDigital, kCategoryLimit, kCategoryDigital};
    DWORD unknown[] = {0xEC0000FF};
    const struct {
        const char* name;
        DWORD eventType, categories;
        DWORD* ids;
        DWORD low, high;
        HRESULT hr;
    } cases[] = {
        {"no event type", 0, 0, nullptr, 1, 1000, E_INVALIDARG},
        {"unknown event type", 8, 0, nullptr, 1, 1000, E_INVALIDARG},
        {"low severity 0", 7, 0, nullptr, 0, 1000, E_INVALIDARG},
        {"high severity 1001", 7, 0, nullptr, 1, 1001, E_INVALIDARG},
        {"low above high", 7, 0, nullptr, 600, 500, E_INVALIDARG},
        {"unknown category", 7, 1, unknown, 1, 1000, E_INVALIDARG},
        {"categories", 4, 3, limit, 100, 900, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subscription->SetFilter(c.eventType, c.categories, c.ids, c.low, c.high, 0, nullptr, 0, nullptr),
                  c.hr);
    }
    DWORD eventType = 0, categories = 0, low = 0, high = 0, areas = 0, sources = 0;
    DWORD* ids = nullptr;
    LPWSTR *areaList = nullptr, *sourceList = nullptr;
    ASSERT_EQ(
        subscription->GetFilter(&eventType, &categories, &ids, &low, &high, &areas, &areaList, &sources, &sourceList),
        S_OK);
    EXPECT_EQ(eventType, 4u);
    EXPECT_EQ(std::vector<DWORD>(ids, ids + categories), (std::vector<DWORD>{kCategoryLimit, kCategoryDigital}));
    EXPECT_EQ(low, 100u);
    EXPECT_EQ(high, 900u);
    EXPECT_EQ(areas, 0u);
    EXPECT_EQ(areaList, nullptr);
    // The id array was allocated for the caller. The area and source lists are empty, so there is
    // nothing else to free.
    CoTaskMemFree(ids);
}

// Reaching the maximum size does not send anything. With a size of 3, a, b and c just fill the
// buffer; d finds it full, sends those three and stays behind as the first event of the next call.
TEST_F(EventSubscriptionTest, FullBufferGoesOutOnTheFourthEvent)
{
    CComPtr<IOPCEventSubscriptionMgt> subscription = Subscribe(3);
    CEventSink* sink = nullptr;
    Advise(subscription, &sink);
    for (const char16_t* source : {u"a", u"b", u"c"}) Raise(source);
    EXPECT_TRUE(sink->Calls().empty());
    Raise(u"d");
    ASSERT_TRUE(sink->journal.WaitFor(1));
    const auto calls = sink->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Sources(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_FALSE(calls[0].refresh);
}

// Events that come while the sinks are called wait for the next run: one
// run of the buffer task is one OnEvent per sink.
TEST_F(EventSubscriptionTest, OneRunIsOneCallPerSink)
{
    CComPtr<IOPCEventSubscriptionMgt> subscription = Subscribe(2);
    CEventSink* sink = nullptr;
    Advise(subscription, &sink);
    test::Gate gate;
    test::Journal order;
    // Holds the run inside the sink until the gate opens, so that d and e surely arrive while it
    // is busy. The entry is added before the gate, which lets the test see that the call has
    // begun.
    sink->inside = [&](ONEVENTSTRUCT* events, DWORD) {
        order.Add("call " + win::Utf16ToUtf8(events[0].szSource));
        gate.Pass();
    };
    for (const char16_t* source : {u"a", u"b", u"c"}) Raise(source); // c sends a and b at once
    ASSERT_TRUE(order.WaitFor(1));
    for (const char16_t* source : {u"d", u"e"}) Raise(source); // e finds c and d full, while the run is busy
    gate.Open();
    ASSERT_TRUE(sink->journal.WaitFor(1));
    auto scheduler = g_AEComponentScheduler.Get();
    // The journal entry shows that the sink was called, not that the run is over. Raising f
    // earlier could still meet the busy run and so bring nothing forward.
    ASSERT_TRUE(test::WaitUntil([&] { return scheduler->GetRunningCount() == 0; }));
    // The next full buffer brings the next run forward: it sends c and d.
    // (Marked before raising: the run may call before Raise returns.)
    order.Add("raising f");
    for (const char16_t* source : {u"f", u"g"}) Raise(source);
    ASSERT_TRUE(sink->journal.WaitFor(2));
    // Had e caused a run of its own when the first one ended, "call c" would stand before "raising
    // f".
    EXPECT_EQ(order.Entries(), (std::vector<std::string>{"call a", "raising f", "call c"}));
    const auto calls = sink->Calls();
    EXPECT_EQ(calls[1].Sources(), (std::vector<std::u16string>{u"c", u"d"}));
}

// A slow sink, and an event coming in during each call: every run still
// waits a buffer time after the one before, without catching up.
TEST_F(EventSubscriptionTest, RunsKeepTheirBufferTimeWithASlowSink)
{
    using Clock = std::chrono::steady_clock;
    // A run should start about 120 + 100 = 220 ms after the one before. If the wait were counted
    // from the start of the previous run, the gap would shrink to the 120 ms of the call.
    constexpr auto kBufferTime = std::chrono::milliseconds(100), kSlowCall = std::chrono::milliseconds(120);
    // Size 0 is revised to 10000, so the buffer cannot fill here and the timer alone starts the
    // runs.
    CComPtr<IOPCEventSubscriptionMgt> subscription = Subscribe(0, DWORD(kBufferTime.count()));
    CEventSink* sink = nullptr;
    Advise(subscription, &sink);
    std::mutex lock;
    std::vector<Clock::time_point> starts;
    sink->inside = [&](ONEVENTSTRUCT*, DWORD) {
        {
            std::scoped_lock guard(lock);
            starts.push_back(Clock::now());
        }
        // Leaves an event for the next run, as an empty buffer would give the sink no call to
        // time. The lock is already released, so neither this nor the sleep blocks the test's own
        // reading of starts.
        Raise(u"during");
        std::this_thread::sleep_for(kSlowCall); // the slow peer
    };
    Raise(u"first");
    ASSERT_TRUE(sink->journal.WaitFor(5));
    std::scoped_lock guard(lock);
    // The bound is 120 + 50 = 170 ms: half a buffer time of slack for timer jitter, yet still
    // clearly above the 120 ms of runs that follow without a wait.
    for (size_t i = 1; i < 5; ++i) EXPECT_GE(starts[i] - starts[i - 1], kSlowCall + kBufferTime / 2) << i;
}

// Switching off stops new events from being buffered but does not clear those already there.
// Switching on again sends them without waiting for the ten minutes of buffer time.
TEST_F(EventSubscriptionTest, DeactivationKeepsTheBufferAndReactivationDeliversIt)
{
    CComPtr<IOPCEventSubscriptionMgt> subscription = Subscribe(10);
    CEventSink* sink = nullptr;
    Advise(subscription, &sink);
    Raise(u"kept");
    BOOL inactive = FALSE, active = TRUE;
    DWORD revisedTime = 0, revisedSize = 0;
    // The null pointers leave buffer time and maximum size as they are; only the active flag
    // changes.
    ASSERT_EQ(subscription->SetState(&inactive, nullptr, nullptr, 7, &revisedTime, &revisedSize), S_OK);
    Raise(u"dropped");
    ASSERT_EQ(subscription->SetState(&active, nullptr, nullptr, 7, &revisedTime, &revisedSize), S_OK);
    ASSERT_TRUE(sink->journal.WaitFor(1));
    EXPECT_EQ(sink->Calls()[0].Sources(), std::vector<std::u16string>{u"kept"});
}

// Both ends of the severity range belong to it, so 400 and 600 pass while 100 and 700 do not.
// Rejected events take no room in the buffer of two: in3 is the one that finds it full, and in1
// and in2 go out.
TEST_F(EventSubscriptionTest, SeverityAndSourceFilters)
{
    CComPtr<IOPCEventSubscriptionMgt> subscription = Subscribe(2);
    CEventSink* sink = nullptr;
    Advise(subscription, &sink);
    ASSERT_EQ(subscription->SetFilter(7, 0, nullptr, 400, 600, 0, nullptr, 0, nullptr), S_OK);
    Raise(u"low", 100);
    Raise(u"high", 700);
    Raise(u"in1", 400);
    Raise(u"in2", 600);
    Raise(u"in3", 500);
    ASSERT_TRUE(sink->journal.WaitFor(1));
    EXPECT_EQ(sink->Calls()[0].Sources(), (std::vector<std::u16string>{u"in1", u"in2"}));
}

// The maximum size also limits a refresh call: 2500 active conditions go out as 1000, 1000 and
// 500, and the last call alone carries the last-refresh flag.
TEST_F(EventSubscriptionTest, RefreshSendsChunksToOneConnection)
{
    // Just 26 source names are used, so many conditions share source and name, yet each counts in
    // the refresh. They are made before the subscription, which therefore gets none of their
    // activation events.
    for (int i = 0; i < 2500; ++i) ActiveCondition(u"Src" + std::u16string(1, char16_t(u'A' + i % 26)));
    CComPtr<IOPCEventSubscriptionMgt> subscription = Subscribe(1000);
    CEventSink* sink = nullptr;
    const DWORD cookie = Advise(subscription, &sink);
    // There is no refresh to cancel yet, which is a failure, while a cookie that names no
    // connection is a bad argument.
    EXPECT_EQ(subscription->CancelRefresh(cookie), E_FAIL);
    EXPECT_EQ(subscription->Refresh(cookie + 100), E_INVALIDARG);
    ASSERT_EQ(subscription->Refresh(cookie), S_OK);
    ASSERT_TRUE(sink->journal.WaitFor(3));
    const auto calls = sink->Calls();
    ASSERT_EQ(calls.size(), 3u);
    const size_t sizes[] = {1000, 1000, 500};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(calls[i].refresh);
        EXPECT_EQ(calls[i].Sources().size(), sizes[i]);
        EXPECT_EQ(calls[i].lastRefresh, i == 2);
    }
}

// While one refresh is under way, a second one and a change of the filter are both refused as
// busy.
TEST_F(EventSubscriptionTest, RefreshIsBusyWhileItRuns)
{
    ActiveCondition(u"Tank");
    CComPtr<IOPCEventSubscriptionMgt> subscription = Subscribe(10);
    CEventSink* sink = nullptr;
    const DWORD cookie = Advise(subscription, &sink);
    test::Gate gate;
    sink->inside = [&](ONEVENTSTRUCT*, DWORD) { gate.Pass(); };
    ASSERT_EQ(subscription->Refresh(cookie), S_OK);
    EXPECT_EQ(subscription->Refresh(cookie), OPC_E_BUSY);
    EXPECT_EQ(subscription->SetFilter(7, 0, nullptr, 1, 1000, 0, nullptr, 0, nullptr), OPC_E_BUSY);
    gate.Open();
    ASSERT_TRUE(sink->journal.WaitFor(1));
    // The sink's journal can be ahead of the refresh's own end, so a new refresh may be refused
    // for a moment. The attempt that succeeds ends the polling and is itself the second refresh
    // awaited below.
    ASSERT_TRUE(test::WaitUntil([&] { return subscription->Refresh(cookie) == S_OK; }));
    ASSERT_TRUE(sink->journal.WaitFor(2));
}

// Calls back into the server from within a delivery, which would hang if the subscription held a
// lock that the acknowledgement needs.
TEST_F(EventSubscriptionTest, AClientAcknowledgesInsideOnEvent)
{
    CComPtr<IOPCEventSubscriptionMgt> subscription = Subscribe(1, 50);
    CEventSink* sink = nullptr;
    Advise(subscription, &sink);
    HRESULT acknowledged = E_PENDING;
    sink->inside = [&](ONEVENTSTRUCT* events, DWORD count) {
        for (DWORD i = 0; i < count; ++i) {
            // The acknowledgement raises an event of its own that reaches this same sink. Skipping
            // conditions already acknowledged keeps it from answering that one too.
            if ((events[i].wNewState & kConditionAcked) != 0) continue;
            HRESULT* errors = nullptr;
            LPWSTR source = events[i].szSource;
            LPWSTR name = events[i].szConditionName;
            // Source, name, active time and cookie are all taken from the event, as they must
            // match the condition's current activation.
            acknowledged = m_server->AckCondition(1, const_cast<LPWSTR>(u"operator"), const_cast<LPWSTR>(u""), &source,
                                                  &name, &events[i].ftActiveTime, &events[i].dwCookie, &errors);
            CoTaskMemFree(errors);
        }
    };
    // The returned pointer is dropped, but the manager keeps the condition, which is looked up
    // again below.
    ActiveCondition(u"Tank");
    ASSERT_TRUE(sink->journal.WaitFor(2)); // the activation, then the acknowledgement
    EXPECT_EQ(acknowledged, S_OK);

    CComPtr<IAECondition> condition;
    ASSERT_EQ(m_manager->FindCondition(u"Tank", u"LIMIT_EXCEEDED", &condition), S_OK);
    BOOL acked = FALSE;
    condition->GetAcked(&acked);
    EXPECT_TRUE(acked);
}

TEST_F(EventSubscriptionTest, AckConditionChecksItsArguments)
{
    ActiveCondition(u"Tank");
    FILETIME time{1, 1};
    DWORD cookie = 0;
    LPWSTR sources[] = {const_cast<LPWSTR>(u"Tank"), const_cast<LPWSTR>(u"Nowhere")};
    LPWSTR names[] = {const_cast<LPWSTR>(u"LIMIT_EXCEEDED"), const_cast<LPWSTR>(u"LIMIT_EXCEEDED")};
    FILETIME times[] = {time, time};
    // A value that is not null, so the check below proves that a refused call clears the output.
    HRESULT* errors = reinterpret_cast<HRESULT*>(1);
    EXPECT_EQ(m_server->AckCondition(0, const_cast<LPWSTR>(u"op"), nullptr, sources, names, times, &cookie, &errors),
              E_INVALIDARG);
    EXPECT_EQ(errors, nullptr);
    DWORD cookies[] = {0, 0};
    // The arrays are valid for two items here, which leaves the empty acknowledger name as the
    // reason for refusal.
    EXPECT_EQ(m_server->AckCondition(2, const_cast<LPWSTR>(u""), nullptr, sources, names, times, cookies, &errors),
              E_INVALIDARG);

    OPCCONDITIONSTATE* state = nullptr;
    ASSERT_EQ(m_server->GetConditionState(sources[0], names[0], 0, nullptr, &state), S_OK);
    cookies[0] = 0;
    // Frees what the state points to; the structure itself is a separate allocation and goes next.
    FreeConditionState(*state);
    CoTaskMemFree(state);
    EXPECT_EQ(m_server->GetConditionState(const_cast<LPWSTR>(u""), names[0], 0, nullptr, &state), E_INVALIDARG);

    // The cookie of the condition comes with its events; a wrong one fails
    // the item, the unknown source fails its own.
    EXPECT_EQ(m_server->AckCondition(2, const_cast<LPWSTR>(u"op"), nullptr, sources, names, times, cookies, &errors),
              S_FALSE);
    EXPECT_EQ(errors[0], E_INVALIDARG);
    EXPECT_EQ(errors[1], E_INVALIDARG);
    CoTaskMemFree(errors);
}

// The last Release only starts the delayed teardown, and the object stays alive until the delay
// has passed.
TEST_F(EventSubscriptionTest, ReleasedSubscriptionTearsDownOnce)
{
    const LONG before = COPCEventSubscription::GetLiveCount();
    CComPtr<IOPCEventSubscriptionMgt> subscription = Subscribe(10);
    // Detach gives up the smart pointer's reference without dropping it, so the Release below is
    // the last one.
    IOPCEventSubscriptionMgt* raw = subscription.Detach();
    // Must be set before the Release, and be long enough for the AddRef and Release after it to
    // reach a live object. With the fixture's delay of 0 it could already be gone.
    COPCEventSubscription::SetReleaseDelay(1000);
    raw->Release();
    // Another reference taken and dropped while the teardown waits must not
    // start a second one.
    raw->AddRef();
    raw->Release();
    // A second teardown would lower the count twice, so it is compared for equality with the count
    // taken at the start.
    ASSERT_TRUE(test::WaitUntil([&] { return COPCEventSubscription::GetLiveCount() == before; }));
}
