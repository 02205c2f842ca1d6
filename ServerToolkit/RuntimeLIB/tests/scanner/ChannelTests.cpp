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
    EXPECT_EQ(channelObject->GetTagCount(&rate), S_FALSE); // not started
    auto tag = Request(u"Device1.Value");
    ASSERT_EQ(channelObject->Start(), S_OK);
    ASSERT_TRUE(test::WaitUntil([] { return g_DAComponentScheduler.Get()->GetRunningCount() == 0; }));
    channelObject->QueueAdd(tag, 0);
    channelObject->QueueRemove(tag, 0);
    channelObject->QueueAdd(tag, 3);
    channelObject->QueueAdd(tag, 3);
    m_daClock.Advance(2);
    ASSERT_TRUE(test::WaitUntil([&] { return TagCount(channelObject) == 2; }));
    ASSERT_TRUE(test::WaitUntil([&] { return m_device.Reads() >= 1; })); // one entry in the operation
    channelObject->RemoveTag(tag);
    m_daClock.Advance(2);
    ASSERT_TRUE(test::WaitUntil([&] { return TagCount(channelObject) == ~0u; })); // stopped itself
}

// A device of count leaves ("Device1.Item0", ...) and one requester at
// 500 ms; Subscribe adds its item of leaf i, as an item of a group does.
class ChannelFillTest : public ScannerTest {
protected:
    void AddDeviceLeaves(int count)
    {
        CComPtr<IOPCTKBranch> device;
        ASSERT_EQ(m_root->GetBranch(u"Device1", &device), S_OK);
        for (int i = 0; i < count; ++i)
            AddLeaf(device, (u"Item" + win::Utf8ToUtf16(std::to_string(i))).c_str(), VT_I2, 1);
        Activate();
        m_requester = NewRequester(500);
    }
    void Subscribe(int i)
    {
        auto tag = Request((u"Device1.Item" + win::Utf8ToUtf16(std::to_string(i))).c_str());
        auto item = NewItem(tag);
        EXPECT_EQ(tag->AddRequester(m_requester, 0, item), S_OK);
        m_items.emplace_back(tag, item);
    }
    void TearDown() override
    {
        for (auto& [tag, item] : m_items) tag->RemoveRequester(m_requester, 0, item);
        ScannerTest::TearDown();
    }

    CComPtr<IOPCTKRequester> m_requester;
    std::vector<std::pair<CComPtr<IOPCTKTag>, CComPtr<IOPCTKItem>>> m_items;
};

TEST_F(ChannelFillTest, TheThousandAndFirstTagOfADeviceOpensASecondChannel)
{
    AddDeviceLeaves(1001);
    for (int i = 0; i < 1000; ++i) Subscribe(i);
    CComPtr<IOPCTKChannel> first;
    ASSERT_EQ(m_items[0].first->GetChannel(&first), S_OK);
    m_daClock.Advance(500);
    ASSERT_TRUE(test::WaitUntil([&] { return TagCount(first) == 1000; }));
    Subscribe(1000);
    EXPECT_EQ(m_scanner->ChannelCounts(), (std::map<std::u16string, size_t>{{u"Device1@500", 2}}));
    CComPtr<IOPCTKChannel> second;
    ASSERT_EQ(m_items.back().first->GetChannel(&second), S_OK);
    EXPECT_FALSE(second.IsEqualObject(first));
}

TEST_F(ChannelFillTest, OneBulkAddSplitsAtTheTagLimitBeforeAnyTick)
{
    AddDeviceLeaves(2500);
    // As a group's AddItems does: the gate holds every tick until all are in.
    ASSERT_EQ(m_scanner->CloseGate(), S_OK);
    for (int i = 0; i < 2500; ++i) Subscribe(i);
    ASSERT_EQ(m_scanner->OpenGate(), S_OK);
    EXPECT_EQ(m_scanner->ChannelCounts(), (std::map<std::u16string, size_t>{{u"Device1@500", 3}}));
    std::map<IOPCTKChannel*, int> perChannel;
    for (auto& [tag, item] : m_items) {
        CComPtr<IOPCTKChannel> channel;
        ASSERT_EQ(tag->GetChannel(&channel), S_OK);
        ++perChannel[channel];
    }
    std::vector<int> sizes;
    for (const auto& [channel, count] : perChannel) sizes.push_back(count);
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{500, 1000, 1000}));
}

TEST_F(ChannelFillTest, ATagTakesRoomLeftInAnOlderChannelBeforeANewOneOpens)
{
    AddDeviceLeaves(2002);
    for (int i = 0; i < 2000; ++i) Subscribe(i);
    CComPtr<IOPCTKChannel> first, second;
    ASSERT_EQ(m_items.front().first->GetChannel(&first), S_OK);
    ASSERT_EQ(m_items.back().first->GetChannel(&second), S_OK);
    ASSERT_FALSE(second.IsEqualObject(first));
    // One tag leaves the older, full channel; the newest is full too.
    auto [leaving, leavingItem] = m_items.front();
    ASSERT_EQ(leaving->RemoveRequester(m_requester, 0, leavingItem), S_OK);
    m_items.erase(m_items.begin());
    ASSERT_EQ(TagCount(first), 999u);
    Subscribe(2000); // fills the room in the older channel
    CComPtr<IOPCTKChannel> joined;
    ASSERT_EQ(m_items.back().first->GetChannel(&joined), S_OK);
    EXPECT_TRUE(joined.IsEqualObject(first));
    EXPECT_EQ(m_scanner->ChannelCounts(), (std::map<std::u16string, size_t>{{u"Device1@500", 2}}));
    Subscribe(2001); // no room anywhere: a third channel
    EXPECT_EQ(m_scanner->ChannelCounts(), (std::map<std::u16string, size_t>{{u"Device1@500", 3}}));
}

// Pairs join and leave a channel at any place of its set, a tag with two
// sub-items among them: a removal takes exactly its own pair, so removing
// every pair left one by one stops the channel.
TEST_F(ChannelFillTest, PairsLeaveFromAnyPlaceAndExactlyTheirOwn)
{
    AddDeviceLeaves(8);
    auto channel = Make<COPCChannel, IOPCTKChannel>();
    ASSERT_EQ(channel->SetScanner(m_scannerUnknown), S_OK);
    ASSERT_EQ(channel->SetName(u"Device1@50"), S_OK);
    ASSERT_EQ(channel->SetRate(0), S_OK);
    ASSERT_EQ(channel->Start(), S_OK);
    ASSERT_TRUE(test::WaitUntil([] { return g_DAComponentScheduler.Get()->GetRunningCount() == 0; }));
    std::vector<CComPtr<IOPCTKTag>> tags;
    for (int i = 0; i < 8; ++i)
        tags.push_back(Request((u"Device1.Item" + win::Utf8ToUtf16(std::to_string(i))).c_str()));
    using Pairs = std::vector<std::pair<int, DWORD>>; // tag index, sub-item
    const struct {
        Pairs added, removed;
        DWORD queued; // counted before the tick, removals of pairs held subtracted
        DWORD count;  // after the tick; ~0u: stopped
    } steps[] = {
        {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {3, 1}}, {}, 9, 9},
        {{{2, 1}}, {{0, 0}, {3, 1}, {7, 0}}, 7, 7},
        {{}, {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}, 0, ~0u},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(&s - steps);
        for (const auto& [i, sub] : s.added) ASSERT_EQ(channel->QueueAdd(tags[i], sub), S_OK);
        for (const auto& [i, sub] : s.removed) ASSERT_EQ(channel->QueueRemove(tags[i], sub), S_OK);
        EXPECT_EQ(TagCount(channel), s.queued);
        const auto reads = m_device.Reads();
        m_daClock.Advance(2);
        if (s.count != ~0u) {
            ASSERT_TRUE(test::WaitUntil([&] { return m_device.Reads() > reads; })); // ticked
        }
        EXPECT_TRUE(test::WaitUntil([&] { return TagCount(channel) == s.count; }));
        // The tick is over before the next step queues anything.
        ASSERT_TRUE(test::WaitUntil([] { return g_DAComponentScheduler.Get()->GetRunningCount() == 0; }));
    }
}
