/*
 * Checks the tree of items held in memory against the database: lazy loading, the indexes by ID,
 * name and handle, edit states, pending marks, transactions and copies. Most tests write rows into
 * the file first, then open the document and load level by level, since a level's children exist
 * in memory only once it is loaded. Objects belong to their parent level, and the indexes must
 * follow whenever an object is saved, renamed, freed or loaded again. Raw pointers therefore hold
 * only as long as the level above them is neither freed nor reloaded, and several tests look their
 * objects up again for that reason.
 */
#include <gtest/gtest.h>

#include "DocumentTestSupport.h"

using namespace configdb;
using configdoc::EUpdateHint;
using configdoctest::DocumentTest;

class ItemTree : public DocumentTest {
protected:
    // Writes straight into the file and so has to run before the document is opened. The folders
    // have the device 5 as ParentID; their nesting comes from RecursiveParentID alone: 11 holds
    // 12, and 12 holds 13. Item 101 lies in the deepest folder, item 102 directly in the device.
    void Populate()
    {
        configdbtest::RunScript(
            m_path,
            u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (5, 1, 'Dev', 1);"
            u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (11, 5, NULL, 'Top', 1);"
            u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (12, 5, 11, 'Mid', 2);"
            u"INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) VALUES (13, 5, 12, 'Low', 3);"
            u"INSERT INTO DataItems (ID, ParentID, Name, Sequence) VALUES (101, 13, 'Deep', 1);"
            u"INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence) VALUES (102, 5, 'Direct', 1);");
    }
};

// One database table of folders appears as several table objects, told apart by depth: Top belongs
// to Folders, Mid to Folders_1, and the item in Low to DataItems_2. An index lookup has to use the
// name for the right depth.
TEST_F(ItemTree, FoldersLoadLazilyThroughTheirClones)
{
    Populate();
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_NE(space, nullptr);
    // Looking the level up does not read its children; that takes the call below.
    EXPECT_FALSE(space->IsLoaded());
    ASSERT_TRUE(m_doc.LoadLevelChildren(space));
    ASSERT_EQ(space->GetLevels().size(), 1u);
    CTagLevel* device = space->GetLevels()[0]->AsLevel();
    EXPECT_EQ(device->GetName(), "Dev");
    ASSERT_TRUE(m_doc.LoadLevelChildren(device));
    ASSERT_EQ(device->GetLevels().size(), 1u); // only the top-level folder
    ASSERT_EQ(device->GetItems().size(), 1u);
    CTagLevel* top = device->GetLevels()[0]->AsLevel();
    EXPECT_EQ(top->GetTable()->GetOwnName(), "Folders");
    // A top-level folder is its own owner, and the folder nested in it has that same top folder as
    // owner.
    EXPECT_EQ(top->GetOwnerLevel(), top);
    ASSERT_TRUE(m_doc.LoadLevelChildren(top));
    ASSERT_EQ(top->GetLevels().size(), 1u);
    CTagLevel* mid = top->GetLevels()[0]->AsLevel();
    EXPECT_EQ(mid->GetTable()->GetOwnName(), "Folders_1");
    EXPECT_EQ(mid->GetOwnerLevel(), top);
    ASSERT_TRUE(m_doc.LoadLevelChildren(mid));
    CTagLevel* low = mid->GetLevels()[0]->AsLevel();
    EXPECT_EQ(low->GetName(), "Low");
    ASSERT_TRUE(m_doc.LoadLevelChildren(low));
    ASSERT_EQ(low->GetItems().size(), 1u);
    EXPECT_EQ(low->GetItems()[0]->GetTable()->GetOwnName(), "DataItems_2");

    // Indexes: by ID under the object's own table name, by upper-case name.
    CItemRegistry& registry = m_doc.GetDatabase();
    EXPECT_EQ(registry.FindIndexedItem("Folders_1", 12), mid);
    EXPECT_EQ(registry.FindIndexedItem("Folders", 12), nullptr);
    EXPECT_EQ(registry.FindIndexedItem("DataItems_2", 101), low->GetItems()[0].get());
    EXPECT_EQ(device->FindChild(top->GetTable(), "TOP"), top);
    EXPECT_EQ(registry.FindItem(mid->GetHandle()), mid);
    EXPECT_EQ(registry.FindLevel(mid->GetHandle()), mid);
    // The handle is valid, but it belongs to a plain item, so asking for a level gives null.
    EXPECT_EQ(registry.FindLevel(low->GetItems()[0]->GetHandle()), nullptr);

    // Freeing the last object of a table removes its index.
    const DWORD lowHandle = low->GetHandle();
    // Low is freed together with Mid, which is why its handle was taken beforehand. Low and Deep
    // were the only objects of their tables, so both indexes must go.
    m_doc.FreeTagObject(mid);
    EXPECT_EQ(registry.FindItem(lowHandle), nullptr);
    EXPECT_FALSE(registry.HasIndexFor("Folders_2"));
    EXPECT_FALSE(registry.HasIndexFor("DataItems_2"));
    EXPECT_EQ(top->FindChild(registry.FindIndexedItem("Folders", 11)->GetTable(), "Mid"), nullptr);
}

TEST_F(ItemTree, NamesIDsAndHandlesOfManyItemsStayExactThroughRenamesFreesAndReloads)
{
    // Enough items for every table to grow and shrink; a folder shares a
    // name with an item, each found only under its own table.
    constexpr int kItems = 300;
    // The items get the IDs 1000 to 1299 and the names Item0 to Item299, so a number i leads to
    // both. The folder is named Item7 to collide with one of them.
    std::string script = "INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (5, 1, 'Dev', 1);"
                         "INSERT INTO Folders (ID, ParentID, RecursiveParentID, Name, Sequence) "
                         "VALUES (11, 5, NULL, 'Item7', 1);";
    for (int i = 0; i < kItems; ++i)
        script += "INSERT INTO DataItemsRoot (ID, ParentID, Name, Sequence) VALUES (" + std::to_string(1000 + i) +
                  ", 5, 'Item" + std::to_string(i) + "', " + std::to_string(i + 1) + ");";
    configdbtest::RunScript(m_path, win::Utf8ToUtf16(script));
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_TRUE(m_doc.LoadLevelChildren(space));
    CTagLevel* device = space->GetLevels()[0]->AsLevel();
    CItemRegistry& registry = m_doc.GetDatabase();
    // Counted with the device loaded but not its children, so that the later counts can be given
    // as a difference.
    const size_t before = registry.GetItemCount();
    ASSERT_TRUE(m_doc.LoadLevelChildren(device));
    ASSERT_EQ(device->GetItems().size(), size_t(kItems));
    // The one on top of the items is the folder.
    EXPECT_EQ(registry.GetItemCount(), before + kItems + 1);
    CDataAccessBase* items = device->GetItems()[0]->GetTable();
    CDataAccessBase* folders = device->GetLevels()[0]->GetTable();
    // Finds an item through the ID index, which a rename does not touch. That makes it an
    // independent measure for the lookups by name and by handle.
    auto item = [&](int i) { return registry.FindIndexedItem("DataItemsRoot", 1000 + i); };
    for (int i = 0; i < kItems; ++i) {
        ASSERT_NE(item(i), nullptr) << i;
        EXPECT_EQ(item(i)->GetName(), "Item" + std::to_string(i));
        EXPECT_EQ(device->FindChild(items, "iTEM" + std::to_string(i)), item(i)) << i;
        EXPECT_EQ(registry.FindItem(item(i)->GetHandle()), item(i)) << i;
    }
    EXPECT_EQ(device->FindChild(folders, "ITEM7"), device->GetLevels()[0].get());
    // A name must match as a whole; the common beginning of 300 names finds nothing.
    EXPECT_EQ(device->FindChild(items, "Item"), nullptr);

    // A rename moves the item to its new name only.
    CTagItem* renamed = item(42);
    ASSERT_TRUE(m_doc.BeginEditItem(renamed));
    ASSERT_TRUE(m_doc.SetItemValue(renamed, "Name", CComVariant("Moved"), false));
    ASSERT_TRUE(m_doc.SaveItem(renamed));
    EXPECT_EQ(device->FindChild(items, "item42"), nullptr);
    EXPECT_EQ(device->FindChild(items, "MOVED"), renamed);

    // Freeing most items leaves the rest found and the freed ones gone.
    std::vector<DWORD> freed;
    for (int i = 0; i < kItems; ++i) {
        // Keeps the 30 items 3, 13 and so on up to 293. The renamed item 42 is among those freed.
        if (i % 10 == 3) continue;
        // The handle has to be read before the item is freed.
        freed.push_back(item(i)->GetHandle());
        m_doc.FreeTagObject(item(i));
    }
    for (int i = 0; i < kItems; ++i) {
        const std::string name = i == 42 ? "Moved" : "Item" + std::to_string(i);
        CTagItem* found = device->FindChild(items, name);
        // Both lookups must agree: the same object for an item that was kept, null from both for
        // one that was freed.
        EXPECT_EQ(found, item(i)) << i;
        EXPECT_EQ(found != nullptr, i % 10 == 3) << i;
        if (found) { EXPECT_EQ(registry.FindItem(found->GetHandle()), found) << i; }
    }
    for (DWORD handle : freed) EXPECT_EQ(registry.FindItem(handle), nullptr);
    EXPECT_EQ(device->FindChild(folders, "Item7"), device->GetLevels()[0].get());

    // Unloaded, nothing of the level is left; loaded again, all is found.
    device->UnloadChildren();
    EXPECT_EQ(registry.GetItemCount(), before);
    EXPECT_FALSE(registry.HasIndexFor("DataItemsRoot"));
    EXPECT_EQ(device->FindChild(items, "Item3"), nullptr);
    // Freeing removed the objects only and left the rows, so all 300 items and the folder return.
    // Item 42 comes back as "Moved" because that rename was saved.
    ASSERT_TRUE(device->Reload());
    EXPECT_EQ(registry.GetItemCount(), before + kItems + 1);
    EXPECT_EQ(device->FindChild(items, "moved"), item(42));
    EXPECT_EQ(device->FindChild(items, "Item299"), item(299));
}

TEST_F(ItemTree, EditStatesAndTheirRules)
{
    Populate();
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_TRUE(m_doc.LoadLevelChildren(space)) << m_doc.GetLastErrorText();
    CTagLevel* device = space->GetLevels()[0]->AsLevel();

    CTagItem* item = m_doc.InsertItem(device, 203);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetEditState(), EDIT_NEW);
    // The defaults of the columns are the new row's values.
    const CValueArray& edits = *item->GetEdits();
    EXPECT_TRUE(CComVariant("NewDataItem") ==
                static_cast<const VARIANT&>(edits[size_t(item->FindColumnIndex("Name"))]));
    EXPECT_TRUE(CComVariant(true) ==
                static_cast<const VARIANT&>(edits[size_t(item->FindColumnIndex("UseConversion"))]));
    EXPECT_TRUE(CComVariant(7) == static_cast<const VARIANT&>(edits[size_t(item->FindColumnIndex("ModbusType"))]));
    EXPECT_EQ(edits[8].vt, VT_NULL);
    // A new row is already being edited and has no stored row to delete, so both calls are refused
    // until it is saved.
    EXPECT_FALSE(item->BeginEdit());
    EXPECT_FALSE(item->Delete());
    // Not found by name before it is saved.
    EXPECT_EQ(device->FindChild(item->GetTable(), "NewDataItem"), nullptr);
    ASSERT_TRUE(m_doc.SaveItem(item));
    EXPECT_EQ(item->GetEditState(), EDIT_NONE);
    // The save is what enters the name into the index, and the lookup ignores case.
    EXPECT_EQ(device->FindChild(item->GetTable(), "newdataitem"), item);
    LONG id = 0;
    ASSERT_TRUE(item->GetID(id));
    EXPECT_EQ(m_doc.GetDatabase().FindIndexedItem("DataItemsRoot", id), item);

    // An update that changes nothing ends the edit without a statement.
    ASSERT_TRUE(m_doc.BeginEditItem(item));
    ASSERT_NE(item->GetEdits(), nullptr);
    // Commit returns false here although nothing failed: there was no change to write, yet the
    // edit has ended. The result alone does not tell an error from an empty edit.
    EXPECT_FALSE(item->Commit());
    EXPECT_EQ(item->GetEditState(), EDIT_NONE);

    // A rename that only changes the letter case keeps the one entry.
    ASSERT_TRUE(m_doc.BeginEditItem(item));
    ASSERT_TRUE(m_doc.SetItemValue(item, "Name", CComVariant("NEWDATAITEM"), false));
    ASSERT_TRUE(m_doc.SaveItem(item));
    EXPECT_EQ(device->FindChild(item->GetTable(), "NewDataItem"), item);

    // A value that can't be the column's type is refused.
    ASSERT_TRUE(m_doc.BeginEditItem(item));
    // The refused value leaves the edit open, so it still has to be cancelled.
    EXPECT_FALSE(m_doc.SetItemValue(item, "StartingAddress", CComVariant("abc"), false));
    EXPECT_TRUE(m_doc.CancelItemEdit(item));
    EXPECT_EQ(item->GetEditState(), EDIT_NONE);

    // The saved values are the edits, as the column's type.
    const CValueArray& saved = item->GetValues();
    EXPECT_TRUE(CComVariant("NEWDATAITEM") ==
                static_cast<const VARIANT&>(saved[size_t(item->FindColumnIndex("Name"))]));
    EXPECT_TRUE(CComVariant(7) == static_cast<const VARIANT&>(saved[size_t(item->FindColumnIndex("ModbusType"))]));

    // A new item cancelled leaves the tree; it gets the same defaults
    // whatever was done with the values of the one before.
    const size_t before = device->GetItems().size();
    {
        CTagItem* pending = m_doc.InsertItem(device, 203);
        // The guard cancels the unsaved item at the end of the block, which takes it out of the
        // device's items again.
        CItemEditGuard guard(pending, m_doc);
        EXPECT_EQ(device->GetItems().size(), before + 1);
        const CValueArray& fresh = *pending->GetEdits();
        EXPECT_TRUE(CComVariant("NewDataItem") ==
                    static_cast<const VARIANT&>(fresh[size_t(item->FindColumnIndex("Name"))]));
        EXPECT_TRUE(CComVariant(7) == static_cast<const VARIANT&>(fresh[size_t(item->FindColumnIndex("ModbusType"))]));
        // Changes the pending row only. If rows shared their defaults, the next new item would
        // start with 3 instead of 7.
        ASSERT_TRUE(m_doc.SetItemValue(pending, "ModbusType", CComVariant(3), false));
    }
    {
        CTagItem* another = m_doc.InsertItem(device, 203);
        ASSERT_NE(another, nullptr);
        CItemEditGuard guard(another, m_doc);
        EXPECT_TRUE(CComVariant(7) ==
                    static_cast<const VARIANT&>((*another->GetEdits())[size_t(item->FindColumnIndex("ModbusType"))]));
    }
    EXPECT_EQ(device->GetItems().size(), before);
}

TEST_F(ItemTree, PendingEditsCountUpThroughTheLoadedLevelsAndEndWithTheEdit)
{
    Populate();
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_TRUE(m_doc.LoadLevelChildren(space)) << m_doc.GetLastErrorText();
    CTagLevel* device = space->GetLevels()[0]->AsLevel();
    ASSERT_TRUE(m_doc.LoadLevelChildren(device));
    CTagLevel* top = device->GetLevels()[0]->AsLevel();
    ASSERT_TRUE(m_doc.LoadLevelChildren(top));
    CTagLevel* mid = top->GetLevels()[0]->AsLevel();
    ASSERT_TRUE(m_doc.LoadLevelChildren(mid));
    CTagLevel* low = mid->GetLevels()[0]->AsLevel();
    ASSERT_TRUE(m_doc.LoadLevelChildren(low));
    CTagItem* deep = low->GetItems()[0].get();
    // Gives one digit for each level, in the order of the list, so a single comparison checks the
    // whole path and a failure shows where it differs.
    const auto marks = [](std::initializer_list<CTagLevel*> levels) {
        std::string marks;
        for (CTagLevel* level : levels) marks += level->HasPendingEdits() ? '1' : '0';
        return marks;
    };
    // May be called only while all five levels exist. Once Mid has been freed, the checks name the
    // remaining levels themselves.
    const auto pending = [&] { return marks({space, device, top, mid, low}); };
    EXPECT_EQ(pending(), "00000");

    // An edit deep down marks every level above it, until it ends.
    ASSERT_TRUE(m_doc.BeginEditItem(deep));
    // The marks work as counts and not as simple flags: when one of two edits below a level ends,
    // the other keeps the level marked.
    EXPECT_EQ(pending(), "11111");
    CTagItem* added = m_doc.InsertItem(mid, 40502);
    ASSERT_NE(added, nullptr);
    ASSERT_TRUE(m_doc.CancelItemEdit(deep));
    EXPECT_EQ(pending(), "11110"); // the new folder in mid is still pending
    ASSERT_TRUE(m_doc.CancelItemEdit(added));
    EXPECT_EQ(pending(), "00000");

    // A level's own edit counts for the levels above, not for itself.
    ASSERT_TRUE(m_doc.BeginEditItem(mid));
    // Mid is the one being edited, so the marks stop at Top; Low lies below it and is not
    // affected.
    EXPECT_EQ(pending(), "11100");
    ASSERT_TRUE(m_doc.SetItemValue(mid, "Name", CComVariant("Middle"), false));
    ASSERT_TRUE(m_doc.SaveItem(mid));
    EXPECT_EQ(pending(), "00000");

    // A level that leaves the tree takes the edits below it along; one
    // unloaded takes its children's.
    ASSERT_TRUE(m_doc.BeginEditItem(deep));
    CTagItem* pendingFolder = m_doc.InsertItem(top, 40502);
    ASSERT_NE(pendingFolder, nullptr);
    // Frees Low and the edited item along with Mid. The new folder in Top is still pending, so the
    // three levels left stay marked until it is cancelled.
    m_doc.FreeTagObject(mid);
    EXPECT_EQ(marks({space, device, top}), "111");
    ASSERT_TRUE(m_doc.CancelItemEdit(pendingFolder));
    EXPECT_EQ(marks({space, device, top}), "000");
    ASSERT_TRUE(m_doc.BeginEditItem(top));
    // Unloading frees Top while its edit is still open. The count for that edit must be taken off
    // the levels above, or they would stay marked with nothing left to save.
    device->UnloadChildren();
    EXPECT_EQ(marks({space, device}), "00");
}

TEST_F(ItemTree, DeleteMarksChildren)
{
    Populate();
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_TRUE(m_doc.LoadLevelChildren(space));
    CTagLevel* device = space->GetLevels()[0]->AsLevel();
    ASSERT_TRUE(m_doc.LoadLevelChildren(device));
    CTagItem* direct = device->GetItems()[0].get();
    CDataAccessBase* items = direct->GetTable();
    // Set by hand, so that the check at the end can tell whether freeing has cleared it.
    items->SetFullyLoaded(true);
    ASSERT_TRUE(device->Delete());
    // Deleting the device marks the item below it too. This has to be asked before the device is
    // freed, as the item goes with it.
    EXPECT_TRUE(direct->IsDeleted());
    m_doc.FreeTagObject(device);
    // Freeing an object that is marked as deleted leaves the table's flag standing.
    EXPECT_TRUE(items->IsFullyLoaded());
}

TEST_F(ItemTree, AFailedLoadIsNotRepeated)
{
    Populate();
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_TRUE(m_doc.LoadLevelChildren(space));
    CTagLevel* device = space->GetLevels()[0]->AsLevel();
    // With the table renamed, reading the items fails while the folders can still be read.
    ASSERT_EQ(Session().Execute(u"ALTER TABLE DataItemsRoot RENAME TO Hidden"), S_OK);
    EXPECT_FALSE(m_doc.LoadLevelChildren(device));
    EXPECT_TRUE(device->HasLoadFailed());
    // The level's type name and item path, then the provider's failure.
    ASSERT_EQ(m_ui.errorDialogs.size(), 1u);
    // A search backwards from position 0 can match only at the start, so this compares the
    // beginning and leaves the rest of the provider's text open.
    EXPECT_EQ(m_ui.errorDialogs[0].message.rfind("Error reading Device subitems (\\\\Address Space\\Dev):\r\n"
                                                 "Can't open rowset.",
                                                 0),
              0u)
        << m_ui.errorDialogs[0].message;
    EXPECT_GT(m_ui.errorDialogs[0].records, 0u);
    // The table is back under its name, so a second attempt would succeed. That the items stay
    // empty shows that none is made.
    ASSERT_EQ(Session().Execute(u"ALTER TABLE Hidden RENAME TO DataItemsRoot"), S_OK);
    EXPECT_FALSE(device->IsEmpty()); // the folders read before the failure
    EXPECT_TRUE(device->GetItems().empty());
    // Asking for the state and the items has raised no second dialog.
    EXPECT_EQ(m_ui.errorDialogs.size(), 1u);
}

// The first item takes 0xFFFFFFFF. The counter then wraps, 0 is skipped, and the second item gets
// 1. Set back to the maximum, it finds 0xFFFFFFFF in use, skips 0, finds 1 in use and ends at 2.
TEST(ItemRegistry, HandlesSkipZeroAndThoseInUseWhenTheyWrap)
{
    // Handing out handles needs no database, so a null session is enough here.
    struct CRegistry : CItemRegistry {
        db::CSession* GetItemSession() const override { return nullptr; }
    } registry;
    CTagItem a, b, c;
    registry.SetHandleCounter(0xFFFFFFFF);
    EXPECT_EQ(registry.RegisterHandle(&a), 0xFFFFFFFFu);
    EXPECT_EQ(registry.RegisterHandle(&b), 1u);
    registry.SetHandleCounter(0xFFFFFFFF);
    EXPECT_EQ(registry.RegisterHandle(&c), 2u);
    // The items were registered by hand, so their handles are given back by hand while the items
    // still exist.
    registry.UnregisterHandle(0xFFFFFFFF);
    registry.UnregisterHandle(1);
    registry.UnregisterHandle(2);
}

TEST_F(DocumentTest, TransactionObjectsNestAndTheOutermostEndsTheBatch)
{
    OpenDocument(false);
    CTransactionObjectsManager& manager = m_doc.GetTransactions();
    {
        CTransactionOb outer(&m_doc, TRANSACTION_PASTE);
        EXPECT_TRUE(manager.IsActive());
        {
            CTransactionOb inner(&m_doc, TRANSACTION_DELETE);
            // The last argument keeps the object unregistered at first; it joins the open
            // transactions with the Register call that follows.
            CTransactionOb nested(&m_doc, TRANSACTION_MONITOR, false);
            nested.Register(&m_doc);
            const int kinds[] = {TRANSACTION_MONITOR};
            EXPECT_TRUE(manager.HasOperation(kinds, 1));
            // Closing an outer object first closes the ones opened later.
            inner.Unregister();
            EXPECT_FALSE(nested.IsRegistered());
            EXPECT_FALSE(manager.HasOperation(kinds, 1));
        }
        // The inner objects are gone, but the outer one still holds the batch open.
        EXPECT_TRUE(manager.IsActive());
        // A count of zero leaves nothing to reserve and succeeds even with a null level, whereas a
        // reservation of three for 4711 is refused.
        EXPECT_TRUE(outer.ReserveIDs(nullptr, 203, 0));
        EXPECT_FALSE(outer.ReserveIDs(RootLevel("AddressSpaceRoot"), 4711, 3));
    }
    EXPECT_FALSE(manager.IsActive());
}

TEST(TransactionHints, BatchHintsSurroundOneDeleteAndClosingWritesPendingBookkeeping)
{
    test::CTestStateDir state;
    configdbtest::CRecordingUI ui;
    test::CTempDir dir;
    const std::string path = dir.File("config.mdb");
    configdbtest::WriteTemplate(path);
    {
        // The block ends the document before the file is opened again below, so the check reads
        // what was really written to it.
        configdoc::CVelmoraConfiguratorDoc doc;
        configdoctest::CRecordingView view(doc);
        ASSERT_TRUE(doc.OnOpenDocument(path));
        CRootLevel* root = doc.GetRootLevel();
        ASSERT_TRUE(doc.LoadLevelChildren(root));
        CTagLevel* space = root->GetLevels()[0]->AsLevel();
        CTagItem* device = doc.InsertItem(space, 201);
        ASSERT_TRUE(doc.SaveItem(device));
        // Drops the hints from opening, inserting and saving, so that the first and last ones left
        // belong to the delete.
        view.hints.clear();
        ASSERT_TRUE(doc.DeleteItem(device));
        ASSERT_FALSE(view.hints.empty());
        EXPECT_EQ(view.hints.front(), EUpdateHint::BatchBegins);
        EXPECT_EQ(view.hints.back(), EUpdateHint::BatchEnds);
        EXPECT_NE(std::find(view.hints.begin(), view.hints.end(), EUpdateHint::Removed), view.hints.end());

        // A batch still open when the document closes writes its values.
        auto batch = std::make_unique<CTransactionOb>(&doc, TRANSACTION_PASTE);
        // This saved device raises the sequence while the batch is open, which gives the closing
        // something to write.
        CTagItem* second = doc.InsertItem(space, 201);
        ASSERT_TRUE(doc.SaveItem(second));
        // Closing unregisters the batch, although its object lives on until the end of the block.
        doc.CloseDatabase();
        EXPECT_FALSE(batch->IsRegistered());
    }
    db::CDataSource source;
    auto session = dbtest::OpenSession(source, win::Utf8ToUtf16(path), db::DbAccess::Read);
    // Two devices were saved and took 1 and 2, so 3 is next. Deleting the first did not give its
    // number back.
    EXPECT_EQ(dbtest::QueryInteger(*session, u"SELECT ID FROM IDSequences WHERE SeqName = '$Devices'"), 3);
}

TEST_F(ItemTree, ReferencePathsLoadTheLevelsThatReferencesPointInto)
{
    Populate();
    OpenDocument(false);
    // The table name of a reference leads to the level that holds its rows, here the one of
    // ConversionsRoot.
    CTagLevel* conversions = m_doc.LookupItem("Conversions");
    ASSERT_NE(conversions, nullptr);
    EXPECT_EQ(conversions->GetTable()->GetOwnName(), "ConversionsRoot");
    EXPECT_EQ(m_doc.LookupItem("Template1FoldersRoot")->GetTable()->GetOwnName(), "TemplatesRoot");
    // Opening reads the rows a reference can name.
    EXPECT_TRUE(conversions->IsLoaded());
    ASSERT_EQ(conversions->GetItems().size(), 1u);
    EXPECT_NE(m_doc.GetDatabase().FindIndexedItem("Conversions", 1), nullptr);
    // Device 5 is in the file, so null means that it has not been loaded and not that it is
    // missing.
    EXPECT_EQ(m_doc.GetDatabase().FindIndexedItem("Devices", 5), nullptr); // no reference path runs there
}

TEST_F(ItemTree, ACopyIsANewRowWithTheStoredValues)
{
    Populate();
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    ASSERT_TRUE(m_doc.LoadLevelChildren(space));
    CTagLevel* device = space->GetLevels()[0]->AsLevel();
    ASSERT_TRUE(m_doc.LoadLevelChildren(device));
    CTagItem* original = device->GetItems()[0].get();
    // Made without a parent and a table; the table comes with the copy from the original.
    auto copy = m_doc.NewTagItem(nullptr, nullptr);
    ASSERT_TRUE(copy->CopyFrom(*original));
    EXPECT_EQ(copy->GetEditState(), EDIT_NEW);
    // The copy is an object of its own, with its own handle, and is a new row until it is saved.
    EXPECT_NE(copy->GetHandle(), original->GetHandle());
    // The device takes over ownership, and the plain pointer stays valid as long as the item is in
    // the tree.
    CTagItem* added = device->AdoptChild(std::move(copy));
    // The original keeps the name "Direct" in the same device, so the copy needs another one
    // before it is saved.
    ASSERT_TRUE(m_doc.SetItemValue(added, "Name", CComVariant("Direct_copy"), false));
    ASSERT_TRUE(m_doc.SaveItem(added)) << m_doc.GetLastErrorText();
    LONG id = 0;
    ASSERT_TRUE(added->GetID(id));
    EXPECT_NE(id, 102);
    auto rows = dbtest::Query(Session(), u"SELECT ParentID, ModbusType FROM DataItemsRoot WHERE Name = 'Direct_copy'");
    ASSERT_EQ(rows.size(), 1u);
    // The parent is the device that adopted the copy. The type 7 is the column's default, as the
    // row was written without a type.
    EXPECT_EQ(rows[0][0].GetInteger(), 5);
    EXPECT_EQ(rows[0][1].GetInteger(), 7);
}
