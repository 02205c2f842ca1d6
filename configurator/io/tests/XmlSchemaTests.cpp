/*
 * Builds the XML schema from the table definitions, once without a database and once from an
 * opened one, and checks its text. SchemaText is the common way in: it builds the document with a
 * stamp from the given clock and returns the XML. Golden files cover the whole output, and the
 * single searches name the rules that matter, so a golden file updated by mistake does not hide a
 * broken one. Declarations parses the text again to count the declared names.
 */
#include <gtest/gtest.h>

#include <map>

#include "XmlTestSupport.h"
#include "configurator/document/tests/DocumentTestSupport.h"
#include "configurator/io/CXmlSchemaBuilder.h"
#include "platform/xml/XdrSchema.h"

using namespace configio;
using configiotest::ExpectGolden;
using configiotest::FixedClock;

namespace {

// The clock is a parameter because the schema carries a time stamp; a fixed one makes the text
// comparable with a golden file.
std::string SchemaText(const configdb::CTablesDef& tables, const CLocalClock& clock)
{
    xml::CXmlDocument doc;
    CXmlSchemaBuilder(tables, CXmlStamp::Make(clock)).Build(doc);
    return doc.GetXml();
}

// Every ElementType and AttributeType name with the count of its declarations.
std::map<std::string, int> Declarations(const std::string& text)
{
    xml::CXmlDocument doc;
    xml::CXmlParseError error;
    EXPECT_TRUE(doc.LoadXml(text, error)) << error.reason;
    std::map<std::string, int> names;
    // Only direct children of the document element are counted, so uses nested inside a type don't
    // add up. The key joins tag and name, as in "ElementType Folders"; a count of 2 means a double
    // declaration.
    for (auto e = doc.GetDocumentElement().FirstChildElement(); e; e = e.NextSiblingElement())
        ++names[std::string(e.Name()) + " " + e.GetAttribute("name")];
    return names;
}

} // namespace

TEST(XmlSchema, WithoutDatabaseTheTableTreeDecides)
{
    configdb::CTablesDef tables;
    const std::string text = SchemaText(tables, FixedClock());
    ExpectGolden("SchemaWithoutDatabase.xml", text);
    // Whether a column is required and what its default is come from the database, so neither may
    // appear here.
    EXPECT_EQ(text.find("required="), std::string::npos);
    EXPECT_EQ(text.find("default="), std::string::npos);
    for (const auto& [name, count] : Declarations(text)) EXPECT_EQ(count, 1) << name;
    // Our own validator takes what we write.
    xml::CXmlDocument doc;
    xml::CXmlParseError error;
    ASSERT_TRUE(doc.LoadXml(text, error));
    xml::CXdrSchema schema;
    EXPECT_TRUE(schema.Compile(doc, error)) << error.reason;
}

TEST(XmlSchema, TwoRunsDifferOnlyInTheDateComment)
{
    configdb::CTablesDef tables;
    // The third field of SYSTEMTIME is the day of the week, so the day of the month is the fourth,
    // 31.
    std::string later = SchemaText(tables, [] { return SYSTEMTIME{2025, 12, 0, 31, 23, 59, 58, 0}; });
    const size_t at = later.find("2025-12-31T23:59:58");
    // Must stop the test when the stamp is missing, since replace throws for a position beyond the
    // end.
    ASSERT_NE(at, std::string::npos);
    later.replace(at, 19, "2024-03-05T07:08:09");
    EXPECT_EQ(later, SchemaText(tables, FixedClock()));
}

class XmlSchemaOfDatabase : public configdoctest::DocumentTest {};

TEST_F(XmlSchemaOfDatabase, DeclaresRequiredAndDefaultsFromTheDatabase)
{
    OpenDocument(false);
    const std::string text = SchemaText(m_doc.GetTablesDef(), FixedClock());
    ExpectGolden("Schema.xml", text);
    for (const auto& [name, count] : Declarations(text)) EXPECT_EQ(count, 1) << name;
    const auto declarations = Declarations(text);
    EXPECT_TRUE(declarations.contains("ElementType Folders"));
    EXPECT_TRUE(declarations.contains("ElementType DataItems"));
    // rfind with position 0 matches only at the start of the name, so this rejects any element
    // type that begins with "ElementType Folders_".
    for (const auto& [name, count] : declarations) EXPECT_NE(name.rfind("ElementType Folders_", 0), 0u) << name;

    // A nullable column says required="no", a NOT NULL one nothing; a true
    // Boolean default is "1".
    EXPECT_NE(text.find("<AttributeType name=\"DataItems_UseConversion\" dt:type=\"boolean\" default=\"1\" "
                        "required=\"no\"/>"),
              std::string::npos);
    EXPECT_NE(text.find("<AttributeType name=\"Devices_Name\" dt:type=\"string\" default=\"NewDevice\"/>"),
              std::string::npos);
    // A folder type lists its own type among its children.
    EXPECT_NE(text.find("<ElementType name=\"Folders\" content=\"mixed\">"), std::string::npos);
    // The search for the child starts at the type itself, so a mention of Folders in an earlier
    // type can't satisfy it.
    const size_t folders = text.find("<ElementType name=\"Folders\"");
    EXPECT_NE(text.find("<element type=\"Folders\" minOccurs=\"0\"/>", folders), std::string::npos);
}

TEST_F(XmlSchemaOfDatabase, ADefaultThatDoesNotConvertIsLeftOut)
{
    // A text default on a number column of an otherwise identical table.
    configdbtest::RunScript(m_path,
                            u"CREATE TABLE Tmp AS SELECT * FROM Conversions;"
                            u"DROP TABLE IntrinsicConversions; DROP TABLE Conversions;"
                            u"CREATE TABLE Conversions (ID INTEGER NOT NULL DEFAULT 0, ParentID INTEGER NOT NULL "
                            u"DEFAULT 0, Name TEXT NOT NULL DEFAULT 'New Conversion', Sequence INTEGER NOT NULL "
                            u"DEFAULT 0, Type INTEGER DEFAULT 'abc', LowEU REAL DEFAULT 0, HighEU REAL DEFAULT 100, "
                            u"LowIR REAL DEFAULT 0, HighIR REAL DEFAULT 10000, Clamping INTEGER DEFAULT 1, "
                            u"LowClamp REAL DEFAULT 0, HighClamp REAL DEFAULT 100, PRIMARY KEY (ID));"
                            u"INSERT INTO Conversions SELECT * FROM Tmp; DROP TABLE Tmp;"
                            u"CREATE TABLE IntrinsicConversions (ID INTEGER NOT NULL, ParentID INTEGER NOT NULL);");
    // Opened only after the script has replaced the table, so the definitions are read with 'abc'
    // as the default of Type.
    OpenDocument(false);
    const std::string text = SchemaText(m_doc.GetTablesDef(), FixedClock());
    // Only the default is dropped; the column is still declared, with its type and required="no".
    EXPECT_NE(text.find("<AttributeType name=\"Conversions_Type\" dt:type=\"i4\" required=\"no\"/>"),
              std::string::npos);
    // Another column of the same table keeps its default, so one bad value does not cost the rest
    // theirs.
    EXPECT_NE(text.find("<AttributeType name=\"Conversions_HighEU\" dt:type=\"r8\" default=\"100\" required=\"no\"/>"),
              std::string::npos);
}
