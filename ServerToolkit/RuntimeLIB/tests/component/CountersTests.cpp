/*
 * Checks the counter array of a runtime component and the status calls beside it, through two
 * interfaces of one object: counters are written through the internal interface, then read and
 * cleared through the administration interface. The fixture creates component 0 without connecting
 * to it, so the tests expect OPC_STATUS_NOCONFIG and no scheduler. The bandwidth test feeds
 * samples straight into the application's meter and reads the percentage back.
 */
#include <cmath>

#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/core/COPCBandWidthMeter.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeTestSupport.h"
#include "platform/opc/Opc.h"
#include "platform/win/WinTime.h"

namespace {

class CountersTest : public rt::RuntimeTest {
protected:
    CountersTest()
    {
        EXPECT_EQ(m_application.CreateComponent(0, &m_component), S_OK);
        // The assignment queries the component for its administration interface, so both members
        // refer to the same object.
        m_admin = m_component.p;
    }
    // Sets every cell below 1000 that a test looks at.
    void Fill()
    {
        for (DWORD id : {0u, 5u, 6u, 160u, 998u, 999u}) EXPECT_EQ(m_component->AddToCounter(id, 7), S_OK);
    }
    LONG Cell(LONG id)
    {
        // Starting at -1 keeps a read that leaves the output alone from passing as a zero counter.
        LONG value = -1;
        EXPECT_EQ(m_admin->get_Counter(id, &value), S_OK);
        return value;
    }

    CComPtr<IOPCComponentInternal> m_component;
    CComQIPtr<IOPCTKComponentManager> m_admin;
};

TEST_F(CountersTest, ClearCounters2ClearsWhatItIsGiven)
{
    // Fill leaves 7 in the cells, so 7 means untouched and 0 means cleared. The range 999+2 would
    // run one cell past the end and is refused as a whole. 0xFFFFFFFF+2 wraps to 1 in 32 bits, so
    // a check of the bare sum would let it through.
    const struct {
        ULONG first, count;
        HRESULT hr;
        LONG cell0, cell5, cell6;
    } cases[] = {
        {0, 1000, S_OK, 0, 0, 0},         {5, 1, S_OK, 7, 0, 7},         {999, 1, S_OK, 7, 7, 7},
        {999, 2, E_INVALIDARG, 7, 7, 7},  {5, 0, E_INVALIDARG, 7, 7, 7}, {0xFFFFFFFF, 2, E_INVALIDARG, 7, 7, 7},
        {1000, 1, E_INVALIDARG, 7, 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
        // AddToCounter accumulates, so the cells must start at zero: without this the third row
        // would find 14 in cell 0.
        ASSERT_EQ(m_admin->ClearCounters(), S_OK);
        Fill();
        EXPECT_EQ(m_admin->ClearCounters2(c.first, c.count), c.hr);
        EXPECT_EQ(Cell(0), c.cell0);
        EXPECT_EQ(Cell(5), c.cell5);
        EXPECT_EQ(Cell(6), c.cell6);
    }
    // The last cell is outside the counter ids but is cleared all the same.
    Fill();
    EXPECT_EQ(m_admin->ClearCounters2(999, 1), S_OK);
    EXPECT_EQ(m_component->AddToCounter(999, 1), S_OK);
    EXPECT_EQ(m_admin->ClearCounters2(998, 2), S_OK);
}

TEST_F(CountersTest, CounterIdsAndTheirSources)
{
    LONG value = 0;
    EXPECT_EQ(m_admin->get_Counter(-1, &value), E_INVALIDARG);
    // Reading stops at id 234 although cells up to 999 can be written, which is why the clearing
    // of cell 999 is checked by return codes alone.
    EXPECT_EQ(m_admin->get_Counter(235, &value), E_INVALIDARG);
    EXPECT_EQ(Cell(234), 0);
    EXPECT_EQ(Cell(165), 5); // ComponentNumThreads before the runtime ran
    EXPECT_EQ(Cell(166), 13);
    EXPECT_EQ(Cell(167), 3);
    EXPECT_EQ(Cell(168), 0); // no scheduler
    EXPECT_EQ(m_component->IncrementCounter(160), S_OK);
    EXPECT_EQ(Cell(160), 1);
    // Ids outside the array are refused rather than written.
    EXPECT_EQ(m_component->IncrementCounter(1000), E_INVALIDARG);
    EXPECT_EQ(m_component->AddToCounter(0xFFFFFFFF, 1), E_INVALIDARG);
}

TEST_F(CountersTest, ClearingTimeIsTheLocalTimeOfTheClearing)
{
    ASSERT_EQ(m_admin->ClearCounters(), S_OK);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    DATE expected = 0, cleared = 0;
    ASSERT_TRUE(FileTimeToLocalDate(now, &expected));
    EXPECT_EQ(m_admin->get_CountersClearedDateTime(&cleared), S_OK);
    // A DATE counts days, so 2.0 / 86400 allows two seconds between the clearing and the clock
    // reading above.
    EXPECT_LE(std::fabs(cleared - expected), 2.0 / 86400);
}

TEST_F(CountersTest, ServerStatus)
{
    ULONG state = 0, bandWidth = 0;
    DATE now = 0, start = 0;
    USHORT major = 0, minor = 0, build = 0;
    BSTR vendor = nullptr;
    // One null output is enough to fail the whole call.
    EXPECT_EQ(m_admin->GetServerStatus(&state, &now, &start, nullptr, &major, &minor, &build, &vendor), E_INVALIDARG);
    ASSERT_EQ(m_admin->GetServerStatus(&state, &now, &start, &bandWidth, &major, &minor, &build, &vendor), S_OK);
    EXPECT_EQ(state, ULONG(OPC_STATUS_NOCONFIG));
    EXPECT_EQ(bandWidth, 0xFFFFFFFFu); // the meter has no samples
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 12);
    EXPECT_EQ(build, 0);
    EXPECT_EQ(std::u16string(vendor), u"Veltrix RUZ-AV & UDI-VO Vidado Duzuver");
    SysFreeString(vendor);

    LONG percent = 0;
    EXPECT_EQ(m_admin->get_BandWidth(&percent), S_OK);
    // The same "no value yet" as 0xFFFFFFFF above, here read as a signed number.
    EXPECT_EQ(percent, -1);
    EXPECT_EQ(m_admin->ConfigurationChanged(), S_OK);
    BSTR name = nullptr;
    EXPECT_EQ(m_admin->GetCompanyName(&name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Veltrix");
    SysFreeString(name);
}

TEST_F(CountersTest, StateReadsFailedOnceMemoryRanOut)
{
    DWORD state = 0;
    EXPECT_EQ(m_component->GetServerState(&state), S_OK);
    EXPECT_EQ(state, DWORD(OPC_STATUS_NOCONFIG));
    CountOutOfMemory(E_OUTOFMEMORY);
    // The call itself still succeeds: the shortage shows in the returned state and not in the
    // HRESULT.
    EXPECT_EQ(m_component->GetServerState(&state), S_OK);
    EXPECT_EQ(state, DWORD(OPC_STATUS_FAILED));
}

TEST_F(CountersTest, BandWidthFollowsTheMeter)
{
    COPCBandWidthMeter* meter = m_application.GetBandWidthMeter();
    // Stops one sample short of the window, at 0 to 1800 ms, so there is still no percentage to
    // report.
    for (DWORD i = 0; i < COPCBandWidthMeter::kWindow - 1; ++i) meter->AddSample(i * 100, 7);
    LONG percent = 0;
    EXPECT_EQ(m_admin->get_BandWidth(&percent), S_OK);
    EXPECT_EQ(percent, -1);
    // 20 samples of 7 over 1900 ms, then the oldest drops out of the window.
    meter->AddSample(1900, 7);
    EXPECT_EQ(m_admin->get_BandWidth(&percent), S_OK);
    // 140 / 1900 / 0.7 * 100 is about 10.5, which the conversion to LONG cuts to 10.
    EXPECT_EQ(percent, LONG(140.0 / 1900 / 0.7 * 100));
    meter->AddSample(2000, 70);
    EXPECT_EQ(m_admin->get_BandWidth(&percent), S_OK);
    // The sample taken at 0 ms is gone: 19 * 7 + 70 = 203 over 100 to 2000 ms, still 1900 ms,
    // gives 15.
    EXPECT_EQ(percent, LONG((133.0 + 70) / 1900 / 0.7 * 100));
}

TEST_F(CountersTest, AutomationReachesTheCounters)
{
    CComQIPtr<IDispatch> dispatch(m_component.p);
    ASSERT_TRUE(dispatch);
    m_component->AddToCounter(44, 3);
    LPOLESTR name = const_cast<LPOLESTR>(u"Counter");
    DISPID dispid = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &dispid), S_OK);
    EXPECT_EQ(dispid, 3);
    VARIANT index;
    VariantInit(&index);
    index.vt = VT_I4;
    index.lVal = 44;
    // One positional argument and no named ones: the index of the property is passed like a method
    // argument.
    DISPPARAMS params{&index, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(dispatch->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 3);
}

} // namespace
