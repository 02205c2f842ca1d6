// Tags storing into the items of one subscription while its ticks run:
// every change reaches the client with its tag's latest times, each item at
// most once a delivery, never an older value after a newer one, also from
// many threads at once.
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/COPCItem.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCSubscriptionGroup.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/CRecordingSink.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ScannerTestSupport.h"

using namespace sctest;

namespace {

// A group that takes the time of each delivery.
class CReportingGroup : public CFakeGroup {
public:
    STDMETHOD(ReportUpdateTime)(FILETIME) override { return S_OK; }
};

// Records each delivered item's value and time stamp; refuses deliveries
// while told to.
class CTimedSink : public CComObjectRootEx<CComMultiThreadModel>, public IOPCDataCallback {
public:
    // Advise is handed a plain IUnknown, so the sink has to answer QueryInterface for
    // IOPCDataCallback through this map.
    BEGIN_COM_MAP(CTimedSink)
    COM_INTERFACE_ENTRY(IOPCDataCallback)
    END_COM_MAP()

    struct CSeen {
        double value;
        ULONGLONG time;
    };

    STDMETHOD(OnDataChange)
    (DWORD dwTransid, OPCHANDLE, HRESULT, HRESULT, DWORD dwCount, OPCHANDLE*, VARIANT* pvValues, WORD*,
     FILETIME* pftTimeStamps, HRESULT*) override
    {
        // Only calls with transaction id 0, the ones a client did not ask for, count as deliveries
        // here. A refused call returns before anything is recorded, so the test sees an empty
        // tick.
        if (dwTransid != 0 || m_refuse) return E_FAIL;
        // Reads dblVal without looking at the variant's type, which holds because the one item in
        // the test sits on a VT_R8 leaf. An item of another type would need a check here.
        for (DWORD i = 0; i < dwCount; ++i) m_seen.push_back({pvValues[i].dblVal, FileTimeToUInt64(pftTimeStamps[i])});
        return S_OK;
    }
    STDMETHOD(OnReadComplete)
    (DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*, HRESULT*) override
    {
        return S_OK;
    }
    STDMETHOD(OnWriteComplete)(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
    STDMETHOD(OnCancelComplete)(DWORD, OPCHANDLE) override { return S_OK; }

    bool m_refuse = false;
    std::vector<CSeen> m_seen;
};

} // namespace

// One item on one tag goes through seven ticks. Stores and ticks both run on the test's own
// thread, so each delivery can be compared exactly with its row.
TEST_F(ScannerTest, TickDeliversTheTagsLatestTimesAndKeepsARefusedChange)
{
    auto folder = test::AddNode<COPCMemoryFolder, IOPCTKBranch>(m_root, u"Timed");
    AddLeaf(folder, u"V", VT_R8, 3);
    CComPtr<IOPCTKTag> tag = Request(u"Timed.V");
    ASSERT_TRUE(tag);
    auto group = Make<CReportingGroup, IOPCTKGroup>();
    RegisterSubscriptionEngine();
    CComPtr<IOPCTKSubscription> engine;
    ASSERT_EQ(m_scannerUnknown->AddSubscription(group, &engine), S_OK);
    ASSERT_EQ(engine->SetGroup(group), S_OK);
    // CreateInstance returns an object with a reference count of zero. The CComPtr below takes the
    // first reference, and the raw pointer stays usable for as long as that one lives.
    CComObject<CTimedSink>* made = nullptr;
    ASSERT_EQ(CComObject<CTimedSink>::CreateInstance(&made), S_OK);
    CComPtr<IUnknown> sink(made->GetUnknown());
    CComQIPtr<IConnectionPointContainer> container(engine);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IOPCDataCallback, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink, &cookie), S_OK);

    CComObject<COPCItem>* madeItem = nullptr;
    ASSERT_EQ(CComObject<COPCItem>::CreateInstance(&madeItem), S_OK);
    CComPtr<IOPCTKItem> item(madeItem);
    item->SetTag(tag);
    item->SetClientHandle(1);
    item->SetActive(TRUE);
    item->SetChangeSink(engine);
    ASSERT_EQ(engine->AddItemRequests(item), S_OK);
    m_device.Hold(true); // only the test stores
    ASSERT_EQ(engine->SetActive(TRUE), S_OK);
    // SendChanges is called on the class and not through the interface. The cast holds only while
    // the registered engine is a COPCSubscriptionGroup.
    auto* subscription = static_cast<COPCSubscriptionGroup*>(engine.p);
    auto store = [&](double v, ULONGLONG ms) {
        const FILETIME time = At(ms);
        CComVariant value{v};
        tag->StoreValue(0, &time, &time, OPC_QUALITY_GOOD, &value, S_OK);
    };
    // Runs one tick by hand and returns a copy of what it delivered. Clearing first keeps the
    // entries of earlier ticks out of the comparison.
    auto tick = [&] {
        made->m_seen.clear();
        subscription->SendChanges(false, false);
        return made->m_seen;
    };

    // The rows share one subscription and must run in this order. 4.0 stored at 50 is refused in
    // the fifth, arrives in the sixth still with time 50, and the empty seventh shows that an
    // accepted change is not sent again.
    const struct {
        std::vector<std::pair<double, ULONGLONG>> stores;
        bool refuse;
        std::vector<std::pair<double, ULONGLONG>> delivered;
    } ticks[] = {
        {{{1.0, 10}}, false, {{1.0, 10}}},
        {{{2.0, 20}, {2.0, 30}}, false, {{2.0, 30}}}, // the equal sample's time
        {{{3.0, 40}}, false, {{3.0, 40}}},
        {{}, false, {}},
        {{{4.0, 50}}, true, {}},
        {{}, false, {{4.0, 50}}}, // refused before: comes again
        {{}, false, {}},
    };
    for (size_t t = 0; t < std::size(ticks); ++t) {
        SCOPED_TRACE(t);
        for (const auto& [v, ms] : ticks[t].stores) store(v, ms);
        made->m_refuse = ticks[t].refuse;
        const std::vector<CTimedSink::CSeen> seen = tick();
        // Has to stop the test on a mismatch, since the loop below indexes the expected list by
        // the size of the seen one.
        ASSERT_EQ(seen.size(), ticks[t].delivered.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].value, ticks[t].delivered[i].first);
            EXPECT_EQ(seen[i].time, FileTimeToUInt64(At(ticks[t].delivered[i].second)));
        }
    }

    // The engine is made inactive while the device is still held, so reads let go by the release
    // find the subscription already stopped.
    engine->SetActive(FALSE);
    m_device.Hold(false);
    point->Unadvise(cookie);
    engine->RemoveItemRequests(item);
    EXPECT_EQ(m_scannerUnknown->RemoveSubscription(engine), S_OK);
}

// Four threads store rising values while the test's thread keeps sending. A tick may skip values
// that were replaced before it ran, so the checks ask for rising values and the right last one,
// not for all 200.
TEST_F(ScannerTest, ChangesStoredByManyThreadsReachTheClientOnceEach)
{
    // Each thread gets 64 / 4 = 16 tags and stores 200 values into each, 12,800 stores in all.
    constexpr int kThreads = 4, kItems = 64, kValues = 200;
    auto folder = test::AddNode<COPCMemoryFolder, IOPCTKBranch>(m_root, u"Many");
    std::vector<CComPtr<IOPCTKTag>> tags;
    for (int i = 0; i < kItems; ++i) {
        // Two letters make each name unique: i = 27 gives VBb and the last, i = 63, gives VCl.
        const std::u16string name = u"V" + std::u16string(1, char16_t(u'A' + i / 26)) + char16_t(u'a' + i % 26);
        AddLeaf(folder, name.c_str(), VT_R8, 3);
        tags.push_back(Request((u"Many." + name).c_str()));
        ASSERT_TRUE(tags.back());
    }
    auto group = Make<CReportingGroup, IOPCTKGroup>();
    RegisterSubscriptionEngine();
    CComPtr<IOPCTKSubscription> engine;
    ASSERT_EQ(m_scannerUnknown->AddSubscription(group, &engine), S_OK);
    ASSERT_EQ(engine->SetGroup(group), S_OK);
    CComObject<daclient::CRecordingSink>* recorder = nullptr;
    ASSERT_NE(daclient::Advise(engine, &recorder), 0u);
    CComPtr<CComObject<daclient::CRecordingSink>> sink;
    // Attach takes the pointer without adding a reference, so the smart pointer later releases the
    // one that came with it.
    sink.Attach(recorder);

    std::vector<CComPtr<IOPCTKItem>> items;
    for (int i = 0; i < kItems; ++i) {
        CComObject<COPCItem>* made = nullptr;
        ASSERT_EQ(CComObject<COPCItem>::CreateInstance(&made), S_OK);
        CComPtr<IOPCTKItem> item(made);
        item->SetTag(tags[i]);
        item->SetClientHandle(OPCHANDLE(i + 1));
        item->SetActive(TRUE);
        item->SetChangeSink(engine);
        ASSERT_EQ(engine->AddItemRequests(item), S_OK);
        items.push_back(item);
    }
    m_device.Hold(true);                      // the channel's first read stores nothing while the threads do
    ASSERT_EQ(engine->SetActive(TRUE), S_OK); // the items join their tags
    auto* subscription = static_cast<COPCSubscriptionGroup*>(engine.p);

    std::atomic<int> storing{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // thread runs.
        threads.emplace_back([&, t] {
            // One time serves all stores, so successive samples of a tag differ in their value
            // alone.
            const FILETIME now = At(1);
            for (int v = 1; v <= kValues; ++v) {
                // Thread 1 takes tags 1, 5, 9 up to 61, so each tag has a single writer. With two
                // writers a smaller value could rightly follow a larger one and the order check
                // below would mean nothing.
                for (int i = t; i < kItems; i += kThreads) {
                    CComVariant value{double(v)};
                    tags[i]->StoreValue(0, &now, &now, OPC_QUALITY_GOOD, &value, S_OK);
                }
            }
            --storing;
        });
    }
    while (storing.load() != 0) subscription->SendChanges(false, false);
    for (std::thread& thread : threads) thread.join();
    // The loop above can end just after the last store and before a tick has seen it. This tick,
    // after the join, picks up what is left; without it a final 200 could be missing.
    subscription->SendChanges(false, false);

    std::map<OPCHANDLE, double> last;
    for (const auto& call : sink->Calls()) {
        std::map<OPCHANDLE, int> inCall;
        for (const daclient::CChange& change : call) {
            ASSERT_EQ(++inCall[change.handle], 1) << "item " << change.handle << " twice in one delivery";
            // The first sighting of a handle only sets the starting value. Each later one must be
            // strictly greater: 17 then 40 passes, 17 then 17 is a repeat and fails.
            auto [at, first] = last.try_emplace(change.handle, change.value);
            if (!first) {
                EXPECT_GT(change.value, at->second) << "item " << change.handle;
                at->second = change.value;
            }
        }
    }
    // Each handle must have turned up at least once and ended at 200, so no item lost its last
    // change.
    ASSERT_EQ(last.size(), size_t(kItems));
    for (const auto& [handle, value] : last) EXPECT_EQ(value, double(kValues)) << "item " << handle;

    engine->SetActive(FALSE);
    m_device.Hold(false);
    for (const CComPtr<IOPCTKItem>& item : items) engine->RemoveItemRequests(item);
    EXPECT_EQ(m_scannerUnknown->RemoveSubscription(engine), S_OK);
}
