/*
 * Checks how a tag serves those who ask for its values: which channel rate it runs at, what it
 * keeps of each sample, which items it hands the sample to and which types it converts to. Most
 * tests request a tag from the fixture, register fake items through a fake requester, store
 * samples by hand and then compare the tag's cache with what the fakes recorded. Tests that count
 * samples or measure their age hold the device first, since a channel read in between would store
 * a sample of its own. Registered items are taken off again with the same requester, sub-item and
 * item they joined with.
 */
#include <thread>
#include <vector>

#include "ServerToolkit/RuntimeLIB/core/public/RuntimeCounters.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ScannerTestSupport.h"

using namespace sctest;

namespace {

// Gives 0 for a tag without a channel. The result is compared with S_OK and not tested for
// success, because GetChannel answers S_FALSE when there is no channel.
DWORD ChannelRate(IOPCTKTag* tag)
{
    CComPtr<IOPCTKChannel> channel;
    if (tag->GetChannel(&channel) != S_OK) return 0;
    DWORD rate = 0;
    channel->GetRate(&rate);
    return rate;
}

// Gives access to members that the interface lacks, such as Shutdown. No reference is added, and
// the cast holds only for tags implemented by COPCTag.
COPCTag* Object(IOPCTKTag* tag)
{
    return static_cast<COPCTag*>(tag);
}

} // namespace

// The channel runs at the fastest rate asked for on any sub-item: 1000, then 250, then 100 as
// requesters join, still 100 when the slow one leaves, and 250 once the fastest has gone.
// AddRequester returns S_OK for the tag's first requester and S_FALSE for later ones;
// RemoveRequester returns S_FALSE while others remain and S_OK for the last.
TEST_F(ScannerTest, FasterRequesterLowersTheRateAtOnceAndTheLastOneLeavingRaisesIt)
{
    Activate();
    auto tag = Request(u"Device1.Value");
    EXPECT_EQ(tag->GetChannel(nullptr), E_POINTER);
    auto slow = NewRequester(1000), fast = NewRequester(250), fastest = NewRequester(100);
    auto slowItem = NewItem(tag), fastItem = NewItem(tag), propertyItem = NewItem(tag, 101);

    EXPECT_EQ(tag->AddRequester(slow, 0, slowItem), S_OK);
    EXPECT_EQ(ChannelRate(tag), 1000u);
    EXPECT_EQ(tag->AddRequester(fast, 0, fastItem), S_FALSE);
    EXPECT_EQ(ChannelRate(tag), 250u);
    // This is the first requester of sub-item 101, yet the answer is S_FALSE: the return value
    // speaks for the whole tag, not for the sub-item.
    EXPECT_EQ(tag->AddRequester(fastest, 101, propertyItem), S_FALSE);
    EXPECT_EQ(ChannelRate(tag), 100u);
    DWORD count = 0;
    EXPECT_EQ(tag->GetTotalRequesterCount(&count), S_OK);
    EXPECT_EQ(count, 3u);

    // The slowest requester of the value leaves: the property's requester
    // still asks for 100 ms.
    EXPECT_EQ(tag->RemoveRequester(slow, 0, slowItem), S_FALSE);
    EXPECT_EQ(ChannelRate(tag), 100u);
    DWORD rate = 0;
    // The rate of a sub-item counts its own requesters only. Value 0 is left with the one at 250
    // while the channel stays at 100 for sub-item 101.
    EXPECT_EQ(tag->GetSubItemRate(0, &rate), S_OK);
    EXPECT_EQ(rate, 250u);

    EXPECT_EQ(tag->RemoveRequester(fastest, 101, propertyItem), S_FALSE);
    EXPECT_EQ(ChannelRate(tag), 250u);
    // Channels are counted under device name and rate, so the move from 100 to 250 shows as a
    // channel under the new key.
    EXPECT_EQ(m_scanner->ChannelCounts().count(u"Device1@250"), 1u);
    EXPECT_EQ(tag->RemoveRequester(fast, 0, fastItem), S_OK);
    CComPtr<IOPCTKChannel> channel;
    EXPECT_EQ(tag->GetChannel(&channel), S_FALSE);
    // A registration can be removed once; the second attempt is an error and not a silent success.
    EXPECT_EQ(tag->RemoveRequester(fast, 0, fastItem), E_INVALIDARG);
}

// A slower rate does not move the tag, a faster one does so at once. Going from 200 to 500 leaves
// the channel at 200, although 500 and 800 are now the only rates asked for; going down to 50
// changes it immediately.
TEST_F(ScannerTest, RequesterWhoseRateRisesLeavesTheScanRateUntilOneIsRemoved)
{
    Activate();
    auto tag = Request(u"Device1.Value");
    CFakeRequester* changing = nullptr;
    auto first = NewRequester(200, &changing), second = NewRequester(800);
    auto firstItem = NewItem(tag), secondItem = NewItem(tag);
    ASSERT_EQ(tag->AddRequester(first, 0, firstItem), S_OK);
    ASSERT_EQ(tag->AddRequester(second, 0, secondItem), S_FALSE);
    // The fake's own rate is changed together with the call, so the requester and the argument
    // passed to the tag agree.
    changing->m_rate = 500;
    EXPECT_EQ(tag->UpdateRequesterRate(first, 500), S_OK);
    EXPECT_EQ(ChannelRate(tag), 200u);
    changing->m_rate = 50;
    EXPECT_EQ(tag->UpdateRequesterRate(first, 50), S_OK);
    EXPECT_EQ(ChannelRate(tag), 50u);
    EXPECT_EQ(tag->RemoveRequester(second, 0, secondItem), S_FALSE);
    EXPECT_EQ(ChannelRate(tag), 50u);
    tag->RemoveRequester(first, 0, firstItem);
}

// Quality and result of a sample must agree, both good or both bad. A sample that contradicts
// itself reaches the items as it came but is kept as quality 0 with E_UNEXPECTED and no value. The
// second half goes on with the same tag in manual mode and then shut down, so the order of the
// parts matters.
TEST_F(ScannerTest, SamplesKeepQualityTimesAndResult)
{
    auto tag = Request(u"Device1.Value");
    CFakeItem* seen = nullptr;
    auto item = NewItem(tag, 0, 0, &seen);
    Activate();
    m_device.Hold(true); // the channel's reads store nothing in between
    auto requester = NewRequester(1000);
    ASSERT_EQ(tag->AddRequester(requester, 0, item), S_OK);

    // The two times differ, so a mix-up of read time and sample time would show.
    const FILETIME read = At(100), sampled = At(90);
    struct {
        WORD quality;
        HRESULT result;
        WORD keptQuality;
        HRESULT keptResult;
        bool keepsValue;
    } const cases[] = {
        {OPC_QUALITY_GOOD, S_OK, OPC_QUALITY_GOOD, S_OK, true},
        {OPC_QUALITY_COMM_FAILURE, E_FAIL, OPC_QUALITY_COMM_FAILURE, E_FAIL, false},
        {0, S_OK, 0, E_UNEXPECTED, false},                     // success with bad quality
        {OPC_QUALITY_GOOD, E_FAIL, 0, E_UNEXPECTED, false},    // failure with good quality
        {OPC_QUALITY_UNCERTAIN, S_OK, 0, E_UNEXPECTED, false}, // uncertain counts as not good
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        CComVariant value(5.0);
        ASSERT_EQ(tag->StoreValue(0, &read, &sampled, c.quality, &value, c.result), S_OK);
        EXPECT_EQ(seen->Seen().back().quality, c.quality); // items see the sample as delivered
        FILETIME lastRead{}, sample{};
        // Starts at 1, a quality that no row keeps, so an output left unwritten fails the
        // comparison.
        WORD quality = 1;
        CComVariant out;
        HRESULT result = S_OK;
        ASSERT_EQ(tag->ReadCachedValue(0, &lastRead, &sample, &quality, &out, &result), S_OK);
        EXPECT_EQ(quality, c.keptQuality);
        EXPECT_EQ(result, c.keptResult);
        EXPECT_TRUE(FileTimeEqual(lastRead, read));
        // The read time survives in every row, the sample time only where the sample was
        // consistent. The failed read with COMM_FAILURE keeps its time of 90 though it has no
        // value; the last three rows come back with an empty time.
        EXPECT_TRUE(FileTimeEqual(sample, c.keepsValue || c.keptResult != E_UNEXPECTED ? sampled : FILETIME{}));
        EXPECT_EQ(out.vt, c.keepsValue ? VT_R8 : VT_EMPTY);
    }

    // A manual value comes back with quality 219 and the current time.
    ASSERT_EQ(tag->SetManual(1), S_OK);
    CComVariant manual(7.5);
    ASSERT_EQ(tag->SetManualValue(&manual), S_OK);
    FILETIME lastRead{}, sample{};
    WORD quality = 0;
    CComVariant out;
    HRESULT result = E_FAIL;
    ASSERT_EQ(tag->ReadCachedValue(0, &lastRead, &sample, &quality, &out, &result), S_OK);
    EXPECT_EQ(quality, kQualityManual);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(out.dblVal, 7.5);
    EXPECT_TRUE(FileTimeEqual(sample, m_clock.Now()));
    // Manual mode ends before the shutdown, so the read that follows cannot be answered with the
    // manual 7.5.
    tag->SetManual(0);

    // Shut down: the items see quality 4, the tag keeps 0 and E_UNEXPECTED.
    ASSERT_EQ(Object(tag)->Shutdown(), S_OK);
    EXPECT_EQ(seen->Seen().back().quality, kQualityConfigError);
    ASSERT_EQ(tag->ReadCachedValue(0, &lastRead, &sample, &quality, &out, &result), S_OK);
    EXPECT_EQ(quality, 0);
    EXPECT_EQ(result, E_UNEXPECTED);
    FILETIME time{};
    EXPECT_EQ(tag->ReadProperty(nullptr, 0, &time, &quality, &out), E_INVALIDARG);
    EXPECT_EQ(tag->WriteProperty(nullptr, 0, time, quality, &out), E_ABORT);
    m_device.Hold(false);
    // The item holds its tag: removed as a group removes its items.
    tag->RemoveRequester(requester, 0, item);
}

// ReadCachedValue itself returns S_OK in both cases; whether there is a value stands in the result
// it hands out. Callers have to look at both.
TEST_F(ScannerTest, CacheReadsWithoutSampleOrReadRight)
{
    auto tag = Request(u"Device1.Value");
    // The outputs start with values that must not survive: a set read time and quality 7. The read
    // has to clear them even though it has no sample to give.
    FILETIME lastRead = At(1), sample{};
    WORD quality = 7;
    CComVariant out(1);
    HRESULT result = S_OK;
    ASSERT_EQ(tag->ReadCachedValue(0, &lastRead, &sample, &quality, &out, &result), S_OK);
    EXPECT_EQ(result, E_FAIL);
    EXPECT_EQ(quality, 0);
    EXPECT_FALSE(FileTimeIsSet(lastRead));
    EXPECT_TRUE(FileTimeEqual(sample, m_clock.Now()));

    auto writeOnly = Request(u"Device1.WriteOnly");
    ASSERT_EQ(writeOnly->ReadCachedValue(0, &lastRead, &sample, &quality, &out, &result), S_OK);
    EXPECT_EQ(result, OPC_E_BADRIGHTS);
    // Nothing is stored for a sub-item that cannot be read.
    CComVariant value(1.0);
    // The update is reported as a success although nothing is kept. IsSampleBad answers S_OK for
    // yes, and a sub-item without a sample counts as bad.
    EXPECT_EQ(writeOnly->UpdateValue(0, &lastRead, &lastRead, OPC_QUALITY_GOOD, &value, S_OK), S_OK);
    EXPECT_EQ(writeOnly->IsSampleBad(0), S_OK);
}

TEST_F(ScannerTest, EachSubItemKeepsItsOwnSample)
{
    auto tag = Request(u"Device1.Value");
    const FILETIME read = At(100);
    // Stored out of order: each read finds its own value, whatever came
    // before or after it.
    for (DWORD sub : {101u, 0u, 5u, 3u}) {
        // Adding 1 gives sub-item 0 a value other than zero and each sub-item one of its own: 101
        // keeps 102 and 0 keeps 1.
        CComVariant value(LONG(sub) + 1);
        ASSERT_EQ(tag->StoreValue(sub, &read, &read, OPC_QUALITY_GOOD, &value, S_OK), S_OK);
    }
    for (DWORD sub : {0u, 3u, 5u, 101u}) {
        SCOPED_TRACE(sub);
        FILETIME lastRead{}, sample{};
        WORD quality = 0;
        CComVariant out;
        HRESULT result = E_FAIL;
        ASSERT_EQ(tag->ReadCachedValue(sub, &lastRead, &sample, &quality, &out, &result), S_OK);
        EXPECT_EQ(result, S_OK);
        EXPECT_EQ(out.vt, VT_I4);
        EXPECT_EQ(out.lVal, LONG(sub) + 1);
    }
    // Sub-item 4 lies between the stored 3 and 5, so a lookup that settled for a neighbour would
    // find a good sample here.
    EXPECT_EQ(tag->IsSampleBad(4), S_OK); // none stored
}

// With a requester at 500 ms the sample lasts 1000 ms: at 999 it is still current, at 1000 it has
// expired. A tag with neither requester nor sample counts as expired from the start.
TEST_F(ScannerTest, SampleExpiresTwiceTheRequesterRateAfterItsRead)
{
    Activate();
    auto tag = Request(u"Device1.Value");
    auto requester = NewRequester(500);
    auto item = NewItem(tag);
    BOOL expired = 0;
    EXPECT_EQ(tag->IsExpired(&expired), S_OK);
    EXPECT_EQ(expired, 1);
    ASSERT_EQ(tag->AddRequester(requester, 0, item), S_OK);
    m_device.Hold(true); // no channel read gets in between
    // Taken from the fixture's clock, which the test then advances by hand, so the age comes out
    // exact to the millisecond.
    const FILETIME read = m_clock.Now();
    CComVariant value(1.0);
    ASSERT_EQ(tag->StoreValue(0, &read, &read, OPC_QUALITY_GOOD, &value, S_OK), S_OK);
    m_clock.Advance(999);
    tag->IsExpired(&expired);
    EXPECT_EQ(expired, 0);
    m_clock.Advance(1);
    tag->IsExpired(&expired);
    EXPECT_EQ(expired, 1);
    m_device.Hold(false);
    tag->RemoveRequester(requester, 0, item);
}

// Levels 4 down to 1 let more and more through. At 4 only the same type passes; VT_I4 to VT_R4 is
// refused at 3 and allowed at 2; VT_I2 to VT_UI1 is refused at 2 and allowed at 1; VT_DATE to
// VT_R8 is still refused at 1. Levels 0 and 5 allow the conversions listed for them, and 6 refuses
// even an equal type. An array at level 3 passes as its own type but not as text.
TEST(TagStrictness, DeliverableTypesByLevel)
{
    const struct {
        DWORD level;
        VARTYPE canonical, requested;
        bool allowed;
    } cases[] = {
        {5, VT_R8, VT_I4, true},
        {0, VT_BSTR, VT_DATE, true},
        {4, VT_I2, VT_I2, true},
        {4, VT_I2, VT_I4, false},
        {3, VT_R8, VT_BSTR, true},
        {3, VT_R8, VT_I4, false},
        {3, VT_I1, VT_CY, true},
        {3, VT_I2, VT_I1, false},
        {3, VT_I4, VT_R4, false},
        {3, VT_UI4, VT_CY, true},
        {3, VT_R4, VT_R8, true},
        {3, VT_CY, VT_R4, false},
        {3, VT_BOOL, VT_UI2, true},
        {3, VT_BOOL, VT_CY, false},
        {3, VT_UI1, VT_UI2, true},
        {3, VT_UI2, VT_I2, false},
        {3, VT_DATE, VT_BSTR, true},
        {3, VT_DATE, VT_R8, false},
        {3, VT_ARRAY | VT_I2, VT_BSTR, false},
        {3, VT_ARRAY | VT_I2, VT_ARRAY | VT_I2, true},
        {2, VT_I4, VT_R4, true},
        {2, VT_UI4, VT_R4, true},
        {2, VT_CY, VT_R4, true},
        {2, VT_I2, VT_UI1, false},
        {1, VT_I2, VT_UI1, true},
        {1, VT_R8, VT_UI4, true},
        {1, VT_DATE, VT_R8, false},
        {1, VT_BOOL, VT_I4, true},
        {6, VT_I2, VT_I2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.canonical << " -> " << c.requested);
        EXPECT_EQ(COPCTag::StrictnessAllows(c.level, c.canonical, c.requested), c.allowed);
    }
}

TEST_F(ScannerTest, TagChecksRequestedTypesByItsStrictness)
{
    auto tag = Request(u"Device1.Value");
    EXPECT_EQ(tag->CheckRequestedType(0, VT_I4), S_OK); // the default level 5 takes everything
    ASSERT_EQ(tag->SetConversionStrictness(3), S_OK);
    EXPECT_EQ(tag->CheckRequestedType(0, VT_BSTR), S_OK);
    // A refused type is reported as S_FALSE, which still passes a SUCCEEDED test, so callers must
    // compare with S_OK.
    EXPECT_EQ(tag->CheckRequestedType(0, VT_I4), S_FALSE);
    CComVariant value(2.5);
    EXPECT_EQ(tag->ConvertToRequestedType(&value, VT_BSTR, 0), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    // The value was converted in place and is text by now. VT_EMPTY names no particular type, so
    // the call succeeds with it as it is.
    EXPECT_EQ(tag->ConvertToRequestedType(&value, VT_EMPTY, 0), S_OK);
    CComVariant text(u"x");
    // Passing the strictness check is not enough: the text x holds no number, so the conversion
    // itself fails.
    EXPECT_TRUE(FAILED(tag->ConvertToRequestedType(&text, VT_R8, 0)));
}

TEST_F(ScannerTest, AnalogRangeNeedsAPositiveSpan)
{
    auto tag = Request(u"Device1.Value");
    // Equal limits give a span of 0 and are refused, and the refusal leaves the type at 0. The
    // range from -10 to 30 below gives a span of 40.
    EXPECT_EQ(tag->SetAnalogEURange(5, 5), E_INVALIDARG);
    DWORD type = 9;
    tag->GetEUType(&type);
    EXPECT_EQ(type, 0u);
    ASSERT_EQ(tag->SetAnalogEURange(-10, 30), S_OK);
    double span = 0;
    tag->GetEUSpan(&span);
    EXPECT_EQ(span, 40);
    CComVariant info;
    ASSERT_EQ(tag->GetEUInfo(&info), S_OK);
    ASSERT_EQ(info.vt, VT_ARRAY | VT_R8);
    // The limits come as an array of doubles in which index 1 is the high one.
    LONG index = 1;
    double high = 0;
    SafeArrayGetElement(info.parray, &index, &high);
    EXPECT_EQ(high, 30);
}

TEST_F(ScannerTest, EqualSamplesRenewOnlyTheTimesUnlessAnItemMustSeeThem)
{
    auto tag = Request(u"Device1.Value");
    CFakeItem* seen = nullptr;
    auto item = NewItem(tag, 0, 0, &seen);
    // The fakes ask for every sample unless this is cleared, which the last part of the test
    // relies on. It is set before the item joins the tag.
    seen->m_everySample = false;
    Activate();
    m_device.Hold(true); // the channel's reads store nothing in between
    auto requester = NewRequester(1000);
    ASSERT_EQ(tag->AddRequester(requester, 0, item), S_OK);

    enum Step { Store, Resend, Join };
    // The rows build on each other and the counts are running totals. An uncertain sample with
    // S_OK is kept as quality 0 and E_UNEXPECTED, so its repeat differs from what is kept and is
    // handed out again, 3 then 4. The communication failure is kept as it came, so its repeat
    // stays at 5.
    struct {
        Step step;
        double value;
        WORD quality;
        HRESULT result;
        size_t seenAfter; // samples the item was handed in all
    } const steps[] = {
        {Store, 5.0, OPC_QUALITY_GOOD, S_OK, 1}, // the first since the item joined
        {Store, 5.0, OPC_QUALITY_GOOD, S_OK, 1}, // equal: times only
        {Store, 6.0, OPC_QUALITY_GOOD, S_OK, 2},
        {Store, 6.0, OPC_QUALITY_UNCERTAIN, S_OK, 3}, // kept as bad: the next is told too
        {Store, 6.0, OPC_QUALITY_UNCERTAIN, S_OK, 4},
        {Store, 6.0, OPC_QUALITY_COMM_FAILURE, E_FAIL, 5},
        {Store, 6.0, OPC_QUALITY_COMM_FAILURE, E_FAIL, 5},
        {Resend, 0, 0, S_OK, 5},
        {Store, 6.0, OPC_QUALITY_COMM_FAILURE, E_FAIL, 6},
        {Store, 6.0, OPC_QUALITY_COMM_FAILURE, E_FAIL, 6},
        {Join, 0, 0, S_OK, 6}, // a second item joins the sub-item
        {Store, 6.0, OPC_QUALITY_COMM_FAILURE, E_FAIL, 7},
        {Store, 6.0, OPC_QUALITY_COMM_FAILURE, E_FAIL, 7},
    };
    CComPtr<IOPCTKItem> joined;
    CFakeItem* joinedSeen = nullptr;
    LONG minute = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(&s - steps);
        if (s.step == Resend) {
            // Hands out nothing by itself: the count stays at 5 until the next store, which goes
            // out although it is equal. The one after that is held back again.
            ASSERT_EQ(tag->ResendNextSample(0), S_OK);
        } else if (s.step == Join) {
            joined = NewItem(tag, 0, 0, &joinedSeen);
            joinedSeen->m_everySample = false;
            // A joining item has seen nothing yet, so the next equal sample is handed out once
            // more, and the item already there gets it too: its count goes from 6 to 7.
            ASSERT_EQ(tag->AddRequester(requester, 0, joined), S_FALSE);
        } else {
            // The first declarator is complete before the second begins, so both times come from
            // the same, already raised number.
            const FILETIME read = At(++minute), sampled = At(minute);
            CComVariant value(s.value);
            ASSERT_EQ(tag->StoreValue(0, &read, &sampled, s.quality, &value, s.result), S_OK);
            FILETIME lastRead{}, sample{};
            // Asked after each store, also where the item was not told: an equal sample must still
            // renew the times.
            ASSERT_EQ(tag->GetStoredTimes(0, &lastRead, &sample), S_OK);
            EXPECT_TRUE(FileTimeEqual(lastRead, read));
        }
        EXPECT_EQ(seen->Seen().size(), s.seenAfter);
    }
    ASSERT_NE(joinedSeen, nullptr);
    // Of the two stores after the join only the first went out, so the newcomer has seen one.
    EXPECT_EQ(joinedSeen->Seen().size(), 1u);

    // An item that must see every sample gets the equal ones as well.
    CFakeItem* everySeen = nullptr;
    auto every = NewItem(tag, 0, 0, &everySeen);
    ASSERT_EQ(tag->AddRequester(requester, 0, every), S_FALSE);
    // All three samples equal the one already kept, so none would go out if this item did not ask
    // for each of them.
    for (int i = 0; i < 3; ++i) {
        const FILETIME read = At(++minute);
        CComVariant value(6.0);
        ASSERT_EQ(tag->StoreValue(0, &read, &read, OPC_QUALITY_COMM_FAILURE, &value, E_FAIL), S_OK);
    }
    EXPECT_EQ(everySeen->Seen().size(), 3u);
    m_device.Hold(false);
    tag->RemoveRequester(requester, 0, every);
    tag->RemoveRequester(requester, 0, joined);
    tag->RemoveRequester(requester, 0, item);
}

// Eight threads of 2000 rounds must leave 16,000 in each of the three counters, so a lost
// increment shows. The counters belong to the class and not to a tag, which is why they are
// cleared before the threads start.
TEST(TagStatistics, CountsFromManyThreadsAddUpAndTheClearStartsThemAgain)
{
    CComObject<COPCTag>* made = nullptr;
    ASSERT_EQ(CComObject<COPCTag>::CreateInstance(&made), S_OK);
    CComPtr<IOPCTKTag> tag(made);
    COPCTag::ClearPerformanceCounts();
    constexpr int kThreads = 8, kEach = 2000;
    const FILETIME time = At(100);
    {
        // The jthreads join when the block ends. The block is there so that the counters are read
        // only after all threads have finished.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&tag, &time] {
                for (int i = 0; i < kEach; ++i) {
                    CComVariant value(i);
                    tag->StoreValue(0, &time, &time, OPC_QUALITY_GOOD, &value, S_OK);
                    COPCTag::CountDeviceRead();
                    COPCTag::CountDeviceWrite();
                }
            });
        }
    }
    // The index after the device reads is that of the device writes.
    for (LONG counter : {kCounterTagCacheUpdates, kCounterTagDeviceReads, kCounterTagDeviceReads + 1})
        EXPECT_EQ(COPCTag::ReadStatistic(counter), kThreads * kEach) << counter;
    COPCTag::ClearPerformanceCounts();
    for (LONG counter : {kCounterTagCacheUpdates, kCounterTagDeviceReads, kCounterTagDeviceReads + 1})
        EXPECT_EQ(COPCTag::ReadStatistic(counter), 0) << counter;
    CComVariant value(1);
    tag->StoreValue(0, &time, &time, OPC_QUALITY_GOOD, &value, S_OK);
    // The count starts from zero again: one store gives 1, not 16,001.
    EXPECT_EQ(COPCTag::ReadStatistic(kCounterTagCacheUpdates), 1);
}

// Items leave a sub-item from any place in its list: each store reaches
// exactly the items still registered, down to the last.
TEST_F(ScannerTest, StoresReachTheItemsLeftAfterAnyLeaves)
{
    auto tag = Request(u"Device1.Value");
    Activate();
    m_device.Hold(true);
    auto requester = NewRequester(1000);
    std::vector<CComPtr<IOPCTKItem>> items;
    std::vector<CFakeItem*> seen;
    for (int i = 0; i < 3; ++i) {
        CFakeItem* fake = nullptr;
        items.push_back(NewItem(tag, 0, 0, &fake));
        seen.push_back(fake);
        ASSERT_EQ(tag->AddRequester(requester, 0, items.back()), i == 0 ? S_OK : S_FALSE);
    }
    const struct {
        int leaving;                   // -1: none
        std::vector<size_t> seenAfter; // samples each item was handed in all
    } steps[] = {
        {-1, {1, 1, 1}},
        {1, {2, 1, 2}},
        {0, {2, 1, 3}},
    };
    LONG minute = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(&s - steps);
        if (s.leaving >= 0) { EXPECT_EQ(tag->RemoveRequester(requester, 0, items[s.leaving]), S_FALSE); }
        DWORD count = 0;
        ASSERT_EQ(tag->GetRequesterCount(0, &count), S_OK);
        // The first row removes nobody and each later row removes one item, so the row number is
        // also the number gone. The same requester counts once for each item it registered.
        EXPECT_EQ(count, DWORD(3 - (&s - steps)));
        const FILETIME read = At(++minute);
        // The value is new in each row, 1.0, 2.0, 3.0, so no store can pass for an equal sample
        // and be held back.
        CComVariant value(minute * 1.0);
        ASSERT_EQ(tag->StoreValue(0, &read, &read, OPC_QUALITY_GOOD, &value, S_OK), S_OK);
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i]->Seen().size(), s.seenAfter[i]) << i;
    }
    m_device.Hold(false);
    // The last one out gets S_OK where the earlier removals got S_FALSE, and the sub-item then
    // reports 0 requesters without an error.
    EXPECT_EQ(tag->RemoveRequester(requester, 0, items[2]), S_OK);
    DWORD count = 1;
    EXPECT_EQ(tag->GetRequesterCount(0, &count), S_OK);
    EXPECT_EQ(count, 0u);
}
