/*
 * Runs the life of an item through the document: insert, name, edit, save, cancel, cut and delete.
 * Results are checked from three sides, namely the hints a view receives, the message boxes the
 * user would see and the rows that end up in the database. The fixture builds a small device tree
 * through the document's own calls, so the setup already relies on insert and save working. An
 * inserted item stays pending until it is saved or cancelled, and a refused save leaves it
 * pending, which is why several tests cancel or save again after a failure.
 */
#include <gtest/gtest.h>

#include <functional>

#include "DocumentTestSupport.h"
#include "configurator/uiseam/IConfigUI.h"

using namespace configdb;
using namespace configuiseam;
using configdoctest::CRecordingView;
using configdoctest::DocumentTest;

namespace {

using configdoctest::kDataItem;
using configdoctest::kDevice;
using configdoctest::kFolder;

} // namespace

class ItemOperations : public DocumentTest {
protected:
    // Device D with folder F (holding folder S with item X, and item Y)
    // and item Z, every level loaded.
    CTagItem* BuildDevice()
    {
        // Add returns the saved object, so a parent has its key in the database before its
        // children are inserted below it.
        CTagLevel* space = RootLevel("AddressSpaceRoot");
        CTagItem* device = Add(space, kDevice, "D");
        CTagItem* folder = Add(device, kFolder, "F");
        CTagItem* sub = Add(folder, kFolder, "S");
        Add(sub, kDataItem, "X");
        Add(folder, kDataItem, "Y");
        Add(device, kDataItem, "Z");
        return device;
    }
    CTagItem* Conversion(const char* name)
    {
        // The result is null if no loaded conversion has the name, so a caller checks it before
        // use.
        return m_doc.FindChildItem(RootLevel("ConversionsRoot"), "Conversions", name);
    }
};

// The cases are steps of one story and depend on their order: the item inserted by the first is
// stored as "A" by the second, and "store referenced" expects the hint "4 A" for that same item.
TEST_F(ItemOperations, HintSequences)
{
    OpenDocument();
    // A line of hints is the number of the hint, followed by the item's name if the hint has an
    // item. After a cancelled insert the second line is a bare "9".
    struct CCase {
        const char* what;
        std::function<void()> setup;
        std::function<void()> action;
        std::vector<std::string> hints;
    };
    // The lambdas capture both by reference, which is how one case hands its objects to the next.
    CTagItem* item = nullptr;
    CTagItem* device = nullptr;
    const std::vector<CCase> cases = {
        {"insert",
         [&] { device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D1"); },
         [&] { item = m_doc.InsertItem(device, kDataItem); },
         {"3 NewDataItem", "9 NewDataItem"}},
        {"store",
         [&] { ASSERT_TRUE(m_doc.SetItemName(item, "A")); },
         [&] { ASSERT_TRUE(m_doc.SaveItem(item)); },
         {"9 A", "4 A"}},
        {"store unchanged",
         [&] { ASSERT_TRUE(m_doc.BeginEditItem(item)); },
         [&] { ASSERT_TRUE(m_doc.SaveItem(item)); },
         {"9 A", "10 A"}},
        // A stored conversion tells the loaded data items that refer to it.
        {"store referenced",
         [&] {
             item = Conversion("None (to/from float)");
             ASSERT_NE(item, nullptr);
             ASSERT_TRUE(m_doc.BeginEditItem(item));
             ASSERT_TRUE(m_doc.SetItemName(item, "Linear"));
         },
         [&] { ASSERT_TRUE(m_doc.SaveItem(item)); },
         {"9 Linear", "4 Linear", "4 A"}},
        {"cancel new",
         [&] { item = m_doc.InsertItem(device, kDataItem); },
         [&] { ASSERT_TRUE(m_doc.CancelItemEdit(item)); },
         {"5 NewDataItem", "9"}},
        {"delete a level",
         [&] { item = BuildDevice(); },
         [&] { ASSERT_TRUE(m_doc.DeleteItem(item)); },
         {"13", "5 X", "5 S", "5 Y", "5 F", "5 Z", "5 D", "14"}},
        {"batch",
         [&] {},
         [&] {
             // The batch ends with the lambda, when the destructor runs after both adds. That
             // gives one "13" and one "14" around the hints of two complete inserts.
             CTransactionOb batch(&m_doc, TRANSACTION_PASTE);
             Add(device, kDataItem, "B1");
             Add(device, kDataItem, "B2");
         },
         {"13", "3 NewDataItem", "9 NewDataItem", "9 B1", "4 B1", "3 NewDataItem", "9 NewDataItem", "9 B2", "4 B2",
          "14"}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup();
        // The view is attached after the setup and detached at the end of the pass, so it records
        // the hints of the action alone.
        CRecordingView view(m_doc);
        c.action();
        EXPECT_EQ(view.Lines(), c.hints);
    }
}

// ParentID of a folder stays the key of the device at any depth shown here, while
// RecursiveParentID names the folder directly above and is null for the topmost. A data item
// differs: its ParentID is the key of the folder that holds it.
TEST_F(ItemOperations, SavedKeysOfFoldersAndItems)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
    CTagItem* top = Add(device, kFolder, "Top");
    CTagItem* mid = Add(top, kFolder, "Mid");
    CTagItem* low = Add(mid, kFolder, "Low");
    CTagItem* item = Add(low, kDataItem, "X");
    ASSERT_NE(item, nullptr);
    const LONG deviceId = m_doc.GetItemKey(device);
    // Takes the first row without a check, so it may only be called for a folder that has been
    // saved.
    auto row = [&](CTagItem* folder) {
        return dbtest::Query(Session(), u"SELECT ParentID, RecursiveParentID FROM Folders WHERE ID = ?",
                             {db::CDbValue::Integer(m_doc.GetItemKey(folder))})[0];
    };
    EXPECT_EQ(row(top)[0].GetInteger(), deviceId);
    EXPECT_TRUE(row(top)[1].IsNull());
    EXPECT_EQ(row(mid)[0].GetInteger(), deviceId);
    EXPECT_EQ(row(mid)[1].GetInteger(), m_doc.GetItemKey(top));
    EXPECT_EQ(row(low)[0].GetInteger(), deviceId);
    EXPECT_EQ(row(low)[1].GetInteger(), m_doc.GetItemKey(mid));
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT ParentID FROM DataItems WHERE Name = 'X'"),
              m_doc.GetItemKey(low));
}

// A saved row is kept compactly: its values come back exactly as they were
// when the edit ended (as a view saw them then), and editing it again
// writes the change.
TEST_F(ItemOperations, SavedRowsKeepTheirValuesCompactly)
{
    // Copies the stored values when an item's edit ends.
    class CStoredValuesView final : public configdoc::IDocumentView {
    public:
        explicit CStoredValuesView(configdoc::COPCDocument& document) : m_document(document) { document.AddView(this); }
        // The document keeps a pointer to the view, so the view has to take itself off before it
        // is gone.
        ~CStoredValuesView() override { m_document.RemoveView(this); }
        void OnUpdate(configdoc::IDocumentView*, configdoc::EUpdateHint hint, CTagItem* item,
                      const configdoc::CDAColVisChanged*) override
        {
            // The end of an edit is the moment to copy: SaveItem has not returned yet, and the
            // values are those other views see. Hints without an item are passed over.
            if (hint == configdoc::EUpdateHint::EditState && item && item->GetEditState() == EDIT_NONE)
                values = item->GetValues();
        }
        CValueArray values;

    private:
        configdoc::COPCDocument& m_document;
    };

    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
    CTagItem* item = m_doc.InsertItem(device, kDataItem);
    ASSERT_TRUE(m_doc.SetItemName(item, "X"));
    // The bytes c3 bc are the UTF-8 form of U+00FC, which the query at the end reads back as one
    // UTF-16 unit. The quotes show that the text is stored as it stands.
    ASSERT_TRUE(m_doc.SetItemValue(item, "Description", CComVariant("Pump 'A' \xc3\xbc"), true));
    ASSERT_TRUE(m_doc.SetItemValue(item, "StartingAddress", CComVariant(17), true));
    CValueArray stored;
    {
        // The view lives only for this save; its copy is moved to the outer variable before it
        // goes.
        CStoredValuesView view(m_doc);
        ASSERT_TRUE(m_doc.SaveItem(item));
        stored = view.values;
    }
    ASSERT_TRUE(item->IsStoredCompactly());
    EXPECT_EQ(item->GetName(), "X");
    LONG id = 0;
    ASSERT_TRUE(item->GetID(id));
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT ID FROM DataItemsRoot WHERE Name = 'X'"), id);
    const CValueArray& values = item->GetValues();
    ASSERT_EQ(values.size(), stored.size());
    // The type is compared besides the value, so a number that came back as text would be noticed.
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i].vt, stored[i].vt) << i;
        EXPECT_TRUE(values[i] == stored[i]) << i;
    }

    // Only the address is changed in this second edit. The description must come through it
    // unharmed, although the row was held in its compact form when the edit began.
    ASSERT_TRUE(m_doc.BeginEditItem(item));
    ASSERT_TRUE(m_doc.SetItemValue(item, "StartingAddress", CComVariant(18), true));
    ASSERT_TRUE(m_doc.SaveItem(item));
    EXPECT_TRUE(item->IsStoredCompactly());
    auto row = dbtest::Query(Session(), u"SELECT StartingAddress, Description FROM DataItemsRoot WHERE ID = ?",
                             {db::CDbValue::Integer(id)});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0].GetInteger(), 18);
    EXPECT_EQ(row[0][1].GetText(), u"Pump 'A' \u00fc");
}

// Saving a new row takes its pending values as their columns' types, and
// a column without a name stays null whatever was put in its place.
TEST_F(ItemOperations, SavedNewRowTakesItsValuesAsTheirColumnsTypes)
{
    OpenDocument(false);
    CTagItem* device = Add(RootLevel("AddressSpaceRoot"), kDevice, "D");
    const CDataAccessBase* table = m_doc.GetTablesDef().FindTable("DataItemsRoot");
    ASSERT_NE(table, nullptr);
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = table->GetColumnsInfo(&count);
    int unnamed = -1, address = -1;
    // The loop stops at the first column without a name; if there is none, the index stays -1 and
    // the test ends at the assertion.
    for (ULONG i = 0; i < count && unnamed < 0; ++i)
        if (columns[i].name.empty()) unnamed = int(i);
    ASSERT_GE(unnamed, 0);
    ASSERT_NE(table->FindColumn("StartingAddress", &address), nullptr);
    // Initial values go into the pending row as they are.
    CValueArray initial(count);
    // Two values that do not fit: a number for the column without a name, and the text "17" for a
    // column of integers.
    initial[size_t(unnamed)] = CComVariant(5);
    initial[size_t(address)] = CComVariant("17");
    CTagItem* item = m_doc.InsertItem(device, kDataItem, true, nullptr, &initial);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(m_doc.SetItemName(item, "X"));
    ASSERT_TRUE(m_doc.SaveItem(item));
    const CValueArray& values = item->GetValues();
    ASSERT_EQ(values.size(), size_t(count));
    // The save has dropped the 5 and turned the text "17" into the integer 17, and the item shows
    // the same as the database.
    EXPECT_EQ(values[size_t(unnamed)].vt, VT_NULL);
    EXPECT_EQ(values[size_t(address)].vt, VT_I4);
    EXPECT_EQ(values[size_t(address)].lVal, 17);
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT StartingAddress FROM DataItemsRoot WHERE Name = 'X'"), 17);
}

// The ID and the sequence are taken before the INSERT runs and are not given back. If the next ID
// is 2, the refused row uses up 2 and the row saved after it gets 3.
TEST_F(ItemOperations, AFailedSaveConsumesItsIDAndSequenceAndResetsThePendingValues)
{
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    Add(space, kDevice, "First");
    const LONGLONG nextId = Sequence(u"Devices");
    const LONGLONG nextSequence = Sequence(u"$Devices");
    // The trigger refuses by name only, so the same device can be saved once it has another name.
    ASSERT_EQ(Session().Execute(u"CREATE TRIGGER Refuse BEFORE INSERT ON Devices WHEN NEW.Name = 'Second' "
                                u"BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              S_OK);
    CTagItem* device = m_doc.InsertItem(space, kDevice);
    ASSERT_TRUE(m_doc.SetItemName(device, "Second"));
    ASSERT_TRUE(m_doc.SetItemValue(device, "TCPPort", CComVariant(600), false));
    EXPECT_FALSE(m_doc.SaveItem(device, nullptr, false));
    EXPECT_TRUE(m_ui.errorDialogs.empty()); // not shown, but kept
    EXPECT_NE(m_doc.GetLastErrorText().find("refused"), std::string::npos);
    // The device is still a new, unsaved row after the failure, so the same object can be tried
    // again.
    EXPECT_EQ(device->GetEditState(), EDIT_NEW);
    // The name and the port set above are gone from the pending values, and a caller who tries
    // again has to set them anew.
    EXPECT_EQ(*device->GetEdits(), device->GetValues());
    EXPECT_GT(Sequence(u"Devices"), nextId);
    EXPECT_GT(Sequence(u"$Devices"), nextSequence);

    ASSERT_TRUE(m_doc.SetItemName(device, "Third"));
    ASSERT_TRUE(m_doc.SaveItem(device));
    auto rows = dbtest::Query(Session(), u"SELECT ID, Sequence FROM Devices WHERE Name = 'Third'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].GetInteger(), nextId + 1);
    EXPECT_EQ(rows[0][1].GetInteger(), nextSequence + 1);
}

TEST_F(ItemOperations, FailuresAsTheUserSeesThem)
{
    OpenDocument();
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    CTagItem* device = Add(space, kDevice, "D");
    Add(device, kFolder, "F");
    // Drops the statements of the setup, so an empty log after the refusal shows that none was
    // written for it.
    ClearLog();

    // A second folder of the name is refused before any SQL.
    CTagItem* second = m_doc.InsertItem(device, kFolder);
    // "f" collides with the existing "F", because names are compared without regard to case.
    ASSERT_TRUE(m_doc.SetItemName(second, "f"));
    EXPECT_FALSE(m_doc.SaveItem(second));
    EXPECT_TRUE(WriteLog().empty());
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "Can't insert Folder '\\\\Address Space\\D\\f'. Folder with the name you specified "
                                  "already exists. Specify a different Folder name.");
    EXPECT_EQ(m_ui.boxes[0].type, MB_OK | MB_ICONSTOP);
    // The refused item is still pending and would stay in the tree, so it is cancelled before the
    // next step.
    EXPECT_TRUE(m_doc.CancelItemEdit(second));

    // An emptied required column: the database refuses, the caption tells.
    ASSERT_TRUE(m_doc.BeginEditItem(device));
    // The message takes the path from the pending name, which is why it shows <empty> and not "D".
    ASSERT_TRUE(m_doc.SetItemName(device, ""));
    EXPECT_FALSE(m_doc.SaveItem(device));
    ASSERT_EQ(m_ui.boxes.size(), 2u);
    EXPECT_EQ(m_ui.boxes[1].text,
              "Can't update Device '\\\\Address Space\\<empty>'. Value in field 'Name' is required.");
    EXPECT_EQ(m_doc.GetLastErrorText(), m_ui.boxes[1].text);
    EXPECT_TRUE(m_doc.CancelItemEdit(device));
    EXPECT_FALSE(m_doc.CancelItemEdit(device)); // nothing pending any more

    // A name with a character the address space does not allow.
    CTagItem* bad = m_doc.InsertItem(device, kDataItem);
    // The blank is what the rule refuses; letters and digits pass in the other names used here.
    ASSERT_TRUE(m_doc.SetItemName(bad, "Tank 1"));
    EXPECT_FALSE(m_doc.SaveItem(bad));
    ASSERT_EQ(m_ui.boxes.size(), 3u);
    EXPECT_EQ(m_ui.boxes[2].text, "Can't insert Data Item '\\\\Address Space\\D\\Tank 1'. Data Item name contain "
                                  "invalid character(s).");
}

// Whatever made the database read-only (the connection offers it for a
// write-protected file): the document stores nothing.
TEST(ReadOnlyDocument, RefusesEverySave)
{
    // Only the answer to the question is replaced. The file itself stays writable, so a refusal
    // must come from the document's own check, and the flag can be turned in the middle of the
    // test.
    struct CReadOnlyDoc final : configdoc::CVelmoraConfiguratorDoc {
        bool IsReadOnly() override { return readOnly; }
        bool readOnly = false;
    };
    test::CTestStateDir state;
    configdbtest::CRecordingUI ui;
    test::CTempDir dir;
    const std::string path = dir.File("config.mdb");
    configdbtest::WriteTemplate(path);
    CReadOnlyDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    // The address space is the first child of the root and is there only after the root's children
    // have been loaded.
    doc.LoadLevelChildren(doc.GetRootLevel());
    CTagItem* space = doc.GetRootLevel()->GetLevels()[0].get();
    CTagItem* device = doc.InsertItem(space, kDevice);
    ASSERT_TRUE(doc.SetItemName(device, "D"));
    // Set after the insert and the naming, so that it is the save that meets the read-only state.
    doc.readOnly = true;
    EXPECT_FALSE(doc.SaveItem(device));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text,
              "Can't insert Device '\\\\Address Space\\D'. Configuration database is connected in READ ONLY mode.");
    EXPECT_FALSE(doc.CanEditItem(device));
    doc.readOnly = false;
    // The refused save has lost nothing: the same pending device is stored as soon as the flag is
    // off.
    ASSERT_TRUE(doc.SaveItem(device));
    doc.readOnly = true;
    EXPECT_FALSE(doc.DeleteItem(device));
    // The refused delete tells the user as well, which makes the second box.
    EXPECT_EQ(ui.boxes.size(), 2u);
}

TEST_F(ItemOperations, ConfirmedDeleteAsksByWhetherTheLevelIsEmpty)
{
    OpenDocument(false);
    CTagItem* device = BuildDevice();
    CTagItem* empty = Add(RootLevel("AddressSpaceRoot"), kDevice, "E");
    // The answers are used in the order of the questions: No for the device with children, Yes for
    // the empty one.
    m_ui.answers = {IDNO, IDYES};
    EXPECT_FALSE(m_doc.ConfirmDelete(device, nullptr));
    EXPECT_TRUE(m_doc.ConfirmDeleteByHandle(empty->GetHandle(), nullptr));
    ASSERT_EQ(m_ui.boxes.size(), 2u);
    EXPECT_EQ(m_ui.boxes[0].text,
              "Device '\\\\Address Space\\D' is not empty.\n\nAre you sure you want to delete it ?");
    EXPECT_EQ(m_ui.boxes[1].text, "Are you sure you want to delete Device '\\\\Address Space\\E' ?");
    EXPECT_EQ(m_ui.boxes[1].type, MB_YESNO | MB_ICONQUESTION);
    // There were two devices. The confirmed one is already deleted, so confirming includes the
    // delete and no further call is needed.
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM Devices"), 1);
    EXPECT_FALSE(m_doc.ConfirmDeleteByHandle(0x7FFFFFF0, nullptr)); // a stale handle deletes nothing
}

TEST_F(ItemOperations, CutItemsLeaveTheListWhenFreedAndGoInOneBatch)
{
    OpenDocument(false);
    CTagItem* device = BuildDevice();
    CTagLevel* folder = m_doc.FindChildLevel(device->AsLevel(), "Folders", "F");
    CTagItem* z = m_doc.FindChildItem(device->AsLevel(), "DataItemsRoot", "Z");
    m_doc.SetItemCut(folder, true, nullptr);
    m_doc.SetItemCut(z, true, nullptr);
    // Reading the device's children again frees the folder: it takes itself off the list.
    device->AsLevel()->Reload();
    EXPECT_TRUE(m_doc.GetCutItems().empty());

    // The reload freed the objects behind the old pointers, so Y and Z are looked up afresh. The
    // device itself was not freed and can still be used.
    CTagItem* y = m_doc.FindChildItem(m_doc.FindChildLevel(device->AsLevel(), "Folders", "F"), "DataItems", "Y");
    z = m_doc.FindChildItem(device->AsLevel(), "DataItemsRoot", "Z");
    m_doc.SetItemCut(y, true, nullptr);
    m_doc.SetItemCut(z, true, nullptr);
    CRecordingView view(m_doc);
    m_doc.DeleteCutItems();
    // One pair of batch hints surrounds both removals, although the items lie in different levels.
    EXPECT_EQ(view.Lines(), (std::vector<std::string>{"13", "5 Y", "5 Z", "14"}));
    EXPECT_TRUE(m_doc.GetCutItems().empty());
    // Z was the only row of this table; Y came from a folder and its row lies in DataItems.
    EXPECT_EQ(dbtest::QueryInteger(Session(), u"SELECT count(*) FROM DataItemsRoot"), 0);
}

TEST_F(ItemOperations, AnEditGuardDiscardsUnsavedEditsOnly)
{
    OpenDocument(false);
    CTagLevel* space = RootLevel("AddressSpaceRoot");
    {
        CTagItem* item = m_doc.InsertItem(space, kDevice);
        // The guard ends with the block. As the item was not saved, its edit is cancelled then,
        // and the pointer must not be used afterwards.
        CItemEditGuard guard(item, m_doc);
    }
    EXPECT_TRUE(space->GetLevels().empty());
    {
        CTagItem* item = m_doc.InsertItem(space, kDevice);
        CItemEditGuard guard(item, m_doc);
        ASSERT_TRUE(m_doc.SetItemName(item, "Kept"));
        // With the edit stored, the guard finds nothing pending when the block ends and the device
        // stays.
        ASSERT_TRUE(m_doc.SaveItem(item));
    }
    ASSERT_EQ(space->GetLevels().size(), 1u);
    EXPECT_EQ(space->GetLevels()[0]->GetName(), "Kept");
}
