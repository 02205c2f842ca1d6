// Register and coil contents to item values and back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modbus_driver/protocol/ModbusValueEncoding.h"
#include "platform/com/oleaut/ComVariant.h"

using namespace modbus;
using Words = std::vector<WORD>;

namespace {

// Runs the driver's decode and encode functions over tables of layouts, raw words and expected
// outcomes. The builders that come first make the layouts and VARIANTs for the tables, and
// Describe turns a decoded VARIANT into text, so that one string comparison covers both its type
// and its content. The decode and encode tables pin the exact words for each direction, while the
// round trip feeds encoded words back to the decoder. Coils have a test of their own because they
// travel as one DWORD per bit instead of as registers.
ModbusValueLayout Layout(DWORD type, WORD count, BOOL wordSwap = FALSE)
{
    ModbusValueLayout layout;
    layout.modbusType = type;
    layout.registerCount = count;
    layout.wordSwap = wordSwap;
    return layout;
}

// number is the lowest bit of the field, counted from 0 at the least significant end, and width
// its size in bits. Bits 4-6 of 0x00F0 are number 4, width 3: shifted right by 4 the word is 0xF,
// and its low three bits give 7.
ModbusValueLayout BitField(DWORD type, WORD count, BYTE number, BYTE width)
{
    ModbusValueLayout layout = Layout(type, count);
    layout.bitField = TRUE;
    layout.bitNumber = number;
    layout.bitCount = width;
    return layout;
}

ModbusValueLayout String(WORD length)
{
    // Two characters share a register, so the count rounds up: length 5 gives 4 / 2 + 1 = 3
    // registers, length 4 gives 3 / 2 + 1 = 2. The exact length goes into dataLength, since the
    // count alone can't tell 3 from 4.
    ModbusValueLayout layout = Layout(kTypeString, WORD((length - 1) / 2 + 1));
    layout.dataLength = length;
    return layout;
}

ModbusValueLayout Vector(DWORD type, DWORD elements, LONG lowerBound, WORD perElement, BOOL wordSwap = FALSE)
{
    // registerCount covers the whole vector, not one element: two DINTs of two registers each make
    // 4.
    ModbusValueLayout layout = Layout(type, WORD(elements * perElement), wordSwap);
    layout.vector = TRUE;
    layout.vectorLowerBound = lowerBound;
    layout.vectorNumElements = elements;
    return layout;
}

CComVariant Real(float value)
{
    CComVariant v;
    v.vt = VT_R4;
    v.fltVal = value;
    return v;
}

CComVariant Double(double value)
{
    CComVariant v;
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

CComVariant Bool(bool value)
{
    CComVariant v;
    v.vt = VT_BOOL;
    // VARIANT_TRUE is -1, with all 16 bits set, which is why true reads "BOOL -1" in the expected
    // texts.
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// T must have the size and form of the element type vt names, such as SHORT for VT_I2, because the
// elements are written through a raw pointer. The returned variant owns the array and destroys it
// when cleared.
template <typename T> CComVariant Array(VARTYPE vt, LONG lowerBound, std::vector<T> elements)
{
    CComVariant v;
    v.vt = VT_ARRAY | vt;
    v.parray = SafeArrayCreateVector(vt, lowerBound, ULONG(elements.size()));
    void* data = nullptr;
    SafeArrayAccessData(v.parray, &data);
    for (size_t i = 0; i < elements.size(); ++i) static_cast<T*>(data)[i] = elements[i];
    SafeArrayUnaccessData(v.parray);
    return v;
}

// Gives the type name and the value, so that an I4 and an R8 of equal value still differ. Types
// without a case come out as "vt" and their number; an empty variant is "vt 0".
std::string Describe(const VARIANT& v)
{
    switch (v.vt) {
    case VT_BOOL: return "BOOL " + std::to_string(v.boolVal);
    case VT_I2: return "I2 " + std::to_string(v.iVal);
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    case VT_R4: return "R4 " + std::to_string(v.fltVal);
    case VT_R8: return "R8 " + std::to_string(v.dblVal);
    case VT_BSTR: {
        std::string text = "BSTR ";
        // Keeps the low byte of each character, so U+00E9 becomes \xE9. The length comes from the
        // BSTR itself, which is 0 for a null pointer and would count zeros inside the text.
        for (UINT i = 0; i < SysStringLen(v.bstrVal); ++i) text += char(v.bstrVal[i]);
        return text;
    }
    default: break;
    }
    if (v.vt & VT_ARRAY) {
        // These starting bounds describe an empty range, so the loop does not run if the bounds
        // can't be read.
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(v.parray, 1, &lower);
        SafeArrayGetUBound(v.parray, 1, &upper);
        std::string text = "ARRAY " + std::to_string(v.vt & VT_TYPEMASK) + " [" + std::to_string(lower) + "]";
        for (LONG i = lower; i <= upper; ++i) {
            CComVariant element;
            // The members of the variant's union share one address, so an element of any numeric
            // type can be stored through lVal. The type is set afterwards, and Describe then reads
            // the matching member.
            SafeArrayGetElement(v.parray, &i, &element.lVal);
            element.vt = v.vt & VT_TYPEMASK;
            text += " " + Describe(element);
            element.vt = VT_EMPTY;
        }
        return text;
    }
    return "vt " + std::to_string(v.vt);
}

} // namespace

// Pins the word order among other things. With word swap off the first register is the low word,
// so {0x0001, 0x0002} is 0x00020001 = 131073; with it on the first is the high word, 0x00010002 =
// 65538. Strings take the high byte first: 0x4142 is "AB". A bit field that runs past the word
// gets only the bits that exist: 8 bits from bit 12 of 0xF000 give 15.
TEST(ModbusValueEncoding, DecodeTable)
{
    const struct {
        const char* name;
        ModbusValueLayout layout;
        Words registers;
        HRESULT hr;
        std::string value;
    } cases[] = {
        {"INT", Layout(kTypeInt, 1), {0xFFFE}, S_OK, "I2 -2"},
        {"DINT word swap off", Layout(kTypeDint, 2), {0x0001, 0x0002}, S_OK, "I4 131073"},
        {"DINT word swap on", Layout(kTypeDint, 2, -1), {0x0001, 0x0002}, S_OK, "I4 65538"},
        {"DINT negative", Layout(kTypeDint, 2), {0xFFFF, 0xFFFF}, S_OK, "I4 -1"},
        {"UINT", Layout(kTypeUint, 1), {0xFFFF}, S_OK, "I4 65535"},
        {"UDINT is R8", Layout(kTypeUdint, 2), {0xFFFF, 0xFFFF}, S_OK, "R8 4294967295.000000"},
        {"REAL word swap on", Layout(kTypeReal, 2, TRUE), {0x3F80, 0x0000}, S_OK, "R4 1.000000"},
        {"REAL word swap off", Layout(kTypeReal, 2), {0x0000, 0x3F80}, S_OK, "R4 1.000000"},
        {"BOOL register 0x0100", Layout(kTypeBool, 1), {0x0100}, S_OK, "BOOL -1"},
        {"BOOL register 0", Layout(kTypeBool, 1), {0x0000}, S_OK, "BOOL 0"},
        {"BOOL bit 0 of 0x0100", BitField(kTypeBool, 1, 0, 1), {0x0100}, S_OK, "BOOL 0"},
        {"BOOL bit 8 of 0x0100", BitField(kTypeBool, 1, 8, 1), {0x0100}, S_OK, "BOOL -1"},
        {"UINT bits 4-6 of 0x00F0", BitField(kTypeUint, 1, 4, 3), {0x00F0}, S_OK, "I4 7"},
        {"UINT field beyond the word", BitField(kTypeUint, 1, 12, 8), {0xF000}, S_OK, "I4 15"},
        {"UINT shift beyond 32 bits", BitField(kTypeUint, 1, 40, 8), {0xFFFF}, S_OK, "I4 0"},
        {"UDINT bit field of the low half", BitField(kTypeUdint, 2, 0, 4), {0x1235, 0xFFFF}, S_OK, "I4 5"},
        {"STRING stops at 0", String(5), {0x4142, 0x4300, 0x4445}, S_OK, "BSTR ABC"},
        {"STRING of full length", String(3), {0x4142, 0x4344}, S_OK, "BSTR ABC"},
        {"STRING above 0x7F", String(2), {0xE9FF}, S_OK, "BSTR \xE9\xFF"},
        {"STRING empty", String(4), {0x0041, 0x4242}, S_OK, "BSTR "},
        {"INT vector", Vector(kTypeInt, 3, 1, 1), {1, 0xFFFF, 3}, S_OK, "ARRAY 2 [1] I2 1 I2 -1 I2 3"},
        {"DINT vector", Vector(kTypeDint, 2, 0, 2, TRUE), {0, 1, 1, 0}, S_OK, "ARRAY 3 [0] I4 1 I4 65536"},
        {"UINT vector", Vector(kTypeUint, 2, -1, 1), {7, 0xFFFF}, S_OK, "ARRAY 18 [-1] I4 7 I4 65535"},
        {"REAL vector", Vector(kTypeReal, 1, 5, 2), {0x0000, 0x4000}, S_OK, "ARRAY 4 [5] R4 2.000000"},
        {"BOOL register vector reads r0", Vector(kTypeBool, 3, 0, 1), {1, 0, 0}, S_OK, "BOOL -1"},
        {"unknown type", Layout(5, 1), {1}, E_FAIL, "vt 0"},
        {"DINT in one register", Layout(kTypeDint, 1), {1}, E_FAIL, "vt 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a value in it, so the failing cases also prove that the decoder empties its
        // output: "vt 0" is expected, not the old 17.
        CComVariant value(17L);
        EXPECT_EQ(DecodeRegisterValue(c.layout, c.registers.data(), &value), c.hr);
        // Describe has no case for VT_UI2 and would print "vt 18" for each element, so the
        // elements are checked directly. The row's text only selects this branch; the numbers
        // compared are the constants below.
        if (c.value.rfind("ARRAY 18", 0) == 0) { // UI2 elements read as I4 by Describe
            ASSERT_EQ(value.vt, VT_ARRAY | VT_UI2);
            USHORT* data = nullptr;
            SafeArrayAccessData(value.parray, reinterpret_cast<void**>(&data));
            EXPECT_EQ(data[0], 7);
            EXPECT_EQ(data[1], 0xFFFF);
            SafeArrayUnaccessData(value.parray);
            LONG lower = 0;
            SafeArrayGetLBound(value.parray, 1, &lower);
            EXPECT_EQ(lower, -1);
            continue;
        }
        // Matches on the start of the text and compares with fixed numbers, so a further row of
        // INT elements would have to hold the same 1, -1, 3 or get a check of its own.
        if (c.value.rfind("ARRAY 2", 0) == 0) {
            ASSERT_EQ(value.vt, VT_ARRAY | VT_I2);
            SHORT* data = nullptr;
            SafeArrayAccessData(value.parray, reinterpret_cast<void**>(&data));
            EXPECT_EQ(data[0], 1);
            EXPECT_EQ(data[1], -1);
            EXPECT_EQ(data[2], 3);
            SafeArrayUnaccessData(value.parray);
            continue;
        }
        EXPECT_EQ(Describe(value), c.value);
    }
}

// Shows what is cut and what is refused. 0x12345 as UINT keeps its low 16 bits, 0x2345, while -1
// as UDINT is an overflow. A string is padded with zeros or cut to its length, and a character
// beyond one byte, such as U+20AC, is sent as 0xFF. A vector needs an array with enough elements:
// too few and a scalar fail with different codes.
TEST(ModbusValueEncoding, EncodeTable)
{
    const struct {
        const char* name;
        ModbusValueLayout layout;
        CComVariant value;
        HRESULT hr;
        Words registers;
    } cases[] = {
        {"INT", Layout(kTypeInt, 1), CComVariant(short(-2)), S_OK, {0xFFFE}},
        {"UINT low 16 bits", Layout(kTypeUint, 1), CComVariant(LONG(0x12345)), S_OK, {0x2345}},
        {"DINT word swap on", Layout(kTypeDint, 2, -1), CComVariant(LONG(65538)), S_OK, {0x0001, 0x0002}},
        {"DINT word swap off", Layout(kTypeDint, 2), CComVariant(LONG(65538)), S_OK, {0x0002, 0x0001}},
        {"UDINT from R8", Layout(kTypeUdint, 2), Double(4294967295.0), S_OK, {0xFFFF, 0xFFFF}},
        {"UDINT negative", Layout(kTypeUdint, 2), Double(-1.0), DISP_E_OVERFLOW, {0, 0}},
        {"REAL", Layout(kTypeReal, 2, TRUE), Real(1.0f), S_OK, {0x3F80, 0x0000}},
        {"BOOL true", Layout(kTypeBool, 1), Bool(true), S_OK, {0xFFFF}},
        {"BOOL false", Layout(kTypeBool, 1), Bool(false), S_OK, {0x0000}},
        {"STRING padded", String(5), CComVariant(u"AB"), S_OK, {0x4142, 0x0000, 0x0000}},
        {"STRING cut", String(3), CComVariant(u"ABCDE"), S_OK, {0x4142, 0x4300}},
        {"STRING above U+00FF", String(2), CComVariant(u"\u00E9\u20AC"), S_OK, {0xE9FF}},
        {"INT vector", Vector(kTypeInt, 3, 1, 1), Array<SHORT>(VT_I2, 1, {1, -1, 3}), S_OK, {1, 0xFFFF, 3}},
        {"REAL vector", Vector(kTypeReal, 2, 0, 2), Array<FLOAT>(VT_R4, 0, {1.0f, 2.0f}), S_OK, {0, 0x3F80, 0, 0x4000}},
        {"UDINT vector", Vector(kTypeUdint, 1, 0, 2, TRUE), Array<ULONG>(VT_UI4, 0, {0x10002}), S_OK, {1, 2}},
        {"vector too short", Vector(kTypeInt, 3, 0, 1), Array<SHORT>(VT_I2, 0, {1, 2}), E_INVALIDARG, {0, 0, 0}},
        {"vector from a scalar", Vector(kTypeInt, 2, 0, 1), CComVariant(short(1)), DISP_E_TYPEMISMATCH, {0, 0}},
        {"unknown type", Layout(5, 1), CComVariant(LONG(1)), E_FAIL, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Words registers;
        EXPECT_EQ(EncodeRegisterValue(c.layout, c.value, registers), c.hr);
        // After a failure the registers are not compared, so the words in the failing rows carry
        // no expectation.
        if (SUCCEEDED(c.hr)) { EXPECT_EQ(registers, c.registers); }
    }
}

// Both directions use the same layout, so a word order wrong in both would cancel out here; the
// tables above are what catch that. 3000000000 is chosen from above the signed 32-bit range.
TEST(ModbusValueEncoding, ValuesSurviveARoundTrip)
{
    const struct {
        ModbusValueLayout layout;
        CComVariant value;
    } cases[] = {
        {Layout(kTypeDint, 2, TRUE), CComVariant(LONG(-123456))},
        {Layout(kTypeDint, 2), CComVariant(LONG(0x7FFFFFFF))},
        {Layout(kTypeReal, 2), Real(-3.5f)},
        {Layout(kTypeUdint, 2, TRUE), Double(3000000000.0)},
        {String(6), CComVariant(u"Pump 1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.vt);
        Words registers;
        // Stops the test on failure, because the decoder below reads as many words as the layout
        // says and needs them to be there.
        ASSERT_EQ(EncodeRegisterValue(c.layout, c.value, registers), S_OK);
        CComVariant back;
        ASSERT_EQ(DecodeRegisterValue(c.layout, registers.data(), &back), S_OK);
        EXPECT_EQ(Describe(back), Describe(c.value));
    }
}

TEST(ModbusValueEncoding, Bits)
{
    ModbusValueLayout coil = Layout(kTypeBool, 1);
    coil.locationType = 0;
    const DWORD on[] = {1};
    CComVariant value;
    ASSERT_EQ(DecodeBitValue(coil, on, &value), S_OK);
    // A single coil decodes to a LONG of 0 or 1, unlike the elements of a coil vector, which are
    // BOOL with -1 for true.
    EXPECT_EQ(Describe(value), "I4 1");
    std::vector<DWORD> bits;
    ASSERT_EQ(EncodeBitValue(coil, Bool(true), bits), S_OK);
    EXPECT_EQ(bits, std::vector<DWORD>{1});
    ASSERT_EQ(EncodeBitValue(coil, CComVariant(LONG(0x10000)), bits), S_OK); // 16-bit content 0
    EXPECT_EQ(bits, std::vector<DWORD>{0});

    ModbusValueLayout intCoil = Layout(kTypeInt, 1);
    // Only BOOL fits a coil: an INT layout is refused in both directions, even for a content of 1.
    EXPECT_EQ(DecodeBitValue(intCoil, on, &value), E_FAIL);
    EXPECT_EQ(EncodeBitValue(intCoil, CComVariant(LONG(1)), bits), E_FAIL);

    // A vector of coils reads and writes every element.
    ModbusValueLayout vector = Vector(kTypeBool, 4, 1, 1);
    const DWORD four[] = {1, 0, 0, 1};
    ASSERT_EQ(DecodeBitValue(vector, four, &value), S_OK);
    EXPECT_EQ(Describe(value), "ARRAY 11 [1] BOOL -1 BOOL 0 BOOL 0 BOOL -1");
    // Feeds the decoded array straight back, so each true element, stored as -1, has to come out
    // as 1.
    ASSERT_EQ(EncodeBitValue(vector, value, bits), S_OK);
    EXPECT_EQ(bits, (std::vector<DWORD>{1, 0, 0, 1}));
}
