/*
 * Saves, deletes, opens, closes and compacts a document and checks the bookkeeping rows that
 * result. IDSequences holds three counters per table, each with the next free number: "T" for row
 * IDs, "$T" for changes and "$Del$T" for deletions, whose records are in DeletedObjects. Tests
 * about the order of writes open the document with the trigger log and clear it before the step
 * they look at; the others open it without the log and read the tables afterwards. Outside a batch
 * the counters follow each operation, inside one the change and deletion counters wait for its
 * end.
 */
#include <gtest/gtest.h>

#include "DocumentTestSupport.h"

using namespace configdb;
using configdoctest::DocumentTest;

using Log = std::vector<std::string>;

class ChangeTracking : public DocumentTest {};

TEST_F(ChangeTracking, OutsideABatchEachRowPrecedesItsSequenceValue)
{
    OpenDocument();
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_NE(space, nullptr);
    // The first device takes ID 1 and change number 1, which leaves both counters at 2.
    CTagItem* device = Add(space, 201, "Pump");
    ASSERT_NE(device, nullptr);
    // The ID row is written and committed before the row, "$Devices" after it.
    EXPECT_EQ(WriteLog(), (Log{"seq Devices=2", "insert Devices 1 #1", "seq $Devices=2"}));

    ClearLog();
    CTagItem* folder = Add(device, 40502, "F");
    ASSERT_NE(folder, nullptr);
    // Under a folder the item becomes a row of DataItems; the same type added straight under a
    // device goes to DataItemsRoot, as the batch test below shows.
    CTagItem* item = Add(folder, 203, "I");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(WriteLog(), (Log{"seq Folders=2", "insert Folders 1 #1", "seq $Folders=2", "seq DataItems=2",
                               "insert DataItems 1 #1", "seq $DataItems=2"}));
    // The folder hangs directly under the device, so ParentID is the device's ID and there is no
    // folder above it to name.
    auto rows = dbtest::Query(Session(), u"SELECT ParentID, RecursiveParentID FROM Folders WHERE ID = 1");
    EXPECT_EQ(rows[0][0], db::CDbValue::Integer(1));
    EXPECT_TRUE(rows[0][1].IsNull());

    // An update takes a new sequence too; each save reads "$T" anew.
    ClearLog();
    // The row keeps its ID, so the log shows no "seq Devices" line for the update, just change
    // number 2 and the counter moving to 3.
    ASSERT_TRUE(m_doc.BeginEditItem(device));
    ASSERT_TRUE(m_doc.SetItemValue(device, "TCPPort", CComVariant(503), false));
    ASSERT_TRUE(m_doc.SaveItem(device));
    EXPECT_EQ(WriteLog(), (Log{"update Devices 1 #2", "seq $Devices=3"}));

    // A delete: the row with its subtree, the record, then "$Del$Devices".
    ClearLog();
    ASSERT_TRUE(m_doc.DeleteItem(device));
    const Log log = WriteLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 2], "deleted Devices 1");
    EXPECT_EQ(log.back(), "seq $Del$Devices=" + std::to_string(Sequence(u"$Del$Devices")));
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("delete Devices 1")), 1);
    // The row's own line must come before the last two, but the order among the rows of the
    // subtree is left open. If the line were missing, find would give the end of the log and this
    // check would fail too.
    EXPECT_LT(std::find(log.begin(), log.end(), "delete Devices 1") - log.begin(), LONG(log.size()) - 2);
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM DataItems"), 0);
}

TEST_F(ChangeTracking, InsideABatchSequencesAreWrittenOnceAtTheEnd)
{
    OpenDocument();
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    CTagItem* device = Add(space, 201, "D");
    ASSERT_NE(device, nullptr);
    ClearLog();
    {
        CTransactionOb batch(&m_doc, TRANSACTION_PASTE);
        // Reserving three IDs moves the counter from 1 to 4 in one write, so the saves that follow
        // add no ID lines of their own.
        ASSERT_TRUE(batch.ReserveIDs(device, 203, 3));
        for (const char* name : {"A", "B", "C"}) ASSERT_NE(Add(device, 203, name), nullptr);
        // The log is read through the document's own session, which sees the batch's rows before
        // they are committed.
        EXPECT_EQ(WriteLog(), (Log{"seq DataItemsRoot=4", "insert DataItemsRoot 1 #1", "insert DataItemsRoot 2 #2",
                                   "insert DataItemsRoot 3 #3"}));
    }
    EXPECT_EQ(WriteLog().back(), "seq $DataItemsRoot=4");
    // Four lines were there inside the batch; its end adds one counter line for the three inserts.
    EXPECT_EQ(WriteLog().size(), 5u);

    // Three deletions of different tables in one batch: three records, then
    // the three "$Del$" rows, all set to the highest record + 1.
    CTagItem* folder = Add(device, 40502, "F");
    CTagItem* inFolder = Add(folder, 203, "X");
    ASSERT_NE(inFolder, nullptr);
    ClearLog();
    {
        CTransactionOb batch(&m_doc, TRANSACTION_DELETE);
        // The item inside the folder goes before the folder, because deleting the folder first
        // would take the item along. The three deletions touch DataItems, DataItemsRoot and
        // Folders in turn.
        ASSERT_TRUE(m_doc.DeleteItem(inFolder, nullptr, false));
        ASSERT_TRUE(m_doc.DeleteItem(device->AsLevel()->GetItems().front().get(), nullptr, false));
        ASSERT_TRUE(m_doc.DeleteItem(folder, nullptr, false));
        // rfind with position 0 matches at the start of the line alone, so this tests for the
        // prefix "seq " and not for the text anywhere in the line.
        for (const std::string& line : WriteLog()) EXPECT_EQ(line.rfind("seq ", 0), std::string::npos) << line;
    }
    const LONGLONG next = dbtest::QueryInteger(Session(), u"SELECT MAX(Sequence) FROM DeletedObjects") + 1;
    const Log log = WriteLog();
    ASSERT_GE(log.size(), 3u);
    // The order in which the three counters are written is not fixed, so the last three lines are
    // sorted before the comparison. "DataItems=" sorts ahead of "DataItemsRoot=" because '=' comes
    // before 'R'.
    Log tail(log.end() - 3, log.end());
    std::sort(tail.begin(), tail.end());
    const std::string n = std::to_string(next);
    EXPECT_EQ(tail, (Log{"seq $Del$DataItems=" + n, "seq $Del$DataItemsRoot=" + n, "seq $Del$Folders=" + n}));
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM DeletedObjects"), 3);
}

TEST_F(ChangeTracking, OpenRepairsSequencesAndDropsOldDeletionRecords)
{
    // Each statement breaks one thing that opening has to handle: a "$Devices" counter of 3 behind
    // a row numbered 40, a missing "$Folders" row, a deletion record two hours old beside a fresh
    // one, and a table without its TableIDs row.
    configdbtest::RunScript(m_path, u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (5, 1, 'D', 40);"
                                    u"UPDATE IDSequences SET ID = 3 WHERE SeqName = '$Devices';"
                                    u"DELETE FROM IDSequences WHERE SeqName = '$Folders';"
                                    u"INSERT INTO DeletedObjects (TimeStamp, TableID, ID) VALUES "
                                    u"(julianday('now', 'localtime') - 2415018.5 - 2 / 24.0, 6, 9);"
                                    u"INSERT INTO DeletedObjects (TableID, ID) VALUES (6, 10);"
                                    u"DELETE FROM TableIDs WHERE TableName = 'Conversions';");
    OpenDocument(false);
    EXPECT_EQ(Sequence(u"$Devices"), 41);
    EXPECT_EQ(Sequence(u"$Folders"), -1);    // an empty table keeps a missing row missing
    EXPECT_EQ(Sequence(u"$Del$Devices"), 3); // counted before the old record went
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM DeletedObjects"), 1);
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM TableIDs WHERE TableName = 'Conversions'"), 1);

    // The first save of a table whose "$" row is missing creates it.
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    // The device came from the script and not through the document, so its level must be loaded
    // before the tree holds it.
    ASSERT_TRUE(m_doc.LoadLevelChildren(space));
    ASSERT_EQ(space->GetLevels().size(), 1u);
    CTagItem* device = space->GetLevels().front().get();
    CTagItem* folder = Add(device, 40502, "F");
    ASSERT_NE(folder, nullptr);
    // Without a stored counter the numbering starts at 1, and the new row holds the number after
    // it.
    EXPECT_EQ(Sequence(u"$Folders"), 2);
}

TEST_F(ChangeTracking, ClosingTurnsTheBookkeepingOff)
{
    OpenDocument(false);
    EXPECT_TRUE(m_doc.GetModifiedSequences().IsEnabled());
    m_doc.CloseDatabase();
    EXPECT_FALSE(m_doc.GetModifiedSequences().IsEnabled());
    EXPECT_FALSE(m_doc.GetDeletedObjects().IsEnabled());
    // With the bookkeeping off and the database closed, the call answers 0, below the 1 that a
    // first row gets.
    EXPECT_EQ(m_doc.GetModifiedSequences().GetNextValue("$Devices"), 0);
}

// A failure of the bookkeeping fails the item operation: the row is not
// written (or not deleted) and the failure is reported.
TEST_F(ChangeTracking, BookkeepingFailuresFailTheOperation)
{
    OpenDocument();
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    CTagItem* device = Add(space, 201, "D");
    ASSERT_NE(device, nullptr);
    // The "$Folders" row is removed so that the save has to insert it; the trigger fires on
    // inserts, and an update of an existing row would pass. The pattern '$%' spares the plain ID
    // counters, so the save gets as far as its change number.
    ASSERT_EQ(
        Session().ExecuteScript(u"DELETE FROM IDSequences WHERE SeqName = '$Folders';"
                                u"CREATE TRIGGER NoSequences BEFORE INSERT ON IDSequences WHEN NEW.SeqName LIKE '$%' "
                                u"BEGIN SELECT RAISE(ABORT, 'sequence refused'); END;"
                                u"CREATE TRIGGER NoRecords BEFORE INSERT ON DeletedObjects "
                                u"BEGIN SELECT RAISE(ABORT, 'record refused'); END;"),
        S_OK);
    // The steps are done by hand because Add reports a refused save as a test failure.
    CTagItem* folder = m_doc.InsertItem(device, 40502);
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(m_doc.SetItemValue(folder, "Name", CComVariant("F"), false));
    EXPECT_FALSE(m_doc.SaveItem(folder));
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM Folders"), 0);
    ASSERT_EQ(m_ui.errorDialogs.size(), 1u);
    EXPECT_EQ(m_ui.errorDialogs[0].message.rfind("Can't insert Folder '\\\\Address Space\\D\\F'.", 0), 0u)
        << m_ui.errorDialogs[0].message;
    EXPECT_NE(m_ui.errorDialogs[0].recordsText.find("sequence refused"), std::string::npos);
    // The refused folder stays in the tree as a new, unsaved item.
    EXPECT_EQ(folder->GetEditState(), EDIT_NEW);

    // This time the deletion record is refused after the row went, so the device's row has to come
    // back.
    EXPECT_FALSE(m_doc.DeleteItem(device));
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM Devices"), 1);
    ASSERT_EQ(m_ui.errorDialogs.size(), 2u);
    EXPECT_NE(m_ui.errorDialogs[1].message.find("Can't delete Device '\\\\Address Space\\D'."), std::string::npos)
        << m_ui.errorDialogs[1].message;
}

TEST_F(ChangeTracking, CleanupBeforeCompactionAndReopenRebuilds)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), 201, "D");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(m_doc.GetDeletedObjects().CleanupSequences());
    // The pattern covers the "$Del$" rows as well as the "$" rows. The plain counters have to
    // survive, since they keep IDs from being given out twice.
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM IDSequences WHERE SeqName LIKE '$%'"), 0);
    EXPECT_EQ(Sequence(u"Devices"), 2);
    m_doc.CloseDatabase();
    ASSERT_TRUE(m_doc.OnOpenDocument(m_path));
    // Rebuilt from the one device row, whose change number is 1. Sequence answers -1 for a row
    // that does not exist, which is the case for the empty Folders table.
    EXPECT_EQ(Sequence(u"$Devices"), 2);
    EXPECT_EQ(Sequence(u"$Conversions"), 1);
    EXPECT_EQ(Sequence(u"$Folders"), -1);
}

TEST_F(ChangeTracking, CompactingTheOpenDatabaseRebuildsItsSequences)
{
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    CTagItem* device = Add(space, 201, "D");
    ASSERT_NE(device, nullptr);
    ASSERT_NE(Add(space, 201, "E"), nullptr);
    ASSERT_TRUE(m_doc.DeleteItem(device));
    // A fresh record would survive the cleanup, as in the test of opening above; TimeStamp counts
    // in days.
    ASSERT_EQ(Session().Execute(u"UPDATE DeletedObjects SET TimeStamp = TimeStamp - 1"), S_OK); // a day old
    ASSERT_TRUE(m_doc.CompactOpenDatabase()) << m_doc.GetLastErrorText();
    EXPECT_TRUE(m_doc.GetDatabase().IsConnected());
    ASSERT_NE(m_doc.GetRootLevel(), nullptr);
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM DeletedObjects"), 0);
    // The remaining device 'E' has change number 2, so the counter becomes 3.
    EXPECT_EQ(Sequence(u"$Devices"), 3);      // rebuilt from the rows
    EXPECT_EQ(Sequence(u"$Del$Devices"), -1); // no record left to count
    EXPECT_EQ(Sequence(u"Devices"), 3);       // ID rows stay
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM Devices"), 1);
    // Names that do not start with the database's own would be working files left behind by the
    // compaction.
    for (const auto& entry : m_dir.Entries()) EXPECT_TRUE(entry.rfind("config.mdb", 0) == 0) << entry;
    // The tree works on the compacted file.
    EXPECT_NE(Add(RootLevel("AddressSpaceRoot"), 201, "F"), nullptr);
}
