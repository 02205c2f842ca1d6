/*
 * Checks the IDs that COPCIDs hands out against the next number kept in the IDSequences table of a
 * test database. Stored reads that number with a query of its own, so a test sees both the ID
 * given to the caller and what the table remembers. The tests go from single IDs through reserved
 * blocks and their topping up to an aborted transaction, a failing update and a damaged table.
 */
#include <gtest/gtest.h>

#include "ConfigDbTestSupport.h"
#include "RecordingUI.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/database/COPCIDs.h"

using namespace configdb;
using configdbtest::ConfigDbTest;

class IDAllocation : public ConfigDbTest {
protected:
    // Gives -1 for a sequence without a row, which tells it apart from the numbers expected here,
    // 1 and up.
    LONGLONG Stored(const char16_t* name)
    {
        auto rows = configdbtest::Query(*m_session, u"SELECT ID FROM IDSequences WHERE SeqName = ?",
                                        {db::CDbValue::Text(name)});
        return rows.empty() ? -1 : rows[0][0].GetInteger();
    }
};

TEST_F(IDAllocation, BlocksComeFromIDSequences)
{
    COPCIDs ids(*m_session);
    // A row holding 1 gives ID 1 and becomes 2.
    EXPECT_TRUE(ids.GetNextID("Devices") == CComVariant(1));
    EXPECT_EQ(Stored(u"Devices"), 2);
    // A missing row starts at 100 (stored 101).
    EXPECT_TRUE(ids.GetNextID("NewTable") == CComVariant(100));
    EXPECT_EQ(Stored(u"NewTable"), 101);
    // Moves the missing row from its start of 100 to 125 at once. The next 25 IDs, 100 to 124,
    // then come from memory and leave the row alone; the 26th goes back to the table, gives 125
    // and stores 126.
    ids.ReserveIDs("Other", 25);
    EXPECT_EQ(Stored(u"Other"), 125);
    for (int expected = 100; expected < 125; ++expected) EXPECT_TRUE(ids.GetNextID("Other") == CComVariant(expected));
    EXPECT_EQ(Stored(u"Other"), 125);
    EXPECT_TRUE(ids.GetNextID("Other") == CComVariant(125));
    EXPECT_EQ(Stored(u"Other"), 126);
}

TEST_F(IDAllocation, ReservationsTopUpWhatIsLeft)
{
    COPCIDs ids(*m_session);
    ids.ReserveIDs("Folders", 1); // the last one is left to GetNextID
    EXPECT_EQ(Stored(u"Folders"), 1);
    // Nothing was held back by the call for one ID, so both IDs, 1 and 2, are taken from the table
    // now and the row goes from 1 to 3.
    ids.ReserveIDs("Folders", 2);
    EXPECT_EQ(Stored(u"Folders"), 3);
    ids.ReserveIDs("Devices", 6);
    EXPECT_TRUE(ids.GetNextID("Devices") == CComVariant(1));
    EXPECT_TRUE(ids.GetNextID("Devices") == CComVariant(2));
    // 4 left; 10 wanted: 6 more in one block, the older ones first.
    ids.ReserveIDs("Devices", 10);
    // The first block was 1 to 6 and left the row at 7. With 3 to 6 still held, the top-up takes 7
    // to 12 and stores 13.
    EXPECT_EQ(Stored(u"Devices"), 13);
    for (int expected = 3; expected <= 12; ++expected) EXPECT_TRUE(ids.GetNextID("Devices") == CComVariant(expected));
}

TEST_F(IDAllocation, JoinsAnOpenTransactionWhoseAbortUndoesIt)
{
    COPCIDs ids(*m_session);
    ASSERT_EQ(m_session->StartTransaction(), S_OK);
    EXPECT_TRUE(ids.GetNextID("Devices") == CComVariant(1));
    // GetNextID must not commit a transaction that its caller began, or the Abort below could not
    // bring the row back to 1.
    EXPECT_TRUE(m_session->IsTransactionOpen());
    ASSERT_EQ(m_session->Abort(), S_OK);
    EXPECT_EQ(Stored(u"Devices"), 1);
}

TEST_F(IDAllocation, FailureCarriesTheSequenceAndLeavesTheRow)
{
    ASSERT_EQ(Run(u"CREATE TRIGGER NoIDs BEFORE UPDATE ON IDSequences BEGIN SELECT RAISE(ABORT, 'no ids'); END"), S_OK);
    COPCIDs ids(*m_session);
    try {
        ids.GetNextID("Devices");
        FAIL();
    } catch (const COLEDBException& e) {
        EXPECT_EQ(e.GetFullText(false), "Can't get new ID from sequence 'Devices'.\r\n");
        EXPECT_NE(e.GetFullText(true).find("no ids"), std::string::npos);
    }
    // No transaction was open before the call, so none may stay behind after the failure.
    EXPECT_FALSE(m_session->IsTransactionOpen());
    EXPECT_EQ(Stored(u"Devices"), 1);
}

TEST_F(IDAllocation, ValidateTable)
{
    configdbtest::CRecordingUI ui;
    COPCIDs ids(*m_session);
    EXPECT_TRUE(ids.ValidateTable(false));
    // Column names are compared without regard to case, so SEQNAME still passes.
    ASSERT_EQ(Run(u"ALTER TABLE IDSequences RENAME COLUMN SeqName TO SEQNAME"), S_OK) << m_lastError;
    EXPECT_TRUE(ids.ValidateTable(false));
    ASSERT_EQ(Run(u"DROP INDEX IDSequences_ID"), S_OK);
    ASSERT_EQ(Run(u"ALTER TABLE IDSequences RENAME COLUMN ID TO Next"), S_OK) << m_lastError;
    // With true the same fault is reported through the result alone; with false a message box is
    // shown as well.
    EXPECT_FALSE(ids.ValidateTable(true));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(ids.ValidateTable(false));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Missing column 'ID' in table 'IDSequences'.");
    ASSERT_EQ(Run(u"DROP TABLE IDSequences"), S_OK);
    EXPECT_FALSE(ids.ValidateTable(false));
    EXPECT_EQ(ui.boxes.back().text, "Missing table 'IDSequences'.");
}
