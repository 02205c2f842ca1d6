// The scanner inside a running runtime: the counters branch of the address
// space and the delivery of the runtime's AE events.
#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchPos.h"
#include "ServerToolkit/RuntimeLIB/component/public/OPCComponent.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCScanner.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ScannerTestSupport.h"

using namespace sctest;

namespace {

// Connects a real DA component and works on the scanner and address space it owns, instead of the
// scanner fixture the other tests use. Each test must call Start first, because the settings it
// passes have to be in place before the component comes up.
class RuntimeScannerTest : public rt::RuntimeTest {
protected:
    // create decides whether the counters exist at all, and show whether browsing lists them. Both
    // are written before ConnectComponent, so that the new component finds them.
    void Start(DWORD create, DWORD show)
    {
        rt::WriteSetting(u"CreateCounters", create);
        rt::WriteSetting(u"ShowCounters", show);
        // The application's component: the AE side makes its internal DA
        // server through it.
        CComPtr<IOPCComponentManagerInternal> manager;
        ASSERT_EQ(m_application.ConnectComponent(0, &m_component, kConnectionTypeDA, &manager), S_OK);
        ASSERT_EQ(m_component->GetScanner(&m_scanner), S_OK);
        ASSERT_EQ(m_scanner->GetAddressSpace(&m_space), S_OK);
        ASSERT_TRUE(m_space);
        m_group = Make<CFakeGroup, IOPCTKGroup>();
    }
    // Does nothing when Start never got a component. Otherwise the address space and the scanner
    // are let go before the component they came from is disconnected. Start did not keep the
    // manager, so it is fetched again for DisconnectComponent.
    void TearDown() override
    {
        if (!m_component) return;
        m_space.Release();
        m_scanner.Release();
        CComPtr<IOPCComponentManagerInternal> manager;
        m_component->GetComponentManager(kConnectionTypeDA, &manager);
        EXPECT_EQ(m_application.DisconnectComponent(0, m_component, kConnectionTypeDA, manager), S_OK);
    }
    // One synchronous read of itemId through the scanner's pool.
    // An item on the tag of itemId, which the scanner counts as used.
    HRESULT ItemFor(LPCWSTR itemId, CComPtr<IOPCTKTag>& tag, CComPtr<IOPCTKItem>& item)
    {
        // Each success here must be paired with a ReleaseTag by the caller, once its batch is
        // done. Read and Write both do so.
        HRESULT hr = m_scanner->RequestTag(u"", itemId, nullptr, &tag);
        if (FAILED(hr)) return hr;
        CFakeItem* made = nullptr;
        // made is a plain pointer to the same object that item owns, needed to reach the fake's
        // m_tag. It is valid only as long as item is.
        item = Make<CFakeItem, IOPCTKItem>(&made);
        made->m_tag = tag;
        return S_OK;
    }
    // A failure of the call itself comes first, then the item's own error. The second matters
    // because a batch can succeed as a call while its only item is refused, for example with
    // OPC_E_BADRIGHTS.
    HRESULT Read(LPCWSTR itemId, CComVariant& value, WORD* quality = nullptr)
    {
        CComPtr<IOPCTKTag> tag;
        CComPtr<IOPCTKItem> item;
        HRESULT hr = ItemFor(itemId, tag, item);
        if (FAILED(hr)) return hr;
        IOPCTKItem* items[] = {item};
        OPCHANDLE handle;
        FILETIME time;
        WORD q = 0;
        HRESULT error = E_FAIL;
        hr = m_scanner->ExecuteRead(m_group, 1, nullptr, items, &handle, &time, &q, &value, &error);
        if (quality) *quality = q;
        // Released whatever the read returned, so that a failed read leaves no tag counted as
        // used.
        m_scanner->ReleaseTag(nullptr, tag);
        return FAILED(hr) ? hr : error;
    }
    // Reports errors the way Read does, but goes through ExecuteWriteValues, which takes values
    // without qualities or time stamps.
    HRESULT Write(LPCWSTR itemId, CComVariant value)
    {
        CComPtr<IOPCTKTag> tag;
        CComPtr<IOPCTKItem> item;
        HRESULT hr = ItemFor(itemId, tag, item);
        if (FAILED(hr)) return hr;
        IOPCTKItem* items[] = {item};
        HRESULT error = E_FAIL;
        hr = m_scanner->ExecuteWriteValues(m_group, 1, nullptr, items, &value, &error);
        m_scanner->ReleaseTag(nullptr, tag);
        return FAILED(hr) ? hr : error;
    }

    CComPtr<IOPCComponentInternal> m_component;
    CComPtr<IOPCTKScanner> m_scanner;
    CComPtr<IOPCTKAddressSpace> m_space;
    CComPtr<IOPCTKGroup> m_group;
};

} // namespace

TEST_F(RuntimeScannerTest, HiddenCountersResolveReadAndClear)
{
    Start(1, 0);
    COPCBranchPos* root = nullptr;
    ASSERT_EQ(m_space->GetRootBranchPos(&root), S_OK);
    COPCBranchPos* counters = nullptr;
    ASSERT_EQ(m_space->FindBranchPos(root, u"__Counters", &counters), S_OK);
    DWORD flags = 0;
    EXPECT_EQ(m_space->GetBranchFlags(counters, &flags), S_OK);
    EXPECT_EQ(flags & 0x1, 0x1u); // not shown when browsing
    // Both positions were handed out by the address space and are given back to it, the child
    // before the root.
    m_space->ReleaseBranchPos(counters);
    m_space->ReleaseBranchPos(root);

    CComVariant value;
    ASSERT_EQ(Read(u"__Counters.CPP_object_counters.COPCScanner(Total)", value), S_OK);
    EXPECT_EQ(value.vt, VT_UI4);
    // The counter is read first and compared with the class's own figure afterwards, so no scanner
    // may be made in between. The name with (Total) follows GetTotalCount, the plain one
    // GetLiveCount.
    EXPECT_EQ(LONG(value.ulVal), COPCScanner::GetTotalCount());
    ASSERT_EQ(Read(u"__Counters.CPP_object_counters.COPCScanner", value), S_OK);
    EXPECT_EQ(LONG(value.ulVal), COPCScanner::GetLiveCount());

    // Index 44 must stay tied to the AddGroup counter read next. A change to the numbering of the
    // counters shows up here.
    ASSERT_EQ(m_component->IncrementCounter(44), S_OK);
    ASSERT_EQ(Read(u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_AddGroup", value), S_OK);
    EXPECT_EQ(value.ulVal, 1u);
    WORD quality = 0;
    // The time is there with good quality even though this test has not cleared anything yet.
    ASSERT_EQ(Read(u"__Counters._CountersClearedDateTime", value, &quality), S_OK);
    EXPECT_EQ(value.vt, VT_DATE);
    EXPECT_EQ(quality, OPC_QUALITY_GOOD);

    // Writable only: reading it is refused, writing any value clears.
    EXPECT_EQ(Read(u"__Counters._ClearCounters", value), OPC_E_BADRIGHTS);
    // The 7 itself is not kept: its effect is that the AddGroup counter, 1 before, reads 0 below.
    EXPECT_EQ(Write(u"__Counters._ClearCounters", CComVariant(7)), S_OK);
    ASSERT_EQ(Read(u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_AddGroup", value), S_OK);
    EXPECT_EQ(value.ulVal, 0u);
    // The single counters are read-only; only the clear item takes a write.
    EXPECT_EQ(Write(u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_AddGroup", CComVariant(1)), OPC_E_BADRIGHTS);
}

TEST_F(RuntimeScannerTest, NoCountersUnlessTheSettingAsks)
{
    // Asking to show the counters does not create them: with create at 0 the read fails even
    // though show is 1.
    Start(0, 1);
    CComVariant value;
    EXPECT_TRUE(FAILED(Read(u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_AddGroup", value)));
}

TEST_F(RuntimeScannerTest, RuntimeEventsGoToTheAEComponentManagerByCategory)
{
    Start(0, 0);
    CComPtr<IOPCComponentManagerInternal> ae;
    // S_FALSE is the expected answer here and at the Disconnect below, so testing for S_OK would
    // be wrong although the connection is made.
    ASSERT_EQ(m_component->Connect(kConnectionTypeAE, &ae), S_FALSE);
    const FILETIME now = At(0);
    EXPECT_EQ(m_scanner->RaiseSimpleEvent(u"Device1.Value", u"", &now, u"Write operation succeeded.",
                                          kCategoryWriteSimple, 100, 0, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(m_scanner->RaiseTrackingEvent(u"Device1.Value", u"", &now, u"Write operation succeeded.",
                                            kCategoryWriteTracking, 100, u"", 0, nullptr, nullptr),
              S_OK);
    // Category and severity are those of the simple event accepted above; the 3 after the message
    // is what makes this call invalid.
    EXPECT_EQ(m_scanner->RaiseEvent(u"x", u"", &now, u"m", 3, kCategoryWriteSimple, 100, u"", u"", u"", 0, 0, 0, 0,
                                    &now, 0, 0, nullptr, nullptr),
              E_INVALIDARG);
    // 0x12345 stands where the accepted call has kCategoryWriteSimple. Any failure code will do
    // here, unlike the E_INVALIDARG asked for in the calls around it.
    EXPECT_TRUE(FAILED(m_scanner->RaiseSimpleEvent(u"x", u"", &now, u"m", 0x12345, 100, 0, nullptr, nullptr)));
    // A tracking category is no condition category.
    EXPECT_EQ(m_scanner->RaiseConditionEvent(u"x", u"", &now, u"m", kCategoryWriteTracking, 100, u"", u"", u"", 0, 0, 0,
                                             0, &now, 0, 0, nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(m_component->Disconnect(kConnectionTypeAE, ae), S_FALSE);
}
