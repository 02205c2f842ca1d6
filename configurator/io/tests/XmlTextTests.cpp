/*
 * Pins down the text forms the XML import and export rely on: default file names, attribute
 * values, hexadecimal bytes, schema type names and the version strings an upgrade step writes
 * down. Most tests run a table of inputs through one conversion, with a trace that points to the
 * failing row. The tests share no state, so they can run alone or in any order.
 */
#include <gtest/gtest.h>

#include "configurator/database/CTablesDef.h"
#include "configurator/database/CUpgradeDBManager.h"
#include "configurator/database/UpgradeSteps.h"
#include "configurator/io/CModuleVersion.h"
#include "configurator/io/XmlFileNames.h"
#include "configurator/io/XmlValueText.h"

using namespace configio;

TEST(XmlFileNames, DefaultNamesCutTheLastPartAtItsFirstPoint)
{
    // Only the part after the last slash is cut, so the point in "x.y" is ignored, while
    // "plant.v2.mdb" loses everything from its first point. A backslash is an ordinary character
    // of the name. ".hidden" is cut down to nothing and so gets the same names as a document
    // without a path.
    const struct {
        const char* document;
        const char* data;
        const char* schema;
    } cases[] = {
        {"/data/Plant.mdb", "Plant.xml", "PlantSchema.xml"},     {"", "XmlData.xml", "Schema.xml"},
        {"/data/x.y/plant.mdb", "plant.xml", "plantSchema.xml"}, {"/data/plant.v2.mdb", "plant.xml", "plantSchema.xml"},
        {"/data/a\\b.mdb", "a\\b.xml", "a\\bSchema.xml"},        {"/data/.hidden", "XmlData.xml", "Schema.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(GetDefaultXmlFileName(c.document, false), c.data);
        EXPECT_EQ(GetDefaultXmlFileName(c.document, true), c.schema);
    }
    // The extension is added only if the last part has none: ".txt" is kept, and a point in a
    // directory name doesn't count as one.
    EXPECT_EQ(AddXmlExtension("/tmp/plant"), "/tmp/plant.xml");
    EXPECT_EQ(AddXmlExtension("/tmp/plant.txt"), "/tmp/plant.txt");
    EXPECT_EQ(AddXmlExtension("/tmp/x.y/plant"), "/tmp/x.y/plant.xml");
}

TEST(XmlValueText, WritesValuesInTheFormTheSchemaTypesRead)
{
    DATE date = 0;
    SYSTEMTIME st{2024, 3, 2, 5, 7, 8, 9, 0};
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
    CY cy{};
    // A CY is an integer in ten-thousandths, so 25000 / 10000 has to come out as 2.5 without
    // trailing zeros.
    cy.int64 = 25000; // 2.5
    const struct {
        CComVariant value;
        const char* text; // null: no attribute
    } cases[] = {
        {CComVariant(true), "1"},
        {CComVariant(false), "0"},
        {CComVariant(date, VT_DATE), "2024-03-05T07:08:09"},
        {CComVariant(0.1), "0.1"},
        {CComVariant(1234567.5), "1234567.5"},
        {CComVariant(1e300), "1e+300"},
        {CComVariant(2.5f), "2.5"},
        {CComVariant(-42), "-42"},
        {CComVariant(BYTE(200)), "200"},
        {CComVariant(cy), "2.5"},
        {CComVariant("Tank \xC3\xA4"), "Tank \xC3\xA4"},
        {CComVariant(""), ""},
        {CComVariant(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.vt);
        auto text = XmlValueText(c.value);
        // An empty string still makes an attribute, with empty text, whereas an empty variant
        // makes none. The assertion ends the test before a missing text could be dereferenced.
        ASSERT_EQ(text.has_value(), c.text != nullptr);
        if (c.text) { EXPECT_EQ(*text, c.text); }
    }
    // VT_NULL counts as no value, just as VT_EMPTY does.
    CComVariant null;
    null.vt = VT_NULL;
    EXPECT_FALSE(XmlValueText(null));
    // A real reads back equal from its text.
    for (double d : {0.1, 1.0 / 3, 123456.789, -2.2250738585072014e-308}) {
        // The text needs enough digits to restore every bit, as 1.0 / 3 shows. Writing a fixed 17
        // digits would pass here but fail the table above, where 0.1 must stay "0.1".
        auto text = XmlValueText(CComVariant(d));
        ASSERT_TRUE(text);
        EXPECT_EQ(std::stod(*text), d);
    }
}

TEST(XmlValueText, LongValuesTravelAsHexadecimalBytes)
{
    const std::vector<BYTE> bytes = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(HexEncode(bytes), "000FA5FF");
    EXPECT_EQ(HexEncode({}), "");
    std::vector<BYTE> decoded;
    EXPECT_TRUE(HexDecode("000FA5FF", decoded));
    EXPECT_EQ(decoded, bytes);
    EXPECT_TRUE(HexDecode("a5", decoded));
    EXPECT_EQ(decoded, std::vector<BYTE>{0xA5});
    // Odd lengths, letters past F and blanks are refused. The output must be emptied on failure:
    // it still holds 0xA5 from the call before.
    for (const char* bad : {"0", "0G", "1 2", "ABC"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(HexDecode(bad, decoded));
        EXPECT_TRUE(decoded.empty());
    }
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 3);
    ASSERT_NE(array, nullptr);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    std::memcpy(data, "\x01\xAB\x10", 3);
    SafeArrayUnaccessData(array);
    CComVariant value(array);
    // The source array goes away before the value is read, so the variant must hold a copy of its
    // own.
    SafeArrayDestroy(array);
    EXPECT_EQ(XmlValueText(value), "01AB10");
}

TEST(XmlValueText, DataTypeNames)
{
    const struct {
        VARTYPE vt;
        const char* name;
    } cases[] = {{VT_I2, "i2"},
                 {VT_I4, "i4"},
                 {VT_R4, "r4"},
                 {VT_R8, "r8"},
                 {VT_CY, "number"},
                 {VT_DATE, "dateTime.tz"},
                 {VT_BOOL, "boolean"},
                 {VT_I1, "i1"},
                 {VT_UI1, "ui1"},
                 {VT_UI2, "ui2"},
                 {VT_UI4, "ui4"},
                 {VT_BSTR, "string"},
                 {VT_ARRAY | VT_UI1, "string"},
                 {VT_EMPTY, "string"}};
    for (const auto& c : cases) EXPECT_STREQ(VarTypeToXdrType(c.vt), c.name) << c.vt;
}

TEST(CModuleVersion, AnswersTheValuesTheUpgradeRecords)
{
    CModuleVersion version;
    // An unread version and an unknown name both answer an empty string, so callers can't tell the
    // two apart.
    EXPECT_EQ(version.GetStringValue("ProductName"), ""); // not read yet
    ASSERT_TRUE(version.ReadVersionInfo());
    EXPECT_EQ(version.dwSignature, kFixedFileInfoSignature);
    EXPECT_EQ(version.GetStringValue("CompanyName"), "Veltrix");
    EXPECT_EQ(version.GetStringValue("FileVersion"), VELMORA_PRODUCT_VERSION);
    EXPECT_EQ(version.GetStringValue("ResourceVersion"), "1");
    EXPECT_EQ(version.GetStringValue("NoSuchValue"), "");
    // Each DWORD packs two parts, the higher one in the upper 16 bits: 2.3.1 is 0x00020003 in MS
    // and 0x0001 in the upper half of LS. The lower half of LS isn't compared.
    EXPECT_EQ(std::to_string(version.dwFileVersionMS >> 16) + "." + std::to_string(version.dwFileVersionMS & 0xFFFF) +
                  "." + std::to_string(version.dwFileVersionLS >> 16),
              VELMORA_PRODUCT_VERSION);

    // The step is built on the upgrade manager of tables, so tables is declared first.
    configdb::CTablesDef tables;
    configdb::CDBUpgradeFrom3To31 step(*tables.GetUpgradeManager());
    EXPECT_EQ(step.GetDescription(), "Upgraded by " + version.GetStringValue("ProductName") + " version " +
                                         version.GetStringValue("FileVersion"));
}
