#include <algorithm>

#include "ServerToolkit/RuntimeLIB/scanner/COPCChannel.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ScannerTestSupport.h"

using namespace sctest;

namespace {

DWORD TagCount(IOPCTKChannel* channel)
{
    DWORD count = 0;
    return channel->GetTagCount(&count) == S_OK ? count : ~0u;
}

} // namespace

TEST_F(ScannerTest, ChannelIsNamedAfterDeviceAndRateAndPollsEveryRateButAtLeast2Ms)
{
    Activate();
    auto tag = Request(u"Device1.Value");
    auto requester = NewRequester(1);
    auto item = NewItem(tag);
    ASSERT_EQ(tag->AddRequester(requester, 0, item), S_OK);
    EXPECT_EQ(m_scanner->ChannelCounts(), (std::map<std::u16string, size_t>{{u"Device1@1", 1}}));
    CComPtr<IOPCTKChannel> channel;
    ASSERT_EQ(tag->GetChannel(&channel), S_OK);
    DWORD rate = 0;
    channel->GetRate(&rate);
    EXPECT_EQ(rate, 2u);
    // The first tick is due at once (it may have found the pair still
    // queued); then one tick every 2 ms, each reading the pair.
    const auto ticks = [] { return g_DAComponentScheduler.Get()->GetCompletedCount(); };
    ASSERT_TRUE(test::WaitUntil([&] { return ticks() == 1; }));
    const int before = m_device.Reads();
    m_daClock.Advance(1);
    m_daClock.Advance(1);
    ASSERT_TRUE(test::WaitUntil([&] { return ticks() == 2; }));
    EXPECT_EQ(m_device.Reads(), before + 1);
    m_daClock.Advance(1);
    m_daClock.Advance(1);
    ASSERT_TRUE(test::WaitUntil([&] { return ticks() == 3; }));
    EXPECT_EQ(m_device.Reads(), before + 2);
    EXPECT_EQ(tag->IsSampleGood(0), S_OK);

    // A plain tag names its channel "$$Default@" and the rate.
    auto plain = Make<COPCTag, IOPCTKTag>();
    EXPECT_EQ(static_cast<COPCTag*>(plain.p)->GetChannelName(), u"$$Default@4294967295");
    tag->RemoveRequester(requester, 0, item);
}

TEST_F(ScannerTest, LastPairLeavingStopsTheChannelAtItsNextTick)
{
    Activate();
    auto tag = Request(u"Device2.Value");
    auto requester = NewRequester(100);
    auto item = NewItem(tag);
    ASSERT_EQ(tag->AddRequester(requester, 0, item), S_OK);
    CComPtr<IOPCTKChannel> channel;
    ASSERT_EQ(tag->GetChannel(&channel), S_OK);
    m_daClock.Advance(100);
    ASSERT_TRUE(test::WaitUntil([&] { return TagCount(channel) == 1; }));
    ASSERT_EQ(tag->RemoveRequester(requester, 0, item), S_OK);
    m_daClock.Advance(100);
    ASSERT_TRUE(test::WaitUntil([&] { return m_scanner->ChannelCounts().empty(); }));
    EXPECT_EQ(channel->GetTagCount(nullptr), E_POINTER);
    DWORD count = 7;
    EXPECT_EQ(channel->GetTagCount(&count), S_FALSE);
    EXPECT_EQ(count, 7u);
    // A stopped channel takes no pair: the tag joins a new one.
    EXPECT_EQ(channel->QueueAdd(tag, 0), kChannelStopped);
    ASSERT_EQ(tag->AddRequester(requester, 0, item), S_OK);
    CComPtr<IOPCTKChannel> next;
    ASSERT_EQ(tag->GetChannel(&next), S_OK);
    EXPECT_FALSE(next.IsEqualObject(channel));
    tag->RemoveRequester(requester, 0, item);
}

TEST_F(ScannerTest, QueuedAddThenRemoveLeavesTheSetAndTwiceQueuedCountsTwice)
{
    auto channelObject = Make<COPCChannel, IOPCTKChannel>();
    ASSERT_EQ(channelObject->SetScanner(m_scannerUnknown), S_OK);
    ASSERT_EQ(channelObject->SetName(u"Device1@50"), S_OK);
    ASSERT_EQ(channelObject->SetRate(0), S_OK);
    DWORD rate = 0;
    channelObject->GetRate(&rate);
    EXPECT_EQ(rate, 2u);
    EXPECT_EQ(channelObject->GetTagCount(&rate), S_FALSE);   // not started
    auto tag = Request(u"Device1.Value");
    ASSERT_EQ(channelObject->Start(), S_OK);
    ASSERT_TRUE(test::WaitUntil([] { return g_DAComponentScheduler.Get()->GetRunningCount() == 0; }));
    channelObject->QueueAdd(tag, 0);
    channelObject->QueueRemove(tag, 0);
    channelObject->QueueAdd(tag, 3);
    channelObject->QueueAdd(tag, 3);
    m_daClock.Advance(2);
    ASSERT_TRUE(test::WaitUntil([&] { return TagCount(channelObject) == 2; }));
    ASSERT_TRUE(test::WaitUntil([&] { return m_device.Reads() >= 1; }));   // one entry in the operation
    channelObject->RemoveTag(tag);
    m_daClock.Advance(2);
    ASSERT_TRUE(test::WaitUntil([&] { return TagCount(channelObject) == ~0u; }));   // stopped itself
}

TEST_F(ScannerTest, TheThousandAndFirstTagOfADeviceOpensASecondChannel)
{
    CComPtr<IOPCTKBranch> device;
    ASSERT_EQ(m_root->GetBranch(u"Device1", &device), S_OK);
    for (int i = 0; i < 1001; ++i) AddLeaf(device, (u"Item" + win::Utf8ToUtf16(std::to_string(i))).c_str(), VT_I2, 1);
    Activate();
    auto requester = NewRequester(500);
    std::vector<std::pair<CComPtr<IOPCTKTag>, CComPtr<IOPCTKItem>>> items;
    auto add = [&](int i) {
        auto tag = Request((u"Device1.Item" + win::Utf8ToUtf16(std::to_string(i))).c_str());
        auto item = NewItem(tag);
        EXPECT_EQ(tag->AddRequester(requester, 0, item), S_OK);
        items.emplace_back(tag, item);
    };
    for (int i = 0; i < 1000; ++i) add(i);
    CComPtr<IOPCTKChannel> first;
    ASSERT_EQ(items[0].first->GetChannel(&first), S_OK);
    m_daClock.Advance(500);
    ASSERT_TRUE(test::WaitUntil([&] { return TagCount(first) == 1000; }));
    add(1000);
    EXPECT_EQ(m_scanner->ChannelCounts(), (std::map<std::u16string, size_t>{{u"Device1@500", 2}}));
    CComPtr<IOPCTKChannel> second;
    ASSERT_EQ(items.back().first->GetChannel(&second), S_OK);
    EXPECT_FALSE(second.IsEqualObject(first));
    for (auto& [tag, item] : items) tag->RemoveRequester(requester, 0, item);
}

TEST_F(ScannerTest, OneBulkAddSplitsAtTheTagLimitBeforeAnyTick)
{
    CComPtr<IOPCTKBranch> device;
    ASSERT_EQ(m_root->GetBranch(u"Device1", &device), S_OK);
    for (int i = 0; i < 2500; ++i) AddLeaf(device, (u"Item" + win::Utf8ToUtf16(std::to_string(i))).c_str(), VT_I2, 1);
    Activate();
    auto requester = NewRequester(500);
    std::vector<std::pair<CComPtr<IOPCTKTag>, CComPtr<IOPCTKItem>>> items;
    // As a group's AddItems does: the gate holds every tick until all are in.
    ASSERT_EQ(m_scanner->CloseGate(), S_OK);
    for (int i = 0; i < 2500; ++i) {
        auto tag = Request((u"Device1.Item" + win::Utf8ToUtf16(std::to_string(i))).c_str());
        auto item = NewItem(tag);
        EXPECT_EQ(tag->AddRequester(requester, 0, item), S_OK);
        items.emplace_back(tag, item);
    }
    ASSERT_EQ(m_scanner->OpenGate(), S_OK);
    EXPECT_EQ(m_scanner->ChannelCounts(), (std::map<std::u16string, size_t>{{u"Device1@500", 3}}));
    std::map<IOPCTKChannel*, int> perChannel;
    for (auto& [tag, item] : items) {
        CComPtr<IOPCTKChannel> channel;
        ASSERT_EQ(tag->GetChannel(&channel), S_OK);
        ++perChannel[channel];
    }
    std::vector<int> sizes;
    for (const auto& [channel, count] : perChannel) sizes.push_back(count);
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{500, 1000, 1000}));
    for (auto& [tag, item] : items) tag->RemoveRequester(requester, 0, item);
}
