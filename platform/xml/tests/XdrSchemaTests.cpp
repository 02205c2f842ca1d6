/*
 * Exercises CXdrSchema in both of its steps: compiling XDR schema text into rules, and checking
 * documents against them. Schema text is loaded into one CXmlDocument and compiled, then a second
 * document goes through Validate, which hands back the verdict and the error together. Tests that
 * can use the declarations in kSchema share one compiled copy, while the others build small
 * schemas of their own. Validation also attaches typed values to attributes, so the tests that
 * look at those read them from the document after it was validated.
 */
#include <gtest/gtest.h>

#include "platform/xml/XdrSchema.h"

using namespace xml;

namespace {

// Declarations in the order the configurator writes them: uses before the
// types that they name.
constexpr char kSchema[] = R"(<?xml version="1.0"?>
<Schema name="S" xmlns="urn:schemas-microsoft-com:xml-data" xmlns:dt="urn:schemas-microsoft-com:datatypes">
<ElementType name="Root" content="eltOnly"><element type="Dev" minOccurs="0"/><element type="Conv" minOccurs="0"/></ElementType>
<AttributeType name="Dev_Rate" dt:type="i4" default="5" required="no"/>
<AttributeType name="Dev_ID" dt:type="id"/>
<AttributeType name="Dev_Conv" dt:type="idref"/>
<ElementType name="Dev" content="mixed"><attribute type="Dev_ID"/><attribute type="Dev_Rate"/><attribute type="Dev_Conv"/><element type="Dev" minOccurs="0"/><element type="Item" minOccurs="0"/></ElementType>
<ElementType name="Item" content="textOnly"><attribute type="Item_On"/></ElementType>
<AttributeType name="Item_On" dt:type="boolean"/>
<ElementType name="Conv" content="textOnly" model="closed"><attribute type="Conv_ID"/></ElementType>
<AttributeType name="Conv_ID" dt:type="id"/>
<ElementType name="Other" content="empty"/>
</Schema>)";

// The verdict and its error travel together, so that a test can print the reason next to a failed
// expectation.
struct CValidated {
    bool ok;
    CXmlParseError error;
};

// The caller owns doc, because the typed values are read from it after this returns. A text that
// is not well-formed is recorded as a test failure but does not stop here: validation still runs,
// and both steps write to the same error.
CValidated Validate(CXdrSchema& schema, CXmlDocument& doc, const std::string& text)
{
    CValidated result{};
    EXPECT_TRUE(doc.LoadXml(text, result.error)) << result.error.reason;
    result.ok = schema.Validate(doc, result.error);
    return result;
}

// The schema is compiled on the first call only, by the initialiser of a local static. That
// initialiser returns true even when an expectation in it fails, so a broken kSchema is reported
// once, by whichever test comes first, and later tests go on with the schema as it is. The schema
// document is gone when the initialiser ends, so the rules have to stand without it.
CXdrSchema& Compiled()
{
    static CXdrSchema schema;
    static bool compiled = [] {
        CXmlDocument doc;
        CXmlParseError error;
        EXPECT_TRUE(doc.LoadXml(kSchema, error)) << error.reason;
        EXPECT_TRUE(schema.Compile(doc, error)) << error.reason;
        return true;
    }();
    (void)compiled;
    return schema;
}

} // namespace

TEST(CXdrSchema, ChecksStructureIdsAndReferences)
{
    // Root and Dev have no model attribute and accept undeclared content: info, Dev_Extra, and
    // Unknown, whose inner Dev goes unchecked although 'bad' is no i4. Conv is closed, so Conv_X
    // is refused by name. In the first case Dev_Conv='C1' names an id that comes later in the
    // document, so references can be settled only once all ids are known. Ids share one space: 'A'
    // on a Dev and again on a Conv is a duplicate. White space between elements does not count as
    // text in Root.
    const struct {
        const char* text;
        bool ok;
        const char* reasonPart;
    } cases[] = {
        {"<Root><info x='1'/><Dev Dev_ID='D1' Dev_Conv='C1'>a<Item>b</Item><Dev>c</Dev><Item/></Dev><Conv "
         "Conv_ID='C1'/></Root>",
         true, ""},
        {"<Root><Dev><Unknown u='1'><Dev Dev_Rate='bad'/></Unknown></Dev></Root>", true, ""},
        {"<Root><Dev Dev_Extra='1'/></Root>", true, ""},
        {"<Root><Dev/><Dev/></Root>", false, "more than once"},
        {"<Root><Conv/><Dev/></Root>", false, "out of order"},
        {"<Root>text</Root>", false, "may not hold text"},
        {"<Root>\n  <Dev/>\n</Root>", true, ""},
        {"<Root><Conv Conv_ID='C1' Conv_X='1'/></Root>", false, "Conv_X"},
        {"<Root><Conv><Dev/></Conv></Root>", false, "not expected"},
        {"<Root><Dev Dev_ID='A'/><Conv Conv_ID='A'/></Root>", false, "more than once"},
        {"<Root><Dev Dev_Conv='C9'/></Root>", false, "C9"},
        {"<Root><Dev Dev_ID='1x'/></Root>", false, "not a valid id"},
        {"<Root><Dev><Item Item_On='2'/></Dev></Root>", false, "not a valid boolean"},
        {"<Other/>", true, ""},
        {"<Other>x</Other>", false, "may not hold text"},
        {"<Nothing/>", false, "not declared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CXmlDocument doc;
        CValidated result = Validate(Compiled(), doc, c.text);
        EXPECT_EQ(result.ok, c.ok) << result.error.reason;
        if (!c.ok) {
            // A refusal has to carry the code for an invalid document, which differs from the one
            // Compile gives for a bad schema.
            EXPECT_EQ(result.error.errorCode, kXmlErrorInvalid);
            // Only a fragment is looked for, so the wording around it may change without breaking
            // the test.
            EXPECT_NE(result.error.reason.find(c.reasonPart), std::string::npos) << result.error.reason;
        }
    }
}

TEST(CXdrSchema, GivesTypedValuesAndAddsNoDefaults)
{
    CXmlDocument doc;
    // Stops the test on failure, since the lines below dereference typed values that only a
    // successful validation provides.
    ASSERT_TRUE(
        Validate(Compiled(), doc, "<Root><Dev Dev_ID='D1'>x<Item Item_On='1'/></Dev><Conv Conv_ID='C'/></Root>").ok);
    CXmlElement dev = doc.GetDocumentElement().FirstChildElement();
    EXPECT_FALSE(dev.FindAttribute("Dev_Rate")); // the default stays out
    const auto id = dev.FindAttribute("Dev_ID").GetTypedValue();
    ASSERT_TRUE(id);
    EXPECT_STREQ(id->dataType, "id");
    EXPECT_EQ(id->value.vt, VT_BSTR);
    const auto on = dev.FirstChildElement().FindAttribute("Item_On").GetTypedValue();
    ASSERT_TRUE(on);
    EXPECT_EQ(on->value.vt, VT_BOOL);
    // The text '1' becomes VARIANT_TRUE, which is -1 and not 1, so a plain numeric copy of the
    // text would fail here.
    EXPECT_EQ(on->value.boolVal, VARIANT_TRUE);
    EXPECT_STREQ(dev.FindAttribute("Dev_ID").GetDataType(), "id");
    CXmlDocument plain;
    CXmlParseError error;
    ASSERT_TRUE(plain.LoadXml("<r a='1'/>", error));
    EXPECT_EQ(plain.GetDocumentElement().FirstAttribute().GetDataType(), nullptr); // not validated
}

TEST(CXdrSchema, ChecksEveryDataTypeLexically)
{
    // Ranges are probed at their edges: i1 takes -128 but not 128, and ui4 takes 4294967295 but
    // not one more. 1e39 is refused for r4 because a float ends near 3.4e38. A number stays a
    // string (VT_BSTR), which keeps digits that a double would lose. Dates are checked against the
    // calendar too: 2023 has no 29 February.
    const struct {
        const char* type;
        const char* text;
        VARTYPE vt; // VT_EMPTY: refused
        // Zero means that no number is compared, as for strings, dates and the boolean '0', where
        // only the variant type is checked.
        double number;
    } cases[] = {
        {"i1", "-128", VT_I1, -128},
        {"i1", "128", VT_EMPTY, 0},
        {"i2", "+32767", VT_I2, 32767},
        {"i2", "-32769", VT_EMPTY, 0},
        {"i4", "-2147483648", VT_I4, -2147483648.0},
        {"i4", "abc", VT_EMPTY, 0},
        {"i4", "", VT_EMPTY, 0},
        {"i4", " 1", VT_EMPTY, 0},
        {"i4", "1.0", VT_EMPTY, 0},
        {"ui1", "255", VT_UI1, 255},
        {"ui1", "300", VT_EMPTY, 0},
        {"ui1", "-1", VT_EMPTY, 0},
        {"ui2", "65535", VT_UI2, 65535},
        {"ui4", "4294967295", VT_UI4, 4294967295.0},
        {"ui4", "4294967296", VT_EMPTY, 0},
        {"r4", "2.5", VT_R4, 2.5},
        {"r4", "1e39", VT_EMPTY, 0},
        {"r8", "-1.25e-3", VT_R8, -1.25e-3},
        {"r8", ".5", VT_R8, 0.5},
        {"r8", "1,5", VT_EMPTY, 0},
        {"r8", "1e", VT_EMPTY, 0},
        {"r8", "NaN", VT_EMPTY, 0},
        {"number", "123456789012345678901234567890.5", VT_BSTR, 0},
        {"number", "1 000", VT_EMPTY, 0},
        {"boolean", "0", VT_BOOL, 0},
        {"boolean", "true", VT_EMPTY, 0},
        {"dateTime.tz", "2024-03-05T07:08:09", VT_DATE, 0},
        {"dateTime.tz", "2024-03-05", VT_DATE, 0},
        {"dateTime.tz", "2024-03-05T07:08:09.5Z", VT_DATE, 0},
        {"dateTime.tz", "2024-03-05T07:08+01:00", VT_DATE, 0},
        {"dateTime.tz", "2023-02-29T00:00:00", VT_EMPTY, 0},
        {"dateTime.tz", "2024-13-01", VT_EMPTY, 0},
        {"dateTime.tz", "2024-03-05T24:00:00", VT_EMPTY, 0},
        {"dateTime.tz", "05.03.2024", VT_EMPTY, 0},
        {"dateTime.tz", "2024-03-05T07:08:09+25:00", VT_EMPTY, 0},
        {"string", "", VT_BSTR, 0},
        {"idref", "a b", VT_EMPTY, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.text);
        // Each row gets a schema of its own with a single attribute of the type under test, again
        // declared after its use.
        const std::string schemaText = std::string("<Schema xmlns:dt='urn:schemas-microsoft-com:datatypes'>"
                                                   "<ElementType name='E'><attribute type='a'/></ElementType>"
                                                   "<AttributeType name='a' dt:type='") +
                                       c.type + "'/></Schema>";
        CXmlDocument schemaDoc;
        CXmlParseError error;
        ASSERT_TRUE(schemaDoc.LoadXml(schemaText, error));
        CXdrSchema schema;
        ASSERT_TRUE(schema.Compile(schemaDoc, error)) << error.reason;
        CXmlDocument doc;
        CValidated result = Validate(schema, doc, std::string("<E a='") + c.text + "'/>");
        // VT_EMPTY in the table stands for a refusal, so the expected verdict follows from vt
        // alone.
        EXPECT_EQ(result.ok, c.vt != VT_EMPTY) << result.error.reason;
        // A refused text has no typed value to look at.
        if (!result.ok) continue;
        const auto typed = doc.GetDocumentElement().FirstAttribute().GetTypedValue();
        ASSERT_TRUE(typed);
        EXPECT_STREQ(typed->dataType, c.type);
        EXPECT_EQ(typed->value.vt, c.vt);
        CComVariant number;
        if (c.number != 0) {
            // Converting to VT_R8 lets one comparison serve every numeric type. The r4 row uses
            // 2.5, which a float holds exactly, so widening it adds no error.
            ASSERT_EQ(VariantChangeType(&number, &typed->value, 0, VT_R8), S_OK);
            EXPECT_DOUBLE_EQ(number.dblVal, c.number);
        }
    }
}

// Reads a time without a zone back field by field. A shift to or from local time would show up in
// the hour, and for some zones in the day.
TEST(CXdrSchema, DateWithoutZoneKeepsItsFields)
{
    CXmlDocument schemaDoc;
    CXmlParseError error;
    ASSERT_TRUE(
        schemaDoc.LoadXml("<Schema xmlns:dt='urn:schemas-microsoft-com:datatypes'><ElementType name='E'>"
                          "<attribute type='d'/></ElementType><AttributeType name='d' dt:type='dateTime.tz'/></Schema>",
                          error));
    CXdrSchema schema;
    ASSERT_TRUE(schema.Compile(schemaDoc, error));
    CXmlDocument doc;
    ASSERT_TRUE(Validate(schema, doc, "<E d='2024-03-05T07:08:09'/>").ok);
    SYSTEMTIME st{};
    // A DATE is a count of days with the time of day as its fraction, so 07:08:09 makes a round
    // trip through a double here and must still come back as whole seconds.
    ASSERT_TRUE(VariantTimeToSystemTime(doc.GetDocumentElement().FirstAttribute().GetTypedValue()->value.date, &st));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 5);
    EXPECT_EQ(st.wHour, 7);
    EXPECT_EQ(st.wMinute, 8);
    EXPECT_EQ(st.wSecond, 9);
}

TEST(CXdrSchema, RefusesSchemasOutsideTheSupportedForm)
{
    // Each body is wrapped in a Schema element below, and the reason must name the offending part.
    // A maxOccurs of '5' is refused here, while '*' is accepted in OccurrencesOfASequence.
    const struct {
        const char* body;
        const char* reasonPart;
    } cases[] = {
        {"<AttributeType name='a' dt:type='float'/>", "float"},
        {"<ElementType name='E'><attribute type='missing'/></ElementType>", "missing"},
        {"<ElementType name='E'><element type='missing'/></ElementType>", "missing"},
        {"<ElementType name='E'/><ElementType name='E'/>", "twice"},
        {"<AttributeType name='a'/><AttributeType name='a'/>", "twice"},
        {"<ElementType name='E' content='any'/>", "any"},
        {"<ElementType name='E'><group/></ElementType>", "group"},
        {"<ElementType name='E'><element type='E' maxOccurs='5'/></ElementType>", "maxOccurs"},
        {"<ElementType/>", "no name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        CXmlDocument doc;
        CXmlParseError error;
        ASSERT_TRUE(doc.LoadXml(
            std::string("<Schema xmlns:dt='urn:schemas-microsoft-com:datatypes'>") + c.body + "</Schema>", error));
        CXdrSchema schema;
        EXPECT_FALSE(schema.Compile(doc, error));
        EXPECT_EQ(error.errorCode, kXmlErrorSchema);
        EXPECT_NE(error.reason.find(c.reasonPart), std::string::npos) << error.reason;
    }
    // Nothing was compiled or loaded here: validating must then fail instead of accepting whatever
    // it is given.
    CXmlDocument doc;
    CXmlParseError error;
    CXdrSchema schema;
    EXPECT_FALSE(schema.Validate(doc, error));
}

TEST(CXdrSchema, OccurrencesOfASequence)
{
    CXmlDocument schemaDoc;
    CXmlParseError error;
    // A carries no occurrence attributes and so must appear exactly once, while B may be absent or
    // repeat without limit.
    ASSERT_TRUE(
        schemaDoc.LoadXml("<Schema><ElementType name='L' content='eltOnly'><element type='A'/>"
                          "<element type='B' minOccurs='0' maxOccurs='*'/></ElementType>"
                          "<ElementType name='A' content='empty'/><ElementType name='B' content='empty'/></Schema>",
                          error));
    CXdrSchema schema;
    ASSERT_TRUE(schema.Compile(schemaDoc, error)) << error.reason;
    // Leaving A out and giving it twice both fail. In the last row the second A comes after a B,
    // where the sequence has already moved past it.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"<L><A/><B/><B/></L>", true}, {"<L><A/></L>", true},          {"<L><B/></L>", false}, {"<L/>", false},
        {"<L><A/><A/></L>", false},    {"<L><A/><B/><A/></L>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CXmlDocument doc;
        EXPECT_EQ(Validate(schema, doc, c.text).ok, c.ok);
    }
}
