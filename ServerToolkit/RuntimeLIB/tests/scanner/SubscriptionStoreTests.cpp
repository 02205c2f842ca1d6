// Tags storing from many threads into the items of one subscription while
// its ticks run: every change reaches the client, each item at most once a
// delivery, never an older value after a newer one.
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/COPCItem.h"
#include "ServerToolkit/RuntimeLIB/DA/COPCSubscriptionGroup.h"
#include "ServerToolkit/RuntimeLIB/tests/support/CRecordingSink.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ScannerTestSupport.h"

using namespace sctest;

namespace {

// A group that takes the time of each delivery.
class CReportingGroup : public CFakeGroup {
public:
    STDMETHOD(ReportUpdateTime)(FILETIME) override { return S_OK; }
};

} // namespace

TEST_F(ScannerTest, ChangesStoredByManyThreadsReachTheClientOnceEach)
{
    constexpr int kThreads = 4, kItems = 64, kValues = 200;
    auto folder = test::AddNode<COPCMemoryFolder, IOPCTKBranch>(m_root, u"Many");
    std::vector<CComPtr<IOPCTKTag>> tags;
    for (int i = 0; i < kItems; ++i) {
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
        threads.emplace_back([&, t] {
            const FILETIME now = At(1);
            for (int v = 1; v <= kValues; ++v) {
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
    subscription->SendChanges(false, false);

    std::map<OPCHANDLE, double> last;
    for (const auto& call : sink->Calls()) {
        std::map<OPCHANDLE, int> inCall;
        for (const daclient::CChange& change : call) {
            ASSERT_EQ(++inCall[change.handle], 1) << "item " << change.handle << " twice in one delivery";
            auto [at, first] = last.try_emplace(change.handle, change.value);
            if (!first) {
                EXPECT_GT(change.value, at->second) << "item " << change.handle;
                at->second = change.value;
            }
        }
    }
    ASSERT_EQ(last.size(), size_t(kItems));
    for (const auto& [handle, value] : last) EXPECT_EQ(value, double(kValues)) << "item " << handle;

    engine->SetActive(FALSE);
    m_device.Hold(false);
    for (const CComPtr<IOPCTKItem>& item : items) engine->RemoveItemRequests(item);
    EXPECT_EQ(m_scannerUnknown->RemoveSubscription(engine), S_OK);
}
