/*
 * Exercises how variants own, copy, compare and convert their values, both through the plain API
 * calls and through the CComVariant wrapper. Ownership is observed from outside: a counted object
 * shows how many references are held, and differing pointers show that strings and arrays were
 * duplicated. Raw VARIANT locals have no destructor, so those tests initialise and clear them by
 * hand where they own something, while CComVariant locals clean up on leaving scope.
 */
#include <gtest/gtest.h>

#include "platform/com/tests/AutoValueObjects.h"

TEST(Variant, CopyIsDeepAndClearReleases)
{
    // Declared outside the inner block so that its count can still be read after the variants
    // holding it are destroyed.
    CCountedValueObject object;
    {
        // The embedded null and the 3-byte string below both need a copy made by stored length.
        // Stopping at a terminator or counting whole characters would lose data.
        CComVariant text(CComBSTR(3, u"a\0b"));
        CComVariant odd;
        odd.vt = VT_BSTR;
        odd.bstrVal = SysAllocStringByteLen("xyz", 3);
        CComVariant unknown(static_cast<IUnknown*>(&object));
        CComVariant array;
        array.vt = VT_ARRAY | VT_BSTR;
        array.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
        const LONG zero = 0;
        // The array stores its own copy of the string, so the temporary CComBSTR can free its text
        // at the end of this statement.
        SafeArrayPutElement(array.parray, &zero, CComBSTR(u"in array").m_str);

        for (const CComVariant* source : {&text, &odd, &unknown, &array}) {
            SCOPED_TRACE(source->vt);
            VARIANT copy;
            // VariantCopy clears the destination first, so an uninitialised one could make it free
            // a garbage pointer.
            VariantInit(&copy);
            ASSERT_EQ(VariantCopy(&copy, source), S_OK);
            ASSERT_EQ(copy.vt, source->vt);
            if (copy.vt == VT_BSTR) {
                EXPECT_NE(copy.bstrVal, source->bstrVal);
                EXPECT_EQ(SysStringByteLen(copy.bstrVal), SysStringByteLen(source->bstrVal));
                EXPECT_TRUE(SameValue(copy, *source));
            } else if (copy.vt == VT_UNKNOWN) {
                EXPECT_EQ(copy.punkVal, &object);
                // One reference is the object's own, one is held by unknown and one by copy.
                EXPECT_EQ(object.Refs(), 3u);
            } else {
                EXPECT_NE(copy.parray, source->parray);
                // The element strings must differ as well as the arrays, because each array frees
                // its own elements when it is destroyed.
                EXPECT_NE(static_cast<BSTR*>(copy.parray->pvData)[0], static_cast<BSTR*>(source->parray->pvData)[0]);
            }
            EXPECT_EQ(VariantClear(&copy), S_OK);
            EXPECT_EQ(copy.vt, VT_EMPTY);
        }
        EXPECT_EQ(object.Refs(), 2u);
    }
    EXPECT_EQ(object.Refs(), 1u);
}

TEST(Variant, PlainValuesCopyOverAnyValue)
{
    DECIMAL dec{};
    VarDecFromR8(-1.5, &dec);
    CComVariant decimal;
    decimal.decVal = dec;
    // Set the type after decVal: a DECIMAL overlays the whole variant, including vt, so the
    // assignment above overwrites it.
    decimal.vt = VT_DECIMAL;
    CComVariant nullValue;
    nullValue.vt = VT_NULL;
    const CComVariant sources[] = {CComVariant(),
                                   nullValue,
                                   CComVariant(BYTE(9)),
                                   CComVariant(SHORT(-3)),
                                   CComVariant(LONG(-70000)),
                                   CComVariant(LONGLONG(1) << 50),
                                   CComVariant(2.5f),
                                   CComVariant(0.125),
                                   CComVariant(true),
                                   decimal};
    CCountedValueObject object;
    for (const CComVariant& source : sources) {
        SCOPED_TRACE(source.vt);
        // Over a number, a string (freed) and an object (released).
        CComVariant targets[] = {CComVariant(7), CComVariant(u"old text"),
                                 CComVariant(static_cast<IUnknown*>(&object))};
        for (CComVariant& target : targets) {
            ASSERT_EQ(VariantCopy(&target, &source), S_OK);
            EXPECT_EQ(target.vt, source.vt);
            EXPECT_TRUE(SameValue(target, source));
        }
        // The targets are still in scope here, so a count of 1 shows that VariantCopy itself
        // released the old object, not a destructor.
        EXPECT_EQ(object.Refs(), 1u);
    }
}

TEST(Variant, ReferencesAreNotOwned)
{
    CComBSTR text(u"held elsewhere");
    VARIANT ref;
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &text.m_str;

    VARIANT shallow;
    VariantInit(&shallow);
    // Copying a by-reference variant duplicates only the pointer. Clearing either variant
    // afterwards must leave the string in text alone.
    ASSERT_EQ(VariantCopy(&shallow, &ref), S_OK);
    EXPECT_EQ(shallow.pbstrVal, &text.m_str);
    EXPECT_EQ(VariantClear(&shallow), S_OK);
    EXPECT_EQ(VariantClear(&ref), S_OK);
    EXPECT_EQ(text, u"held elsewhere");

    // Clearing reset the type, so it is set again, while pbstrVal is reused as it was left.
    ref.vt = VT_BYREF | VT_BSTR;
    CComVariant deep;
    // VariantCopyInd follows the reference and gives deep a string of its own.
    ASSERT_EQ(VariantCopyInd(&deep, &ref), S_OK);
    EXPECT_EQ(deep.vt, VT_BSTR);
    EXPECT_NE(deep.bstrVal, text.m_str);
    EXPECT_EQ(std::u16string_view(deep.bstrVal), u"held elsewhere");

    CComVariant inner(2.5);
    VARIANT toVariant;
    toVariant.vt = VT_BYREF | VT_VARIANT;
    toVariant.pvarVal = &inner;
    ASSERT_EQ(VariantCopyInd(&deep, &toVariant), S_OK);
    EXPECT_TRUE(SameValue(deep, CComVariant(2.5)));

    // Only one level of variant reference is followed. Here twice points to toVariant, which is
    // itself a reference to a variant, so the call is refused.
    VARIANT twice;
    twice.vt = VT_BYREF | VT_VARIANT;
    twice.pvarVal = &toVariant;
    EXPECT_EQ(VariantCopyInd(&deep, &twice), E_INVALIDARG);

    // In place: the reference is replaced by its value.
    VARIANT self = ref;
    // Source and destination are the same variant, so the pointer must be read before the
    // destination is overwritten. Afterwards self owns a new string and needs the clear below.
    ASSERT_EQ(VariantCopyInd(&self, &self), S_OK);
    EXPECT_EQ(self.vt, VT_BSTR);
    EXPECT_NE(self.bstrVal, text.m_str);
    VariantClear(&self);
}

TEST(Variant, BadTypesAreRefused)
{
    for (VARTYPE vt : {VARTYPE(15), VARTYPE(VT_VARIANT), VARTYPE(VT_VECTOR | VT_I4), VARTYPE(VT_BYREF | VT_EMPTY),
                       VARTYPE(VT_ARRAY | VT_EMPTY), VARTYPE(VT_LPSTR), VARTYPE(VT_I4 | VT_RESERVED)}) {
        SCOPED_TRACE(vt);
        // Only vt is set and the value is left uninitialised, so both calls have to reject the
        // type before touching the value.
        VARIANT bad;
        bad.vt = vt;
        CComVariant dest(7);
        EXPECT_EQ(VariantCopy(&dest, &bad), DISP_E_BADVARTYPE);
        // A refused copy leaves the destination as it was, which means the source type is checked
        // before the old value is cleared.
        EXPECT_TRUE(SameValue(dest, CComVariant(7)));
        EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    }
}

TEST(VarCmp, OrdersValues)
{
    // Numbers compare by value across types: Cy(10000) is 1 because currency is scaled by 10000,
    // and the largest ULONGLONG stays above -1 although their bits match. True is stored as -1, so
    // it sorts below 0. An empty variant equals both "" and 0, a null one yields VARCMP_NULL, and
    // text is not parsed to match a number.
    const struct {
        CComVariant left;
        CComVariant right;
        HRESULT result;
        ULONG flags = 0;
    } cases[] = {
        {CComVariant(1), CComVariant(2.5), VARCMP_LT},
        {CComVariant(3.0f), CComVariant(short(3)), VARCMP_EQ},
        {Cy(10000), CComVariant(1), VARCMP_EQ},
        {CComVariant(ULONGLONG(0xFFFFFFFFFFFFFFFF)), CComVariant(LONGLONG(-1)), VARCMP_GT},
        {CComVariant(true), CComVariant(0), VARCMP_LT},
        {Text(u"abc"), Text(u"abd"), VARCMP_LT},
        {Text(u"ABC"), Text(u"abc"), VARCMP_LT},
        {Text(u"ABC"), Text(u"abc"), VARCMP_EQ, NORM_IGNORECASE},
        {CComVariant(CComBSTR(2, u"a\0")), Text(u"a"), VARCMP_GT},
        {CComVariant(), Text(u""), VARCMP_EQ},
        {CComVariant(), CComVariant(0), VARCMP_EQ},
        {Null(), CComVariant(0), VARCMP_NULL},
        {Text(u"1"), CComVariant(1), DISP_E_TYPEMISMATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.left) + " vs " + Describe(c.right));
        EXPECT_EQ(VarCmp(const_cast<CComVariant*>(&c.left), const_cast<CComVariant*>(&c.right), 0, c.flags), c.result);
    }
    // A null BSTR counts as an empty string.
    EXPECT_EQ(VarBstrCmp(nullptr, CComBSTR(u""), 0, 0), VARCMP_EQ);
}

TEST(CComVariant, ConstructorsSetTypeAndValue)
{
    CCountedValueObject object;
    // The optional second argument picks a type that shares its C++ type with another, such as
    // VT_INT instead of VT_I4. Narrow text is read as UTF-8, so the bytes c3 bc become one
    // character.
    const struct {
        CComVariant v;
        VARTYPE vt;
        const char16_t* text;
    } cases[] = {
        {CComVariant(short(7)), VT_I2, u"7"},
        {CComVariant(7), VT_I4, u"7"},
        {CComVariant(7, VT_INT), VT_INT, u"7"},
        {CComVariant(7u), VT_UI4, u"7"},
        {CComVariant(7u, VT_UINT), VT_UINT, u"7"},
        {CComVariant(char(-7)), VT_I1, u"-7"},
        {CComVariant(BYTE(7)), VT_UI1, u"7"},
        {CComVariant((unsigned short)7), VT_UI2, u"7"},
        {CComVariant(LONGLONG(-7)), VT_I8, u"-7"},
        {CComVariant(ULONGLONG(7)), VT_UI8, u"7"},
        {CComVariant(0.5f), VT_R4, u"0.5"},
        {CComVariant(0.5), VT_R8, u"0.5"},
        {CComVariant(36526.0, VT_DATE), VT_DATE, u"1/1/2000"},
        {CComVariant(true), VT_BOOL, u"True"},
        {Cy(5000), VT_CY, u"0.5"},
        {Dec(5, 1), VT_DECIMAL, u"0.5"},
        {CComVariant(u"wide"), VT_BSTR, u"wide"},
        {CComVariant("gr\xc3\xbc\xc3\x9f"), VT_BSTR, u"grüß"},
        {CComVariant(CComBSTR(u"bstr")), VT_BSTR, u"bstr"},
        {CComVariant(static_cast<IDispatch*>(&object)), VT_DISPATCH, nullptr},
        {CComVariant(static_cast<IUnknown*>(&object)), VT_UNKNOWN, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vt);
        EXPECT_EQ(c.v.vt, c.vt);
        // The object rows have no expected text; they are checked by type here and by reference
        // count after the loop.
        if (c.text == nullptr) continue;
        CComVariant text;
        // VARIANT_ALPHABOOL makes a boolean convert to a word instead of a number.
        ASSERT_EQ(VariantChangeType(&text, &c.v, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
        EXPECT_EQ(std::u16string_view(text.bstrVal), c.text);
    }
    // The table is still alive, so its two object variants add two references to the object's own.
    EXPECT_EQ(object.Refs(), 3u);
}

TEST(CComVariant, AttachDetachAndChangeType)
{
    CComVariant v(u"42");
    ASSERT_EQ(v.ChangeType(VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 42);
    v = 300;
    // 300 exceeds the BYTE maximum of 255, and the failed conversion must leave the old value in
    // place.
    EXPECT_EQ(v.ChangeType(VT_UI1), DISP_E_OVERFLOW);
    EXPECT_EQ(v.lVal, 300);

    VARIANT raw;
    raw.vt = VT_BSTR;
    raw.bstrVal = SysAllocString(u"owned");
    CComVariant holder;
    // Attach moves the string instead of copying it: raw becomes empty, so just one variant will
    // free it. Detach hands it on to out in the same way.
    ASSERT_EQ(holder.Attach(&raw), S_OK);
    EXPECT_EQ(raw.vt, VT_EMPTY);
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(holder.Detach(&out), S_OK);
    EXPECT_EQ(holder.vt, VT_EMPTY);
    EXPECT_EQ(std::u16string_view(out.bstrVal), u"owned");
    VariantClear(&out);

    BSTR copy = nullptr;
    // CopyTo does not convert: a number is refused, while a string variant gives the caller a copy
    // to free.
    EXPECT_EQ(CComVariant(5).CopyTo(&copy), E_INVALIDARG);
    ASSERT_EQ(CComVariant(u"x").CopyTo(&copy), S_OK);
    EXPECT_EQ(std::u16string_view(copy), u"x");
    SysFreeString(copy);
}

TEST(CComVariant, Comparisons)
{
    EXPECT_EQ(CComVariant(5), CComVariant(5));
    EXPECT_NE(CComVariant(5), CComVariant(6));
    // Equality needs matching types, unlike VarCmp above, where 3.0f equals short(3).
    EXPECT_NE(CComVariant(5), CComVariant(short(5))); // different types
    EXPECT_EQ(CComVariant(true), CComVariant(true));
    EXPECT_NE(CComVariant(true), CComVariant(false));
    EXPECT_EQ(CComVariant(u"a"), CComVariant(u"a"));
    EXPECT_NE(CComVariant(u"a"), CComVariant(u"A"));
    EXPECT_EQ(CComVariant(), CComVariant());
    EXPECT_TRUE(CComVariant(1.5) < CComVariant(2.5));
    EXPECT_TRUE(CComVariant(u"b") > CComVariant(u"a"));

    CComVariant array;
    array.vt = VT_ARRAY | VT_I4;
    array.parray = SafeArrayCreateVector(VT_I4, 0, 3);
    CComVariant copy(array);
    EXPECT_NE(copy.parray, array.parray);
    CComVariant moved(std::move(copy));
    // Reading copy after the move is deliberate: it must be empty, or both variants would destroy
    // the same array.
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(moved.vt, VT_ARRAY | VT_I4);
    // Building from a bare array pointer takes the element type from the array and duplicates it,
    // so array keeps ownership of its own.
    CComVariant fromArray(array.parray);
    EXPECT_EQ(fromArray.vt, VT_ARRAY | VT_I4);
    EXPECT_NE(fromArray.parray, array.parray);
}
