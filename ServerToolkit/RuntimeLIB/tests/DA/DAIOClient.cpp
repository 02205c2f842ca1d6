// A client in another process reads and writes a simulated Modbus device
// through the runtime program's groups: synchronous reads from cache and
// device, writes that reach the device, max ages, asynchronous requests
// with their completions and cancels, and the DA 1.0 advise streams.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"
#include "platform/service/tests/ServiceTestSupport.h"

namespace {

using da::CRecordingSink;
using da::CStreamSink;
using Kind = CRecordingSink::Kind;
using Stream = CStreamSink::CStream;

// These numbers go to AddItem as an item's location and data type. The runtime program reads them
// from its database, so they must stay as it expects them: a holding register holding an INT is 4
// and 3.
enum : int { kCoil = 0, kInputRegister = 3, kHoldingRegister = 4 };
enum : int { kBool = 1, kInt = 3 };

constexpr char16_t kLevel[] = u"Plant.Level"; // holding register 1 (PDU 0)
constexpr char16_t kPump[] = u"Plant.Pump";   // coil 5 (PDU 4)
constexpr char16_t kFlow[] = u"Plant.Flow";   // input register 3 (PDU 2), read only

// Each test gets a fresh simulator, state directory, database and server connection. The tests
// change registers and group states freely, since nothing carries over through these members from
// one test to the next.
class DAIOClient : public ::testing::Test {
protected:
    // The runtime program must be registered before SetUp asks COM to start it as a local server.
    // The test thread joins the multithreaded apartment, so callbacks from the server arrive on
    // other threads while the test blocks in a wait.
    DAIOClient()
    {
        EXPECT_EQ(RunProgram({RUNTIME_PROGRAM, "-RegServer"}).exitCode, 0);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    // The server pointer is released by hand because members are destroyed after this body. Left
    // to its own destructor, it would make its Release call after CoUninitialize.
    ~DAIOClient() override
    {
        m_server.Release();
        CoUninitialize();
    }

    // The order matters: the device's port goes into the database, the database is made active and
    // the settings are written, and the server object is created last, so that the runtime program
    // finds its configuration in place. This work sits here and not in the constructor because
    // ASSERT_EQ returns from the function, which a constructor does not allow.
    void SetUp() override
    {
        // The simulator counts from 0 and the database from 1. Index 0 here is the register that
        // Level reads as address 1, index 2 is Flow's address 3, and Pump's address 5 is coil 4.
        m_device.SetHoldingRegister(0, 1234);
        m_device.SetInputRegister(2, 55);
        m_db.AddDevice(1, u"Plant", m_device.Port());
        m_db.AddItem(u"DataItemsRoot", 1, 1, u"Level", kHoldingRegister, 1, kInt);
        m_db.AddItem(u"DataItemsRoot", 2, 1, u"Pump", kCoil, 5, kBool);
        m_db.AddItem(u"DataItemsRoot", 3, 1, u"Flow", kInputRegister, 3, kInt);
        m_db.Activate();
        clienttest::WriteSetting(u"CreateCounters", 1);
        // One DA worker: a client holding it inside a completion keeps later
        // requests queued.
        clienttest::WriteSetting(u"DAComponentNumThreads", 1);
        ASSERT_EQ(m_server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    }

    // A group is created active and then switched off when asked. The callers add their items
    // after this returns, so an inactive group has no items during the moment it was active and
    // causes no poll. The null arguments to SetState leave the other properties as they are.
    da::CAddedGroup AddGroup(DWORD rate, BOOL active = TRUE)
    {
        da::CAddedGroup added = da::AddGroup(m_server, nullptr, rate);
        EXPECT_TRUE(SUCCEEDED(added.hr));
        if (!active) {
            DWORD revised = 0;
            EXPECT_EQ(added.group->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr), S_OK);
        }
        return added;
    }

    modbussim::CModbusSimulator m_device;
    CServiceTestDir m_stateDir;
    // Built from the path of m_stateDir, so it must stay declared after it: members are
    // initialized in the order of declaration.
    clienttest::CRuntimeDatabase m_db{m_stateDir.Path()};
    CComPtr<IOPCServer> m_server;
};

TEST_F(DAIOClient, SyncReadsAndWritesReachTheDevice)
{
    da::CAddedGroup added = AddGroup(50);
    CComQIPtr<IOPCSyncIO2> io(added.group);
    ASSERT_TRUE(io);
    // The last number of an entry is the client handle, which comes back in callbacks. Indexing
    // items gives the server handle, which the calls on the group take.
    da::CItems items(added.group,
                     {{kLevel, TRUE, 1}, {kPump, TRUE, 2}, {kFlow, TRUE, 3}, {da::kClearCounters, TRUE, 4}});

    da::CReadOne level = da::ReadOne(io, OPC_DS_DEVICE, items[0]);
    EXPECT_EQ(level.error, S_OK);
    EXPECT_EQ(level.quality, OPC_QUALITY_GOOD);
    EXPECT_EQ(level.value, 1234);
    // A cache read returns what the group's polling has stored, so the first value has to be
    // waited for. Having seen 55 here, the out-of-service result further down comes from the
    // item's inactive state and not from a cache that was never filled.
    ASSERT_TRUE(test::WaitUntil([&] { return da::ReadOne(io, OPC_DS_CACHE, items[2]).value == 55; }));

    // From the cache: an inactive item is out of service, a write-only one
    // refused.
    CComQIPtr<IOPCItemMgt> mgt(added.group);
    OPCHANDLE flow = items[2];
    HRESULT* errors = nullptr;
    ASSERT_EQ(mgt->SetActiveState(1, &flow, FALSE, &errors), S_OK);
    // The error array is allocated by the call and owned by the caller, so each successful call in
    // these tests is followed by CoTaskMemFree before the pointer is used again.
    CoTaskMemFree(errors);
    OPCHANDLE cached[2] = {items[2], items[3]};
    da::CReadResult read = da::Read(io, OPC_DS_CACHE, 2, cached);
    // S_FALSE says that at least one item failed and the per-item errors must be looked at. The
    // inactive item is no failure: its own error is S_OK, with an empty value and the
    // out-of-service quality.
    ASSERT_EQ(read.hr, S_FALSE);
    EXPECT_EQ(read.errors[0], S_OK);
    EXPECT_EQ(read.states[0].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
    EXPECT_EQ(read.states[0].vDataValue.vt, VT_EMPTY);
    EXPECT_EQ(read.errors[1], OPC_E_BADRIGHTS);
    EXPECT_EQ(read.states[1].wQuality, 0);

    OPCHANDLE written[3] = {items[0], items[1], items[2]};
    CComVariant values[3] = {CComVariant(LONG(4321)), CComVariant(true), CComVariant(LONG(1))};
    // One refused item does not stop the others: Flow is an input register and gives
    // OPC_E_BADRIGHTS, while Level and Pump are written. The call is synchronous, so the
    // simulator's registers can be checked right after it without a wait.
    ASSERT_EQ(io->Write(3, written, values, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], S_OK);
    EXPECT_EQ(errors[2], OPC_E_BADRIGHTS);
    CoTaskMemFree(errors);
    EXPECT_EQ(m_device.GetHoldingRegister(0), 4321);
    EXPECT_TRUE(m_device.GetCoil(4));

    // Zero initialization leaves the flags for a supplied quality and timestamp off, so this
    // writes a value alone.
    OPCITEMVQT vqt{};
    vqt.vDataValue.vt = VT_I4;
    vqt.vDataValue.lVal = 77;
    ASSERT_EQ(io->WriteVQT(1, written, &vqt, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(m_device.GetHoldingRegister(0), 77);
}

TEST_F(DAIOClient, ReadMaxAgeTakesAFreshCacheAndReadsAStaleOne)
{
    // A slow group: its one poll fills the cache, then the device changes.
    da::CAddedGroup added = AddGroup(600000);
    // The rate of 600000 ms is ten minutes, so no second poll refreshes the cache during the test.
    // After the register changes to 999, the cache still holds 1234, and the value returned tells
    // which source was used.
    CComQIPtr<IOPCSyncIO2> io(added.group);
    da::CItems items(added.group, {{kLevel, TRUE, 1}});
    ASSERT_TRUE(test::WaitUntil([&] { return da::ReadOne(io, OPC_DS_CACHE, items[0]).value == 1234; }));
    m_device.SetHoldingRegister(0, 999);

    OPCHANDLE handles[2] = {items[0], 0xDEAD};
    // The largest max age accepts a cached value however old it is, so Level gives 1234. The
    // unknown handle 0xDEAD fails in its own slot and turns the result into S_FALSE without
    // spoiling the first item.
    DWORD fresh[2] = {0xFFFFFFFF, 0};
    da::CMaxAgeResult read = da::ReadMaxAge(io, 2, handles, fresh);
    ASSERT_EQ(read.hr, S_FALSE);
    EXPECT_EQ(read.values[0], 1234);
    EXPECT_EQ(read.errors[1], OPC_E_INVALIDHANDLE);
    // A max age of 0 accepts no cached value, so the same item is now read from the device and
    // gives 999.
    DWORD stale = 0;
    read = da::ReadMaxAge(io, 1, handles, &stale);
    ASSERT_EQ(read.hr, S_OK);
    EXPECT_EQ(read.values[0], 999);
    EXPECT_EQ(read.qualities[0], OPC_QUALITY_GOOD);
}

TEST_F(DAIOClient, ASlowDeviceReadDoesNotHoldTheGroup)
{
    // No subscription polls: the one request the device sees is the read.
    da::CAddedGroup added = AddGroup(50, FALSE);
    CComQIPtr<IOPCSyncIO> io(added.group);
    da::CItems items(added.group, {{kLevel, FALSE, 1}});
    // One answer is held back until ReleaseHeldAnswers. The request log is cleared after the fault
    // is set, so the wait for one request below is met by the reader thread's own read.
    modbussim::FaultSettings held;
    held.fault = modbussim::Fault::LateAnswer;
    held.hold = true;
    held.count = 1;
    m_device.SetFault(held);
    m_device.ClearRequests();

    std::atomic<bool> done{false};
    da::CReadOne slow;
    // The read blocks until the device answers, so it needs its own thread, which enters the
    // multithreaded apartment itself and can therefore use the same interface pointer. The result
    // is stored before done is set, and the test looks at it after join.
    std::thread reader([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        slow = da::ReadOne(io, OPC_DS_DEVICE, items[0]);
        done = true;
        CoUninitialize();
    });
    ASSERT_TRUE(m_device.WaitForRequests(1, test::kPatience));
    // The group answers while its device read waits for the device.
    OPCHANDLE handle = items[0];
    da::CReadResult cached = da::Read(io, OPC_DS_CACHE, 1, &handle);
    EXPECT_TRUE(SUCCEEDED(cached.hr));
    // If this still holds after the cache read has returned, the group served that read while the
    // device read was pending. It must be checked before the held answer is released.
    EXPECT_FALSE(done);
    m_device.ReleaseHeldAnswers();
    reader.join();
    EXPECT_EQ(slow.value, 1234);
}

TEST_F(DAIOClient, AsyncRequestsCompleteWithTheClientsTransaction)
{
    da::CAddedGroup added = AddGroup(50);
    da::CItems items(added.group, {{kLevel, TRUE, 1}, {kPump, TRUE, 2}});
    CComQIPtr<IOPCAsyncIO2> io(added.group);
    OPCHANDLE handles[2] = {items[0], items[1]};
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    // Asked before a sink is advised: an asynchronous read has nowhere to report, so it is refused
    // at once.
    EXPECT_EQ(io->Read(2, handles, 1, &cancelId, &errors), CONNECT_E_NOCONNECTION);

    CRecordingSink* sink = nullptr;
    auto hold = da::AdviseSink(added.group, &sink);
    // The requests carry different transaction numbers, so each wait picks out its own completion
    // among the subscription's data changes. The completion names items by client handle, here 1
    // and 2, not by the server handles passed in.
    ASSERT_EQ(io->Read(2, handles, 11, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    CRecordingSink::CCall call;
    ASSERT_TRUE(sink->WaitFor(Kind::ReadComplete, 11, &call));
    EXPECT_EQ(call.handles, (std::vector<OPCHANDLE>{1, 2}));
    EXPECT_EQ(call.values[0], 1234);

    CComVariant values[2] = {CComVariant(LONG(42)), CComVariant(true)};
    ASSERT_EQ(io->Write(2, handles, values, 12, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(sink->WaitFor(Kind::WriteComplete, 12, &call));
    EXPECT_EQ(call.errors, (std::vector<HRESULT>{S_OK, S_OK}));
    EXPECT_EQ(m_device.GetHoldingRegister(0), 42);

    // A refresh reports through OnDataChange like a subscription update. Its transaction number 13
    // tells it apart, as updates from the subscription carry 0.
    ASSERT_EQ(io->Refresh2(OPC_DS_DEVICE, 13, &cancelId), S_OK);
    ASSERT_TRUE(sink->WaitFor(Kind::DataChange, 13, &call));
    EXPECT_EQ(call.handles.size(), 2u);

    // Cancel2 of a request queued behind one whose completion the client
    // holds: it never reports, its cancel completion does.
    sink->Hold();
    ASSERT_EQ(io->Read(1, handles, 14, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    // The client must be inside a held callback before request 15 is sent. With a single DA worker
    // that callback keeps 15 in the queue, where Cancel2 can still reach it.
    ASSERT_TRUE(sink->WaitUntilHolding());
    DWORD queued = 0;
    ASSERT_EQ(io->Read(1, handles, 15, &queued, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(io->Cancel2(queued), S_OK);
    sink->Unhold();
    EXPECT_TRUE(sink->WaitFor(Kind::CancelComplete, 15));
    // Request 16 serves as a fence. It is sent after 15 was cancelled, so once it has completed, a
    // completion of 15 would have been recorded before it, and the count of 0 needs no timed wait.
    ASSERT_EQ(io->Read(1, handles, 16, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(sink->WaitFor(Kind::ReadComplete, 16));
    EXPECT_EQ(sink->Count(Kind::ReadComplete, 15), 0u);
}

TEST_F(DAIOClient, MaxAgeRequestsCompleteAcrossProcesses)
{
    da::CAddedGroup added = AddGroup(50);
    // Pump is inactive on purpose: a read that names it still returns it, while the refresh at the
    // end covers active items and so reports client handle 1 alone.
    da::CItems items(added.group, {{kLevel, TRUE, 1}, {kPump, FALSE, 2}});
    CComQIPtr<IOPCAsyncIO3> io(added.group);
    ASSERT_TRUE(io);
    CRecordingSink* sink = nullptr;
    auto hold = da::AdviseSink(added.group, &sink);

    OPCHANDLE handles[3] = {items[0], 0xDEAD, items[1]};
    DWORD maxAges[3] = {0, 0, 0};
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    // The bad handle sits between two good ones. It is reported in its slot of the error array,
    // the request still runs for the others, and the completion lists just client handles 1 and 2,
    // closed up without a gap.
    ASSERT_EQ(io->ReadMaxAge(3, handles, maxAges, 21, &cancelId, &errors), S_FALSE);
    EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
    CRecordingSink::CCall call;
    ASSERT_TRUE(sink->WaitFor(Kind::ReadComplete, 21, &call));
    EXPECT_EQ(call.handles, (std::vector<OPCHANDLE>{1, 2}));
    EXPECT_EQ(call.values[0], 1234);

    OPCITEMVQT vqt{};
    vqt.vDataValue.vt = VT_I4;
    vqt.vDataValue.lVal = 31;
    ASSERT_EQ(io->WriteVQT(1, handles, &vqt, 22, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(sink->WaitFor(Kind::WriteComplete, 22, &call));
    EXPECT_EQ(call.errors, (std::vector<HRESULT>{S_OK}));
    EXPECT_EQ(m_device.GetHoldingRegister(0), 31);

    // The one active item, from the device (max age 0).
    ASSERT_EQ(io->RefreshMaxAge(0, 23, &cancelId), S_OK);
    ASSERT_TRUE(sink->WaitFor(Kind::DataChange, 23, &call));
    EXPECT_EQ(call.handles, (std::vector<OPCHANDLE>{1}));
    EXPECT_EQ(call.values[0], 31);
}

// Items with a requested type, added while the tag is polled already: the
// value leaves in that type on every way out, and a value the type cannot
// hold gives the conversion's error with bad quality.
TEST_F(DAIOClient, RequestedTypeOnEveryWayOut)
{
    // 200 fits an unsigned byte, whose largest value is 255, so both requested types can be
    // delivered at first. The later change to 1000 still fits the string but overflows the byte.
    m_device.SetHoldingRegister(0, 200);
    da::CAddedGroup added = AddGroup(50);
    CRecordingSink* sink = nullptr;
    auto hold = da::AdviseSink(added.group, &sink);
    CStreamSink* streams = nullptr;
    DWORD connection = 0;
    auto holdStream =
        da::AdviseStream(added.group, RegisterClipboardFormatW(u"OPCSTMFORMATDATA"), &streams, &connection);
    da::CItems plain(added.group, {{kLevel, TRUE, 1}});
    // Waiting for a subscription update, transaction 0, makes sure the tag has been polled before
    // the typed items join it.
    ASSERT_TRUE(sink->WaitFor(Kind::DataChange, 0));

    // Client handle 2 asks for a string, 3 for a byte.
    CComQIPtr<IOPCItemMgt> itemMgt(added.group);
    OPCITEMDEF defs[2]{};
    const VARTYPE types[2] = {VT_BSTR, VT_UI1};
    // Both definitions name the same tag as the plain item. The loop gives client handle 2 the
    // type VT_BSTR and client handle 3 the type VT_UI1.
    for (OPCHANDLE i = 0; i < 2; ++i) {
        defs[i].szItemID = const_cast<LPWSTR>(kLevel);
        defs[i].szAccessPath = const_cast<LPWSTR>(u"");
        defs[i].bActive = TRUE;
        defs[i].hClient = 2 + i;
        defs[i].vtRequestedDataType = types[i];
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(itemMgt->AddItems(2, defs, &results, &errors), S_OK);
    OPCHANDLE handles[2] = {results[0].hServer, results[1].hServer};
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    CComQIPtr<IOPCSyncIO> io(added.group);
    {
        // There is no waiting loop here: items added to a tag that already has a value must
        // deliver it, converted, on the very first cache read.
        da::CReadResult read = da::Read(io, OPC_DS_CACHE, 2, handles);
        ASSERT_EQ(read.hr, S_OK);
        EXPECT_EQ(read.states[0].vDataValue.vt, VT_BSTR);
        EXPECT_EQ(read.states[1].vDataValue.vt, VT_UI1);
        EXPECT_EQ(da::AsLong(read.states[1].vDataValue), 200);
    }

    // 1000: "1000" for the string, the overflow for the byte.
    m_device.SetHoldingRegister(0, 1000);
    using CCall = CRecordingSink::CCall;
    auto isText = [](const CCall& c, size_t i) {
        return c.handles[i] == 2 && c.types[i] == VT_BSTR && c.values[i] == 1000;
    };
    // The two bits under 0xC0 hold the main quality, where 0 is bad and 0xC0 is good. An overflow
    // must come with bad quality and no value at all, not with a truncated number.
    auto isOverflow = [](const CCall& c, size_t i) {
        return c.handles[i] == 3 && c.errors[i] == DISP_E_OVERFLOW && (c.qualities[i] & 0xC0) == 0 &&
               c.types[i] == VT_EMPTY;
    };
    // Wants both results in one call. That suits a refresh or a read, which answers with a single
    // completion, but not the subscription, whose items may be spread over several calls.
    auto typed = [&](const CCall& call) {
        bool text = false, overflow = false;
        for (size_t i = 0; i < call.handles.size(); ++i) {
            text = text || isText(call, i);
            overflow = overflow || isOverflow(call, i);
        }
        return text && overflow;
    };
    // The tag's three items come in one callback or in more: the group's
    // tick may meet the tag's store between its items.
    bool plain1000 = false, text = false, overflow = false;
    // The three flags live outside the lambda and add up over the recorded calls. Calls with a
    // transaction number are skipped, so the flags are set by subscription updates alone.
    EXPECT_TRUE(sink->WaitForCall([&](const CCall& c) {
        if (c.kind != Kind::DataChange || c.transactionId != 0) return false;
        for (size_t i = 0; i < c.handles.size(); ++i) {
            plain1000 = plain1000 || (c.handles[i] == 1 && c.values[i] == 1000);
            text = text || isText(c, i);
            overflow = overflow || isOverflow(c, i);
        }
        return plain1000 && text && overflow;
    }));
    CCall call;
    // Cache and device reads must agree: the string item succeeds with 1000, the byte item fails
    // with the overflow, and that one failure makes the whole result S_FALSE.
    for (OPCDATASOURCE source : {OPC_DS_CACHE, OPC_DS_DEVICE}) {
        SCOPED_TRACE(source);
        da::CReadResult read = da::Read(io, source, 2, handles);
        ASSERT_EQ(read.hr, S_FALSE);
        EXPECT_EQ(read.errors[0], S_OK);
        EXPECT_EQ(read.states[0].vDataValue.vt, VT_BSTR);
        EXPECT_EQ(da::AsLong(read.states[0].vDataValue), 1000);
        EXPECT_EQ(read.errors[1], DISP_E_OVERFLOW);
        EXPECT_EQ(read.states[1].wQuality & OPC_QUALITY_MASK, OPC_QUALITY_BAD);
        EXPECT_EQ(read.states[1].vDataValue.vt, VT_EMPTY);
    }

    CComQIPtr<IOPCAsyncIO2> async(added.group);
    DWORD cancelId = 0;
    ASSERT_EQ(async->Refresh2(OPC_DS_CACHE, 31, &cancelId), S_OK);
    ASSERT_TRUE(sink->WaitFor(Kind::DataChange, 31, &call));
    EXPECT_TRUE(typed(call));
    ASSERT_EQ(async->Read(2, handles, 32, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(sink->WaitFor(Kind::ReadComplete, 32, &call));
    EXPECT_TRUE(typed(call));

    // A DA 1.0 refresh from the cache: the string item's record is a VT_BSTR.
    CComQIPtr<IOPCAsyncIO> async1(added.group);
    DWORD transaction = 0;
    // In DA 1.0 the server picks the transaction number and returns it, and the connection number
    // selects the sink that gets the stream. The wait therefore compares against the returned
    // value.
    ASSERT_EQ(async1->Refresh(connection, OPC_DS_CACHE, &transaction), S_OK);
    Stream stream;
    ASSERT_TRUE(streams->WaitFor([&](const Stream& s) { return s.TransactionId() == transaction; }, &stream));
    // A group header of 20 bytes is followed by item headers of 12 bytes, at 20, 32 and 44 for
    // three items. Each starts with the client handle, and the offset of its value record comes 4
    // bytes later. An offset of 0 would lie in the group header, so it can stand for not found.
    size_t textAt = 0;
    for (size_t header = 20; header < 20 + 3 * 12; header += 12)
        if (stream.At32(header) == 2) textAt = stream.At32(header + 4);
    ASSERT_NE(textAt, 0u);
    EXPECT_EQ(stream.At32(textAt) & 0xFFFF, VT_BSTR);
}

TEST_F(DAIOClient, DataAdviseStreamsInEachFormat)
{
    // Registering the same name gives the same format number in each process of the session, so
    // client and server agree on it without passing it along.
    const UINT data = RegisterClipboardFormatW(u"OPCSTMFORMATDATA");
    const UINT dataTime = RegisterClipboardFormatW(u"OPCSTMFORMATDATATIME");
    const UINT writeComplete = RegisterClipboardFormatW(u"OPCSTMFORMATWRITECOMPLETE");
    da::CAddedGroup added = AddGroup(50);
    CComQIPtr<IDataObject> object(added.group);
    ASSERT_TRUE(object);
    FORMATETC format = da::StreamFormat(dataTime);
    EXPECT_EQ(object->QueryGetData(&format), DV_E_FORMATETC); // nothing delivered yet

    CStreamSink* timed = nullptr;
    CStreamSink* plain = nullptr;
    CStreamSink* writes = nullptr;
    DWORD timedConnection = 0, plainConnection = 0, writeConnection = 0;
    // The sinks are connected while the group is still empty, so the first values of the items
    // added below cannot be missed.
    auto holdTimed = da::AdviseStream(added.group, dataTime, &timed, &timedConnection);
    auto holdPlain = da::AdviseStream(added.group, data, &plain, &plainConnection);
    auto holdWrites = da::AdviseStream(added.group, writeComplete, &writes, &writeConnection);
    da::CItems items(added.group, {{kLevel, TRUE, 1}, {kPump, TRUE, 2}, {kFlow, TRUE, 3}});

    // Three INT/BOOL values of 16 bytes: 20 + 3 x 20 + 48 and 20 + 3 x 12 + 48.
    const auto good = [](const Stream& s) { return s.At32(4) == 3 && s.At32(16) == 0; };
    Stream stream;
    ASSERT_TRUE(timed->WaitFor(good, &stream));
    EXPECT_EQ(stream.bytes.size(), 128u);
    EXPECT_EQ(stream.At32(0), 128u);
    EXPECT_EQ(stream.At32(8), 7u);
    // Offset 24 is the first item's value offset, 4 bytes into its header at 20: the values start
    // at 20 + 3 x 20 = 80. Offset 44 is the same field of the second header at 40, and gives 80 +
    // 16 = 96.
    EXPECT_EQ(stream.At32(24), 80u);
    EXPECT_EQ(stream.At32(44), 96u);
    ASSERT_TRUE(plain->WaitFor(good, &stream));
    EXPECT_EQ(stream.bytes.size(), 104u);
    EXPECT_EQ(stream.At32(24), 56u);
    // Level's value record: VT_I2 with 1234 in its value bytes.
    size_t levelAt = 0;
    for (size_t header = 20; header < 56; header += 12)
        if (stream.At32(header) == 1) levelAt = stream.At32(header + 4);
    // Level is looked up by its client handle, so the test does not depend on the order of items
    // in the stream.
    ASSERT_NE(levelAt, 0u);
    EXPECT_EQ(stream.At32(levelAt) & 0xFFFF, VT_I2);
    // The value lies 8 bytes into a VARIANT. A VT_I2 uses two of the four bytes read here, so the
    // mask drops the rest.
    EXPECT_EQ(stream.At32(levelAt + 8) & 0xFFFF, 1234u);

    // A DA 1.0 write of three items completes as a 40-byte stream.
    CComQIPtr<IOPCAsyncIO> io(added.group);
    OPCHANDLE handles[3] = {items[0], items[1], items[2]};
    CComVariant values[3] = {CComVariant(LONG(5)), CComVariant(false), CComVariant(LONG(1))};
    DWORD transaction = 0;
    HRESULT* errors = nullptr;
    // The call itself returns S_OK although Flow cannot be written; the refusal arrives in the
    // completion stream.
    ASSERT_EQ(io->Write(writeConnection, 3, handles, values, &transaction, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(writes->WaitFor([&](const Stream& s) { return s.At32(8) == transaction; }, &stream));
    ASSERT_EQ(stream.bytes.size(), 40u);
    EXPECT_EQ(stream.At32(0), 3u);
    // The write stream has a header of 16 bytes and 8 bytes per item, a client handle and an
    // error: 16 + 3 x 8 = 40. The third item's error is at 16 + 2 x 8 + 4 = 36.
    EXPECT_EQ(stream.At32(36), DWORD(OPC_E_BADRIGHTS));
    EXPECT_EQ(m_device.GetHoldingRegister(0), 5);

    // A DA 1.0 read completes on the data connection with its transaction.
    ASSERT_EQ(io->Read(timedConnection, OPC_DS_DEVICE, 1, handles, &transaction, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(timed->WaitFor([&](const Stream& s) { return s.TransactionId() == transaction; }, &stream));
    EXPECT_EQ(stream.At32(4), 1u);
    EXPECT_EQ(stream.At32(20), 1u);

    // Each request is wrong in one field, the medium or the index, which must be -1, so the error
    // code shows which check refused it.
    FORMATETC wrongMedium{CLIPFORMAT(dataTime), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
    FORMATETC wrongIndex{CLIPFORMAT(dataTime), nullptr, DVASPECT_CONTENT, 0, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    EXPECT_EQ(object->GetData(&wrongMedium, &medium), DV_E_TYMED);
    EXPECT_EQ(object->GetData(&wrongIndex, &medium), DV_E_LINDEX);
    EXPECT_EQ(object->DUnadvise(plainConnection), S_OK);
    // The first DUnadvise ended the connection, so its number is no longer known to the group.
    EXPECT_EQ(object->DUnadvise(plainConnection), OLE_E_NOCONNECTION);
}

} // namespace
