/*
 * Checks conversion and comparison of VARIANTs, from single values to one-dimensional SAFEARRAYs.
 * ChangeTypeChecked and ConvertVariant deal with scalars, while ConvertVariantShape also goes
 * between scalars and arrays, converting element by element. The two element helpers read and
 * write array items as VARIANTs and serve both the tests and the local functions that build and
 * inspect arrays. An array has one owner at a time: a SafeArrayHolder until Detach, then the
 * VARIANT that receives the pointer.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ServerToolkit/RuntimeLIB/base/SafeArrayHolder.h"
#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "platform/com/oleaut/ComVariant.h"

namespace {

// A one-dimensional array VARIANT of vt with the given values, from lowerBound.
template <class T> CComVariant MakeArray(VARTYPE vt, LONG lowerBound, std::initializer_list<T> values)
{
    // The holder owns the array while it is filled, and Detach then hands it to the result, whose
    // destructor frees it. Indexes are absolute: three values from lower bound 1 go to 1, 2 and 3.
    SafeArrayHolder array;
    EXPECT_TRUE(array.CreateVector(vt, lowerBound, ULONG(values.size())));
    LONG i = lowerBound;
    for (T value : values) {
        CComVariant element(value);
        EXPECT_EQ(SafeArrayPutVariantElement(array.Get(), &i, &element), S_OK);
        ++i;
    }
    CComVariant result;
    result.vt = VT_ARRAY | vt;
    result.parray = array.Detach();
    return result;
}

// The element at index as a VARIANT.
CComVariant ElementAt(const VARIANT& arrayValue, LONG index)
{
    CComVariant element;
    EXPECT_EQ(SafeArrayGetVariantElement(&arrayValue, &index, &element), S_OK);
    return element;
}

} // namespace

TEST(ChangeTypeChecked, RejectsSignAndRangeLossesBeforeConverting)
{
    // Most failing rows would fit the target's width but change their meaning: short -1 has the
    // same bits as the unsigned 65535, and 40000 lies above the short maximum of 32767. The last
    // three rows show that a change of signedness is fine while the value fits.
    const struct {
        CComVariant in;
        VARTYPE to;
        HRESULT hr;
        LONGLONG out;
    } cases[] = {
        {CComVariant(short(-1)), VT_UI2, DISP_E_OVERFLOW, 0},
        {CComVariant(short(300)), VT_UI1, DISP_E_OVERFLOW, 0}, // found by VariantChangeType
        {CComVariant(-5), VT_UI4, DISP_E_OVERFLOW, 0},
        {CComVariant(char(-1)), VT_UI1, DISP_E_OVERFLOW, 0},
        {CComVariant(0x80000000u), VT_I4, DISP_E_OVERFLOW, 0},
        {CComVariant(40000u), VT_I2, DISP_E_OVERFLOW, 0},
        {CComVariant((unsigned short)(40000)), VT_I2, DISP_E_OVERFLOW, 0},
        {CComVariant((unsigned short)(200)), VT_I1, DISP_E_OVERFLOW, 0},
        {CComVariant(BYTE(200)), VT_I1, DISP_E_OVERFLOW, 0},
        {CComVariant(0x7FFFFFFFu), VT_I4, S_OK, 0x7FFFFFFF},
        {CComVariant(short(7)), VT_UI4, S_OK, 7},
        {CComVariant(32767u), VT_I2, S_OK, 32767},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.vt << " -> " << c.to);
        CComVariant out;
        EXPECT_EQ(ChangeTypeChecked(&out, &c.in, 0, c.to), c.hr);
        if (SUCCEEDED(c.hr)) {
            // Reading the result through VT_I8 lets one column of expected numbers serve every
            // target type.
            CComVariant asI8;
            ASSERT_EQ(VariantChangeType(&asI8, &out, 0, VT_I8), S_OK);
            EXPECT_EQ(out.vt, c.to);
            EXPECT_EQ(asI8.llVal, c.out);
        }
    }
}

TEST(ConvertVariant, BoolAsOneFlag)
{
    CComVariant yes(true), no(false), out;
    // A VARIANT stores true as -1, and a plain conversion carries that over, giving -1.0. The flag
    // turns it into 1 and leaves false at 0.
    ASSERT_EQ(ConvertVariant(&out, &yes, kConvertBoolAsOne, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, 1.0);
    ASSERT_EQ(ConvertVariant(&out, &yes, 0, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, -1.0);
    ASSERT_EQ(ConvertVariant(&out, &no, kConvertBoolAsOne, VT_I2), S_OK);
    EXPECT_EQ(out.iVal, 0);
    // Without a source the destination converts itself.
    CComVariant inPlace(true);
    ASSERT_EQ(ConvertVariant(&inPlace, nullptr, kConvertBoolAsOne, VT_UI1), S_OK);
    EXPECT_EQ(inPlace.vt, VT_UI1);
    EXPECT_EQ(inPlace.bVal, 1);
    EXPECT_EQ(ConvertVariant(nullptr, &yes, 0, VT_R8), E_INVALIDARG);
}

TEST(ConvertVariantShape, ScalarToOneElementVector)
{
    CComVariant value(2.5), out;
    ASSERT_EQ(ConvertVariantShape(&out, &value, 0, VT_ARRAY | VT_R4), S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_R4);
    // The holder only borrows the array to read its bounds. It must detach before the end of the
    // test, or both it and the VARIANT would free the same array.
    SafeArrayHolder array(out.parray);
    EXPECT_EQ(array.GetDim(), 1u);
    EXPECT_EQ(array.GetLBound(), 0);
    EXPECT_EQ(array.GetElementCount(), 1u);
    array.Detach();
    EXPECT_EQ(ElementAt(out, 0).fltVal, 2.5f);

    CComVariant text(u"abc"), failed(7);
    EXPECT_EQ(ConvertVariantShape(&failed, &text, 0, VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(failed.vt, VT_I4); // untouched
}

TEST(ConvertVariantShape, ArrayToArrayKeepsBoundsAndStopsAtAFailingElement)
{
    // The lower bound of 1 must survive the conversion, so the texts are looked up at 1 and 2, not
    // from 0.
    CComVariant numbers = MakeArray<int>(VT_I4, 1, {1, -2, 3});
    CComVariant texts;
    ASSERT_EQ(ConvertVariantShape(&texts, &numbers, 0, VT_ARRAY | VT_BSTR), S_OK);
    ASSERT_EQ(texts.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(SafeArrayHolder::GetVarType(texts.parray), VT_BSTR);
    EXPECT_EQ(std::u16string(ElementAt(texts, 1).bstrVal), u"1");
    EXPECT_EQ(std::u16string(ElementAt(texts, 2).bstrVal), u"-2");

    // In place, to the same type: nothing to do; to another: converted.
    EXPECT_EQ(ConvertVariantShape(&numbers, &numbers, 0, VT_ARRAY | VT_I4), S_OK);
    CComVariant copy(numbers);
    // Source and destination are one object here, so the old elements must be read before the new
    // array replaces them.
    ASSERT_EQ(ConvertVariantShape(&copy, &copy, 0, VT_ARRAY | VT_R8), S_OK);
    EXPECT_EQ(ElementAt(copy, 3).dblVal, 3.0);

    CComVariant unsignedOut(5);
    // The first element, 1, would convert, but -2 has no unsigned form. The whole call then fails
    // and the destination keeps its old type, so a half-converted array does not reach the caller.
    EXPECT_EQ(ConvertVariantShape(&unsignedOut, &numbers, 0, VT_ARRAY | VT_UI2), DISP_E_OVERFLOW);
    EXPECT_EQ(unsignedOut.vt, VT_I4);
}

TEST(ConvertVariantShape, ArrayToScalarTakesTheFirstElement)
{
    // The first element is the one at the lower bound, here index 5, so a conversion that read
    // index 0 would miss 42.
    CComVariant numbers = MakeArray<int>(VT_I4, 5, {42, 43});
    CComVariant out;
    ASSERT_EQ(ConvertVariantShape(&out, &numbers, 0, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, 42.0);

    // An array without elements has no first one to take. The test accepts any failure code.
    SafeArrayHolder empty;
    ASSERT_TRUE(empty.CreateVector(VT_I4, 0, 0));
    CComVariant emptyValue;
    emptyValue.vt = VT_ARRAY | VT_I4;
    emptyValue.parray = empty.Detach();
    EXPECT_TRUE(FAILED(ConvertVariantShape(&out, &emptyValue, 0, VT_R8)));
}

TEST(ConvertVariantShape, RejectsTwoDimensionsAndNullArguments)
{
    // Each pair is an element count and a lower bound, so this is a 2 by 2 matrix. It is refused
    // both for an array and for a scalar target.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    CComVariant matrix;
    matrix.vt = VT_ARRAY | VT_I4;
    matrix.parray = SafeArrayCreate(VT_I4, 2, bounds);
    CComVariant out;
    EXPECT_EQ(ConvertVariantShape(&out, &matrix, 0, VT_ARRAY | VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(ConvertVariantShape(&out, &matrix, 0, VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(ConvertVariantShape(&out, nullptr, 0, VT_I4), E_INVALIDARG);
}

TEST(SafeArrayElements, VariantElementsComeOutAsThemselves)
{
    SafeArrayHolder array;
    ASSERT_TRUE(array.CreateVector(VT_VARIANT, 0, 2));
    // The two elements have different types, so the conversion to VT_I4 below has to look at each
    // one's own type: the text "5" becomes 5 and 7 stays 7.
    CComVariant text(u"5"), number(7);
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutVariantElement(array.Get(), &i, &text), S_OK);
    i = 1;
    ASSERT_EQ(SafeArrayPutVariantElement(array.Get(), &i, &number), S_OK);
    CComVariant variants;
    variants.vt = VT_ARRAY | VT_VARIANT;
    variants.parray = array.Detach();

    CComVariant first = ElementAt(variants, 0);
    ASSERT_EQ(first.vt, VT_BSTR); // no separately allocated VARIANT behind it
    EXPECT_EQ(std::u16string(first.bstrVal), u"5");

    CComVariant numbers;
    ASSERT_EQ(ConvertVariantShape(&numbers, &variants, 0, VT_ARRAY | VT_I4), S_OK);
    EXPECT_EQ(ElementAt(numbers, 0).lVal, 5);
    EXPECT_EQ(ElementAt(numbers, 1).lVal, 7);

    CComVariant back;
    // The way back wraps each number in a VARIANT that keeps its type, so the element equals a
    // VT_I4 of 7.
    ASSERT_EQ(ConvertVariantShape(&back, &numbers, 0, VT_ARRAY | VT_VARIANT), S_OK);
    EXPECT_TRUE(VariantEqual(ElementAt(back, 1), CComVariant(7)));
}

TEST(SafeArrayElements, PutConvertsToTheArraysType)
{
    SafeArrayHolder wide;
    ASSERT_TRUE(wide.CreateVector(VT_I8, 0, 1));
    // This is 2 to the power of 40, which a path through a 32-bit integer would lose.
    CComVariant big(LONGLONG(1) << 40);
    LONG zero = 0;
    ASSERT_EQ(SafeArrayPutVariantElement(wide.Get(), &zero, &big), S_OK);
    LONGLONG stored = 0;
    ASSERT_EQ(SafeArrayGetElement(wide.Get(), &zero, &stored), S_OK);
    EXPECT_EQ(stored, LONGLONG(1) << 40);

    SafeArrayHolder texts;
    ASSERT_TRUE(texts.CreateVector(VT_BSTR, 0, 1));
    // The array decides the stored type: the number 42 goes into an array of strings as the text
    // "42".
    CComVariant number(42);
    ASSERT_EQ(SafeArrayPutVariantElement(texts.Get(), &zero, &number), S_OK);
    CComVariant textsValue;
    textsValue.vt = VT_ARRAY | VT_BSTR;
    textsValue.parray = texts.Detach();
    EXPECT_EQ(std::u16string(ElementAt(textsValue, 0).bstrVal), u"42");

    CComVariant nested = MakeArray<int>(VT_I4, 0, {1});
    // An array cannot be an element of another array here, and the read below is refused because
    // its source is a plain number.
    EXPECT_EQ(SafeArrayPutVariantElement(wide.Get(), &zero, &nested), DISP_E_BADVARTYPE);
    CComVariant element;
    EXPECT_EQ(SafeArrayGetVariantElement(&number, &zero, &element), E_INVALIDARG);
}

TEST(VariantEqual, ComparesTypeAndValue)
{
    CComVariant bstrA(u"abc"), bstrB(u"abc"), bstrC(u"abcd");
    // Each table row holds two separate copies, and NaN is unequal to itself, so that row expects
    // false. Passing one object as both arguments gives true.
    CComVariant nan(std::nan(""));
    CComVariant target(3);
    // The references point to different variables with the same value, so equality must come from
    // following the pointers. Both variables have to outlive the table, which copies only the
    // pointers.
    CComVariant refA, refB;
    refA.vt = refB.vt = VT_BYREF | VT_VARIANT;
    refA.pvarVal = &target;
    CComVariant sameValue(3);
    refB.pvarVal = &sameValue;
    // Arrays are equal only if bounds and elements agree: {1, 2} from index 0 differs from {1, 2}
    // from index 1. Strings and string arrays compare by content, not by pointer.
    const struct {
        CComVariant a, b;
        bool equal;
    } cases[] = {
        {CComVariant(), CComVariant(), true},
        {CComVariant(short(5)), CComVariant(short(5)), true},
        {CComVariant(short(5)), CComVariant(5), false}, // different types
        {CComVariant(5), CComVariant(6), false},
        {CComVariant(true), CComVariant(true), true},
        {bstrA, bstrB, true},
        {bstrA, bstrC, false},
        {CComVariant(1.5), CComVariant(1.5), true},
        {nan, nan, false},
        {CComVariant(LONGLONG(1) << 40), CComVariant(LONGLONG(1) << 40), true},
        {refA, refB, true},
        {MakeArray<int>(VT_I4, 0, {1, 2}), MakeArray<int>(VT_I4, 0, {1, 2}), true},
        {MakeArray<int>(VT_I4, 0, {1, 2}), MakeArray<int>(VT_I4, 1, {1, 2}), false},
        {MakeArray<int>(VT_I4, 0, {1, 2}), MakeArray<int>(VT_I4, 0, {1, 3}), false},
        {MakeArray<const char16_t*>(VT_BSTR, 0, {u"x", u"y"}), MakeArray<const char16_t*>(VT_BSTR, 0, {u"x", u"y"}),
         true},
        {MakeArray<const char16_t*>(VT_BSTR, 0, {u"x"}), MakeArray<const char16_t*>(VT_BSTR, 0, {u"xy"}), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(VariantEqual(cases[i].a, cases[i].b), cases[i].equal);
    }
    EXPECT_TRUE(VariantEqual(nan, nan)); // the same object
}

TEST(VarTypes, NamesValidityAndNumbers)
{
    // Having a name does not make a type valid: VT_I8 is named yet counts as invalid. In a name
    // the flags have a fixed order, with VT_BYREF before VT_ARRAY however they were combined.
    const struct {
        VARTYPE vt;
        const char16_t* name;
        bool valid;
    } cases[] = {
        {VT_I4, u"VT_I4", true},
        {VT_ARRAY | VT_BYREF | VT_I4, u"VT_BYREF | VT_ARRAY | VT_I4", true},
        {VT_VECTOR | VT_UI1, u"VT_VECTOR | VT_UI1", false},
        {VT_RESERVED | VT_BSTR, u"VT_RESERVED | VT_BSTR", false},
        {VT_ILLEGAL, u"VT_ILLEGAL", false},
        {VT_I8, u"VT_I8", false},
        {VT_RECORD, u"VT_RECORD", true},
        {VT_UINT, u"VT_UINT", true},
        {15, u"(Invalid type)", false},
        {VT_BSTR_BLOB, u"VT_BSTR_BLOB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vt);
        EXPECT_EQ(VarTypeName(c.vt), c.name);
        EXPECT_EQ(IsValidVarType(c.vt), c.valid);
    }
    // A boolean is not numeric although it is stored as a number, and an array is not numeric
    // whatever its elements are.
    EXPECT_TRUE(IsNumericVarType(VT_DECIMAL));
    EXPECT_TRUE(IsNumericVarType(VT_UINT));
    EXPECT_FALSE(IsNumericVarType(VT_BOOL));
    EXPECT_FALSE(IsNumericVarType(VT_ARRAY | VT_I4));
}

TEST(SmallPredicates, BitsAndBooleans)
{
    EXPECT_EQ(ReverseBits16(0x0001), 0x8000);
    // In binary 0001 0010 0011 0100 read backwards is 0010 1100 0100 1000, which is 0x2C48.
    EXPECT_EQ(ReverseBits16(0x1234), 0x2C48);
    EXPECT_EQ(ReverseBits16(0xFFFF), 0xFFFF);
    EXPECT_EQ(BoolToHResult(true), S_OK);
    EXPECT_EQ(BoolToHResult(false), S_FALSE);
    // Any nonzero value counts as true, not just the usual -1.
    EXPECT_TRUE(VariantBoolToBool(1));
    EXPECT_FALSE(VariantBoolToBool(VARIANT_FALSE));
}
