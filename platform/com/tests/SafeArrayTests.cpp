/*
 * Exercises the SAFEARRAY functions on creation, bounds, element access, copies, resizing, locks
 * and separate allocation of descriptor and data. Values often go in by one route, such as
 * SafeArrayPutElement, and are checked by another, such as pvData, so both must agree on the
 * layout. ArrayOwner destroys most of the arrays and expects that to succeed, so a lock left
 * behind fails the test that took it.
 */
#include <gtest/gtest.h>

#include "platform/com/tests/AutoValueObjects.h"

namespace {

// Owns an array for the length of a test.
struct ArrayOwner {
    // Built in place and never copied: two owners of one array would destroy it twice. A null psa
    // passes, as SafeArrayDestroy then returns S_OK.
    SAFEARRAY* psa;
    ~ArrayOwner() { EXPECT_EQ(SafeArrayDestroy(psa), S_OK); }
};

} // namespace

TEST(SafeArray, BoundsOfEveryDimension)
{
    const SAFEARRAYBOUND bounds[] = {{3, -1}, {2, 10}}; // first dimension -1..1, second 10..11
    ArrayOwner a{SafeArrayCreate(VT_I4, 2, bounds)};
    ASSERT_NE(a.psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(a.psa), 2u);
    EXPECT_EQ(SafeArrayGetElemsize(a.psa), 4u);

    const struct {
        UINT dim;
        HRESULT hr;
        LONG lower;
        LONG upper;
    } cases[] = {
        {1, S_OK, -1, 1},
        {2, S_OK, 10, 11},
        {0, DISP_E_BADINDEX, 0, 0},
        {3, DISP_E_BADINDEX, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dim);
        LONG lower = 0, upper = 0;
        EXPECT_EQ(SafeArrayGetLBound(a.psa, c.dim, &lower), c.hr);
        EXPECT_EQ(SafeArrayGetUBound(a.psa, c.dim, &upper), c.hr);
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(lower, c.lower);
            EXPECT_EQ(upper, c.upper);
        }
    }

    // The first dimension varies fastest in memory.
    LONG value = 0;
    // The offset is (i + 1) + (j - 10) * 3: element (-1, 10) is at 0, (1, 10) at 2, (-1, 11) at 3
    // and (1, 11) at 5. Filling in this order leaves each element holding its own offset.
    for (LONG j = 10; j <= 11; ++j)
        for (LONG i = -1; i <= 1; ++i) {
            const LONG at[] = {i, j};
            ASSERT_EQ(SafeArrayPutElement(a.psa, at, &value), S_OK);
            ++value;
        }
    // The access locks the array; without the matching unaccess the owner's destroy would fail.
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a.psa, reinterpret_cast<void**>(&data)), S_OK);
    for (LONG k = 0; k < 6; ++k) EXPECT_EQ(data[k], k);
    ASSERT_EQ(SafeArrayUnaccessData(a.psa), S_OK);

    // Each pair has one index just outside its range and the other inside, so both ends of both
    // dimensions are tested.
    const LONG outside[][2] = {{-2, 10}, {2, 10}, {0, 9}, {0, 12}};
    for (const auto& at : outside) {
        EXPECT_EQ(SafeArrayGetElement(a.psa, at, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(a.psa, at, &value), DISP_E_BADINDEX);
    }
}

TEST(SafeArray, FeaturesAndTypeFollowTheElementType)
{
    // The flags are compared whole, so an extra flag fails as well as a missing one.
    const struct {
        VARTYPE vt;
        USHORT features;
        UINT size;
    } cases[] = {
        {VT_I1, FADF_HAVEVARTYPE, 1},
        {VT_BOOL, FADF_HAVEVARTYPE, 2},
        {VT_R8, FADF_HAVEVARTYPE, 8},
        {VT_DECIMAL, FADF_HAVEVARTYPE, 16},
        {VT_BSTR, FADF_HAVEVARTYPE | FADF_BSTR, sizeof(BSTR)},
        {VT_VARIANT, FADF_HAVEVARTYPE | FADF_VARIANT, sizeof(VARIANT)},
        {VT_UNKNOWN, FADF_HAVEVARTYPE | FADF_UNKNOWN, sizeof(void*)},
        {VT_DISPATCH, FADF_HAVEVARTYPE | FADF_DISPATCH, sizeof(void*)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vt);
        ArrayOwner a{SafeArrayCreateVector(c.vt, 0, 2)};
        ASSERT_NE(a.psa, nullptr);
        EXPECT_EQ(a.psa->fFeatures, c.features);
        EXPECT_EQ(SafeArrayGetElemsize(a.psa), c.size);
        VARTYPE vt = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(a.psa, &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
    }
    for (VARTYPE bad : {VARTYPE(VT_EMPTY), VARTYPE(VT_NULL), VARTYPE(VT_LPWSTR), VARTYPE(VT_ARRAY | VT_I4)})
        EXPECT_EQ(SafeArrayCreateVector(bad, 0, 1), nullptr) << bad;
}

TEST(SafeArray, ElementsAreCopiedInAndOut)
{
    ArrayOwner strings{SafeArrayCreateVector(VT_BSTR, 1, 2)};
    CComBSTR text(3, u"a\0b");
    const LONG first = 1;
    // A BSTR is passed as the string itself, where a number is passed by address. The embedded
    // null shows that the copy goes by the stored length, not up to the first terminator.
    ASSERT_EQ(SafeArrayPutElement(strings.psa, &first, text.m_str), S_OK);
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(strings.psa, &first, &out), S_OK);
    EXPECT_NE(out, text.m_str);
    EXPECT_NE(out, static_cast<BSTR*>(strings.psa->pvData)[0]);
    EXPECT_EQ(SysStringLen(out), 3u);
    SysFreeString(out);
    ASSERT_EQ(SafeArrayPutElement(strings.psa, &first, nullptr), S_OK); // a null BSTR element
    ASSERT_EQ(SafeArrayGetElement(strings.psa, &first, &out), S_OK);
    EXPECT_EQ(out, nullptr);

    // The count starts at 1; storing adds one for the array, and reading adds one for got, which
    // is given back before the array goes.
    CCountedValueObject object;
    {
        ArrayOwner objects{SafeArrayCreateVector(VT_UNKNOWN, 0, 1)};
        const LONG zero = 0;
        ASSERT_EQ(SafeArrayPutElement(objects.psa, &zero, static_cast<IUnknown*>(&object)), S_OK);
        EXPECT_EQ(object.Refs(), 2u);
        IUnknown* got = nullptr;
        ASSERT_EQ(SafeArrayGetElement(objects.psa, &zero, &got), S_OK);
        EXPECT_EQ(object.Refs(), 3u);
        got->Release();
    }
    EXPECT_EQ(object.Refs(), 1u); // the array released its element

    ArrayOwner variants{SafeArrayCreateVector(VT_VARIANT, 0, 1)};
    const LONG zero = 0;
    CComVariant in(u"text");
    ASSERT_EQ(SafeArrayPutElement(variants.psa, &zero, &in), S_OK);
    VARIANT got;
    ASSERT_EQ(SafeArrayGetElement(variants.psa, &zero, &got), S_OK);
    EXPECT_EQ(got.vt, VT_BSTR);
    EXPECT_NE(got.bstrVal, in.bstrVal);
    EXPECT_EQ(std::u16string_view(got.bstrVal), u"text");
    // A plain VARIANT has no destructor, so the copied string must be cleared here.
    VariantClear(&got);
}

TEST(SafeArray, CopyIsDeep)
{
    const SAFEARRAYBOUND bounds[] = {{2, 5}, {2, 0}};
    ArrayOwner source{SafeArrayCreate(VT_BSTR, 2, bounds)};
    // Indices run 5..6 and 0..1, so (6, 1) is at offset (6 - 5) + (1 - 0) * 2 = 3, the slot
    // checked below.
    const LONG at[] = {6, 1};
    ASSERT_EQ(SafeArrayPutElement(source.psa, at, CComBSTR(u"x").m_str), S_OK);

    SAFEARRAY* copied = nullptr;
    ASSERT_EQ(SafeArrayCopy(source.psa, &copied), S_OK);
    ArrayOwner copy{copied};
    EXPECT_EQ(copy.psa->cDims, 2);
    EXPECT_EQ(copy.psa->fFeatures, source.psa->fFeatures);
    LONG lower = 0;
    EXPECT_EQ(SafeArrayGetLBound(copy.psa, 1, &lower), S_OK);
    EXPECT_EQ(lower, 5);
    BSTR* from = static_cast<BSTR*>(source.psa->pvData);
    BSTR* to = static_cast<BSTR*>(copy.psa->pvData);
    EXPECT_EQ(from[3] != nullptr, true);
    EXPECT_NE(to[3], from[3]);
    EXPECT_EQ(std::u16string_view(to[3]), u"x");
    EXPECT_EQ(to[0], nullptr);

    // Starts non-null so that the check proves the call stored null.
    SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(SafeArrayCopy(nullptr, &none), S_OK);
    EXPECT_EQ(none, nullptr);
}

TEST(SafeArray, CopyDataNeedsTheSameShape)
{
    // Only the lower bounds of a and b differ, which is allowed: index 2 of a lands on index 9 of
    // b, both at offset 2. c has four elements and is refused.
    ArrayOwner a{SafeArrayCreateVector(VT_I2, 0, 3)};
    ArrayOwner b{SafeArrayCreateVector(VT_I2, 7, 3)};
    ArrayOwner c{SafeArrayCreateVector(VT_I2, 0, 4)};
    static_cast<SHORT*>(a.psa->pvData)[2] = 42;
    EXPECT_EQ(SafeArrayCopyData(a.psa, b.psa), S_OK);
    EXPECT_EQ(static_cast<SHORT*>(b.psa->pvData)[2], 42);
    EXPECT_EQ(SafeArrayCopyData(a.psa, c.psa), E_INVALIDARG);
}

TEST(SafeArray, RedimChangesTheLastDimension)
{
    CCountedValueObject object;
    const SAFEARRAYBOUND bounds[] = {{2, 0}, {3, 0}};
    ArrayOwner a{SafeArrayCreate(VT_UNKNOWN, 2, bounds)};
    IUnknown** data = static_cast<IUnknown**>(a.psa->pvData);
    // Writing to pvData bypasses SafeArrayPutElement, so each slot's reference is added by hand: 1
    // + 6 = 7.
    for (int i = 0; i < 6; ++i) {
        object.AddRef();
        data[i] = &object;
    }
    ASSERT_EQ(object.Refs(), 7u);

    // One element from index 4: the array goes from 2 * 3 to 2 * 1 elements, and 7 - 4 = 3
    // references stay.
    const SAFEARRAYBOUND shrink{1, 4};
    ASSERT_EQ(SafeArrayRedim(a.psa, &shrink), S_OK);
    EXPECT_EQ(object.Refs(), 3u); // the four elements dropped were released
    LONG lower = 0, upper = 0;
    SafeArrayGetLBound(a.psa, 2, &lower);
    SafeArrayGetUBound(a.psa, 2, &upper);
    EXPECT_EQ(lower, 4);
    EXPECT_EQ(upper, 4);
    SafeArrayGetUBound(a.psa, 1, &upper);
    EXPECT_EQ(upper, 1);

    const SAFEARRAYBOUND grow{3, 0};
    ASSERT_EQ(SafeArrayRedim(a.psa, &grow), S_OK);
    // The block may have moved, so the pointer is fetched again. The two surviving elements keep
    // offsets 0 and 1.
    data = static_cast<IUnknown**>(a.psa->pvData);
    EXPECT_EQ(data[1], &object);
    EXPECT_EQ(data[2], nullptr);
    EXPECT_EQ(data[5], nullptr);

    SafeArrayLock(a.psa);
    EXPECT_EQ(SafeArrayRedim(a.psa, &shrink), DISP_E_ARRAYISLOCKED);
    SafeArrayUnlock(a.psa);
}

TEST(SafeArray, LockedArrayIsNotDestroyed)
{
    // No ArrayOwner here: the array passes to v, and the last VariantClear frees it.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 1);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    // Locks nest, so both accesses must be undone before the array can be destroyed; a further
    // unlock has nothing to undo and is refused.
    EXPECT_EQ(psa->cLocks, 2u);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroyData(psa), DISP_E_ARRAYISLOCKED);

    VARIANT v;
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = psa;
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_BSTR);

    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
    EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(SafeArray, DescriptorAndDataSeparately)
{
    SAFEARRAY* psa = nullptr;
    ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_R8, 1, &psa), S_OK);
    // The bounds must be set before the data is allocated, since they give its size. Indices run
    // 1..4, so index 4 is at offset 3.
    psa->rgsabound[0] = {4, 1};
    ASSERT_EQ(SafeArrayAllocData(psa), S_OK);
    const LONG at = 4;
    double value = 2.5;
    ASSERT_EQ(SafeArrayPutElement(psa, &at, &value), S_OK);
    EXPECT_EQ(static_cast<double*>(psa->pvData)[3], 2.5);
    ASSERT_EQ(SafeArrayDestroyData(psa), S_OK);
    EXPECT_EQ(psa->pvData, nullptr);
    ASSERT_EQ(SafeArrayDestroyDescriptor(psa), S_OK);

    EXPECT_EQ(SafeArrayAllocDescriptor(0, &psa), E_INVALIDARG);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, nullptr), nullptr);
}
