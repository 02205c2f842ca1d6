/*
 * Checks how COLEDBException gathers messages and provider error records while it travels up
 * through handlers, and how it turns them into text. A failed open supplies real records for the
 * first test; the others build exceptions or records by hand to reach the edge cases.
 */
#include <gtest/gtest.h>

#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "platform/db/CDataSource.h"

using namespace configdb;
using namespace configuiseam;

TEST(COLEDBException, MessagesReadNewestFirstAndRecordsWithSourceFollow)
{
    // A real failing object: opening a missing file leaves its records.
    db::CDataSource source;
    const HRESULT hr = source.Open(u"/nonexistent/velmora/config.mdb", db::DbAccess::Read);
    ASSERT_TRUE(FAILED(hr));
    try {
        try {
            ThrowOleDbError(&source, hr, 50381);
        } catch (COLEDBException& e) {
            // Adds to the exception in flight, and the bare throw passes on that same object, so
            // the outer handler finds both messages, with this later one in front.
            e.AddError(50002, "db.mdb");
            throw;
        }
    } catch (const COLEDBException& e) {
        EXPECT_EQ(e.GetResult(), hr);
        ASSERT_FALSE(e.GetErrorRecords().empty());
        const std::string expected = "Can't connect to data source 'db.mdb'.\r\n" + FormatConfigString(50381) + "\r\n";
        EXPECT_EQ(e.GetFullText(false), expected);
        const std::string full = e.GetFullText(true);
        // Searching backwards from position 0 can match at the start alone, so the messages must
        // come before the records.
        EXPECT_EQ(full.rfind(expected, 0), 0u);
        EXPECT_NE(full.find("[Velmora SQLite Provider] "), std::string::npos);
        EXPECT_EQ(full.substr(full.size() - 4), "\r\n\r\n");
    }
}

TEST(COLEDBException, MessageIdZeroGivesAnEmptyText)
{
    try {
        // Without a message ID, a source object or records, both forms of the text stay empty.
        ThrowOleDbError(nullptr, E_FAIL);
    } catch (const COLEDBException& e) {
        EXPECT_FALSE(e.HasMessages());
        EXPECT_EQ(e.GetFullText(false), "");
        EXPECT_EQ(e.GetFullText(true), "");
    }
}

TEST(COLEDBException, NullFirstInsertionMovesTheSecondIntoItsPlace)
{
    COLEDBException e(nullptr, E_FAIL);
    e.AddError(50002, nullptr, "second");
    EXPECT_EQ(e.GetFullText(false), "Can't connect to data source 'second'.\r\n");
}

TEST(COLEDBException, RecordsWithoutSourceAreLeftOut)
{
    std::vector<db::CDbErrorRecord> records(2);
    records[0].description = u"hidden";
    records[1].source = u"Src";
    records[1].description = u"shown";
    std::string text;
    FormatErrorRecords(records, text);
    EXPECT_EQ(text, "[Src] shown\r\n");
}
