// The runtime on a configuration database polls and writes a simulated
// device through the driver's scanner, operations and tags.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCDeviceOperation.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ScannerTestSupport.h"
#include "modbus_driver/component/CModbusComponent.h"
#include "modbus_driver/tests/DriverTestSupport.h"
#include "platform/com/ObjBase.h"
#include "platform/registry/Registry.h"

namespace {

using drvtest::Text;

class ModbusEndToEnd : public ::testing::Test {
protected:
    ModbusEndToEnd() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ModbusEndToEnd() override { CoUninitialize(); }

    void SetUp() override
    {
        BuildDatabase();
        ASSERT_TRUE(m_db.MakeActive());
        ASSERT_EQ(drvtest::ConnectRuntime(m_component, m_scanner), S_OK);
    }
    void TearDown() override { EXPECT_EQ(drvtest::DisconnectRuntime(m_component, m_scanner), S_OK); }

    //   Quantum (type 10, unit 1; parameterised template "Param" at base 100)
    //     Level    holding register 1, INT
    //     Pump     coil 5, BOOL
    //     Offset   holding register 100 + 3, INT (from the template)
    //     Curve    holding registers 200-499, a vector of 300 INT
    //     Bits     coils 1000-1299, a vector of 300 BOOL
    //   Custom (type 0, unit 2, its parameter set swaps words and bits)
    //     Total    holding registers 10-11, DINT
    //     Wide     holding registers 300-499, a vector of 200 INT
    void BuildDatabase()
    {
        const std::u16string port = Text(m_device.Port());
        m_db.Insert(u"DeviceParameters", 1,
                    u"ParentID, Name, ReadCoilStatus_MaxCoils, ReadInputStatus_MaxInputs, "
                    u"ReadHoldingRegisters_MaxRegisters, ReadInputRegisters_MaxRegisters, "
                    u"ForceMultipleCoils_MaxCoils, LoadMultipleRegisters_MaxRegisters, WordSwap, SwapBits",
                    u"1, 'Swapped', 2000, 2000, 125, 125, 800, 100, -1, -1");
        m_db.Insert(u"Template2FoldersRoot", 1, u"ParentID, Name", u"1, 'Param'");
        m_db.Insert(u"Template2DataItemsRoot", 1,
                    u"ParentID, Name, StartingAddressOffset, LocationType, ModbusType, UseConversion",
                    u"1, 'Offset', 3, 4, 3, 0");
        const std::u16string device =
            u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, WriteTimeout, SuspendPeriod";
        m_db.Insert(u"Devices", 1, device + u", UseTemplateParam, TemplateIDParam, StartingAddressBase",
                    u"1, 'Quantum', '127.0.0.1', " + port + u", 1, 10, 5000, 5000, 0, -1, 1, 100");
        m_db.Insert(u"Devices", 2, device + u", Parameters",
                    u"1, 'Custom', '127.0.0.1', " + port + u", 2, 0, 5000, 5000, 0, 1");
        const std::u16string item = u"ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion";
        m_db.Insert(u"DataItemsRoot", 1, item, u"1, 'Level', 4, 1, 3, 0");
        m_db.Insert(u"DataItemsRoot", 2, item, u"1, 'Pump', 0, 5, 1, 0");
        m_db.Insert(u"DataItemsRoot", 3, item, u"2, 'Total', 4, 10, 4, 0");
        const std::u16string vector = item + u", Vector, VectorLowerBound, VectorNumElements";
        m_db.Insert(u"DataItemsRoot", 4, vector, u"1, 'Curve', 4, 200, 3, 0, -1, 1, 300");
        m_db.Insert(u"DataItemsRoot", 5, vector, u"1, 'Bits', 0, 1000, 1, 0, -1, 0, 300");
        // Scaled uses a sound conversion, Unscalable one whose row cannot
        // load (a NULL clamp bound).
        const std::u16string conversion = u"ParentID, Name, Type, LowEU, HighEU, LowIR, HighIR, Clamping, HighClamp";
        m_db.Insert(u"Conversions", 11, conversion, u"1, 'Percent', 1, 0, 100, 0, 1000, 0, 100");
        m_db.Insert(u"Conversions", 12, conversion, u"1, 'Unset', 1, 0, 100, 0, 1000, 2, NULL");
        m_db.Insert(u"DataItemsRoot", 6, item + u", Conversion", u"1, 'Scaled', 4, 20, 3, -1, 11");
        m_db.Insert(u"DataItemsRoot", 7, item + u", Conversion", u"1, 'Unscalable', 4, 21, 3, -1, 12");
        m_db.Insert(u"DataItemsRoot", 8, vector, u"2, 'Wide', 4, 300, 3, 0, -1, 0, 200");
    }

    std::vector<CComPtr<IOPCTKTag>> Tags(std::initializer_list<const char16_t*> itemIds)
    {
        std::vector<CComPtr<IOPCTKTag>> tags;
        for (const char16_t* itemId : itemIds) {
            CComPtr<IOPCTKTag> tag;
            EXPECT_EQ(m_scanner->RequestTagOnly(u"", itemId, &tag), S_OK) << win::Utf16ToUtf8(itemId);
            tags.push_back(tag);
        }
        return tags;
    }
    static std::vector<IOPCTKTag*> Raw(std::vector<CComPtr<IOPCTKTag>>& tags)
    {
        std::vector<IOPCTKTag*> raw;
        for (auto& tag : tags) raw.push_back(tag);
        return raw;
    }
    // Items M0 to M(count - 1) of Quantum at holding registers 2001 on,
    // each register holding its item's number; their tags.
    void AddNumberedItems(int count, std::vector<CComPtr<IOPCTKTag>>& tags)
    {
        m_db.Exec(u"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + Text(count - 1) +
                  u") INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, LocationType, StartingAddress, "
                  u"ModbusType, UseConversion) SELECT 1000 + i, 1, 'M' || i, 1000 + i, 4, 2001 + i, 3, 0 FROM n");
        ASSERT_EQ(drvtest::DisconnectRuntime(m_component, m_scanner), S_OK);
        ASSERT_EQ(drvtest::ConnectRuntime(m_component, m_scanner), S_OK);
        for (int i = 0; i < count; ++i) {
            m_device.SetHoldingRegister(WORD(2000 + i), WORD(i));
            const std::u16string id = u"Quantum.M" + Text(i);
            tags.push_back(Tags({id.c_str()})[0]);
        }
    }
    // Polls the tags once, as a channel does: quality and value of each.
    std::vector<std::pair<WORD, CComVariant>> Poll(std::vector<CComPtr<IOPCTKTag>>& tags)
    {
        EXPECT_TRUE(SUCCEEDED(NewReadOperation(tags)->Run()));
        return Samples(tags);
    }
    // Reads the tags as a client's synchronous read does, item by item,
    // which stores each sample in its tag.
    void ReadAsClient(std::vector<CComPtr<IOPCTKTag>>& tags)
    {
        auto group = test::Make<sctest::CFakeGroup, IOPCTKGroup>();
        std::vector<CComPtr<IOPCTKItem>> held;
        std::vector<IOPCTKItem*> items;
        for (auto& tag : tags) {
            sctest::CFakeItem* made = nullptr;
            held.push_back(test::Make<sctest::CFakeItem, IOPCTKItem>(&made));
            made->m_tag = tag;
            items.push_back(held.back());
        }
        const DWORD n = DWORD(tags.size());
        std::vector<OPCHANDLE> handles(n);
        std::vector<FILETIME> times(n);
        std::vector<WORD> qualities(n);
        std::vector<CComVariant> values(n);
        std::vector<HRESULT> errors(n);
        EXPECT_TRUE(SUCCEEDED(m_scanner->ExecuteRead(group, n, nullptr, items.data(), handles.data(), times.data(),
                                                     qualities.data(), values.data(), errors.data())));
    }
    // What a tag keeps: when it was last read, its quality and value.
    struct CCached {
        ULONGLONG lastRead = 0;
        WORD quality = 0;
        CComVariant value;
    };
    static CCached Cached(IOPCTKTag* tag)
    {
        FILETIME lastRead{}, sample{};
        CCached cached;
        HRESULT result = S_OK;
        EXPECT_EQ(tag->ReadCachedValue(0, &lastRead, &sample, &cached.quality, &cached.value, &result), S_OK);
        cached.lastRead = ULONGLONG(lastRead.dwHighDateTime) << 32 | lastRead.dwLowDateTime;
        return cached;
    }
    // The quality and value each tag keeps.
    static std::vector<std::pair<WORD, CComVariant>> Samples(std::vector<CComPtr<IOPCTKTag>>& tags)
    {
        std::vector<std::pair<WORD, CComVariant>> samples;
        for (auto& tag : tags) {
            CCached cached = Cached(tag);
            samples.emplace_back(cached.quality, cached.value);
        }
        return samples;
    }
    // Polls the tags once in the background, as a channel's tick does with
    // its operation, and waits until every tag has stored that read.
    std::vector<std::pair<WORD, CComVariant>> PollInBackground(IOPCTKReadOperation* read,
                                                               std::vector<CComPtr<IOPCTKTag>>& tags)
    {
        auto lastRead = [&](size_t i) { return Cached(tags[i]).lastRead; };
        std::vector<ULONGLONG> before;
        for (size_t i = 0; i < tags.size(); ++i) before.push_back(lastRead(i));
        EXPECT_EQ(CComQIPtr<IOPCTKBackgroundRead>(read)->Start(), S_OK);
        EXPECT_TRUE(test::WaitUntil([&] {
            for (size_t i = 0; i < tags.size(); ++i)
                if (lastRead(i) == before[i]) return false;
            return true;
        }));
        auto samples = Samples(tags);
        // The read has stored and ends at once: the items go back as they were.
        auto raw = Raw(tags);
        std::vector<DWORD> subItems(tags.size(), 0);
        EXPECT_TRUE(test::WaitUntil(
            [&] { return read->SetItems(DWORD(raw.size()), raw.data(), subItems.data()) != kOperationInUse; }));
        return samples;
    }
    CComPtr<IOPCTKReadOperation> NewReadOperation(std::vector<CComPtr<IOPCTKTag>>& tags)
    {
        CComPtr<IOPCTKReadOperation> read;
        EXPECT_EQ(m_scanner->NewReadOperation(&read), S_OK);
        CComQIPtr<IOPCTKDeviceOperation>(read.p)->SetScanner(m_scanner);
        auto raw = Raw(tags);
        std::vector<DWORD> subItems(tags.size(), 0);
        EXPECT_TRUE(SUCCEEDED(read->SetItems(DWORD(raw.size()), raw.data(), subItems.data())));
        return read;
    }
    // The same type and value, arrays element by element.
    static bool Same(const CComVariant& a, const CComVariant& b)
    {
        if (a.vt != b.vt) return false;
        if ((a.vt & VT_ARRAY) == 0)
            return VarCmp(const_cast<CComVariant*>(&a), const_cast<CComVariant*>(&b), 0, 0) == VARCMP_EQ;
        const ULONG size = SafeArrayGetElemsize(a.parray);
        LONG aLow = 0, aHigh = 0, bLow = 0, bHigh = 0;
        SafeArrayGetLBound(a.parray, 1, &aLow);
        SafeArrayGetUBound(a.parray, 1, &aHigh);
        SafeArrayGetLBound(b.parray, 1, &bLow);
        SafeArrayGetUBound(b.parray, 1, &bHigh);
        if (aLow != bLow || aHigh != bHigh || size != SafeArrayGetElemsize(b.parray)) return false;
        void* aData = nullptr;
        void* bData = nullptr;
        SafeArrayAccessData(a.parray, &aData);
        SafeArrayAccessData(b.parray, &bData);
        const bool same = std::memcmp(aData, bData, size * ULONG(aHigh - aLow + 1)) == 0;
        SafeArrayUnaccessData(a.parray);
        SafeArrayUnaccessData(b.parray);
        return same;
    }
    // Writes one value (in the item's device data type) to each tag through
    // one write operation.
    void Write(std::vector<CComPtr<IOPCTKTag>>& tags, std::vector<CComVariant> values)
    {
        CComPtr<IOPCTKWriteOperation> write;
        ASSERT_EQ(m_scanner->NewWriteOperation(&write), S_OK);
        CComQIPtr<IOPCTKDeviceOperation> device(write.p);
        device->SetScanner(m_scanner);
        auto raw = Raw(tags);
        std::vector<DWORD> subItems(tags.size(), 0);
        ASSERT_TRUE(SUCCEEDED(device->SetItems(DWORD(raw.size()), raw.data(), subItems.data())));
        for (size_t i = 0; i < tags.size(); ++i)
            EXPECT_EQ(tags[i]->WriteProperty(write, 0, FILETIME{}, 192, &values[i]), S_OK);
        EXPECT_TRUE(SUCCEEDED(device->Execute(0, nullptr, nullptr, nullptr, nullptr, nullptr)));
    }

    test::CTestStateDir m_stateDir;
    modbussim::CModbusSimulator m_device;
    test::CTempDir m_dir;
    drvtest::CFixtureDatabase m_db{m_dir, "velmora.mdb"};
    CComPtr<IOPCComponentInternal> m_component;
    CComPtr<IOPCTKScanner> m_scanner;
};

} // namespace

TEST_F(ModbusEndToEnd, PollsEveryDeviceThroughTheScanner)
{
    m_device.SetHoldingRegister(0, 1234);     // Quantum.Level
    m_device.SetCoil(4, true);                // Quantum.Pump
    m_device.SetHoldingRegister(102, 0xFFFE); // Quantum.Offset at 100 + 3
    m_device.SetHoldingRegister(9, 0x8000);   // Custom.Total: 0x0001, 0x0002 high word
    m_device.SetHoldingRegister(10, 0x4000);  // first, each word bit-reversed
    auto tags = Tags({u"Quantum.Level", u"Quantum.Pump", u"Quantum.Offset", u"Custom.Total"});
    auto samples = Poll(tags);
    ASSERT_EQ(samples.size(), 4u);
    for (const auto& [quality, value] : samples) EXPECT_EQ(quality, 192);
    EXPECT_EQ(samples[0].second.vt, VT_I2);
    EXPECT_EQ(samples[0].second.iVal, 1234);
    EXPECT_EQ(samples[1].second.vt, VT_BOOL);
    EXPECT_EQ(samples[1].second.boolVal, VARIANT_TRUE);
    EXPECT_EQ(samples[2].second.iVal, -2);
    EXPECT_EQ(samples[3].second.vt, VT_I4);
    EXPECT_EQ(samples[3].second.lVal, 65536 + 2);

    // Unit 1 (Quantum) is read in one request per register type and merge
    // range, unit 2 (Custom) in one.
    std::set<int> units;
    for (const auto& frame : m_device.Requests()) units.insert(frame[6]);
    EXPECT_EQ(units, (std::set<int>{1, 2}));
}

TEST_F(ModbusEndToEnd, AConversionThatCannotLoadMarksOnlyItsItemsAsConfigurationErrors)
{
    m_device.SetHoldingRegister(0, 7);    // Quantum.Level
    m_device.SetHoldingRegister(19, 500); // Quantum.Scaled
    m_device.SetHoldingRegister(20, 500); // Quantum.Unscalable
    auto tags = Tags({u"Quantum.Level", u"Quantum.Scaled", u"Quantum.Unscalable"});
    // What a client's items receive from the poll.
    auto requester = test::Make<sctest::CFakeRequester, IOPCTKRequester>();
    std::vector<sctest::CFakeItem*> seen(tags.size());
    std::vector<CComPtr<IOPCTKItem>> items;
    for (size_t i = 0; i < tags.size(); ++i) {
        items.push_back(test::Make<sctest::CFakeItem, IOPCTKItem>(&seen[i]));
        seen[i]->m_tag = tags[i];
        ASSERT_EQ(tags[i]->AddRequester(requester, 0, items[i]), S_OK);
    }
    Poll(tags);
    for (auto* item : seen) ASSERT_FALSE(item->Seen().empty());
    EXPECT_EQ(seen[0]->Seen().back().quality, 192);
    EXPECT_EQ(seen[0]->Seen().back().value.iVal, 7);
    EXPECT_EQ(seen[1]->Seen().back().quality, 192);
    EXPECT_EQ(seen[1]->Seen().back().value.vt, VT_R8);
    EXPECT_DOUBLE_EQ(seen[1]->Seen().back().value.dblVal, 50.0);
    EXPECT_EQ(seen[2]->Seen().back().quality, kQualityConfigError);
    EXPECT_EQ(seen[2]->Seen().back().value.vt, VT_EMPTY);
    for (size_t i = 0; i < tags.size(); ++i) tags[i]->RemoveRequester(requester, 0, items[i]);
}

// A channel whose read outlasts its period waits parked while it runs: no
// tick comes only to find the read busy, and a read that ends past the next
// mark begins the next one at once, on the device's thread.
TEST_F(ModbusEndToEnd, AChannelWhoseReadOutlastsItsPeriodIsNotTickedMeanwhile)
{
    m_db.Exec(u"UPDATE Devices SET SuspendPeriodBeforeRead = 20 WHERE Name = 'Quantum'");
    ASSERT_EQ(drvtest::DisconnectRuntime(m_component, m_scanner), S_OK);
    ASSERT_EQ(drvtest::ConnectRuntime(m_component, m_scanner), S_OK);
    ASSERT_EQ(m_scanner->AddClient(), S_OK); // channels poll while a client is there
    auto tags = Tags({u"Quantum.Level"});
    sctest::CFakeRequester* rate = nullptr;
    auto requester = test::Make<sctest::CFakeRequester, IOPCTKRequester>(&rate);
    rate->m_rate = 2;
    sctest::CFakeItem* made = nullptr;
    auto item = test::Make<sctest::CFakeItem, IOPCTKItem>(&made);
    made->m_tag = tags[0];
    ASSERT_EQ(tags[0]->AddRequester(requester, 0, item), S_OK);
    ASSERT_TRUE(m_device.WaitForRequests(2, std::chrono::seconds(10)));
    const DWORD ticks = sctest::DASchedulerCompletedRuns();
    const std::size_t requests = m_device.RequestCount();
    // Ten reads of 20 ms each: a hundred marks of the channel's period.
    ASSERT_TRUE(m_device.WaitForRequests(requests + 10, std::chrono::seconds(30)));
    EXPECT_LE(sctest::DASchedulerCompletedRuns() - ticks, 2u);
    EXPECT_FALSE(made->Seen().empty());
    tags[0]->RemoveRequester(requester, 0, item);
    m_scanner->RemoveClient();
}

// A channel whose poll is shorter than its period waits for its next mark
// on the device's thread: no run of the DA scheduler comes between its
// polls, which keep the period, and an item added meanwhile is still handed
// over by a tick and polled.
TEST_F(ModbusEndToEnd, AChannelWhosePollIsShorterThanItsPeriodWaitsForItsMarksOnTheDevicesThread)
{
    constexpr DWORD kPeriodMs = 20;
    ASSERT_EQ(m_scanner->AddClient(), S_OK);
    auto tags = Tags({u"Quantum.Level", u"Quantum.Pump"});
    sctest::CFakeRequester* rate = nullptr;
    auto requester = test::Make<sctest::CFakeRequester, IOPCTKRequester>(&rate);
    rate->m_rate = kPeriodMs;
    std::vector<sctest::CFakeItem*> made(tags.size());
    std::vector<CComPtr<IOPCTKItem>> items;
    for (size_t i = 0; i < tags.size(); ++i) {
        items.push_back(test::Make<sctest::CFakeItem, IOPCTKItem>(&made[i]));
        made[i]->m_tag = tags[i];
    }
    ASSERT_EQ(tags[0]->AddRequester(requester, 0, items[0]), S_OK);
    ASSERT_TRUE(m_device.WaitForRequests(2, std::chrono::seconds(10)));
    const DWORD ticks = sctest::DASchedulerCompletedRuns();
    const std::size_t requests = m_device.RequestCount();
    const auto start = std::chrono::steady_clock::now();
    // One request a poll: twenty polls at twenty marks.
    ASSERT_TRUE(m_device.WaitForRequests(requests + 20, std::chrono::seconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19 * kPeriodMs));
    EXPECT_LE(sctest::DASchedulerCompletedRuns() - ticks, 2u);

    ASSERT_EQ(tags[1]->AddRequester(requester, 0, items[1]), S_OK);
    EXPECT_TRUE(test::WaitUntil([&] { return !made[1]->Seen().empty(); }));
    EXPECT_EQ(made[1]->Seen().back().quality, 192);
    for (size_t i = 0; i < tags.size(); ++i) tags[i]->RemoveRequester(requester, 0, items[i]);
    m_scanner->RemoveClient();
}

TEST_F(ModbusEndToEnd, SynchronousReadsKeepTheirPlanUntilTheDeviceLimitsChange)
{
    auto tags = Tags({u"Custom.Wide"});
    sctest::CFakeItem* made = nullptr;
    auto item = test::Make<sctest::CFakeItem, IOPCTKItem>(&made);
    made->m_tag = tags[0];
    auto group = test::Make<sctest::CFakeGroup, IOPCTKGroup>();
    auto read = [&] {
        IOPCTKItem* items[] = {item};
        OPCHANDLE handle = 0;
        FILETIME time{};
        WORD quality = 0;
        CComVariant value;
        HRESULT error = E_FAIL;
        EXPECT_EQ(m_scanner->ExecuteRead(group, 1, nullptr, items, &handle, &time, &quality, &value, &error), S_OK);
        EXPECT_EQ(error, S_OK);
        return quality;
    };
    auto quantities = [&] {
        std::multiset<int> counts;
        for (const auto& frame : m_device.Requests()) counts.insert(frame[10] << 8 | frame[11]);
        return counts;
    };
    // Twice round the pool of 20 operations: the second round keeps the plans.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(read(), 192);
    m_device.ClearRequests();
    EXPECT_EQ(read(), 192);
    EXPECT_EQ(quantities(), (std::multiset<int>{125, 75}));

    // The device takes another parameter set: every operation plans anew.
    m_db.Insert(u"DeviceParameters", 2,
                u"ParentID, Name, ReadCoilStatus_MaxCoils, ReadInputStatus_MaxInputs, "
                u"ReadHoldingRegisters_MaxRegisters, ReadInputRegisters_MaxRegisters, "
                u"ForceMultipleCoils_MaxCoils, LoadMultipleRegisters_MaxRegisters, WordSwap, SwapBits",
                u"1, 'Narrow', 2000, 2000, 100, 125, 800, 100, -1, -1");
    m_db.Update(u"Devices", 2, u"Parameters = 2");
    ASSERT_TRUE(SUCCEEDED(m_component->OnConfigurationTimer()));
    m_device.ClearRequests();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(read(), 192);
    std::multiset<int> expected;
    for (int i = 0; i < 40; ++i) expected.insert(100);
    EXPECT_EQ(quantities(), expected);
}

TEST_F(ModbusEndToEnd, WritesReachTheDeviceAndReadBack)
{
    auto tags = Tags({u"Quantum.Level", u"Quantum.Pump", u"Quantum.Offset", u"Custom.Total"});
    CComVariant pumpOn;
    pumpOn.vt = VT_BOOL;
    pumpOn.boolVal = VARIANT_TRUE;
    Write(tags, {CComVariant(short(-7)), pumpOn, CComVariant(short(42)), CComVariant(LONG(65538))});
    EXPECT_EQ(m_device.GetHoldingRegister(0), 0xFFF9);
    EXPECT_TRUE(m_device.GetCoil(4));
    EXPECT_EQ(m_device.GetHoldingRegister(102), 42);
    // Written as it is read: words swapped and bits reversed.
    EXPECT_EQ(m_device.GetHoldingRegister(9), 0x8000);
    EXPECT_EQ(m_device.GetHoldingRegister(10), 0x4000);

    auto samples = Poll(tags);
    EXPECT_EQ(samples[0].second.iVal, -7);
    EXPECT_EQ(samples[2].second.iVal, 42);
    EXPECT_EQ(samples[3].second.lVal, 65538);
}

TEST_F(ModbusEndToEnd, VectorsLargerThanOneRequest)
{
    for (WORD i = 0; i < 300; ++i) {
        m_device.SetHoldingRegister(WORD(199 + i), WORD(i * 3));
        m_device.SetCoil(WORD(999 + i), i % 7 == 0);
    }
    auto tags = Tags({u"Quantum.Curve", u"Quantum.Bits"});
    auto samples = Poll(tags);
    ASSERT_EQ(samples[0].first, 192);
    ASSERT_EQ(samples[0].second.vt, VT_ARRAY | VT_I2);
    ASSERT_EQ(samples[1].second.vt, VT_ARRAY | VT_BOOL);
    LONG lower = -5, upper = 0;
    SafeArrayGetLBound(samples[0].second.parray, 1, &lower);
    SafeArrayGetUBound(samples[0].second.parray, 1, &upper);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 300);
    SHORT* words = nullptr;
    SafeArrayAccessData(samples[0].second.parray, reinterpret_cast<void**>(&words));
    VARIANT_BOOL* bits = nullptr;
    SafeArrayAccessData(samples[1].second.parray, reinterpret_cast<void**>(&bits));
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(words[i], i * 3) << i;
        EXPECT_EQ(bits[i], i % 7 == 0 ? VARIANT_TRUE : VARIANT_FALSE) << i;
    }
    SafeArrayUnaccessData(samples[0].second.parray);
    SafeArrayUnaccessData(samples[1].second.parray);
    // 300 registers take three requests of at most 125; 300 coils one.
    int registerRequests = 0, coilRequests = 0;
    for (const auto& frame : m_device.Requests()) {
        registerRequests += frame[7] == 3;
        coilRequests += frame[7] == 1;
    }
    EXPECT_EQ(registerRequests, 3);
    EXPECT_EQ(coilRequests, 1);
}

TEST_F(ModbusEndToEnd, ClientWritesReportWhatTheDeviceAnswered)
{
    auto tags = Tags({u"Quantum.Level"});
    CComObject<sctest::CFakeItem>* item = nullptr;
    ASSERT_EQ(CComObject<sctest::CFakeItem>::CreateInstance(&item), S_OK);
    CComPtr<IOPCTKItem> itemFace(item);
    item->m_tag = tags[0];
    CComObject<sctest::CFakeGroup>* group = nullptr;
    ASSERT_EQ(CComObject<sctest::CFakeGroup>::CreateInstance(&group), S_OK);
    CComPtr<IOPCTKGroup> groupFace(group);
    auto write = [&](short value) {
        CComVariant v(value);
        IOPCTKItem* items[] = {itemFace};
        HRESULT error = E_UNEXPECTED;
        m_scanner->ExecuteWrite(groupFace, 1, nullptr, items, &v, nullptr, nullptr, nullptr, nullptr, &error);
        return error;
    };
    for (auto fault : {modbussim::Fault::ExceptionReply, modbussim::Fault::CloseConnection}) {
        SCOPED_TRACE(int(fault));
        m_device.SetFault({.fault = fault, .count = 1});
        EXPECT_EQ(write(11), E_FAIL);
        EXPECT_EQ(m_device.GetHoldingRegister(0), 0);
    }
    EXPECT_EQ(write(12), S_OK);
    EXPECT_EQ(m_device.GetHoldingRegister(0), 12);
}

TEST_F(ModbusEndToEnd, RefusedReadsGiveBadQualityUntilTheDeviceAnswers)
{
    auto tags = Tags({u"Quantum.Level"});
    m_device.SetHoldingRegister(0, 5);
    m_device.SetFault({.fault = modbussim::Fault::ExceptionReply, .count = 1});
    EXPECT_EQ(Poll(tags)[0].first, 0);
    const auto samples = Poll(tags);
    EXPECT_EQ(samples[0].first, 192);
    EXPECT_EQ(samples[0].second.iVal, 5);
}

TEST_F(ModbusEndToEnd, ABackgroundReadStoresEveryItemAndGoesOnWhenATickFoundItRunning)
{
    // 600 items, holding registers 2001 to 2600: five requests. The device
    // holds its first answer until released, so the read is still running
    // when the next tick comes.
    constexpr int kItems = 600;
    std::vector<CComPtr<IOPCTKTag>> tags;
    ASSERT_NO_FATAL_FAILURE(AddNumberedItems(kItems, tags));
    auto raw = Raw(tags);
    std::vector<DWORD> subItems(raw.size(), 0);
    const std::size_t requestsPerRead = (kItems + 124) / 125;

    struct {
        const char* name;
        bool itemsWaiting;
    } cases[] = {
        {"a tick found it running: the next read begins at once", false},
        {"the channel waits to hand over items: the read ends", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CComPtr<IOPCTKReadOperation> read;
        ASSERT_EQ(m_scanner->NewReadOperation(&read), S_OK);
        CComQIPtr<IOPCTKDeviceOperation>(read.p)->SetScanner(m_scanner);
        ASSERT_TRUE(SUCCEEDED(read->SetItems(DWORD(raw.size()), raw.data(), subItems.data())));
        CComQIPtr<IOPCTKBackgroundRead> background(read.p);
        ASSERT_TRUE(background);
        m_device.ClearRequests();
        m_device.SetFault({.fault = modbussim::Fault::LateAnswer, .count = 1, .hold = true});
        ASSERT_EQ(background->Start(), S_OK);
        EXPECT_EQ(background->Start(), S_FALSE);
        if (c.itemsWaiting) {
            EXPECT_EQ(read->SetItems(DWORD(raw.size()), raw.data(), subItems.data()), kOperationInUse);
        }
        ASSERT_TRUE(m_device.WaitForRequests(1, std::chrono::seconds(10)));
        m_device.ReleaseHeldAnswers();
        if (c.itemsWaiting) {
            // Once the items are taken, no read runs: only the first one came.
            EXPECT_TRUE(test::WaitUntil(
                [&] { return read->SetItems(DWORD(raw.size()), raw.data(), subItems.data()) != kOperationInUse; }));
            EXPECT_EQ(m_device.RequestCount(), requestsPerRead);
        } else {
            // The first read has stored before the second one asks.
            EXPECT_TRUE(m_device.WaitForRequests(2 * requestsPerRead, std::chrono::seconds(10)));
        }
        for (int i = 0; i < kItems; ++i) {
            FILETIME lastRead{}, sample{};
            WORD quality = 0;
            CComVariant value;
            HRESULT result = S_OK;
            ASSERT_EQ(tags[i]->ReadCachedValue(0, &lastRead, &sample, &quality, &value, &result), S_OK);
            ASSERT_EQ(quality, 192) << i;
            ASSERT_EQ(value.iVal, i);
        }
        // Whatever still runs ends before the operation goes.
        EXPECT_TRUE(test::WaitUntil(
            [&] { return read->SetItems(DWORD(raw.size()), raw.data(), subItems.data()) != kOperationInUse; }));
    }
}

// A device's read stores each answer's values while its next request is
// out; a value that a reload moved is still read where it now lies.
TEST_F(ModbusEndToEnd, ABackgroundReadStoresEachAnswerWhileTheNextIsOut)
{
    // 400 items, holding registers 2001 to 2400: four requests.
    constexpr int kItems = 400;
    std::vector<CComPtr<IOPCTKTag>> tags;
    ASSERT_NO_FATAL_FAILURE(AddNumberedItems(kItems, tags));
    auto read = NewReadOperation(tags);
    auto stored = [&](int i) {
        const CCached cached = Cached(tags[i]);
        return cached.quality == 192 && cached.value.vt == VT_I2 && cached.value.iVal == i;
    };

    // The answers after the first are held until released: the first
    // answer's 125 values are stored while the second request waits for
    // its answer, the rest not yet.
    m_device.SetFault({.fault = modbussim::Fault::LateAnswer, .hold = true, .after = 1});
    ASSERT_EQ(CComQIPtr<IOPCTKBackgroundRead>(read)->Start(), S_OK);
    ASSERT_TRUE(m_device.WaitForRequests(2, std::chrono::seconds(10)));
    EXPECT_TRUE(test::WaitUntil([&] { return stored(0) && stored(124); }));
    EXPECT_FALSE(stored(125));
    EXPECT_FALSE(stored(kItems - 1));
    m_device.SetFault({});
    m_device.ReleaseHeldAnswers();
    EXPECT_TRUE(test::WaitUntil([&] {
        for (int i = 0; i < kItems; ++i)
            if (!stored(i)) return false;
        return true;
    }));
    auto raw = Raw(tags);
    std::vector<DWORD> subItems(tags.size(), 0);
    EXPECT_TRUE(test::WaitUntil(
        [&] { return read->SetItems(DWORD(raw.size()), raw.data(), subItems.data()) != kOperationInUse; }));

    // A reload moves M0 from the first request's registers into the last
    // one's while the operation keeps its plan.
    m_device.SetHoldingRegister(2399, 7);
    m_db.Update(u"DataItemsRoot", 1000, u"StartingAddress = 2400");
    ASSERT_TRUE(SUCCEEDED(m_component->OnConfigurationTimer()));
    const auto moved = PollInBackground(read, tags);
    EXPECT_EQ(moved[0].first, 192);
    EXPECT_EQ(moved[0].second.iVal, 7);
    EXPECT_EQ(moved[1].second.iVal, 1);
}

TEST_F(ModbusEndToEnd, ABackgroundReadStoresWhatAClientReadGives)
{
    // Values of every kind: registers and coils, a template's base, swapped
    // words and bits, vectors within one request and across three, a
    // conversion and one that cannot load.
    m_device.SetHoldingRegister(0, 1234);     // Quantum.Level
    m_device.SetCoil(4, true);                // Quantum.Pump
    m_device.SetHoldingRegister(102, 0xFFFE); // Quantum.Offset
    m_device.SetHoldingRegister(9, 0x8000);   // Custom.Total, swapped
    m_device.SetHoldingRegister(10, 0x4000);
    m_device.SetHoldingRegister(19, 500); // Quantum.Scaled
    for (WORD i = 0; i < 300; ++i) {
        m_device.SetHoldingRegister(WORD(199 + i), WORD(i * 3)); // Curve, then Wide from 300
        m_device.SetCoil(WORD(999 + i), i % 7 == 0);             // Bits
    }
    auto tags = Tags({u"Quantum.Level", u"Quantum.Pump", u"Quantum.Offset", u"Custom.Total", u"Quantum.Curve",
                      u"Quantum.Bits", u"Quantum.Scaled", u"Quantum.Unscalable", u"Custom.Wide"});
    auto read = NewReadOperation(tags);
    const auto background = PollInBackground(read, tags);
    EXPECT_EQ(background[0].second.iVal, 1234);
    EXPECT_EQ(background[3].second.lVal, 65536 + 2);
    EXPECT_DOUBLE_EQ(background[6].second.dblVal, 50.0);
    ReadAsClient(tags);
    const auto synchronous = Samples(tags);
    for (size_t i = 0; i < tags.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(background[i].first, synchronous[i].first);
        EXPECT_TRUE(Same(background[i].second, synchronous[i].second));
    }

    // A refused request gives its items bad quality, the next read good.
    m_device.SetFault({.fault = modbussim::Fault::ExceptionReply, .count = 100});
    for (const auto& [quality, value] : PollInBackground(read, tags)) {
        EXPECT_TRUE(quality == 0 || quality == kQualityConfigError) << quality;
    }
    m_device.SetFault({});
    EXPECT_EQ(PollInBackground(read, tags)[0].first, 192);

    // A reload moves Level from register 1 into Curve's request while the
    // operation keeps its plan: the read gives the new register, not what
    // its plan found at the old one.
    m_db.Update(u"DataItemsRoot", 1, u"StartingAddress = 201");
    ASSERT_TRUE(SUCCEEDED(m_component->OnConfigurationTimer()));
    const auto moved = PollInBackground(read, tags);
    EXPECT_EQ(moved[0].first, 192);
    EXPECT_EQ(moved[0].second.iVal, 3);
}
