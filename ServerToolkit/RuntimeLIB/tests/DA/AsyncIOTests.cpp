// A group's asynchronous reads, writes, refreshes and cancels (DA 2.0 and
// 3.0) in this process, on the runtime's own counter items: completions on
// a DA worker with the client's transaction id, refusals, and cancels.
#include <algorithm>

#include "ServerToolkit/RuntimeLIB/DA/COPCAsyncRequest.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DATestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"

namespace {

using da::CRecordingSink;
using da::kClearCounters;
using da::kStatusCalls;
using Kind = CRecordingSink::Kind;

// Checks asynchronous calls on a group from the request to the callback. A test adds a group and
// items, connects a recording sink and issues a call with a transaction id of its own; the
// immediate result covers refusals and bad handles, and the completion is then awaited by kind and
// id. With a single DA worker, a sink that holds its callback also holds the queue, which lets
// tests cancel a request before it runs. The settings must therefore be written before the server
// that the tests use is created.
class AsyncIOTest : public da::DAServerTest {
protected:
    AsyncIOTest()
    {
        // One DA worker, so that a sink holding it keeps later requests
        // queued. The runtime reads its settings when it starts.
        m_server.Release();
        rt::WriteSetting(u"CreateCounters", 1);
        rt::WriteSetting(u"DAComponentNumThreads", 1);
        // A non-fatal check, because the fatal ones return from the function and cannot be used in
        // a constructor.
        EXPECT_EQ(COPCServer::CreateInstance(&m_server), S_OK);
    }
};

// A bad handle is reported at once and does not stop the rest. Three handles give three immediate
// results, but the completion lists just the two valid items, by client handle and in the order
// asked.
TEST_F(AsyncIOTest, ReadCompletesWithTheValidItemsInOrder)
{
    CAdded added = Add(u"G", 10);
    CRecordingSink* sink = nullptr;
    auto hold = da::AdviseSink(added.group, &sink);
    da::CItems items(added.group, {{kStatusCalls, TRUE, 1}, {kStatusCalls, FALSE, 2}});
    CComQIPtr<IOPCAsyncIO2> io(added.group);
    ASSERT_TRUE(io);

    // The bad handle is in the middle, so results shifted by one place would be noticed.
    OPCHANDLE handles[3] = {items[0], 0xDEAD, items[1]};
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Read(3, handles, 77, &cancelId, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
    EXPECT_EQ(errors[2], S_OK);
    CoTaskMemFree(errors);
    // At least one item was valid, so a request was scheduled and has an id other than 0.
    EXPECT_NE(cancelId, 0u);
    CRecordingSink::CCall call;
    ASSERT_TRUE(sink->WaitFor(Kind::ReadComplete, 77, &call));
    EXPECT_EQ(call.group, 7u);
    EXPECT_EQ(call.handles, (std::vector<OPCHANDLE>{1, 2}));
    EXPECT_EQ(call.errors, (std::vector<HRESULT>{S_OK, S_OK}));
    EXPECT_GE(call.values[0], 0);
    EXPECT_EQ(call.qualities[1], OPC_QUALITY_GOOD); // from the device, active or not

    // Its cancel id is gone once it completed.
    EXPECT_EQ(io->Cancel2(cancelId), E_FAIL);
}

// Access rights are not checked by the call itself: Write returns S_OK, and the refusal of the
// read-only counter arrives with the completion.
TEST_F(AsyncIOTest, WriteAndRefreshComplete)
{
    CAdded added = Add(u"G", 10);
    CRecordingSink* sink = nullptr;
    auto hold = da::AdviseSink(added.group, &sink);
    da::CItems items(added.group, {{kClearCounters, TRUE, 1}, {kStatusCalls, TRUE, 2}, {kStatusCalls, FALSE, 3}});
    CComQIPtr<IOPCAsyncIO2> io(added.group);

    OPCHANDLE handles[2] = {items[0], items[1]};
    CComVariant values[2] = {CComVariant(LONG(1)), CComVariant(LONG(1))};
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Write(2, handles, values, 5, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    CRecordingSink::CCall call;
    ASSERT_TRUE(sink->WaitFor(Kind::WriteComplete, 5, &call));
    EXPECT_EQ(call.handles, (std::vector<OPCHANDLE>{1, 2}));
    EXPECT_EQ(call.errors, (std::vector<HRESULT>{S_OK, OPC_E_BADRIGHTS}));
    // One item of two failed, which makes the overall result S_FALSE rather than an error.
    EXPECT_EQ(call.masterError, S_FALSE);

    // A refresh delivers the active items only, with its transaction id.
    for (OPCDATASOURCE source : {OPC_DS_CACHE, OPC_DS_DEVICE}) {
        // Gives each refresh its own id, 11 for the cache and 12 for the device, so that the
        // second wait cannot be met by the first refresh's callback.
        const DWORD transaction = 10 + source;
        ASSERT_EQ(io->Refresh2(source, transaction, &cancelId), S_OK);
        ASSERT_TRUE(sink->WaitFor(Kind::DataChange, transaction, &call)) << source;
        std::vector<OPCHANDLE> refreshed = call.handles;
        // The order of items in a refresh is not part of the check, so the handles are sorted
        // first. Item 3 is inactive and must be missing.
        std::sort(refreshed.begin(), refreshed.end());
        EXPECT_EQ(refreshed, (std::vector<OPCHANDLE>{1, 2})) << source;
    }
}

TEST_F(AsyncIOTest, RefusedCallsScheduleNothing)
{
    CAdded added = Add(u"G", 10);
    CComQIPtr<IOPCAsyncIO3> io(added.group);
    da::CItems items(added.group, {{kStatusCalls, FALSE, 1}});
    OPCHANDLE handle = items[0];
    // Starts at a value no test expects, so a later 0 shows that the call wrote it.
    DWORD cancelId = 99;
    HRESULT* errors = nullptr;
    BOOL enable = FALSE;

    // No callback connected.
    EXPECT_EQ(io->Read(1, &handle, 1, &cancelId, &errors), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(io->SetEnable(TRUE), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(io->GetEnable(&enable), CONNECT_E_NOCONNECTION);

    CRecordingSink* sink = nullptr;
    auto hold = da::AdviseSink(added.group, &sink);
    // Every handle invalid: S_FALSE, cancel id 0 (DA 2.0 and 3.0 alike).
    OPCHANDLE bad = 0xDEAD;
    DWORD maxAge = 0;
    cancelId = 99;
    // Nothing is left to read, so no request is made. The result array is still returned and must
    // be freed, unlike after an outright failure.
    ASSERT_EQ(io->Read(1, &bad, 1, &cancelId, &errors), S_FALSE);
    EXPECT_EQ(errors[0], OPC_E_INVALIDHANDLE);
    EXPECT_EQ(cancelId, 0u);
    CoTaskMemFree(errors);
    cancelId = 99;
    ASSERT_EQ(io->ReadMaxAge(1, &bad, &maxAge, 2, &cancelId, &errors), S_FALSE);
    EXPECT_EQ(cancelId, 0u);
    CoTaskMemFree(errors);
    EXPECT_EQ(io->ReadMaxAge(1, &handle, &maxAge, 2, nullptr, &errors), E_INVALIDARG);

    // Refreshes need an active item; a source is 1 or 2.
    EXPECT_EQ(io->Refresh2(OPC_DS_CACHE, 3, &cancelId), E_FAIL);
    EXPECT_EQ(io->RefreshMaxAge(0, 3, &cancelId), E_FAIL);
    // An active item is added first, so that the invalid source is what refuses the next call.
    da::CItems active(added.group, {{kStatusCalls, TRUE, 2}});
    EXPECT_EQ(io->Refresh2(OPCDATASOURCE(3), 3, &cancelId), E_INVALIDARG);
    EXPECT_EQ(io->Cancel2(12345), E_FAIL);

    // A cancel id is known only to the group that issued it.
    CAdded other = Add(u"Other", 10);
    CRecordingSink* otherSink = nullptr;
    auto otherHold = da::AdviseSink(other.group, &otherSink);
    sink->Hold();
    ASSERT_EQ(io->Read(1, &handle, 20, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(sink->WaitUntilHolding());
    ASSERT_EQ(io->Read(1, &handle, 21, &cancelId, &errors), S_OK); // queued behind the held one
    CoTaskMemFree(errors);
    // The second Read has overwritten cancelId, so this names request 21, which is still waiting
    // and could be cancelled by its own group.
    EXPECT_EQ(CComQIPtr<IOPCAsyncIO2>(other.group)->Cancel2(cancelId), E_FAIL);
    sink->Unhold();
    // Request 21 ends as a normal read, so the other group's attempt had no effect on it.
    EXPECT_TRUE(sink->WaitFor(Kind::ReadComplete, 21));

    // A removed group refuses the DA 3.0 calls too, and writes cancel id 0.
    ASSERT_EQ(m_server->RemoveGroup(added.handle, TRUE), S_OK);
    cancelId = 99;
    EXPECT_EQ(io->ReadMaxAge(1, &handle, &maxAge, 4, &cancelId, &errors), E_FAIL);
    EXPECT_EQ(cancelId, 0u);
    EXPECT_EQ(errors, nullptr);
    OPCITEMVQT vqt{};
    EXPECT_EQ(io->WriteVQT(1, &handle, &vqt, 4, &cancelId, &errors), E_FAIL);
    EXPECT_EQ(io->Read(1, &handle, 4, &cancelId, &errors), E_FAIL);
    CComQIPtr<IConnectionPointContainer> container(added.group);
    CComPtr<IEnumConnectionPoints> points;
    EXPECT_EQ(container->EnumConnectionPoints(&points), E_FAIL);
}

// A cancelled request gets exactly one callback, the cancel completion with its transaction id,
// and no read completion.
TEST_F(AsyncIOTest, Cancel2OfAQueuedRequestIsItsOnlyCompletion)
{
    CAdded added = Add(u"G", 10);
    CRecordingSink* sink = nullptr;
    auto hold = da::AdviseSink(added.group, &sink);
    da::CItems items(added.group, {{kStatusCalls, TRUE, 1}});
    CComQIPtr<IOPCAsyncIO2> io(added.group);
    OPCHANDLE handle = items[0];
    DWORD first = 0, queued = 0;
    HRESULT* errors = nullptr;

    sink->Hold(); // the one DA worker stays in the first completion
    ASSERT_EQ(io->Read(1, &handle, 1, &first, &errors), S_OK);
    CoTaskMemFree(errors);
    // Without this wait the first request might not have reached the sink, and the second could
    // not be relied on to stay queued.
    ASSERT_TRUE(sink->WaitUntilHolding());
    ASSERT_EQ(io->Read(1, &handle, 2, &queued, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_NE(queued, first);
    EXPECT_EQ(io->Cancel2(queued), S_OK);
    EXPECT_EQ(io->Cancel2(queued), E_FAIL); // no longer pending
    sink->Unhold();

    EXPECT_TRUE(sink->WaitFor(Kind::CancelComplete, 2));
    // A later request on the same single worker. Once it has completed, a stray read completion of
    // request 2 would have been recorded as well, so the counts below can be trusted.
    ASSERT_EQ(io->Read(1, &handle, 3, &first, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(sink->WaitFor(Kind::ReadComplete, 3));
    EXPECT_EQ(sink->Count(Kind::ReadComplete, 2), 0u);
    EXPECT_EQ(sink->Count(Kind::CancelComplete, 2), 1u);
}

TEST_F(AsyncIOTest, MaxAgeKindsComplete)
{
    CAdded added = Add(u"G", 10);
    CRecordingSink* sink = nullptr;
    auto hold = da::AdviseSink(added.group, &sink);
    da::CItems items(
        added.group,
        {{kStatusCalls, TRUE, 1}, {kStatusCalls, FALSE, 2}, {kStatusCalls, TRUE, 3}, {kClearCounters, TRUE, 4}});
    CComQIPtr<IOPCAsyncIO3> io(added.group);

    OPCHANDLE handles[3] = {items[0], 0xDEAD, items[1]};
    // Ages go by position in the request, bad handle included, so the third one belongs to
    // items[1]. An age of 0 asks for a fresh value, and 0xFFFFFFFF accepts a cached one of any
    // age.
    DWORD maxAges[3] = {0, 0, 0xFFFFFFFF};
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->ReadMaxAge(3, handles, maxAges, 31, &cancelId, &errors), S_FALSE);
    CoTaskMemFree(errors);
    CRecordingSink::CCall call;
    ASSERT_TRUE(sink->WaitFor(Kind::ReadComplete, 31, &call));
    EXPECT_EQ(call.handles, (std::vector<OPCHANDLE>{1, 2}));
    EXPECT_EQ(call.errors, (std::vector<HRESULT>{S_OK, S_OK}));
    // The second item is inactive, and its value still has to come back with good quality.
    EXPECT_EQ(call.qualities, (std::vector<WORD>{OPC_QUALITY_GOOD, OPC_QUALITY_GOOD}));

    // Zeroed apart from the type, so each entry writes the number 0 and gives neither quality nor
    // time stamp.
    OPCITEMVQT vqts[2] = {};
    vqts[0].vDataValue.vt = VT_I4;
    vqts[1].vDataValue.vt = VT_I4;
    OPCHANDLE written[2] = {items[3], items[0]};
    ASSERT_EQ(io->WriteVQT(2, written, vqts, 32, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(sink->WaitFor(Kind::WriteComplete, 32, &call));
    // The completion follows the order of the request, 4 before 1, and not the order in which the
    // items were added.
    EXPECT_EQ(call.handles, (std::vector<OPCHANDLE>{4, 1}));
    EXPECT_EQ(call.errors, (std::vector<HRESULT>{S_OK, OPC_E_BADRIGHTS}));

    // Three active items of four (the write-only one among them): exactly
    // one entry each.
    ASSERT_EQ(io->RefreshMaxAge(0xFFFFFFFF, 33, &cancelId), S_OK);
    ASSERT_TRUE(sink->WaitFor(Kind::DataChange, 33, &call));
    std::vector<OPCHANDLE> refreshed = call.handles;
    std::sort(refreshed.begin(), refreshed.end());
    // Comparing the full sorted list also catches an item delivered twice. Item 2 is inactive and
    // left out.
    EXPECT_EQ(refreshed, (std::vector<OPCHANDLE>{1, 3, 4}));
}

// A request whose group refuses the read when it runs (the group was
// removed meanwhile) still completes: every item carries the failure.
TEST_F(AsyncIOTest, AMaxAgeReadWhoseGroupFailsReportsTheFailure)
{
    CAdded added = Add(u"G", 10);
    CRecordingSink* sink = nullptr;
    auto hold = da::AdviseSink(added.group, &sink);
    da::CItems items(added.group, {{kStatusCalls, TRUE, 1}});
    CComQIPtr<IOPCTKGroup> group(added.group);
    ASSERT_TRUE(group);
    // The request is put together by hand, because io->ReadMaxAge would schedule it at once and
    // leave no chance to remove the group in between.
    CComPtr<IOPCTKAsyncRequest> request;
    ASSERT_EQ(CreateAsyncRequest<COPCReadMaxAgeRequest>(&request), S_OK);
    ASSERT_EQ(request->SetGroup(group), S_OK);
    ASSERT_EQ(request->SetClientTransactionID(41), S_OK);
    OPCHANDLE handle = items[0];
    HRESULT* errors = nullptr;
    DWORD valid = 0, maxAge = 0;
    ASSERT_EQ(request->SetItems(1, &handle, nullptr, &errors, &valid), S_OK);
    // Takes the results of SetItems to tell which handles were accepted, so the array may be freed
    // only after this call.
    ASSERT_EQ(CComQIPtr<IOPCTKReadMaxAgeRequest>(request)->SetMaxAges(1, &maxAge, errors), S_OK);
    CoTaskMemFree(errors);

    ASSERT_EQ(m_server->RemoveGroup(added.handle, TRUE), S_OK);
    // Succeeds although the group refuses the read, since the failure is reported through the
    // completion. The client would otherwise wait for transaction 41 without end.
    EXPECT_EQ(request->Execute(), S_OK);
    CRecordingSink::CCall call;
    ASSERT_TRUE(sink->WaitFor(Kind::ReadComplete, 41, &call));
    EXPECT_EQ(call.handles, (std::vector<OPCHANDLE>{1}));
    // The group's refusal is spread over the items, here one entry with E_FAIL, while the overall
    // result is S_FALSE just as for a single failed item.
    EXPECT_EQ(call.errors, (std::vector<HRESULT>{E_FAIL}));
    EXPECT_EQ(call.masterError, S_FALSE);
}

} // namespace
