// A group's synchronous reads and writes in this process, on the runtime's
// own counter items (no database needed): cache and device reads with their
// qualities, refused access, unknown handles, max ages and writes.
#include "ServerToolkit/RuntimeLIB/tests/support/DATestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"

namespace {

using da::kClearCounters;
using da::kStatusCalls;

class SyncIOTest : public da::DAServerTest {
protected:
    SyncIOTest()
    {
        // The runtime reads its settings when it starts: start it again.
        m_server.Release();
        rt::WriteSetting(u"CreateCounters", 1);
        EXPECT_EQ(COPCServer::CreateInstance(&m_server), S_OK);
    }
    void GetStatus()
    {
        OPCSERVERSTATUS* status = nullptr;
        ASSERT_EQ(m_server->GetStatus(&status), S_OK);
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
    }
};

TEST_F(SyncIOTest, CacheReadMarksInactiveItemsAndRefusedAccess)
{
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCSyncIO> io(added.group);
    ASSERT_TRUE(io);
    da::CItems active(added.group, {{kStatusCalls, TRUE, 1}});
    // The active item's cache is filled by the subscription; an item added
    // later starts from the tag's sample.
    ASSERT_TRUE(test::WaitUntil([&] { return da::ReadOne(io, OPC_DS_CACHE, active[0]).quality == OPC_QUALITY_GOOD; }));
    da::CItems more(added.group, {{kStatusCalls, FALSE, 2}, {kClearCounters, TRUE, 3}});
    OPCHANDLE handles[4] = {active[0], more[0], more[1], 0xDEAD};
    da::CReadResult read = da::Read(io, OPC_DS_CACHE, 4, handles);
    EXPECT_EQ(read.hr, S_FALSE);
    const struct {
        OPCHANDLE client;
        HRESULT error;
        WORD quality;
        bool hasValue;
    } expected[] = {
        {1, S_OK, OPC_QUALITY_GOOD, true},
        {2, S_OK, OPC_QUALITY_OUT_OF_SERVICE, false}, // inactive item of an active group
        {3, OPC_E_BADRIGHTS, OPC_QUALITY_BAD, false},
        {0, OPC_E_INVALIDHANDLE, 0, false},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read.errors[i], expected[i].error);
        EXPECT_EQ(read.states[i].hClient, expected[i].client);
        EXPECT_EQ(read.states[i].wQuality, expected[i].quality);
        EXPECT_EQ(read.states[i].vDataValue.vt != VT_EMPTY, expected[i].hasValue);
    }

    // In an inactive group every readable item is out of service.
    BOOL inactive = FALSE;
    DWORD revised = 0;
    ASSERT_EQ(added.group->SetState(nullptr, &revised, &inactive, nullptr, nullptr, nullptr, nullptr), S_OK);
    read = da::Read(io, OPC_DS_CACHE, 2, handles);
    EXPECT_EQ(read.hr, S_OK);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read.errors[i], S_OK);
        EXPECT_EQ(read.states[i].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
        EXPECT_EQ(read.states[i].vDataValue.vt, VT_EMPTY);
    }
}

TEST_F(SyncIOTest, ItemsWithoutASampleAreOutOfServiceWhileInactive)
{
    // Each item's tag never had a sample: no active item or device read asked for one.
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCSyncIO> io(added.group);
    da::CItems inactiveItem(added.group, {{kStatusCalls, FALSE, 1}});
    CAdded idle = Add(u"Idle", 10);
    BOOL inactive = FALSE;
    DWORD revised = 0;
    ASSERT_EQ(idle.group->SetState(nullptr, &revised, &inactive, nullptr, nullptr, nullptr, nullptr), S_OK);
    CComQIPtr<IOPCSyncIO> idleIo(idle.group);
    da::CItems inInactiveGroup(idle.group, {{u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_AddGroup", TRUE, 2}});

    for (auto [group, handle] : {std::pair{io.p, inactiveItem[0]}, {idleIo.p, inInactiveGroup[0]}}) {
        SCOPED_TRACE(handle);
        da::CReadResult read = da::Read(group, OPC_DS_CACHE, 1, &handle);
        EXPECT_EQ(read.hr, S_OK);
        ASSERT_EQ(read.errors.size(), 1u);
        EXPECT_EQ(read.errors[0], S_OK);
        EXPECT_EQ(read.states[0].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
        EXPECT_EQ(read.states[0].vDataValue.vt, VT_EMPTY);
    }
}

TEST_F(SyncIOTest, DeviceReadGivesTheCurrentValue)
{
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCSyncIO> io(added.group);
    da::CItems items(added.group, {{kStatusCalls, FALSE, 5}});
    GetStatus();
    GetStatus();
    da::CReadOne first = da::ReadOne(io, OPC_DS_DEVICE, items[0]);
    EXPECT_EQ(first.error, S_OK);
    EXPECT_EQ(first.quality, OPC_QUALITY_GOOD);
    EXPECT_EQ(first.value, 2);
    GetStatus();
    EXPECT_EQ(da::ReadOne(io, OPC_DS_DEVICE, items[0]).value, 3);
}

TEST_F(SyncIOTest, RefusedReadsLeaveNoArrays)
{
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCSyncIO> io(added.group);
    da::CItems items(added.group, {{kStatusCalls, TRUE, 1}});
    OPCHANDLE handle = items[0];
    OPCITEMSTATE* states = reinterpret_cast<OPCITEMSTATE*>(1);
    HRESULT* errors = reinterpret_cast<HRESULT*>(1);
    EXPECT_EQ(io->Read(OPCDATASOURCE(3), 1, &handle, &states, &errors), E_INVALIDARG);
    EXPECT_EQ(states, nullptr);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(io->Read(OPC_DS_CACHE, 0, &handle, &states, &errors), E_INVALIDARG);

    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(m_server->RemoveGroup(added.handle, TRUE), S_OK);
    EXPECT_EQ(io->Read(OPC_DS_CACHE, 1, &handle, &states, &errors), E_FAIL);
    errors = reinterpret_cast<HRESULT*>(1);
    EXPECT_EQ(io->Write(1, &handle, &value, &errors), E_FAIL);
    EXPECT_EQ(errors, nullptr);
}

TEST_F(SyncIOTest, WriteReportsEachItem)
{
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCSyncIO> io(added.group);
    da::CItems items(added.group, {{kClearCounters, TRUE, 1}, {kStatusCalls, TRUE, 2}, {kClearCounters, TRUE, 3}});
    GetStatus();
    OPCHANDLE handles[4] = {items[0], items[1], items[2], 0xDEAD};
    CComVariant values[4] = {CComVariant(LONG(1)), CComVariant(LONG(1)), CComVariant(), CComVariant(LONG(1))};
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Write(4, handles, values, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_BADRIGHTS); // a counter is read-only
    EXPECT_EQ(errors[2], OPC_E_BADTYPE);   // an empty value
    EXPECT_EQ(errors[3], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
    // The write reached the counters: the status count was cleared.
    EXPECT_EQ(da::ReadOne(io, OPC_DS_DEVICE, items[1]).value, 0);

    CComQIPtr<IOPCSyncIO2> io2(added.group);
    OPCITEMVQT vqt{};
    VariantInit(&vqt.vDataValue);
    vqt.vDataValue.vt = VT_I4;
    vqt.vDataValue.lVal = 1;
    ASSERT_EQ(io2->WriteVQT(1, handles, &vqt, &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    CoTaskMemFree(errors);
    // A quality other than good goes to the cache only, and succeeds.
    vqt.bQualitySpecified = TRUE;
    vqt.wQuality = OPC_QUALITY_UNCERTAIN;
    ASSERT_EQ(io2->WriteVQT(1, handles, &vqt, &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    CoTaskMemFree(errors);
}

TEST_F(SyncIOTest, ReadMaxAgeTakesFreshCachesAndReadsTheRest)
{
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCSyncIO2> io(added.group);
    da::CItems items(added.group, {{kStatusCalls, TRUE, 1}, {kStatusCalls, FALSE, 2}});
    CComQIPtr<IOPCSyncIO> sync(added.group);
    ASSERT_TRUE(test::WaitUntil([&] { return da::ReadOne(sync, OPC_DS_CACHE, items[0]).quality == OPC_QUALITY_GOOD; }));
    const LONG cached = da::ReadOne(sync, OPC_DS_CACHE, items[0]).value;
    GetStatus();
    GetStatus();

    // A long max age takes the subscribed item's cache; the never-updated
    // inactive item is read from the device whatever its max age.
    OPCHANDLE handles[3] = {items[0], 0xDEAD, items[1]};
    DWORD maxAges[3] = {0xFFFFFFFF, 0, 0xFFFFFFFF};
    da::CMaxAgeResult read = da::ReadMaxAge(io, 3, handles, maxAges);
    ASSERT_EQ(read.hr, S_FALSE);
    EXPECT_EQ(read.errors[0], S_OK);
    EXPECT_LE(read.values[0], cached + 2);
    EXPECT_EQ(read.errors[1], OPC_E_INVALIDHANDLE);
    EXPECT_EQ(read.qualities[1], 0);
    EXPECT_EQ(read.timeStamps[1], 0u);
    EXPECT_EQ(read.errors[2], S_OK);
    EXPECT_EQ(read.qualities[2], OPC_QUALITY_GOOD);
    EXPECT_GE(read.values[2], cached + 2);
    EXPECT_NE(read.timeStamps[2], 0u);

    // Max age 0: from the device.
    GetStatus();
    DWORD zero = 0;
    read = da::ReadMaxAge(io, 1, handles, &zero);
    ASSERT_EQ(read.hr, S_OK);
    EXPECT_GE(read.values[0], cached + 3);
}

} // namespace
