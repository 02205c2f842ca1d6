/*
 * Checks how long the scanner keeps things alive: tags shared by item ID, the device layer
 * switched on for its clients, and the operations that carry reads. A released tag turns dormant
 * and is removed by a sweep once it is old enough, and the device layer stops some time after the
 * last client has left. Tests set these periods with SetTimes and move m_clock by hand, then use
 * WaitUntil where the work is done by a scheduler task. The last two tests change leaves and check
 * that tags notice.
 */
#include <thread>

#include "ServerToolkit/RuntimeLIB/DA/COPCSubscriptionGroup.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ScannerTestSupport.h"

using namespace sctest;

namespace {

// Takes the query as a member pointer, so one helper serves all the tag counts. The -1 can't be
// mistaken for a count if the query fails, and EXPECT is used because ASSERT does not compile in a
// function that returns a value.
LONG Count(IOPCTKScanner* scanner, HRESULT (STDMETHODCALLTYPE IOPCTKScanner::*query)(LONG*))
{
    LONG count = -1;
    EXPECT_EQ((scanner->*query)(&count), S_OK);
    return count;
}

} // namespace

TEST_F(ScannerTest, TagsAreSharedByItemIDAndReleasedOnce)
{
    auto first = Request(u"Device1.Value");
    auto second = Request(u"Device1.Value");
    EXPECT_TRUE(first.IsEqualObject(second));
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetTagCount), 1);
    CComPtr<IOPCTKTag> unknown;
    EXPECT_EQ(m_scannerUnknown->RequestTag(u"", u"Device1.Nothing", nullptr, &unknown), OPC_E_INVALIDITEMID);
    EXPECT_EQ(unknown, nullptr);
    CComPtr<IOPCTKTag> found;
    EXPECT_EQ(m_scannerUnknown->FindTag(u"", u"Device1.Value", &found), S_OK);
    EXPECT_TRUE(found.IsEqualObject(first));
    // Has the ID of a known tag but was not handed out by the scanner. Release goes by the object
    // and not by its ID, so it must fail and leave the real tag alone.
    auto stranger = Make<COPCTag, IOPCTKTag>();
    stranger->SetItemID(u"Device1.Value");
    EXPECT_EQ(m_scannerUnknown->ReleaseTag(nullptr, stranger), E_FAIL);
}

TEST_F(ScannerTest, UnusedTagsStayDormantUntilTheSweepFindsThemOldEnough)
{
    // In milliseconds: how long a released tag stays dormant, how often the sweep runs, and how
    // long the device layer stays on after the last client.
    m_scanner->SetTimes(600000, 10000, 0);
    ASSERT_EQ(m_scannerUnknown->Start(), S_OK);
    auto tag = Request(u"Device1.Value");
    ASSERT_EQ(m_scannerUnknown->ReleaseTag(nullptr, tag), S_OK);
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetDormantTagCount), 1);
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetRequestedTagCount), 0);

    // Requested again while dormant: the same tag, in use again.
    auto again = Request(u"Device1.Value");
    EXPECT_TRUE(again.IsEqualObject(tag));
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetDormantTagCount), 0);
    ASSERT_EQ(m_scannerUnknown->ReleaseTag(nullptr, again), S_OK);

    // The age counts from the last release. 590000 is 10000 short of the limit, so the next step
    // of 10000 reaches exactly 600000 and the tag goes.
    m_clock.Advance(590000); // swept many times, never old enough
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetTagCount), 1);
    m_clock.Advance(10000);
    EXPECT_TRUE(test::WaitUntil([&] { return Count(m_scannerUnknown, &IOPCTKScanner::GetTagCount) == 0; }));
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetDormantTagCount), 0);
}

TEST_F(ScannerTest, ShortDormantTimeDropsAReleasedTagAtOnce)
{
    // The dormant time of 5000 is shorter than the sweep period of 10000. The tag is then dropped
    // inside ReleaseTag, which is why this test needs neither Start nor a wait.
    m_scanner->SetTimes(5000, 10000, 0);
    auto tag = Request(u"Device1.Value");
    ASSERT_EQ(m_scannerUnknown->ReleaseTag(nullptr, tag), S_OK);
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetTagCount), 0);
    // The scanner no longer knows the tag, so a second release is an error and not a silent
    // success.
    EXPECT_EQ(m_scannerUnknown->ReleaseTag(nullptr, tag), E_FAIL);
}

TEST_F(ScannerTest, ShutDownTagsLeaveTheMapAndTheDormantCount)
{
    m_scanner->SetTimes(600000, 10000, 0);
    ASSERT_EQ(m_scannerUnknown->Start(), S_OK);
    auto old = Request(u"Device1.Value");
    static_cast<COPCTag*>(old.p)->Shutdown();
    // A tag that is shut down is not shared any more: the same ID now gives a new tag. Both count
    // until the old one is released, hence the 2 below.
    auto fresh = Request(u"Device1.Value");
    EXPECT_FALSE(fresh.IsEqualObject(old));
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetTagCount), 2);
    ASSERT_EQ(m_scannerUnknown->ReleaseTag(nullptr, old), S_OK);
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetTagCount), 1);
    // The old tag skipped the dormant state and was removed at its release, although the dormant
    // time is long.
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetDormantTagCount), 0);

    // Shut down while dormant: the next sweep takes it and the count.
    ASSERT_EQ(m_scannerUnknown->ReleaseTag(nullptr, fresh), S_OK);
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetDormantTagCount), 1);
    static_cast<COPCTag*>(fresh.p)->Shutdown();
    m_clock.Advance(10000);
    EXPECT_TRUE(test::WaitUntil([&] { return Count(m_scannerUnknown, &IOPCTKScanner::GetTagCount) == 0; }));
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetDormantTagCount), 0);
}

// The sweep takes each dormant tag when its own time is up: one released
// later stays for its full time, and one requested and released again
// counts from its last release.
TEST_F(ScannerTest, EachDormantTagExpiresAtItsOwnTime)
{
    // With a limit of 30000, the first tag is released at 0 and due at 30000. The second is
    // released at 10000 and due at 40000, and so is the third, whose earlier release at 0 no
    // longer counts.
    m_scanner->SetTimes(30000, 10000, 0);
    ASSERT_EQ(m_scannerUnknown->Start(), S_OK);
    auto first = Request(u"Device1.Value");
    auto second = Request(u"Device1.Int");
    auto third = Request(u"Device2.Value");
    ASSERT_EQ(m_scannerUnknown->ReleaseTag(nullptr, first), S_OK);
    ASSERT_EQ(m_scannerUnknown->ReleaseTag(nullptr, third), S_OK);
    m_clock.Advance(10000);
    ASSERT_EQ(m_scannerUnknown->ReleaseTag(nullptr, second), S_OK);
    auto again = Request(u"Device2.Value"); // the third, used again and left again
    ASSERT_EQ(m_scannerUnknown->ReleaseTag(nullptr, again), S_OK);
    // The third tag was released twice but is counted once, as requesting it again took it out of
    // the dormant ones.
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetDormantTagCount), 3);

    m_clock.Advance(20000); // the first's time is up
    EXPECT_TRUE(test::WaitUntil([&] { return Count(m_scannerUnknown, &IOPCTKScanner::GetTagCount) == 2; }));
    CComPtr<IOPCTKTag> found;
    // S_FALSE means that no such tag is held; it is not a failure code.
    EXPECT_EQ(m_scannerUnknown->FindTag(u"", u"Device1.Value", &found), S_FALSE);
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetDormantTagCount), 2);
    m_clock.Advance(10000); // the second's and the third's
    EXPECT_TRUE(test::WaitUntil([&] { return Count(m_scannerUnknown, &IOPCTKScanner::GetTagCount) == 0; }));
    EXPECT_EQ(Count(m_scannerUnknown, &IOPCTKScanner::GetDormantTagCount), 0);
}

TEST_F(ScannerTest, ClientBackWithinTheStopDelayKeepsTheDeviceLayerOn)
{
    m_scanner->SetTimes(600000, 10000, 5000);
    ASSERT_EQ(m_scannerUnknown->AddClient(), S_OK);
    ASSERT_EQ(m_scannerUnknown->AddClient(), S_OK);
    // Two clients, one activation: only the first one switches the device layer on.
    EXPECT_EQ(m_scanner->m_activations, 1);
    ASSERT_EQ(m_scannerUnknown->RemoveClient(), S_OK);
    ASSERT_EQ(m_scannerUnknown->RemoveClient(), S_OK);
    // One millisecond short of the stop delay, so the stop is still pending when the client
    // returns.
    m_clock.Advance(4999);
    EXPECT_EQ(m_scanner->m_deactivations, 0);
    ASSERT_EQ(m_scannerUnknown->AddClient(), S_OK); // cancels the pending stop
    EXPECT_EQ(m_scanner->m_activations, 1);
    // Goes well past the time of the cancelled stop, 9999 after the last client left, to show that
    // it does not fire late.
    m_clock.Advance(5000);
    EXPECT_EQ(m_scanner->m_deactivations, 0);
    EXPECT_TRUE(m_scanner->IsActive());

    ASSERT_EQ(m_scannerUnknown->RemoveClient(), S_OK);
    m_clock.Advance(5000);
    EXPECT_TRUE(test::WaitUntil([&] { return m_scanner->m_deactivations == 1; }));
    EXPECT_FALSE(m_scanner->IsActive());
    // There is no client left, so the count must not drop below zero.
    EXPECT_EQ(m_scannerUnknown->RemoveClient(), E_UNEXPECTED);
}

TEST_F(ScannerTest, NoStopDelayDeactivatesInsideRemoveClient)
{
    m_scanner->SetTimes(600000, 10000, 0);
    ASSERT_EQ(m_scannerUnknown->AddClient(), S_OK);
    ASSERT_EQ(m_scannerUnknown->RemoveClient(), S_OK);
    // Checked without waiting: with a delay of 0 the layer is already off when RemoveClient
    // returns.
    EXPECT_EQ(m_scanner->m_deactivations, 1);
}

// A stop task already running when a client comes back must not switch the
// device layer off under it.
TEST_F(ScannerTest, ClientArrivingWhileTheStopTaskRunsKeepsTheDeviceLayerOn)
{
    m_scanner->SetTimes(600000, 10000, 5000);
    ASSERT_EQ(m_scannerUnknown->AddClient(), S_OK);
    ASSERT_EQ(m_scannerUnknown->RemoveClient(), S_OK);
    {
        // The stop task comes due and waits for the activation lock, which
        // the arriving client holds.
        auto activation = m_scanner->HoldActivation();
        m_clock.Advance(5000);
        // The client may only arrive once the task is running. Earlier, AddClient would simply
        // cancel the pending stop, which is the case tested further up.
        ASSERT_TRUE(test::WaitUntil([] { return g_ComponentScheduler.Get()->GetRunningCount() >= 1; }));
        // Called by the thread that already holds the activation lock, so AddClient must not block
        // on its own holder.
        ASSERT_EQ(m_scannerUnknown->AddClient(), S_OK);
    }
    // The block above has ended and freed the lock, so the task can go on. Waiting for its end
    // matters: before that, zero deactivations would prove nothing.
    EXPECT_TRUE(test::WaitUntil([] { return g_ComponentScheduler.Get()->GetRunningCount() == 0; }));
    EXPECT_EQ(m_scanner->m_deactivations, 0);
    EXPECT_TRUE(m_scanner->IsActive());
}

// The pool has 20 operations. With the device held, 20 readers each keep one busy and the 21st
// cannot start until one comes back.
TEST_F(ScannerTest, TwentyFirstReadWaitsForAPooledOperation)
{
    m_device.values[u"Device1.Value"] = CComVariant(1.0);
    auto tag = Request(u"Device1.Value");
    auto group = Make<CFakeGroup, IOPCTKGroup>();
    // Held before the first thread starts, otherwise early reads could finish and free their
    // operations.
    m_device.Hold(true);
    std::vector<std::thread> readers;
    std::atomic<int> done{0};
    for (int i = 0; i < 21; ++i) {
        readers.emplace_back([&] {
            // COM is set up for each thread separately, so every reader has to do this for itself.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            auto item = NewItem(tag);
            IOPCTKItem* items[] = {item};
            OPCHANDLE handle;
            FILETIME time;
            WORD quality;
            CComVariant value;
            HRESULT error;
            EXPECT_EQ(m_scannerUnknown->ExecuteRead(group, 1, nullptr, items, &handle, &time, &quality, &value, &error),
                      S_OK);
            ++done;
            CoUninitialize();
        });
    }
    // Waits until 20 reads are stuck in the device, so the two checks below see a steady state.
    ASSERT_TRUE(m_device.WaitForWaiting(20));
    EXPECT_EQ(m_device.Reads(), 20); // the 21st has no operation
    EXPECT_EQ(done, 0);
    m_device.Hold(false);
    // Every thread must be joined before the vector goes away, and the final counts are complete
    // only after that.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(m_device.Reads(), 21);
    EXPECT_EQ(done, 21);
}

TEST_F(ScannerTest, SubscriptionsAreTheScannersClients)
{
    m_scanner->SetTimes(600000, 10000, 0);
    auto group = Make<CFakeGroup, IOPCTKGroup>();
    CComPtr<IOPCTKSubscription> engine;
    RegisterSubscriptionEngine();
    ASSERT_EQ(m_scannerUnknown->AddSubscription(group, &engine), S_OK);
    ASSERT_TRUE(engine);
    // Adding a subscription counts as adding a client, so it activates the device layer. Removing
    // the only one takes the client away, and with no stop delay the layer is off at once.
    EXPECT_EQ(m_scanner->m_activations, 1);
    EXPECT_EQ(m_scannerUnknown->RemoveSubscription(engine), S_OK);
    EXPECT_EQ(m_scanner->m_deactivations, 1);
    // An engine that was already removed is refused by its own error, not by the E_UNEXPECTED of a
    // surplus RemoveClient.
    EXPECT_EQ(m_scannerUnknown->RemoveSubscription(engine), E_INVALIDARG);
}

// The leaf is marked through the address space and the tag is not told by the test. It finds out
// when asked, with E_ABORT, while the tag of the other device still answers S_OK.
TEST_F(ScannerTest, ATagSeesItsLeafDeletedAtItsNextCheckAndOnlyItsOwn)
{
    auto tag = Request(u"Device1.Value");
    auto other = Request(u"Device2.Value");
    EXPECT_EQ(tag->CheckConfiguration(), S_OK);
    EXPECT_EQ(tag->CheckConfiguration(), S_OK); // nothing moved since
    CComPtr<IOPCTKBranch> device;
    ASSERT_EQ(m_root->GetBranch(u"Device1", &device), S_OK);
    CComPtr<IOPCTKLeaf> leaf;
    ASSERT_EQ(device->GetLeaf(u"Value", &leaf), S_OK);
    ASSERT_EQ(leaf->MarkDeleted(FALSE, TRUE), S_OK);
    EXPECT_EQ(tag->CheckConfiguration(), E_ABORT);
    EXPECT_EQ(other->CheckConfiguration(), S_OK);
}

TEST_F(ScannerTest, ATagSeesItsLeafRightsAndTypeChangeAtItsNextRead)
{
    auto tag = Request(u"Device1.Value");
    auto other = Request(u"Device2.Value");
    DWORD rights = 0, otherRights = 0;
    ASSERT_EQ(tag->GetAccessRights(0, &rights), S_OK);
    ASSERT_EQ(other->GetAccessRights(0, &otherRights), S_OK);
    ASSERT_EQ(rights, DWORD(OPC_READABLE | OPC_WRITEABLE));
    // Asking twice before the change matters: a tag that holds on to its first answer must still
    // notice the new rights below.
    ASSERT_EQ(tag->GetAccessRights(0, &rights), S_OK); // again, nothing moved
    EXPECT_EQ(rights, DWORD(OPC_READABLE | OPC_WRITEABLE));
    CComPtr<IOPCTKBranch> device;
    ASSERT_EQ(m_root->GetBranch(u"Device1", &device), S_OK);
    CComPtr<IOPCTKLeaf> leaf;
    ASSERT_EQ(device->GetLeaf(u"Value", &leaf), S_OK);
    ASSERT_EQ(leaf->SetAccessRights(OPC_WRITEABLE), S_OK);
    EXPECT_EQ(tag->GetAccessRights(0, &rights), S_OK);
    EXPECT_EQ(rights, DWORD(OPC_WRITEABLE));
    // Reuses rights for the other tag and compares it with what that tag said before the change.
    EXPECT_EQ(other->GetAccessRights(0, &rights), S_OK);
    EXPECT_EQ(rights, otherRights);
    ASSERT_EQ(leaf->SetAccessRights(OPC_READABLE), S_OK);
    EXPECT_EQ(tag->GetAccessRights(0, &rights), S_OK);
    EXPECT_EQ(rights, DWORD(OPC_READABLE));

    VARTYPE type = VT_EMPTY;
    // The new type must show up through both queries: VT_I2 through GetCanonicalDataType here,
    // VT_BSTR through GetValueType below. Neither change may disturb the rights set before.
    ASSERT_EQ(leaf->SetDataType(0, VT_I2), S_OK);
    EXPECT_EQ(tag->GetCanonicalDataType(0, &type), S_OK);
    EXPECT_EQ(type, VT_I2);
    ASSERT_EQ(leaf->SetDataType(0, VT_BSTR), S_OK);
    EXPECT_EQ(tag->GetValueType(0, &type), S_OK);
    EXPECT_EQ(type, VT_BSTR);
    EXPECT_EQ(tag->GetAccessRights(0, &rights), S_OK);
    EXPECT_EQ(rights, DWORD(OPC_READABLE));
}
