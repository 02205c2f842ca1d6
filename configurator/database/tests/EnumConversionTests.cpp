/*
 * Checks the conversion between the numbers stored in enumerated columns and the texts shown for
 * them. A conversion is chosen by column name together with the type number of the item, and its
 * first argument gives the direction: true for number to text, false for text to number. The value
 * is changed in place, and the result tells whether the column is enumerated for that type. A
 * small subclass adds the document's lists and counts how often registration runs.
 */
#include <gtest/gtest.h>

#include "configurator/database/CEnumConversions.h"
#include "configurator/uiseam/ConfigStrings.h"

using namespace configdb;
using namespace configuiseam;

namespace {

// The conversions of a configurator document: its lists, then the base's.
class CDocumentEnums : public CEnumConversions {
public:
    int registrations = 0;

protected:
    void RegisterBuiltInEnums() override
    {
        // Counted so that a test can tell that the lists are built once and not again for each
        // conversion.
        ++registrations;
        RegisterDocumentEnums();
        CEnumConversions::RegisterBuiltInEnums();
    }
};

// The value is a copy, since Convert overwrites it. A result that is still a number gets a '#', so
// 5 left as it is reads "#5" and can't be taken for a text "5".
std::string ToText(CEnumConversions& enums, CComVariant value, const char* column, UINT type)
{
    EXPECT_TRUE(enums.Convert(true, value, column, type));
    if (value.vt != VT_BSTR) return "#" + std::to_string(value.lVal);
    return std::string(win::Utf16ToUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal))));
}

} // namespace

TEST(CEnumConversions, EveryEnumeratedColumnBothWays)
{
    CDocumentEnums enums;
    // The same column name means different lists under different types: "Type" 7 is "Step" for
    // 40504, while 40503 and 201 have lists of their own.
    struct Case {
        const char* column;
        UINT type;
        LONG number;
        const char* text;
    } cases[] = {
        {"LoopType", 40502, 0, "None"},
        {"LoopType", 40502, 5, "Pushbutton"},
        {"LocationType", 203, 0, "Coil (bit, r/w)"},
        {"LocationType", 210, 4, "Holding register (word, r/w)"},
        {"ModbusType", 203, 16, "STRING"},
        {"ModbusType", 210, 7, "UINT"},
        {"Type", 201, 0, "Custom"},
        {"Type", 201, 9, "984"},
        {"Type", 201, 8, "Other (any)"},
        {"Type", 201, 11, "Tarvex"},
        {"Type", 40504, 1, "Write count"},
        {"Type", 40504, 7, "Step"},
        {"Type", 40503, 2, "Square root"},
        {"Clamping", 40503, 1, "Clamp on EU"},
        {"AlarmValue", 40500, 0, "False (0)"},
        {"AlarmValue", 40500, 1, "True (1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToText(enums, CComVariant(int(c.number)), c.column, c.type), c.text) << c.column << c.number;
        CComVariant text(c.text);
        EXPECT_TRUE(enums.Convert(false, text, c.column, c.type));
        // The comparison covers the variant type as well, so the text must have become an integer.
        EXPECT_TRUE(text == CComVariant(int(c.number))) << c.text;
    }
    // The 16 cases made 32 conversions on one object.
    EXPECT_EQ(enums.registrations, 1);
}

TEST(CEnumConversions, NumbersWithoutEntryTextsWithoutMatchAndOtherColumns)
{
    CDocumentEnums enums;
    // A number without an entry stays a number, yet Convert returns true because the column is
    // enumerated.
    EXPECT_EQ(ToText(enums, CComVariant(5), "ModbusType", 203), "#5");
    // Texts are matched without regard to case.
    CComVariant lower("holding register (word, r/w)");
    EXPECT_TRUE(enums.Convert(false, lower, "LocationType", 203));
    EXPECT_TRUE(lower == CComVariant(4));
    CComVariant unknown("Nothing like it");
    EXPECT_TRUE(enums.Convert(false, unknown, "LocationType", 203));
    EXPECT_TRUE(unknown == CComVariant("Nothing like it"));
    // A Yes/No column: TRUE and -1 both use the entry of 1.
    EXPECT_EQ(ToText(enums, CComVariant(true), "AlarmValue", 40500), "True (1)");
    EXPECT_EQ(ToText(enums, CComVariant(-1), "AlarmValue", 40500), "True (1)");
    CComVariant untouched(3);
    EXPECT_FALSE(enums.Convert(true, untouched, "Name", 201));
    // ModbusType has a list for 203 but none for 201, so the value must stay 3.
    EXPECT_FALSE(enums.Convert(false, untouched, "ModbusType", 201));
    EXPECT_TRUE(untouched == CComVariant(3));
    CComVariant empty;
    EXPECT_FALSE(enums.Convert(true, empty, "ModbusType", 203));
}

// The texts a choice is known by follow the language, also after they were
// first looked up in another.
TEST(CEnumConversions, TextsFollowTheLanguage)
{
    CDocumentEnums enums;
    const auto fromText = [&](const char* text) {
        CComVariant value(text);
        EXPECT_TRUE(enums.Convert(false, value, "Clamping", 40503));
        // -1 reports that no entry matched and the value is still a text.
        return value.vt == VT_I4 ? int(value.lVal) : -1;
    };
    const std::string english = LoadConfigString(426);
    EXPECT_EQ(fromText(english.c_str()), 1);
    // 426 is the text of Clamping entry 1, so replacing it changes which text leads to 1.
    SetLanguageTexts({{426, "Begrenzt"}});
    EXPECT_EQ(fromText("BEGRENZT"), 1);
    EXPECT_EQ(fromText(english.c_str()), -1);
    // An empty set of texts brings the built-in ones back, which also keeps the replacement out of
    // later tests.
    SetLanguageTexts({});
    EXPECT_EQ(fromText(english.c_str()), 1);
    EXPECT_EQ(fromText("Begrenzt"), -1);
}
