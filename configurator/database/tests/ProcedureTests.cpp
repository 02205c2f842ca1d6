/*
 * Runs procClearDeletedObjects on deletion records of known age and checks which remain and how
 * later ones are numbered.
 */
#include "configurator/database/tests/ConfigDbTestSupport.h"

using namespace configdbtest;

namespace {

class ConfigDbClearDeletedObjects : public ConfigDbTest {};

} // namespace

TEST_F(ConfigDbClearDeletedObjects, RemovesOnlyRecordsOlderThanTheHours)
{
    // Two old records, one just inside the hour, one of now.
    const char16_t* now = u"julianday('now', 'localtime') - 2415018.5";
    // Ages are fractions of a day: 1.2 / 24 is 72 minutes, just past the limit of one hour used
    // below.
    for (const char16_t* age : {u" - 3.0 / 24", u" - 1.2 / 24", u" - 0.5 / 24"})
        ASSERT_EQ(Run(u"INSERT INTO DeletedObjects (TimeStamp, TableID, ID) VALUES (" + std::u16string(now) + age +
                      u", 6, 1)"),
                  S_OK)
            << m_lastError;
    ASSERT_EQ(Run(u"INSERT INTO DeletedObjects (TableID, ID) VALUES (6, 2)"), S_OK);

    LONG rows = 0;
    ASSERT_EQ(Run(u"EXECUTE procClearDeletedObjects 1", {}, &rows), S_OK) << m_lastError;
    EXPECT_EQ(rows, 2);
    auto left = Query(*m_session, u"SELECT Sequence FROM DeletedObjects ORDER BY Sequence");
    ASSERT_EQ(left.size(), 2u);
    // Records are numbered from 1 as they are inserted, so 1 and 2 were the old ones.
    EXPECT_EQ(left[0][0].GetInteger(), 3);
    EXPECT_EQ(left[1][0].GetInteger(), 4);

    // Deletion sequences never run backwards, even when every record is gone.
    ASSERT_EQ(Run(u"EXECUTE procClearDeletedObjects -1", {}, &rows), S_OK) << m_lastError;
    // Minus one hour puts the limit in the future, so even the newest record counts as old.
    EXPECT_EQ(rows, 2);
    ASSERT_EQ(Run(u"INSERT INTO DeletedObjects (TableID, ID) VALUES (6, 3)"), S_OK);
    EXPECT_EQ(QueryInteger(*m_session, u"SELECT max(Sequence) FROM DeletedObjects"), 5);
}
