/*
 * Checks value conversion between device units and engineering units, in both directions. Each
 * test builds a row, has CreateConversion make an object from it or update an existing one, and
 * converts variants through that object. The cases cover scaling, clamping, NaN, booleans, arrays
 * and unreadable input. The later tests deal with changing a live object: refused ranges leave it
 * as it was, a reload keeps its identity, and readers on other threads see either the old row or
 * the new one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "ServerToolkit/RuntimeLIB/configuration/public/Conversion.h"
#include "ServerToolkit/RuntimeLIB/tests/support/NodeTestSupport.h"
#include "platform/com/oleaut/ComVariant.h"

namespace {

using test::Make;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// In these tests type 0 passes the value through, 1 is linear and 2 is square root. Clamping 0 is
// off, 1 limits to the EU range and 2 to LowClamp and HighClamp. The clamp range defaults to 0..1,
// so a case with clamping 2 has to give its own.
CConversionRow Row(LONG type, LONG clamping, double lowEU, double highEU, double lowIR, double highIR,
                   double lowClamp = 0.0, double highClamp = 1.0)
{
    CConversionRow row{};
    row.ID = 1;
    row.Type = type;
    row.Clamping = clamping;
    row.LowEU = lowEU;
    row.HighEU = highEU;
    row.LowIR = lowIR;
    row.HighIR = highIR;
    row.LowClamp = lowClamp;
    row.HighClamp = highClamp;
    return row;
}

// NaN compares unequal even to itself, so an expected NaN needs its own test.
void ExpectSame(double expected, double actual)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << actual;
    else
        EXPECT_DOUBLE_EQ(expected, actual);
}

TEST(Conversion, ScalesAndClampsTowardsEU)
{
    // Linear: 2500 / 10000 * 100 = 25. Square root: the root of 2500 / 10000 is 0.5, which gives
    // 50. A raw value of -1 leaves a negative number under the root, hence NaN, which clamping
    // turns into the lower limit. With the inverted range 100..0, raw 2500 scales to 75; that is
    // below LowEU, so the result is 100.
    const struct {
        const char* what;
        CConversionRow row;
        double raw;
        double eu;
    } cases[] = {
        {"new object: identity, clamped to 0..1", Row(0, 1, 0, 1, 0, 10000), 0.25, 0.25},
        {"new object clamps", Row(0, 1, 0, 1, 0, 10000), 7.0, 1.0},
        {"linear", Row(1, 0, 0, 100, 0, 10000), 2500, 25},
        {"linear beyond the range, unclamped", Row(1, 0, 0, 100, 0, 10000), 20000, 200},
        {"linear clamped to EU", Row(1, 1, 0, 100, 0, 10000), 20000, 100},
        {"linear clamped to the clamp range", Row(1, 2, 0, 100, 0, 10000, 10, 50), 9000, 50},
        {"square root", Row(2, 0, 0, 100, 0, 10000), 2500, 50},
        {"square root below LowIR is NaN unclamped", Row(2, 0, 0, 100, 0, 10000), -1, kNaN},
        {"square root below LowIR clamps NaN to LowEU", Row(2, 1, 10, 100, 0, 10000), -1, 10},
        {"square root below LowIR clamps NaN to LowClamp", Row(2, 2, 0, 100, 0, 10000, 5, 50), -1, 5},
        {"inverted EU range with clamping 1: below LowEU", Row(1, 1, 100, 0, 0, 10000), 2500, 100},
        {"a NaN input clamps to LowEU", Row(1, 1, 0, 100, 0, 10000), kNaN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Null on entry asks for a new object; a pointer to an existing one would be updated
        // instead. Attach takes over the returned reference without adding another.
        IOPCTKConversion* made = nullptr;
        ASSERT_EQ(CreateConversion(c.row, &made), S_OK);
        CComPtr<IOPCTKConversion> conversion;
        conversion.Attach(made);
        CComVariant raw(c.raw), eu;
        EXPECT_EQ(conversion->ConvertToEU(&raw, &eu), S_OK);
        EXPECT_EQ(eu.vt, VT_R8);
        ExpectSame(c.eu, eu.dblVal);
    }
}

TEST(Conversion, ConvertsTowardsTheDeviceWithoutClamping)
{
    // Square root is undone by squaring. For the range 10..40 and the value 0: (0 - 10) / 30 is
    // -1/3, its square 1/9, and 1/9 of 9000 is 1000. The second row has clamping 1 and still gives
    // 20000 for 200, twice HighIR.
    const struct {
        CConversionRow row;
        double eu;
        double raw;
    } cases[] = {
        {Row(1, 1, 0, 100, 0, 10000), 25, 2500},
        {Row(1, 1, 0, 100, 0, 10000), 200, 20000},
        {Row(2, 1, 0, 100, 0, 10000), 50, 2500},
        {Row(2, 1, 10, 40, 0, 9000), 0, 1000}, // below LowEU: squared, above LowIR again
        {Row(0, 1, 0, 1, 0, 10000), 42, 42},
    };
    for (const auto& c : cases) {
        CComPtr<IOPCTKConversion> conversion;
        ASSERT_EQ(CreateConversion(c.row, &conversion), S_OK);
        CComVariant eu(c.eu), raw;
        EXPECT_EQ(conversion->ConvertToRaw(&eu, &raw), S_OK);
        EXPECT_EQ(raw.vt, VT_R8);
        EXPECT_DOUBLE_EQ(raw.dblVal, c.raw);
    }
}

// VARIANT_TRUE is stored as -1. Towards EU it must come out as 1, while towards the device the -1
// is kept. The row neither scales nor clamps, so the sign stays visible.
TEST(Conversion, BooleanTrueIsOneTowardsEUAndMinusOneTowardsTheDevice)
{
    CComPtr<IOPCTKConversion> conversion;
    ASSERT_EQ(CreateConversion(Row(0, 0, 0, 1, 0, 10000), &conversion), S_OK);
    CComVariant flag(true), out;
    ASSERT_EQ(conversion->ConvertToEU(&flag, &out), S_OK);
    EXPECT_EQ(out.dblVal, 1.0);
    ASSERT_EQ(conversion->ConvertToRaw(&flag, &out), S_OK);
    EXPECT_EQ(out.dblVal, -1.0);
    // An absent input counts as empty: 0.
    ASSERT_EQ(conversion->ConvertToEU(nullptr, &out), S_OK);
    EXPECT_EQ(out.dblVal, 0.0);
    VARTYPE type = VT_EMPTY;
    EXPECT_EQ(conversion->GetValueType(&type), S_OK);
    EXPECT_EQ(type, VT_R8);
}

TEST(Conversion, ArraysKeepTheirLowerBound)
{
    CComPtr<IOPCTKConversion> conversion;
    ASSERT_EQ(CreateConversion(Row(1, 0, 0, 100, 0, 10000), &conversion), S_OK);
    CComVariant in;
    in.vt = VT_ARRAY | VT_I2;
    // Three elements with the indexes 5 to 7 and the values 1000, 2000 and 3000, which scale to
    // 10, 20 and 30. The output has to keep the indexes as well as the values.
    in.parray = SafeArrayCreateVector(VT_I2, 5, 3);
    for (LONG i = 5; i < 8; ++i) {
        SHORT v = SHORT((i - 4) * 1000);
        ASSERT_EQ(SafeArrayPutElement(in.parray, &i, &v), S_OK);
    }
    CComVariant out;
    ASSERT_EQ(conversion->ConvertToEU(&in, &out), S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_R8);
    LONG lower = 0, upper = 0;
    SafeArrayGetLBound(out.parray, 1, &lower);
    SafeArrayGetUBound(out.parray, 1, &upper);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, 7);
    for (LONG i = 5; i < 8; ++i) {
        double v = 0;
        ASSERT_EQ(SafeArrayGetElement(out.parray, &i, &v), S_OK);
        EXPECT_DOUBLE_EQ(v, (i - 4) * 10.0);
    }
    // The output may be the input.
    ASSERT_EQ(conversion->ConvertToRaw(&out, &out), S_OK);
    LONG first = 5;
    double v = 0;
    ASSERT_EQ(SafeArrayGetElement(out.parray, &first, &v), S_OK);
    EXPECT_DOUBLE_EQ(v, 1000.0);
}

TEST(Conversion, UnreadableInputLeavesTheOutput)
{
    CComPtr<IOPCTKConversion> conversion;
    ASSERT_EQ(CreateConversion(Row(1, 0, 0, 100, 0, 10000), &conversion), S_OK);
    // The output starts with 7.0 so that a conversion which clears or overwrites it before failing
    // would be noticed.
    CComVariant text(u"not a number"), out(7.0);
    EXPECT_TRUE(FAILED(conversion->ConvertToEU(&text, &out)));
    EXPECT_EQ(out.vt, VT_R8);
    EXPECT_EQ(out.dblVal, 7.0);
}

TEST(Conversion, RefusesEqualOrUnorderedRangesAndKeepsItsValues)
{
    CComPtr<IOPCTKConversion> conversion;
    ASSERT_EQ(CreateConversion(Row(1, 1, 0, 100, 0, 10000), &conversion), S_OK);
    // Both interfaces are queried from the same object, so a setter called through one changes the
    // conversion seen through the others.
    CComQIPtr<IOPCTKConversionLimits> limits(conversion.p);
    CComQIPtr<IOPCTKConversionRange> range(conversion.p);
    ASSERT_TRUE(limits && range);
    EXPECT_EQ(limits->SetEURange(5, 5), E_INVALIDARG);
    // Comparisons with NaN are false, so a test for equal limits alone would let it through.
    EXPECT_EQ(limits->SetIRRange(kNaN, 5), E_INVALIDARG);
    EXPECT_EQ(limits->SetEURange(10, 0), S_OK); // inverted is accepted
    // The clamp range is stricter than the EU range: the low limit must be below the high one, and
    // an inverted pair is refused.
    EXPECT_EQ(range->SetClampRange(3, 3), E_INVALIDARG);
    EXPECT_EQ(range->SetClampRange(4, 3), E_INVALIDARG);

    // A refused row changes nothing of the object it would update.
    CComPtr<IOPCTKConversion> same = conversion;
    IOPCTKConversion* inout = same.p;
    // Only the EU range 7..7 is wrong, yet the valid type 2 may not be taken over either, so the
    // row has to be checked before anything is written. The object keeps type 1 and the range
    // 10..0 set above.
    EXPECT_EQ(CreateConversion(Row(2, 0, 7, 7, 0, 10000), &inout), E_INVALIDARG);
    LONG type = 0;
    conversion->GetType(&type);
    EXPECT_EQ(type, 1);
    double low = 0, high = 0;
    limits->GetEURange(&low, &high);
    EXPECT_EQ(low, 10);
    EXPECT_EQ(high, 0);
}

TEST(Conversion, AReloadUpdatesTheSameObject)
{
    CComPtr<IOPCTKConversion> conversion;
    ASSERT_EQ(CreateConversion(Row(1, 0, 0, 100, 0, 10000), &conversion), S_OK);
    IOPCTKConversion* inout = conversion.p;
    ASSERT_EQ(CreateConversion(Row(1, 0, 0, 200, 0, 10000), &inout), S_OK);
    // The pointer is the same, so whoever already holds the conversion gets the new range without
    // fetching it again: raw 5000 now gives 100 instead of 50.
    EXPECT_EQ(inout, conversion.p);
    CComVariant raw(5000.0), eu;
    ASSERT_EQ(conversion->ConvertToEU(&raw, &eu), S_OK);
    EXPECT_DOUBLE_EQ(eu.dblVal, 100.0);
}

} // namespace

namespace {

// Readers convert while a reload switches the conversion between two rows:
// every result is one of the two rows' results, never a mix of both.
TEST(Conversion, ReadersNeverSeeHalfAReload)
{
    // Raw 5000 gives 50 with the first row and 1050 with the second. A reader that took LowEU from
    // one row and HighEU from the other would get 550, which matches neither.
    const CConversionRow rows[] = {Row(1, 0, 0, 100, 0, 10000), Row(1, 0, 1000, 1100, 0, 10000)};
    CComPtr<IOPCTKConversion> conversion;
    ASSERT_EQ(CreateConversion(rows[0], &conversion), S_OK);
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done) {
                CComVariant raw(5000.0), eu;
                conversion->ConvertToEU(&raw, &eu);
                if (eu.dblVal != 50.0 && eu.dblVal != 1050.0) ++mixed;
            }
        });
    // Even rounds load the first row and odd rounds the second, so the values change on every
    // round but the first.
    for (int i = 0; i < 20000; ++i) {
        IOPCTKConversion* inout = conversion.p;
        ASSERT_EQ(CreateConversion(rows[i % 2], &inout), S_OK);
    }
    done = true;
    // The readers use the conversion and the counter by reference, so they must have ended before
    // the count is read and the locals go away.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(mixed, 0);
}

} // namespace
