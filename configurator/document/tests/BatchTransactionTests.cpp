// A batch (an open transaction object) writes its rows in one database
// transaction: a failing row is taken back alone, the rest commit together
// at the batch's end, and a program that dies in the middle leaves the
// database as it was before the batch.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "DocumentTestSupport.h"

using namespace configdb;
using configdoctest::DocumentTest;

namespace {

using configdoctest::kDataItem;
using configdoctest::kDevice;

using Log = std::vector<std::string>;

class BatchTransaction : public DocumentTest {
protected:
    // Every row of every table as text ("Table: v|v|..."), read on a
    // connection of its own.
    std::vector<std::string> Contents()
    {
        std::vector<std::string> lines;
        db::CDataSource source;
        auto session = dbtest::OpenSession(source, win::Utf8ToUtf16(m_path), db::DbAccess::ReadWrite);
        if (!session) return lines;
        for (const auto& name :
             dbtest::Query(*session, u"SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
            for (const auto& row : dbtest::Query(*session, u"SELECT * FROM \"" + name[0].GetText() + u"\"")) {
                std::string line = win::Utf16ToUtf8(name[0].GetText()) + ":";
                for (const db::CDbValue& value : row) {
                    switch (value.Type()) {
                    case db::DbValueType::Null: line += "NULL"; break;
                    case db::DbValueType::Integer: line += std::to_string(value.GetInteger()); break;
                    case db::DbValueType::Text: line += win::Utf16ToUtf8(value.GetText()); break;
                    default: line += std::to_string(value.GetDouble()); break;
                    }
                    line += "|";
                }
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Saves a new data item under the parent; whether the save succeeded.
    bool Save(CTagItem* parent, const char* name)
    {
        CTagItem* item = m_doc.InsertItem(parent, kDataItem);
        return item && m_doc.SetItemName(item, name) && m_doc.SaveItem(item);
    }
};

} // namespace

TEST_F(BatchTransaction, AFailingRowIsTakenBackAloneAndTheRestCommitOnceAtTheEnd)
{
    OpenDocument();
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
    ASSERT_NE(device, nullptr);
    ClearLog();
    db::CDataSource otherSource;
    auto other = dbtest::OpenSession(otherSource, win::Utf8ToUtf16(m_path), db::DbAccess::ReadWrite);
    ASSERT_TRUE(other);
    {
        CTransactionOb batch(&m_doc, TRANSACTION_PASTE);
        ASSERT_TRUE(batch.ReserveIDs(device, kDataItem, 5));
        // The third row repeats the first one's name: the database refuses it.
        const struct {
            const char* name;
            bool saved;
        } rows[] = {
            {"A", true}, {"B", true}, {"A", false}, {"D", true}, {"E", true},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(Save(device, row.name), row.saved);
        }
        ASSERT_EQ(m_ui.boxes.size(), 1u);
        EXPECT_EQ(m_ui.boxes[0].text, "Can't insert Data Item '\\\\Address Space\\D\\A'. Data Item with the name you "
                                      "specified already exists. Specify a different Data Item name.");
        // Nothing of the batch is visible to another program before its end.
        EXPECT_EQ(dbtest::QueryInteger(*other, u"SELECT count(*) FROM DataItemsRoot"), 0);
        EXPECT_EQ(dbtest::QueryInteger(*other, u"SELECT ID FROM IDSequences WHERE SeqName = 'DataItemsRoot'"), 1);
    }
    // The refused row took its ID (3) and its change sequence (#3) with it;
    // the others keep theirs, and the sequences cover all five.
    EXPECT_EQ(WriteLog(), (Log{"seq DataItemsRoot=6", "insert DataItemsRoot 1 #1", "insert DataItemsRoot 2 #2",
                               "insert DataItemsRoot 4 #4", "insert DataItemsRoot 5 #5", "seq $DataItemsRoot=6"}));
    auto names = dbtest::Query(*other, u"SELECT ID, Name, Sequence FROM DataItemsRoot ORDER BY ID");
    ASSERT_EQ(names.size(), 4u);
    const struct {
        LONGLONG id;
        const char16_t* name;
    } kept[] = {{1, u"A"}, {2, u"B"}, {4, u"D"}, {5, u"E"}};
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i][0].GetInteger(), kept[i].id);
        EXPECT_EQ(names[i][1].GetText(), kept[i].name);
        EXPECT_EQ(names[i][2].GetInteger(), kept[i].id);
    }
    EXPECT_FALSE(Session().IsTransactionOpen());

    // The next save after the batch goes on from there.
    ClearLog();
    ASSERT_TRUE(Save(device, "F"));
    EXPECT_EQ(WriteLog(), (Log{"seq DataItemsRoot=7", "insert DataItemsRoot 6 #6", "seq $DataItemsRoot=7"}));
}

// The row goes, then its deletion record fails: the row comes back.
TEST_F(BatchTransaction, AFailingDeleteInsideABatchIsTakenBackAlone)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
    ASSERT_TRUE(Save(device, "A"));
    ASSERT_TRUE(Save(device, "B"));
    ASSERT_EQ(dbtest::QueryInteger(Session(), u"SELECT ID FROM DataItemsRoot WHERE Name = 'B'"), 2);
    ASSERT_EQ(Session().Execute(u"CREATE TRIGGER NoRecordOfB BEFORE INSERT ON DeletedObjects WHEN NEW.ID = 2 AND "
                                u"NEW.TableID = (SELECT ID FROM TableIDs WHERE TableName = 'DataItemsRoot') "
                                u"BEGIN SELECT RAISE(ABORT, 'no record'); END"),
              S_OK);
    {
        CTransactionOb batch(&m_doc, TRANSACTION_DELETE);
        auto& items = device->AsLevel()->GetItems();
        ASSERT_EQ(items.size(), 2u);
        CTagItem* a = items[0]->GetName(false) == "A" ? items[0].get() : items[1].get();
        CTagItem* b = a == items[0].get() ? items[1].get() : items[0].get();
        EXPECT_FALSE(m_doc.DeleteItem(b, nullptr, false));
        EXPECT_TRUE(m_doc.DeleteItem(a, nullptr, false));
    }
    auto names = dbtest::Query(Session(), u"SELECT Name FROM DataItemsRoot");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0][0].GetText(), u"B");
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM DeletedObjects"), 1);
    EXPECT_FALSE(Session().IsTransactionOpen());
}

// Many siblings deleted in one batch leave their level together at its end:
// until then they are flagged deleted and out of the database; the others
// keep their order, and a deleted level takes its children along.
TEST_F(BatchTransaction, DeletedSiblingsLeaveTheirLevelTogether)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
    for (const char* name : {"A", "B", "C", "E", "F"}) ASSERT_TRUE(Save(device, name));
    CTagItem* folder = Add(device, configdoctest::kFolder, "G");
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(Save(folder, "Inner"));
    CTagLevel* level = device->AsLevel();
    std::vector<CTagItem*> doomed;
    for (const auto& item : level->GetItems())
        if (item->GetName(false) == "B" || item->GetName(false) == "E") doomed.push_back(item.get());
    doomed.push_back(folder);
    const DWORD folderHandle = folder->GetHandle();
    {
        CTransactionOb batch(&m_doc, TRANSACTION_DELETE);
        m_doc.DeferObjectFrees();
        for (CTagItem* item : doomed) EXPECT_TRUE(m_doc.DeleteItem(item, nullptr, false));
        EXPECT_EQ(level->GetItems().size() + level->GetLevels().size(), 6u);
        for (CTagItem* item : doomed) EXPECT_TRUE(item->IsDeleted());
        m_doc.FreeDeferredObjects();
    }
    std::vector<std::string> left;
    for (const auto* list : {&level->GetItems(), &level->GetLevels()})
        for (const auto& item : *list) left.push_back(item->GetName(false));
    EXPECT_EQ(left, (std::vector<std::string>{"A", "C", "F"}));
    EXPECT_EQ(m_doc.GetDatabase().FindItem(folderHandle), nullptr);
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM DataItemsRoot"), 3);
    EXPECT_FALSE(level->HasPendingEdits());
}

TEST_F(BatchTransaction, AProgramThatDiesInTheMiddleLeavesTheDatabaseAsBefore)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
    ASSERT_NE(device, nullptr);
    m_doc.CloseDatabase();
    const auto before = Contents();
    ASSERT_FALSE(before.empty());

    // The child writes three rows of a batch of five and ends without
    // closing anything, as a program that is killed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 3;
        if (m_doc.OnOpenDocument(m_path)) {
            CTagLevel* space = RootLevel("AddressSpaceRoot");
            if (space && m_doc.LoadLevelChildren(space) && space->GetLevels().size() == 1) {
                CTagItem* parent = space->GetLevels()[0].get();
                CTransactionOb batch(&m_doc, TRANSACTION_PASTE);
                batch.ReserveIDs(parent, kDataItem, 5);
                code = Save(parent, "A") && Save(parent, "B") && Save(parent, "C") ? 0 : 4;
                ::_exit(code); // inside the batch
            }
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(Contents(), before);
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_TRUE(m_doc.LoadLevelChildren(space));
    ASSERT_TRUE(Save(space->GetLevels()[0].get(), "A"));
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT ID FROM DataItemsRoot WHERE Name = 'A'"), 1);
}
