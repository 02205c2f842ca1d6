/*
 * Checks the two whole-database operations: the connection properties shown to the user and the
 * free space that compaction asks for. The first test calls the command without and with an open
 * database and reads what reached m_ui. The second replaces the volume query by a document
 * subclass and runs through the limit case by case. Each case opens the file anew and must end
 * connected, whether it compacted or not.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DocumentTestSupport.h"

using configdbtest::DocumentTest;

namespace {

// A document that sees the free space its test gives.
class CSpaceDoc final : public configdoc::CVelmoraConfiguratorDoc {
public:
    bool GetVolumeFreeBytes(const std::string& folder, double& freeBytes) override
    {
        // The folder is noted before the result is decided, so a failing query is recorded as
        // well.
        folders.push_back(folder);
        if (!known) return false;
        freeBytes = free;
        return true;
    }
    bool known = true;
    double free = 0;
    std::vector<std::string> folders;
};

class Maintenance : public DocumentTest {};

} // namespace

TEST_F(Maintenance, ConnectionPropertiesOfTheOpenDatabase)
{
    EXPECT_FALSE(m_doc.CanDBProperties());
    // Called although the command is disabled: it must do nothing by itself without a connection.
    m_doc.OnDBProperties();
    EXPECT_TRUE(m_ui.connectionProperties.empty());

    OpenDocument(false);
    ASSERT_TRUE(m_doc.CanDBProperties());
    m_doc.OnDBProperties();
    ASSERT_EQ(m_ui.connectionProperties.size(), 1u);
    const configdb::CConnectionProperties& shown = m_ui.connectionProperties[0];
    EXPECT_EQ(shown.fileName, m_path);
    EXPECT_EQ(shown.provider.rfind("Velmora.SQLite.1, ", 0), 0u) << shown.provider;
    // The data source's own list: no window handle, prompt or services entry.
    std::vector<std::string> names;
    for (const auto& property : shown.properties) names.push_back(property.first);
    // Compares names and order at once; the indexes 1 and 3 used below rest on this order.
    EXPECT_EQ(names, (std::vector<std::string>{"Data Link File", "Data Source", "Journal Mode", "Mode", "Provider Name",
                                               "Provider Version", "SQLite Version"}));
    EXPECT_EQ(shown.properties[1].second, m_path);
    EXPECT_EQ(shown.properties[3].second, "3");
}

TEST_F(Maintenance, CompactionNeedsTheFileSizeFreeBesideIt)
{
    const struct {
        const char* what;
        bool known;
        double extra;   // free bytes beyond the file's size
        bool compacts;
        const char* reason;
    } cases[] = {
        {"as large as the free space", true, 0, true, nullptr},
        {"one byte short", true, -1, false, "Not enought free disk space to create temporary file(s). "},
        {"free space unknown", false, 0, false, "Unspecified error"},
    };
    for (const auto& c : cases) {
        // Names the running case in a failure message, since the checks are shared by the three
        // cases.
        SCOPED_TRACE(c.what);
        // m_ui lives for the whole test, so boxes of the case before have to go first.
        m_ui.boxes.clear();
        CSpaceDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(m_path)) << doc.GetLastErrorText();
        doc.known = c.known;
        // The size is taken anew in each round, because a compaction in an earlier case may have
        // changed the file. With extra 0 the space equals the size and passes; with -1 it falls
        // one byte short.
        doc.free = double(std::filesystem::file_size(m_path)) + c.extra;
        EXPECT_EQ(doc.CompactOpenDatabase(), c.compacts);
        // One query in each case, for the folder of the file.
        EXPECT_EQ(doc.folders, std::vector<std::string>{m_dir.Path()});
        // The connection must be there after a refusal as well as after a compaction.
        EXPECT_TRUE(doc.GetDatabase().IsConnected());
        if (c.compacts) {
            EXPECT_TRUE(m_ui.boxes.empty());
        } else {
            ASSERT_EQ(m_ui.boxes.size(), 1u);
            EXPECT_EQ(m_ui.boxes[0].text, "Can't compact database '" + m_path + "':\n" + c.reason);
        }
    }
}
