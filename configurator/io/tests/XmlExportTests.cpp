/*
 * Exercises the XML export, schema export and validate commands against small databases. Tests
 * that need data run the fixture script on the database file first and open the document after it,
 * then export either through CXmlExport in memory or through CXmlCommands to a file. Dialog
 * answers are queued in m_ui.paths before a command runs, and the message boxes it shows are read
 * back from m_ui.boxes. A fixed clock goes into the exports whose text is compared, because the
 * info element carries the date and would otherwise differ from run to run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "XmlTestSupport.h"
#include "configurator/document/tests/DocumentTestSupport.h"
#include "configurator/io/CXmlCommands.h"
#include "configurator/io/CXmlExport.h"
#include "configurator/io/XmlLoad.h"

using namespace configio;
using configiotest::CCancellingUI;
using configiotest::ExpectGolden;
using configiotest::FixedClock;
using configiotest::ReadFile;

namespace {

// A conversion that data items refer to, a device with a folder, two data
// items in it (one with the conversion, one without) and one directly under
// the device (no conversion either).
constexpr char16_t kExportFixture[] =
    u"INSERT INTO Conversions (ID, ParentID, Name, Sequence, LowEU, HighEU) VALUES (7, 1, 'Scale', 1, -0.5, 1234.25);"
    u"INSERT INTO Devices (ID, ParentID, Name, Sequence, Simulate, IPAddress) VALUES (12, 1, 'Dev1', 1, -1, "
    u"'127.0.0.1');"
    u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (20, 12, NULL, 'F1', 1);"
    u"INSERT INTO DataItems (ID, ParentID, Name, Sequence, Conversion, UseConversion, Description) "
    u"VALUES (30, 20, 'Level', 1, 7, -1, 'Tank <1> & \"x\"');"
    u"INSERT INTO DataItems (ID, ParentID, Name, Sequence, Conversion, UseConversion) VALUES (31, 20, 'Flow', 2, NULL, "
    u"0);"
    u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence, Conversion) VALUES (32, 12, 'Direct', 1, NULL);";

// Adds two shortcuts to the document fixture: one builds the export in memory, the other sends
// arbitrary text through the validate command and hands back the box that the user would see.
class XmlExport : public configdoctest::DocumentTest {
protected:
    std::string Export()
    {
        xml::CXmlDocument out;
        EXPECT_TRUE(CXmlExport(m_doc, CXmlStamp::Make(FixedClock())).Build(out));
        return out.GetXml();
    }
    // Runs the validate command on text written to a file; the box shown.
    configdbtest::CRecordingUI::CBox Validate(const std::string& text)
    {
        // Every call overwrites the same check.xml, so after a series of calls the file holds the
        // text of the last one.
        const std::string path = m_dir.File("check.xml");
        // The temporary stream is closed at the end of this statement, so the whole text is on
        // disk before the command reads it. Binary mode keeps the line ends as they are in the
        // text.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        // Boxes from earlier calls must go first, or the count of exactly one below would fail
        // from the second call on.
        m_ui.boxes.clear();
        m_ui.paths.push_back(path);
        EXPECT_TRUE(CXmlCommands(m_doc).OnCommand(ID_XML_VALIDATE));
        EXPECT_EQ(m_ui.boxes.size(), 1u);
        // An EXPECT does not stop the function, so the empty case needs its own result; back() on
        // an empty vector would be undefined.
        return m_ui.boxes.empty() ? configdbtest::CRecordingUI::CBox{} : m_ui.boxes.back();
    }
};

// Changes the first occurrence only. A text that is not found fails the test and comes back
// unchanged, so a broken-file case cannot quietly run on the good export after the output format
// changes.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Counts the element itself and everything below it: a parent with two childless children gives 3.
size_t CountElements(xml::CXmlElement element)
{
    size_t count = 1;
    for (auto child = element.FirstChildElement(); child; child = child.NextSiblingElement())
        count += CountElements(child);
    return count;
}

size_t CountElements(const std::string& text)
{
    xml::CXmlDocument doc;
    xml::CXmlParseError error;
    EXPECT_TRUE(doc.LoadXml(text, error));
    return CountElements(doc.GetDocumentElement());
}

} // namespace

TEST_F(XmlExport, WritesTheItemTreeAsTheGoldenFile)
{
    configdbtest::RunScript(m_path, kExportFixture);
    OpenDocument(false);
    const std::string text = Export();
    ExpectGolden("Export.xml", text);
    // References by XML id, none for NULL; IDs only where referred to.
    EXPECT_NE(text.find("DataItems_Conversion=\"Conversions_7\""), std::string::npos);
    // The space after the closing quote shows that more attributes follow, and the match from the
    // tag on shows that the name is the first one, with no ID before it.
    EXPECT_NE(text.find("<DataItems DataItems_Name=\"Flow\" "), std::string::npos);
    EXPECT_NE(text.find("<DataItemsRoot DataItemsRoot_Name=\"Direct\" "), std::string::npos);
    EXPECT_EQ(text.find("Conversion=\"Conversions_0\""), std::string::npos);
    EXPECT_NE(text.find("Conversions_ID=\"Conversions_7\""), std::string::npos);
    // Nothing in the fixture refers to a data item, so no data item may carry an ID, whereas
    // conversion 7 gets one because Level points to it.
    EXPECT_EQ(text.find("DataItems_ID="), std::string::npos);
    EXPECT_NE(text.find("<info company=\"Veltrix\" product=\"Velmora Configurator\" version=\"" VELMORA_PRODUCT_VERSION
                        "\" date=\"2024-03-05T07:08:09\"/>"),
              std::string::npos);
}

TEST_F(XmlExport, PendingEditsAreWrittenAndAZeroReferenceGivesNoAttribute)
{
    configdbtest::RunScript(m_path, kExportFixture);
    OpenDocument(false);
    configdb::CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_NE(space, nullptr);
    // Children are loaded one level at a time: each level has to be loaded before its first
    // device, folder or item can be fetched with at(0).
    ASSERT_TRUE(m_doc.LoadLevelChildren(space));
    configdb::CTagLevel* device = space->GetLevels().at(0)->AsLevel();
    ASSERT_TRUE(m_doc.LoadLevelChildren(device));
    configdb::CTagLevel* folder = device->GetLevels().at(0)->AsLevel();
    ASSERT_TRUE(m_doc.LoadLevelChildren(folder));
    configdb::CTagItem* level = folder->GetItems().at(0).get();
    ASSERT_TRUE(m_doc.BeginEditItem(level));
    // Level is the only item in the fixture with a conversion, so once its 7 becomes 0 the
    // attribute must be missing from the whole text. The export runs with the edit still open and
    // nothing saved, so the new values can only come from the document in memory.
    ASSERT_TRUE(m_doc.SetItemValue(level, "Conversion", CComVariant(0), true));
    ASSERT_TRUE(m_doc.SetItemName(level, "Renamed"));
    const std::string text = Export();
    EXPECT_NE(text.find("<DataItems DataItems_Name=\"Renamed\" "), std::string::npos);
    EXPECT_NE(text.find(">Renamed</DataItems>"), std::string::npos);
    EXPECT_EQ(text.find("DataItems_Conversion="), std::string::npos);
}

TEST_F(XmlExport, AnEmptyDatabaseGivesInfoAndTheRootRows)
{
    OpenDocument(false);
    xml::CXmlDocument out;
    ASSERT_TRUE(CXmlExport(m_doc, CXmlStamp::Make(FixedClock())).Build(out));
    std::vector<std::string> names;
    for (auto e = out.GetDocumentElement().FirstChildElement(); e; e = e.NextSiblingElement())
        names.emplace_back(e.Name());
    // Stops the test here if there are too few children, since names[0] and names[1] are read
    // below.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(out.GetDocumentElement().Name(), "Configuration");
    EXPECT_EQ(names[0], "info");
    EXPECT_EQ(names[1], "AddressSpaceRoot");
    EXPECT_NE(std::find(names.begin(), names.end(), "ConversionsRoot"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "TemplatesRoot"), names.end());
    EXPECT_EQ(out.GetDocumentElement().FirstChildElement().NextSiblingElement().Text(), "Address Space");
}

TEST_F(XmlExport, ValidationOfTheExportedFileAndOfBrokenOnes)
{
    configdbtest::RunScript(m_path, kExportFixture);
    OpenDocument(false);
    const std::string good = Export();
    const std::string secret = m_dir.File("secret.txt");
    std::ofstream(secret) << "TOPSECRET";
    // Each case gives the file text, the first paragraph expected in the box and a part of the
    // reason after it. An empty reason part is found in any text, so it checks nothing. The entity
    // case has to stay last, because check.xml is loaded once more after the loop.
    const struct {
        const char* name;
        std::string text;
        const char* message;
        const char* reasonPart;
    } cases[] = {
        {"exported", good, "The specified XML file passed validation.", ""},
        {"abc in an i4", Replaced(good, "DataItems_StartingAddress=\"1\"", "DataItems_StartingAddress=\"abc\""),
         "The specified XML file is not valid.", "not a valid i4"},
        {"2 in a boolean", Replaced(good, "DataItems_UseConversion=\"1\"", "DataItems_UseConversion=\"2\""),
         "The specified XML file is not valid.", "not a valid boolean"},
        {"duplicate id", Replaced(good, "Conversions_ID=\"Conversions_7\"", "Conversions_ID=\"Conversions_1\""),
         "The specified XML file is not valid.", "more than once"},
        {"dangling idref",
         Replaced(good, "DataItems_Conversion=\"Conversions_7\"", "DataItems_Conversion=\"Conversions_9\""),
         "The specified XML file is not valid.", "Conversions_9"},
        {"second root-table element",
         Replaced(good, "</Configuration>", "<TemplatesRoot>T</TemplatesRoot></Configuration>"),
         "The specified XML file is not valid.", "TemplatesRoot"},
        {"malformed", good.substr(0, good.size() / 2), "Failed to load the specified XML file.", ""},
        {"entity naming a local file",
         Replaced(Replaced(good, "<?xml version=\"1.0\"?>",
                           "<!DOCTYPE Configuration [<!ENTITY e SYSTEM \"" + secret + "\">]>"),
                  ">Dev1<", ">Dev1&e;<"),
         "The specified XML file passed validation.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = Validate(c.text);
        // The message ends at the first blank line. Without one, find gives npos and substr
        // returns the whole text, which suits boxes that show no reason.
        EXPECT_EQ(box.text.substr(0, box.text.find("\n\n")), c.message);
        EXPECT_NE(box.text.find(c.reasonPart), std::string::npos) << box.text;
        EXPECT_EQ(box.text.find("TOPSECRET"), std::string::npos);
        EXPECT_EQ(box.type, std::string(c.message).find("passed") != std::string::npos
                                ? UINT(configuiseam::MB_OK | configuiseam::MB_ICONINFORMATION)
                                : UINT(configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION));
    }
    // The load keeps entity references unexpanded: the secret is never read.
    xml::CXmlDocument data;
    xml::CXmlParseError error;
    ASSERT_EQ(LoadXmlFile(m_doc.GetTablesDef(), m_dir.File("check.xml"), data, error), 0u) << error.reason;
    EXPECT_EQ(data.GetXml().find("TOPSECRET"), std::string::npos);
}

TEST_F(XmlExport, CommandsWriteFilesAndSaySo)
{
    configdbtest::RunScript(m_path, kExportFixture);
    OpenDocument(false);
    // The limit of SIZE_MAX steps is never reached, so this object only records. It is passed to
    // no call, yet the commands fill its lists, so it must be alive while they run.
    CCancellingUI progress(SIZE_MAX);
    CXmlCommands commands(m_doc, FixedClock());
    EXPECT_TRUE(commands.IsCommandEnabled(ID_XML_EXPORT));
    // False means that the id is not one of these commands. True says only that the command was
    // handled: the failed and the cancelled export return true as well.
    EXPECT_FALSE(commands.OnCommand(40047));

    // One path for each dialog, in the order of the commands. The name without an extension is
    // saved as plant.xml, while schema.out keeps its own.
    m_ui.paths = {m_dir.File("plant"), m_dir.File("schema.out")};
    ASSERT_TRUE(commands.OnCommand(ID_XML_EXPORT));
    // Copied before the schema export can add texts of its own. The number expected below is the
    // element count less two, because the Configuration element and info stand for no item.
    const std::vector<std::string> steps = progress.texts;
    ASSERT_TRUE(commands.OnCommand(ID_XML_EXPORT_SCHEMA));
    EXPECT_EQ(progress.proposed, (std::vector<std::string>{"config.xml", "configSchema.xml"}));
    EXPECT_EQ(m_ui.dialogTitles, (std::vector<std::string>{"Export XML File", "Export XML Schema"}));
    ASSERT_EQ(m_ui.boxes.size(), 2u);
    EXPECT_EQ(m_ui.boxes[0].text, "Configuration data has been exported.");
    EXPECT_EQ(m_ui.boxes[1].text, "XML schema has been exported.");
    EXPECT_EQ(ReadFile(m_dir.File("plant.xml")), Export());
    EXPECT_NE(ReadFile(m_dir.File("schema.out")).find("<Schema name=\"ConfigurationSchema\""), std::string::npos);
    EXPECT_FALSE(commands.WasCancelled());
    // Every item made a progress step with its path.
    EXPECT_EQ(steps.size(), CountElements(Export()) - 2);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "\nItem '\\\\Address Space\\Dev1\\F1\\Level'"), steps.end());

    // A save that fails says so and leaves no file.
    m_ui.boxes.clear();
    // The folder "missing" was not created, so the file cannot be written there.
    m_ui.paths = {m_dir.File("missing/plant.xml")};
    ASSERT_TRUE(commands.OnCommand(ID_XML_EXPORT));
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "Failed to export XML file.");
    EXPECT_EQ(m_ui.boxes[0].type, UINT(configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION));

    // Cancel in the dialog: nothing happens.
    m_ui.boxes.clear();
    ASSERT_TRUE(commands.OnCommand(ID_XML_EXPORT));
    EXPECT_TRUE(m_ui.boxes.empty());
}

// The target already exists, so the test can tell an untouched file from a rewritten one. The
// directory scan at the end looks for names that begin with "plant.xml." including the last dot,
// which a leftover written beside the target could have but plant.xml itself does not.
TEST_F(XmlExport, ACancelledExportLeavesTheFileAsItWas)
{
    configdbtest::RunScript(m_path, kExportFixture);
    OpenDocument(false);
    const std::string path = m_dir.File("plant.xml");
    std::ofstream(path) << "old content";
    // Cancels at the fourth progress step. The fixture has more items than that, so the export is
    // stopped midway.
    CCancellingUI progress(4);
    CXmlCommands commands(m_doc, FixedClock());
    m_ui.paths = {path};
    ASSERT_TRUE(commands.OnCommand(ID_XML_EXPORT));
    EXPECT_TRUE(commands.WasCancelled());
    EXPECT_EQ(progress.texts.size(), 4u);
    EXPECT_EQ(ReadFile(path), "old content");
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "The export was cancelled; no file was written or changed.");
    // Nothing was left beside it either.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
        EXPECT_EQ(entry.path().filename().string().rfind("plant.xml.", 0), std::string::npos) << entry.path();
}

// The document is never opened here, and only the enabled state is checked; no command is run.
// Export needs the rows of a database, the other two do not.
TEST(XmlCommands, WithoutDatabaseOnlyTheSchemaAndValidationRun)
{
    configdoc::CVelmoraConfiguratorDoc doc;
    CXmlCommands commands(doc);
    EXPECT_FALSE(commands.IsCommandEnabled(ID_XML_EXPORT));
    EXPECT_TRUE(commands.IsCommandEnabled(ID_XML_VALIDATE));
    EXPECT_TRUE(commands.IsCommandEnabled(ID_XML_EXPORT_SCHEMA));
}
