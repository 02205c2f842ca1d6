/*
 * Checks text search and replacement at two depths: the plain string functions, driven by a table
 * of cases, and the document calls that work on the columns of an item. The string cases need no
 * database, while the item cases open a document, because a replacement there is a complete edit
 * that ends stored, untouched or dropped. A recording view and a query against the database show
 * which of these endings took place.
 */
#include <gtest/gtest.h>

#include "DocumentTestSupport.h"
#include "configurator/document/TextSearch.h"

using namespace configdb;
using configdoctest::CRecordingView;
using configdoctest::DocumentTest;

TEST(TextSearch, FindAndReplaceInStrings)
{
    const struct {
        const char* text;
        const char* search;
        const char* replacement; // null: find only
        bool matchCase;
        bool wholeWord;
        int result; // found (1) or not (0), or replacements made
        const char* after;
    } cases[] = {
        {"xABCx", "abc", nullptr, false, false, 1, nullptr},
        {"xABCx", "abc", nullptr, true, false, 0, nullptr},
        {"xABCx", "abc", nullptr, false, true, 0, nullptr},
        {"x ABC.", "abc", nullptr, false, true, 1, nullptr},
        {"x ABC.", " abc ", nullptr, false, true, 1, nullptr}, // blanks around a search text go
        {"abc", "ABC", nullptr, true, true, 0, nullptr},
        {"anything", "", nullptr, false, false, 0, nullptr},
        {"anything", "  ", nullptr, false, false, 0, nullptr},
        {"banana", "a", "aa", false, false, 3, "baanaanaa"},
        {"banana", "A", "o", true, false, 0, "banana"},
        {"a-b a", "a", "c", false, true, 2, "c-b c"},
        {"xa ay", "a ", "_", false, false, 1, "x_ay"},      // blanks of a replaced text count
        {"anything", "", "x", false, false, 0, "anything"}, // an empty search replaces nothing
        {"T\xC3\xA4nk", "\xC3\xA4", "a", false, false, 1, "Tank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.search);
        // A null replacement marks a find-only row. Its expected text is null as well, so it must
        // not get as far as the comparison with a string below.
        if (c.replacement == nullptr) {
            EXPECT_EQ(configdoc::FindTextInString(c.text, c.search, c.matchCase, c.wholeWord), c.result == 1);
            continue;
        }
        // The replacement changes its argument in place, hence the copy. Inserted text is not
        // searched again: "banana" with "a" to "aa" counts 3 and gives "baanaanaa".
        std::string text = c.text;
        EXPECT_EQ(configdoc::ReplaceTextInString(text, c.search, c.replacement, c.matchCase, c.wholeWord), c.result);
        EXPECT_EQ(text, c.after);
    }
}

class FindReplace : public DocumentTest {};

TEST_F(FindReplace, InTheColumnsOfAnItem)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "Banana");
    CTagItem* item = Add(device, 203, "Pump");
    std::vector<int> results;
    // The results follow the order of the search texts: -1 for "UMP", which "Pump" contains when
    // case is ignored, and 0 for a text found nowhere or an empty one.
    m_doc.FindTextInItem(item, {"UMP", "nothing", ""}, results, false, false);
    EXPECT_EQ(results, (std::vector<int>{-1, 0, 0}));
    results.clear();
    m_doc.FindTextInItem(m_doc.GetRootLevel()->GetLevels()[0].get(), {"Address"}, results, false, false);
    EXPECT_EQ(results, (std::vector<int>{0})); // fixed tables are not searched

    // Two search texts, one replacement: only the first pair.
    std::vector<int> counts;
    // Texts pair up by position, so "B" has no partner and stays. "Banana" holds "an" twice.
    ASSERT_TRUE(m_doc.ReplaceTextInItem(device, {"an", "B"}, {"AN"}, counts, true, false, true));
    EXPECT_EQ(counts, (std::vector<int>{2}));
    EXPECT_EQ(device->GetName(), "BANANa");
    EXPECT_EQ(device->GetEditState(), EDIT_NONE);
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM Devices WHERE Name = 'BANANa'"), 1);

    // Nothing found: neither edited nor stored.
    CRecordingView view(m_doc);
    // The view was attached after the first replacement, so its hints can only come from this
    // call.
    ASSERT_TRUE(m_doc.ReplaceTextInItem(item, {"zzz"}, {"y"}, counts, false, false, true));
    EXPECT_EQ(counts, (std::vector<int>{0}));
    EXPECT_TRUE(view.hints.empty());

    // A replacement the name rule refuses: the edit is dropped.
    EXPECT_FALSE(m_doc.ReplaceTextInItem(item, {"u"}, {"-"}, counts, false, false, false));
    // The name would have become "P-mp". The call ends the refused edit itself, leaving nothing
    // for the caller to cancel.
    EXPECT_EQ(item->GetEditState(), EDIT_NONE);
    EXPECT_EQ(item->GetName(), "Pump");
}
