/*
 * Checks what a Modbus data item and a device branch make of their configuration rows: access
 * rights, value types, register counts, properties, manual values and request limits. No database
 * takes part. ItemRow builds a row in memory, Load hands it to a new item through LoadRow, and the
 * test then questions the item through its object and its IOPCTKLeaf interface. One setting,
 * UseAllDataTypes, comes from outside the row: it is written to the registry and read by a
 * component before the item is loaded, and the fixture sets it back to 0 after each test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ServerToolkit/RuntimeLIB/configuration/public/Conversion.h"
#include "ServerToolkit/RuntimeLIB/core/public/CRuntimeSettings.h"
#include "ServerToolkit/RuntimeLIB/tests/support/NodeTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/component/CModbusComponent.h"
#include "modbus_driver/nodes/CModbusDataItem.h"
#include "modbus_driver/nodes/CModbusDeviceBranch.h"
#include "modbus_driver/component/CModbusServerApplication.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/OpcError.h"
#include "platform/registry/Registry.h"

namespace {

using test::Make;

// Fills a fixed-size text field. It is zeroed first because copy() writes no terminator; with at
// most N - 1 characters copied, the last one stays zero. Longer text is cut without an error.
template <size_t N> void Text(WCHAR (&field)[N], const std::u16string& text)
{
    std::memset(field, 0, sizeof field);
    text.copy(field, N - 1);
}

// Builds the row of one item, by default a scalar that is no bit field. Fields not set here stay
// zero, so conversion, manual value and alarms are off until a test sets them to -1.
CDataItemRow ItemRow(LONG location, LONG type, LONG vector = 0, LONG elements = 1, LONG length = 0, SHORT bitField = 0)
{
    CDataItemRow row{};
    row.ID = 1;
    Text(row.Name, u"Item");
    row.LocationType = location;
    row.ModbusType = type;
    row.Vector = SHORT(vector ? -1 : 0);
    row.VectorNumElements = elements;
    row.DataLength = length;
    row.BitField = bitField;
    row.StartingAddress = 40;
    return row;
}

// Writes UseAllDataTypes into the product's settings key and has the
// product component read its settings.
void SetUseAllDataTypes(DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"UseAllDataTypes", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    // The items under test get no pointer to this component, so the setting reaches them through
    // state outside both. A value left behind could change the types a later test sees.
    CModbusServerApplication application;
    CComPtr<IOPCComponentInternal> component;
    ASSERT_EQ(application.CreateComponent(0, &component), S_OK);
    ASSERT_EQ(static_cast<CModbusComponent*>(component.p)->ReadSettings(), S_OK);
}

class DataItemTest : public ::testing::Test {
protected:
    void TearDown() override { SetUseAllDataTypes(0); }
    // Makes an item and loads row into it. The returned pointer keeps the item alive; object is a
    // plain pointer, so hold the leaf for as long as it is used.
    CComPtr<IOPCTKLeaf> Load(const CDataItemRow& row, CModbusDataItem** object = nullptr)
    {
        CModbusDataItem* made = nullptr;
        auto leaf = Make<CModbusDataItem, IOPCTKLeaf>(&made);
        made->LoadRow(row, nullptr);
        if (object) *object = made;
        return leaf;
    }
    test::CTestStateDir m_state;
};

// Access 1 is readable and 3 readable and writable, as in OPC; count is perElement times the
// elements, so four reals of 2 registers take 8. A string is one element with two characters to a
// register, rounded up: 10 characters need 5 registers, 11 need 6, and length 0 still takes 1.
TEST_F(DataItemTest, AccessRightsTypesAndRegisterCounts)
{
    // With UseAllDataTypes off, an unsigned scalar is reported in a wider type that holds its
    // range: uint as VT_I4, udint as VT_R8. With it on, they are VT_UI2 and VT_UI4. Vectors report
    // the unsigned element type even with it off.
    const struct {
        const char* what;
        CDataItemRow row;
        bool useAll;
        DWORD access;
        VARTYPE canonical;
        WORD perElement, count;
    } cases[] = {
        {"coil bool", ItemRow(0, 1), false, 3, VT_BOOL, 1, 1},
        {"input bit", ItemRow(1, 1), false, 1, VT_BOOL, 1, 1},
        {"input register int", ItemRow(3, 3), false, 1, VT_I2, 1, 1},
        {"holding uint", ItemRow(4, 7), false, 3, VT_I4, 1, 1},
        {"holding uint, all data types", ItemRow(4, 7), true, 3, VT_UI2, 1, 1},
        {"holding udint", ItemRow(4, 8), false, 3, VT_R8, 2, 2},
        {"holding udint, all data types", ItemRow(4, 8), true, 3, VT_UI4, 2, 2},
        {"holding bit field is read-only", ItemRow(4, 3, 0, 1, 0, -1), false, 1, VT_I2, 1, 1},
        {"real", ItemRow(4, 10), false, 3, VT_R4, 2, 2},
        {"dint", ItemRow(3, 4), false, 1, VT_I4, 2, 2},
        {"string of 10", ItemRow(4, 16, 0, 1, 10), false, 3, VT_BSTR, 5, 5},
        {"string of 11", ItemRow(4, 16, 0, 1, 11), false, 3, VT_BSTR, 6, 6},
        {"string of 0", ItemRow(4, 16, 0, 1, 0), false, 3, VT_BSTR, 1, 1},
        {"vector of 4 int", ItemRow(4, 3, 1, 4), false, 3, VT_ARRAY | VT_I2, 1, 4},
        {"vector of 4 real", ItemRow(4, 10, 1, 4), false, 3, VT_ARRAY | VT_R4, 2, 8},
        {"vector uint", ItemRow(4, 7, 1, 3), false, 3, VT_ARRAY | VT_UI2, 1, 3},
        {"vector udint", ItemRow(4, 8, 1, 3), false, 3, VT_ARRAY | VT_UI4, 2, 6},
        {"location 2: no access, no registers", ItemRow(2, 3), false, 0, VT_I2, 0, 0},
        {"coil of int: no registers", ItemRow(0, 3), false, 3, VT_I2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUseAllDataTypes(c.useAll ? 1 : 0);
        CModbusDataItem* item = nullptr;
        auto leaf = Load(c.row, &item);
        // No case expects 99, so a getter that writes nothing is noticed, above all where the
        // expected answer is 0.
        DWORD access = 99;
        VARTYPE canonical = VT_EMPTY;
        WORD perElement = 99, count = 99;
        leaf->GetAccessRights(&access);
        leaf->GetDataType(0, &canonical);
        item->GetRegistersPerElement(&perElement);
        item->GetRegisterCount(&count);
        EXPECT_EQ(access, c.access);
        EXPECT_EQ(canonical, c.canonical);
        EXPECT_EQ(perElement, c.perElement);
        EXPECT_EQ(count, c.count);
    }
}

// A refused type must leave the item as it was: type 10 gives VT_R4, and the item still reports
// that after the E_FAIL for 99.
TEST_F(DataItemTest, UnknownModbusTypeKeepsTheEarlierTypes)
{
    CModbusDataItem* item = nullptr;
    auto leaf = Load(ItemRow(4, 10), &item);
    EXPECT_EQ(item->SetModbusType(99), E_FAIL);
    VARTYPE canonical = VT_EMPTY;
    leaf->GetDataType(0, &canonical);
    EXPECT_EQ(canonical, VT_R4);
}

// Without a conversion the item has no range properties; with one it takes them from the
// conversion's bounds. The order matters: SetConversion hands the object over first, then LoadRow
// turns its use on through UseConversion.
TEST_F(DataItemTest, ConversionMakesTheItemDoubleWithRangeProperties)
{
    CConversionRow conversionRow{};
    conversionRow.Type = 1;
    conversionRow.LowEU = -5;
    conversionRow.HighEU = 5;
    conversionRow.LowIR = 0;
    conversionRow.HighIR = 4000;
    conversionRow.HighClamp = 1;
    CComPtr<IOPCTKConversion> conversion;
    ASSERT_EQ(CreateConversion(conversionRow, &conversion), S_OK);

    CModbusDataItem* item = nullptr;
    auto leaf = Load(ItemRow(4, 3), &item);
    double value = 0;
    EXPECT_EQ(leaf->IsPropertyAvailable(102), S_FALSE);
    EXPECT_EQ(leaf->GetHighEU(&value), E_FAIL);
    EXPECT_EQ(item->SetConversion(conversion), S_OK);
    auto row = ItemRow(4, 3, 1, 2); // a vector too
    row.UseConversion = -1;
    item->LoadRow(row, nullptr); // Conversion 0 keeps the one held
    VARTYPE canonical = VT_EMPTY;
    leaf->GetDataType(0, &canonical);
    // The row now describes a vector of ints, yet the type is a plain VT_R8 without VT_ARRAY: the
    // conversion overrides both.
    EXPECT_EQ(canonical, VT_R8);
    const struct {
        DWORD id;
        double value;
    } ranges[] = {{102, 5}, {103, -5}, {104, 4000}, {105, 0}};
    for (const auto& r : ranges) {
        EXPECT_EQ(leaf->IsPropertyAvailable(r.id), S_OK) << r.id;
        CComVariant property;
        EXPECT_EQ(leaf->GetPropertyValue(r.id, 0, &property), S_OK) << r.id;
        EXPECT_EQ(property.dblVal, r.value) << r.id;
    }
    double low = 0, high = 0;
    EXPECT_EQ(item->GetEURange(&low, &high), S_OK);
    EXPECT_EQ(high, 5);
}

TEST_F(DataItemTest, BackgroundPollPropertiesAndFlags)
{
    auto row = ItemRow(4, 3);
    row.GenerateAlarms = -1;
    auto leaf = Load(row);
    CComVariant poll, rate;
    EXPECT_EQ(leaf->IsPropertyAvailable(5006), S_OK);
    EXPECT_EQ(leaf->IsPropertyAvailable(5007), S_OK);
    ASSERT_EQ(leaf->GetPropertyValue(5006, 0, &poll), S_OK);
    ASSERT_EQ(leaf->GetPropertyValue(5007, 0, &rate), S_OK);
    EXPECT_EQ(poll.vt, VT_BOOL);
    EXPECT_EQ(poll.boolVal, VARIANT_TRUE);
    EXPECT_EQ(rate.vt, VT_I4);
    EXPECT_EQ(rate.lVal, 0);
    CComVariant none;
    EXPECT_EQ(leaf->GetPropertyValue(5008, 0, &none), OPC_E_INVALID_PID);
    DWORD flags = 0;
    leaf->GetFlags(&flags);
    EXPECT_EQ(flags & 0x14u, 0x14u);
}

// ManualValue text is turned into the item's own type, so 12 on an int item becomes a SHORT.
// Brackets and semicolons form a list on a vector item, while a scalar string item keeps them as
// characters.
TEST_F(DataItemTest, ManualValues)
{
    const struct {
        const char* what;
        CDataItemRow row;
        std::u16string text;
        CComVariant expected;
    } cases[] = {
        {"scalar", ItemRow(4, 3), u"12", CComVariant(SHORT(12))},
        {"bracketed text on a scalar stays text", ItemRow(4, 16), u"[a;b]", CComVariant(u"[a;b]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto row = c.row;
        Text(row.ManualValue, c.text);
        row.Manual = -1;
        CModbusDataItem* item = nullptr;
        auto leaf = Load(row, &item);
        CComVariant value;
        ASSERT_EQ(item->GetManualValue(&value), S_OK);
        EXPECT_EQ(value, c.expected);
    }
    // A vector: at most its element count, from its lower bound.
    auto row = ItemRow(4, 3, 1, 2);
    // Two elements from lower bound 3 have the indexes 3 and 4. The text holds three values, so 1
    // lands at 3, 2 at 4, and the third is dropped.
    row.VectorLowerBound = 3;
    Text(row.ManualValue, u"[1;2;3]");
    CModbusDataItem* item = nullptr;
    auto leaf = Load(row, &item);
    CComVariant value;
    ASSERT_EQ(item->GetManualValue(&value), S_OK);
    ASSERT_EQ(value.vt, VT_ARRAY | VT_I2);
    LONG lower = 0, upper = 0;
    SafeArrayGetLBound(value.parray, 1, &lower);
    SafeArrayGetUBound(value.parray, 1, &upper);
    EXPECT_EQ(lower, 3);
    EXPECT_EQ(upper, 4);
    SHORT element = 0;
    LONG index = 4;
    SafeArrayGetElement(value.parray, &index, &element);
    EXPECT_EQ(element, 2);
    // [7] on a vector item: one element.
    Text(row.ManualValue, u"[7]");
    // Loading the same item again replaces its manual value. The array is as long as the text and
    // not padded to VectorNumElements: one value gives the bounds 3 to 3.
    item->LoadRow(row, nullptr);
    value.Clear();
    ASSERT_EQ(item->GetManualValue(&value), S_OK);
    SafeArrayGetUBound(value.parray, 1, &upper);
    EXPECT_EQ(upper, 3);
}

// Limits are asked for by location: 0 coils, 1 inputs, 3 input registers, 4 holding registers. The
// read gap comes from MaxMergeBits for coils and from MaxMergeWords for holding registers.
TEST(DeviceBranch, LimitsOfTheDeviceTypes)
{
    const struct {
        LONG type;
        WORD coils, inputs, holding, input, writeCoils, writeRegisters;
    } cases[] = {
        {9, 2000, 2000, 125, 125, 800, 100}, // 984
        {12, 64, 64, 32, 4, 64, 32},         // no row: Other (any)
        {3, 512, 512, 254, 254, 800, 60},    // 484
        {0, 64, 64, 32, 4, 64, 32},          // custom without a set
    };
    for (const auto& c : cases) {
        CModbusDeviceBranch* device = nullptr;
        auto branch = Make<CModbusDeviceBranch, IOPCTKBranch>(&device);
        CDeviceRow row{};
        row.Type = c.type;
        row.MaxMergeBits = 16;
        row.MaxMergeWords = 4;
        device->LoadRow(row, nullptr);
        WORD maximum = 0, gap = 0;
        EXPECT_EQ(device->GetReadLimits(0, &maximum, &gap), S_OK);
        EXPECT_EQ(maximum, c.coils);
        EXPECT_EQ(gap, 16);
        device->GetReadLimits(1, &maximum, &gap);
        EXPECT_EQ(maximum, c.inputs);
        device->GetReadLimits(4, &maximum, &gap);
        EXPECT_EQ(maximum, c.holding);
        EXPECT_EQ(gap, 4);
        device->GetReadLimits(3, &maximum, &gap);
        EXPECT_EQ(maximum, c.input);
        device->GetWriteLimits(0, &maximum, &gap);
        EXPECT_EQ(maximum, c.writeCoils);
        EXPECT_EQ(gap, 0);
        device->GetWriteLimits(4, &maximum, &gap);
        EXPECT_EQ(maximum, c.writeRegisters);
        // A refused location must leave the output alone, so 7 has to survive. Location 1 has read
        // limits but no write limits; location 2 is refused for reads.
        maximum = 7;
        EXPECT_EQ(device->GetReadLimits(2, &maximum, &gap), E_INVALIDARG);
        EXPECT_EQ(device->GetWriteLimits(1, &maximum, &gap), E_INVALIDARG);
        EXPECT_EQ(maximum, 7);
        LONG wordSwap = 5;
        device->GetWordSwap(&wordSwap);
        EXPECT_EQ(wordSwap, 0);
        EXPECT_EQ(device->GetDiagnosticBlock()[0], c.type == 3 ? 3 : 8);
    }
}

} // namespace
