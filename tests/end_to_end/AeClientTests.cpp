// An Alarms and Events client in its own process against the runtime
// program, which COM starts as a local server: the event server's queries,
// a subscription with its filter, and a refresh delivered to the client's
// sink across the processes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/AeClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"
#include "platform/service/tests/ServiceTestSupport.h"

namespace {

using aetest::CEventSink;
using aetest::TakeStrings;

// Both tests register the runtime program, have COM start it and drive its event server through
// cross-process interface pointers. One walks the calls a client makes, from queries through
// subscription, filter and sink to refresh and acknowledgement. The other watches the sink's
// reference count after the connection ends. The fixture holds COM open around each test body, so
// the smart pointers local to a body are released before CoUninitialize runs.
class AeClientTest : public ::testing::Test {
protected:
    // In the multithreaded apartment the server's calls to the sink arrive on RPC threads, so a
    // test may block while it waits for them, with no message loop.
    AeClientTest() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~AeClientTest() override { CoUninitialize(); }

    // As a member it is built before the constructor body enters COM and destroyed after the
    // destructor body has left it.
    CServiceTestDir m_stateDir;
};

TEST_F(AeClientTest, QueriesSubscriptionAndRefreshAcrossProcesses)
{
    // Activation looks the class up by its CLSID, so registration has to succeed first.
    ASSERT_EQ(RunProgram({SERVICE_PROGRAM, "-RegServer"}).exitCode, 0);
    CComPtr<IOPCEventServer> server;
    ASSERT_EQ(server.CoCreateInstance(CLSID_VelmoraRuntimeEventServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);

    DWORD filters = 0;
    EXPECT_EQ(server->QueryAvailableFilters(&filters), S_OK);
    // 31 is 1 + 2 + 4 + 8 + 16: all five filter criteria of the AE interface.
    EXPECT_EQ(filters, 31u);
    DWORD count = 0;
    DWORD* ids = nullptr;
    LPWSTR* texts = nullptr;
    ASSERT_EQ(server->QueryEventCategories(OPC_ALL_EVENTS, &count, &ids, &texts), S_OK);
    EXPECT_EQ(TakeStrings(count, texts).size(), 9u);
    CoTaskMemFree(ids);
    ASSERT_EQ(server->QuerySubConditionNames(const_cast<LPWSTR>(u"LIMIT_EXCEEDED"), &count, &texts), S_OK);
    EXPECT_EQ(TakeStrings(count, texts), (std::vector<std::u16string>{u"HI", u"HI_HI", u"LO", u"LO_LO"}));
    EXPECT_EQ(server->QuerySubConditionNames(const_cast<LPWSTR>(u"NONE"), &count, &texts), E_INVALIDARG);

    CComPtr<IUnknown> unknown;
    DWORD bufferTime = 0, maxSize = 0;
    // Buffer time 0 and maximum size 0 are requests the server revises, to 50 and 10000. The
    // result is a success code, so the subscription exists all the same. 42 is the client's own
    // handle, which comes back with the sink's call.
    ASSERT_EQ(
        server->CreateEventSubscription(TRUE, 0, 0, 42, IID_IOPCEventSubscriptionMgt, &unknown, &bufferTime, &maxSize),
        OPC_S_INVALIDMAXSIZE);
    EXPECT_EQ(bufferTime, 50u);
    EXPECT_EQ(maxSize, 10000u);
    CComQIPtr<IOPCEventSubscriptionMgt> subscription(unknown);
    ASSERT_TRUE(subscription);
    // The two calls differ only in the low severity: 0 lies below the range of 1 to 1000 and is
    // refused, 1 is accepted.
    EXPECT_EQ(subscription->SetFilter(OPC_ALL_EVENTS, 0, nullptr, 0, 1000, 0, nullptr, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(subscription->SetFilter(OPC_ALL_EVENTS, 0, nullptr, 1, 1000, 0, nullptr, 0, nullptr), S_OK);

    CComObject<CEventSink>* sink = nullptr;
    ASSERT_EQ(CComObject<CEventSink>::CreateInstance(&sink), S_OK);
    // CreateInstance hands out an object with a reference count of zero; this pointer takes the
    // first reference and keeps the raw sink pointer valid.
    CComPtr<IOPCEventSink> holdSink(sink);
    CComQIPtr<IConnectionPointContainer> container(subscription);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IOPCEventSink, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(holdSink, &cookie), S_OK);

    // No refresh is running yet, so there is nothing to cancel; this has to come before Refresh.
    EXPECT_EQ(subscription->CancelRefresh(cookie), E_FAIL);
    ASSERT_EQ(subscription->Refresh(cookie), S_OK);
    ASSERT_TRUE(sink->journal.WaitFor(1));
    const auto calls = sink->Calls();
    // With no condition to report, the refresh still ends in one call, empty and marked both as
    // refresh and as last.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handle, 42u);
    EXPECT_TRUE(calls[0].refresh);
    EXPECT_TRUE(calls[0].lastRefresh);
    EXPECT_EQ(calls[0].events.size(), 0u);

    LPWSTR source = const_cast<LPWSTR>(u"Nowhere");
    LPWSTR condition = const_cast<LPWSTR>(u"LIMIT_EXCEEDED");
    FILETIME time{};
    DWORD conditionCookie = 1;
    HRESULT* errors = nullptr;
    // S_FALSE says that the call went through but an entry failed; the reason is in that entry's
    // place in errors, an array the client frees.
    ASSERT_EQ(server->AckCondition(1, const_cast<LPWSTR>(u"operator"), const_cast<LPWSTR>(u""), &source, &condition,
                                   &time, &conditionCookie, &errors),
              S_FALSE);
    EXPECT_EQ(errors[0], E_INVALIDARG);
    CoTaskMemFree(errors);
    point->Unadvise(cookie);
}

// A sink that its client unadvised is let go of at once, also when the
// client then releases the subscription.
TEST_F(AeClientTest, UnadvisedSinkIsLetGoOf)
{
    ASSERT_EQ(RunProgram({SERVICE_PROGRAM, "-RegServer"}).exitCode, 0);
    CComPtr<IOPCEventServer> server;
    ASSERT_EQ(server.CoCreateInstance(CLSID_VelmoraRuntimeEventServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    CComObject<CEventSink>* sink = nullptr;
    ASSERT_EQ(CComObject<CEventSink>::CreateInstance(&sink), S_OK);
    CComPtr<IOPCEventSink> holdSink(sink);
    {
        // The block's end releases the subscription and its connection point before the count is
        // checked.
        CComPtr<IUnknown> unknown;
        DWORD bufferTime = 0, maxSize = 0;
        ASSERT_TRUE(SUCCEEDED(server->CreateEventSubscription(TRUE, 100, 0, 1, IID_IOPCEventSubscriptionMgt, &unknown,
                                                              &bufferTime, &maxSize)));
        CComQIPtr<IConnectionPointContainer> container(unknown);
        CComPtr<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(IID_IOPCEventSink, &point), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(holdSink, &cookie), S_OK);
        // A call to the sink from the server's side first.
        CComQIPtr<IOPCEventSubscriptionMgt> subscription(unknown);
        ASSERT_EQ(subscription->Refresh(cookie), S_OK);
        ASSERT_TRUE(sink->journal.WaitFor(1));
        ASSERT_EQ(point->Unadvise(cookie), S_OK);
    }
    EXPECT_TRUE(test::WaitUntil([&] {
        // Release returns the remaining count, so the pair reads it without changing it: with only
        // holdSink left it goes 1, 2, 1. A reference still held for the server gives 2 or more,
        // and the wait polls again.
        sink->AddRef();
        return sink->Release() == 1; // this test's own reference only
    }));
}

} // namespace
