/*
 * Runs whole read and write batches through the scanner against a fake device and checks the
 * outcome item by item. The fixture's Read and Write turn lists of items into the parallel arrays
 * of ExecuteRead and ExecuteWrite, so index i means the same item in the arguments and in the
 * results. A test first sets values or failures in m_device, then runs a batch, then compares the
 * results with the device's counters, the tags' caches and the events the scanner recorded. The
 * last test goes past these helpers and runs a read operation directly, without result arrays.
 */
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ScannerTestSupport.h"

using namespace sctest;

namespace {

// Engineering value = device value x 10.
class CTimesTen : public CComObjectRootEx<CComMultiThreadModel>, public IOPCTKConversion {
public:
    BEGIN_COM_MAP(CTimesTen)
    COM_INTERFACE_ENTRY(IOPCTKConversion)
    END_COM_MAP()
    STDMETHOD(GetName)(LPWSTR* name) override { return StringToCoTaskMem(u"x10", name); }
    STDMETHOD(SetName)(LPCWSTR) override { return S_OK; }
    // 0.1 has no exact binary form, so a value converted to raw may be off in its last digit. The
    // write test therefore compares with EXPECT_DOUBLE_EQ.
    STDMETHOD(ConvertToRaw)(const VARIANT* in, VARIANT* out) override { return Scale(in, out, 0.1); }
    STDMETHOD(ConvertToEU)(const VARIANT* in, VARIANT* out) override { return Scale(in, out, 10); }
    // Must agree with Scale, whose results are VT_R8 whatever type came in.
    STDMETHOD(GetValueType)(VARTYPE* vt) override
    {
        *vt = VT_R8;
        return S_OK;
    }
    STDMETHOD(SetClamping)(LONG) override { return S_OK; }
    STDMETHOD(GetClamping)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(SetType)(LONG) override { return S_OK; }
    STDMETHOD(GetType)(LONG*) override { return E_NOTIMPL; }

private:
    // Works on a converted copy, so in keeps its type and may be the same variant as out. Text or
    // integers are accepted as long as VariantChangeType can make a double of them; otherwise out
    // stays untouched and the error goes back. Only vt and dblVal of out are set, with no
    // clearing, so out must not own a string or an object on entry.
    static HRESULT Scale(const VARIANT* in, VARIANT* out, double factor)
    {
        CComVariant number;
        HRESULT hr = VariantChangeType(&number, in, 0, VT_R8);
        if (FAILED(hr)) return hr;
        out->vt = VT_R8;
        out->dblVal = number.dblVal * factor;
        return S_OK;
    }
};

// The outcome of one batch: the vectors run parallel to the items passed to Read, while result is
// the code of the call as a whole. That code can be S_FALSE while single items carry their own
// errors.
struct CRead {
    std::vector<OPCHANDLE> handles;
    std::vector<FILETIME> times;
    std::vector<WORD> qualities;
    std::vector<CComVariant> values;
    std::vector<HRESULT> errors;
    HRESULT result = E_FAIL;
};

} // namespace

class OperationTest : public ScannerTest {
protected:
    void SetUp() override
    {
        ScannerTest::SetUp();
        m_group = Make<CFakeGroup, IOPCTKGroup>();
    }
    CRead Read(std::vector<CComPtr<IOPCTKItem>> items)
    {
        const DWORD n = DWORD(items.size());
        CRead read;
        read.handles.resize(n);
        read.times.resize(n);
        read.qualities.resize(n);
        read.values.resize(n);
        read.errors.resize(n);
        // These pointers are borrowed. The references are held by items, which is taken by value
        // and so lives until the call is over.
        std::vector<IOPCTKItem*> raw;
        for (auto& item : items) raw.push_back(item);
        // values.data() can pass as a VARIANT array because CComVariant derives from VARIANT and
        // adds no data members, so both have the same size.
        read.result =
            m_scannerUnknown->ExecuteRead(m_group, n, nullptr, raw.data(), read.handles.data(), read.times.data(),
                                          read.qualities.data(), read.values.data(), read.errors.data());
        return read;
    }
    // A quality given here applies to the item at the same index. The list may be shorter than
    // items, and the rest is then written without a quality, but it must not be longer, as the
    // arrays have only n entries. No item ever gets a time stamp, since timeSpecified stays 0.
    std::vector<HRESULT> Write(std::vector<CComPtr<IOPCTKItem>> items, std::vector<CComVariant> values,
                               std::vector<WORD> qualities = {}, HRESULT* result = nullptr)
    {
        const DWORD n = DWORD(items.size());
        std::vector<IOPCTKItem*> raw;
        for (auto& item : items) raw.push_back(item);
        std::vector<BOOL> qualitySpecified(n, 0), timeSpecified(n, 0);
        // For an item without a quality this GOOD is only a filler: its qualitySpecified flag
        // remains 0.
        std::vector<WORD> q(n, OPC_QUALITY_GOOD);
        std::vector<FILETIME> times(n);
        for (size_t i = 0; i < qualities.size(); ++i) {
            qualitySpecified[i] = 1;
            q[i] = qualities[i];
        }
        // Starting from E_FAIL keeps an entry the call never filled from looking like a success.
        std::vector<HRESULT> errors(n, E_FAIL);
        const HRESULT hr =
            m_scannerUnknown->ExecuteWrite(m_group, n, nullptr, raw.data(), values.data(), qualitySpecified.data(),
                                           q.data(), timeSpecified.data(), times.data(), errors.data());
        if (result) *result = hr;
        return errors;
    }

    CComPtr<IOPCTKGroup> m_group;
};

// The seven items need five device reads: sub-items 0, 3 and 4 of Device1.Value, then Device1.Int,
// then Device2.Value, whose failed read counts too.
TEST_F(OperationTest, ReadBatchReadsEachLeafOnceWithPerItemResults)
{
    m_device.values[u"Device1.Value"] = CComVariant(2.5);
    m_device.values[u"Device1.Int"] = CComVariant(short(-3));
    m_device.failures[u"Device2.Value"] = E_FAIL;
    auto value = Request(u"Device1.Value"), integer = Request(u"Device1.Int");
    auto writeOnly = Request(u"Device1.WriteOnly"), broken = Request(u"Device2.Value");
    CFakeItem* asInteger = nullptr;
    auto second = NewItem(value, 0, 11, &asInteger);
    // The requested type belongs to this item alone: items 0 and 1 share one sample, yet the first
    // comes back as VT_R8 and the second as VT_I4.
    asInteger->m_requestedType = VT_I4;
    CRead read = Read({NewItem(value, 0, 10), second, NewItem(value, 3, 12), NewItem(value, 4, 13),
                       NewItem(integer, 0, 14), NewItem(writeOnly, 0, 15), NewItem(broken, 0, 16)});

    // Two of the seven items fail, the write-only one and the broken one, so the batch reports
    // S_FALSE rather than an error.
    EXPECT_EQ(read.result, S_FALSE);
    // Two requests of one sub-item share a read; the quality and time-stamp
    // sub-items read the value (the device layer merges those); the
    // write-only leaf is not read at all.
    EXPECT_EQ(m_device.Reads(), 5);
    EXPECT_EQ(read.handles, (std::vector<OPCHANDLE>{10, 11, 12, 13, 14, 15, 16}));
    const struct {
        HRESULT error;
        WORD quality;
        VARTYPE vt;
    } expected[] = {
        {S_OK, OPC_QUALITY_GOOD, VT_R8}, {S_OK, OPC_QUALITY_GOOD, VT_I4},
        {S_OK, OPC_QUALITY_GOOD, VT_I2}, {S_OK, OPC_QUALITY_GOOD, VT_DATE},
        {S_OK, OPC_QUALITY_GOOD, VT_I2}, {OPC_E_BADRIGHTS, 0, VT_EMPTY},
        {E_FAIL, 0, VT_EMPTY},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read.errors[i], expected[i].error);
        EXPECT_EQ(read.qualities[i], expected[i].quality);
        EXPECT_EQ(read.values[i].vt, expected[i].vt);
        // Failed items are stamped as well. The test never advances m_clock, so an exact
        // comparison holds.
        EXPECT_TRUE(FileTimeEqual(read.times[i], m_clock.Now()));
    }
    EXPECT_EQ(read.values[0].dblVal, 2.5);
    EXPECT_EQ(read.values[1].lVal, 2);                // 2.5 as VT_I4: rounded to even
    EXPECT_EQ(read.values[2].iVal, OPC_QUALITY_GOOD); // sub-item 3: the quality
    // The samples went to the tags' caches.
    EXPECT_EQ(value->IsSampleGood(0), S_OK);
    EXPECT_EQ(broken->IsSampleGood(0), S_FALSE);
}

TEST_F(OperationTest, ScaledItemsReadAndWriteEngineeringUnitsAlsoWhenManual)
{
    m_device.values[u"Device1.Value"] = CComVariant(5.0);
    auto tag = Request(u"Device1.Value");
    ASSERT_EQ(tag->SetConversionEnabled(1), S_OK);
    ASSERT_EQ(tag->SetConversion(Make<CTimesTen, IOPCTKConversion>()), S_OK);
    auto item = NewItem(tag);
    CRead read = Read({item});
    EXPECT_EQ(read.values[0].dblVal, 50.0);
    // Each change of the set-up holds from the next read on.
    ASSERT_EQ(tag->SetConversionEnabled(0), S_OK);
    EXPECT_EQ(Read({item}).values[0].dblVal, 5.0);
    ASSERT_EQ(tag->SetSimulated(1), S_OK); // simulated without a signal
    EXPECT_EQ(Read({item}).qualities[0], kQualityConfigError);
    ASSERT_EQ(tag->SetSimulated(0), S_OK);
    ASSERT_EQ(tag->SetConversionEnabled(1), S_OK);
    EXPECT_EQ(Read({item}).values[0].dblVal, 50.0);

    EXPECT_EQ(Write({item}, {CComVariant(70.0)}), (std::vector<HRESULT>{S_OK}));
    ASSERT_EQ(m_device.written.size(), 1u);
    // 70.0 in engineering units reaches the device as 70 x 0.1 = 7.0.
    EXPECT_DOUBLE_EQ(m_device.written[0].second.dblVal, 7.0);

    // A manual value is written, held and read back in engineering units.
    ASSERT_EQ(tag->SetManual(1), S_OK);
    EXPECT_EQ(Write({item}, {CComVariant(80.0)}), (std::vector<HRESULT>{S_OK}));
    // Still the one write from before: with the tag in manual mode the 80.0 did not go to the
    // device.
    EXPECT_EQ(m_device.written.size(), 1u);
    read = Read({item});
    EXPECT_EQ(read.qualities[0], kQualityManual);
    EXPECT_EQ(read.values[0].dblVal, 80.0);
    FILETIME lastRead{}, sample{};
    WORD quality = 0;
    CComVariant cached;
    HRESULT result = E_FAIL;
    // Looks into the cache without a read, to show that the manual value is kept as 80.0 and not
    // as the raw 8.0.
    tag->ReadCachedValue(0, &lastRead, &sample, &quality, &cached, &result);
    EXPECT_EQ(cached.dblVal, 80.0);
}

TEST_F(OperationTest, WriteWithAQualityGoesToTheCacheOnlyAndSucceeds)
{
    // With 1 as the first setting a write raises one event; with 3, as in the next test, it raises
    // a simple and a tracking event.
    m_scanner->SetWriteSettings(1, 0);
    auto tag = Request(u"Device1.Value");
    auto item = NewItem(tag);
    const struct {
        CComVariant value;
        WORD quality;
    } cases[] = {
        {CComVariant(3.0), OPC_QUALITY_UNCERTAIN},
        {CComVariant(4.0), 0},
        {CComVariant(), OPC_QUALITY_UNCERTAIN}, // an empty value only marks the cache
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        EXPECT_EQ(Write({item}, {c.value}, {c.quality}), (std::vector<HRESULT>{S_OK}));
        EXPECT_EQ(m_device.writes, 0);
    }
    const auto events = m_scanner->Events();
    // The events of all three batches have piled up by now, one for each case.
    ASSERT_EQ(events.size(), std::size(cases));
    for (const auto& event : events) {
        EXPECT_EQ(event.message, u"Write operation succeeded.");
        EXPECT_EQ(event.severity, 100u);
    }
}

TEST_F(OperationTest, WritesRaiseTheirEventsWithTextCategoryAndSeverity)
{
    m_scanner->SetWriteSettings(3, 0);
    m_device.failures[u"Device2.Value"] = E_FAIL;
    auto value = NewItem(Request(u"Device1.Value")), readOnly = NewItem(Request(u"Device1.ReadOnly"));
    auto broken = NewItem(Request(u"Device2.Value"));
    // An empty value is refused here because no quality comes with it; with a quality the same
    // value is accepted, as the test above shows.
    auto empty = NewItem(Request(u"Device1.Int")), text = NewItem(Request(u"Device1.WriteOnly"));
    HRESULT result = S_OK;
    const auto errors =
        Write({value, readOnly, broken, empty, text},
              {CComVariant(1.0), CComVariant(2.0), CComVariant(3.0), CComVariant(), CComVariant(u"x")}, {}, &result);
    EXPECT_EQ(result, S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_BADRIGHTS);
    EXPECT_EQ(errors[2], E_FAIL);
    EXPECT_EQ(errors[3], OPC_E_BADTYPE);
    EXPECT_TRUE(FAILED(errors[4]));
    // Only Device1.Value and Device2.Value get as far as the device, and the failing write is
    // counted. The other three are turned down before it.
    EXPECT_EQ(m_device.writes, 2);

    // Keying by source works because the five items have five different IDs; a second tracking
    // event for one source would replace the first.
    std::map<std::u16string, std::pair<std::u16string, DWORD>> bySource; // tracking events
    int simple = 0;
    for (const auto& event : m_scanner->Events()) {
        if (event.kind == u"simple") {
            EXPECT_EQ(event.category, kCategoryWriteSimple);
            ++simple;
            continue;
        }
        EXPECT_EQ(event.category, kCategoryWriteTracking);
        bySource[event.source] = {event.message, event.severity};
    }
    EXPECT_EQ(simple, 5);
    using Event = std::pair<std::u16string, DWORD>;
    EXPECT_EQ(bySource[u"Device1.Value"], (Event{u"Write operation succeeded.", 100}));
    EXPECT_EQ(bySource[u"Device1.ReadOnly"], (Event{u"An attempt was made to write into non-writeable item.", 500}));
    EXPECT_EQ(bySource[u"Device2.Value"], (Event{u"Write operation failed.", 500}));
    EXPECT_EQ(bySource[u"Device1.Int"], (Event{u"Incorrect empty value specified.", 500}));
    EXPECT_EQ(bySource[u"Device1.WriteOnly"],
              (Event{u"Unable to convert the value into the canonical data type.", 500}));
}

TEST_F(OperationTest, ChannelBatchStoresSamplesWithoutArrays)
{
    m_device.values[u"Device1.Value"] = CComVariant(4.0);
    auto tag = Request(u"Device1.Value");
    CComPtr<IOPCTKReadOperation> operation;
    ASSERT_EQ(m_scannerUnknown->NewReadOperation(&operation), S_OK);
    CComQIPtr<IOPCTKDeviceOperation> device(operation.p);
    ASSERT_EQ(device->SetScanner(m_scannerUnknown), S_OK);
    // One tag may stand in a batch more than once: the pairs here are sub-items 0 and 3 of the
    // same tag.
    IOPCTKTag* tags[] = {tag, tag};
    DWORD subs[] = {0, 3};
    ASSERT_EQ(operation->SetItems(2, tags, subs), S_OK);
    EXPECT_EQ(operation->Run(), S_OK);
    EXPECT_EQ(operation->Run(), S_OK);
    EXPECT_EQ(m_device.Reads(), 4); // both pairs, at each run
    EXPECT_EQ(tag->IsSampleGood(0), S_OK);
    // A count that does not match the batch reads nothing.
    OPCHANDLE handle;
    // These are not initialised and must not be read afterwards, as the call is expected to fail:
    // it asks for 1 item while the batch holds 2.
    FILETIME time;
    WORD quality;
    VARIANT value;
    HRESULT error;
    EXPECT_EQ(operation->Execute(1, &handle, &time, &quality, &value, &error), E_FAIL);
    device->SetScanner(nullptr);
}
