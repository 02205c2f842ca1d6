// Copy, cut, paste and drop between two documents on two databases, as two
// configurators on one desktop would: one shared clipboard, and every call
// into the other document's data object runs as that document's process.
#include <gtest/gtest.h>

#include "DocumentTestSupport.h"
#include "configurator/document/CDataStorage.h"
#include "configurator/document/CDescDataStorage.h"
#include "configurator/document/COPCOleDataSource.h"
#include "configurator/document/IClipboard.h"
#include "configurator/database/IConfigDocument.h"
#include "configurator/database/ValueTypes.h"

using namespace configdb;
using namespace configuiseam;
using namespace configdoc;

namespace {

using configdoctest::kConversion;
using configdoctest::kDataItem;
using configdoctest::kDevice;
using configdoctest::kFolder;

// The database layer serves one document per process; this makes the
// owner's document the one for a scope.
class CProcessScope {
public:
    // The former document is read before the new one is set, so scopes can be nested and each puts
    // back what it found.
    explicit CProcessScope(COPCDocument* document) : m_former(GetConfigDocument()) { SetConfigDocument(document); }
    ~CProcessScope() { SetConfigDocument(m_former); }

private:
    IConfigDocument* m_former;
};

// Another process's data object: every call runs in its owner's process.
class CForeignDataObject final : public IDataObject {
public:
    // Takes a reference to the inner object but only a plain pointer to the owner, so the owning
    // document must outlive this wrapper.
    CForeignDataObject(IDataObject* inner, COPCDocument* owner) : m_inner(inner), m_owner(owner) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** pp) override
    {
        if (riid != IID_IUnknown && riid != IID_IDataObject) return E_NOINTERFACE;
        *pp = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override
    {
        // The count is copied because m_refs is gone once the object is deleted.
        const ULONG refs = --m_refs;
        if (refs == 0) {
            // Deleting the wrapper also releases the inner object, perhaps for the last time, so
            // that has to happen while the owner's document is the current one.
            CProcessScope scope(m_owner);
            delete this;
        }
        return refs;
    }
    STDMETHOD(GetData)(FORMATETC* f, STGMEDIUM* m) override
    {
        // The data may be rendered only now, from the owner's database; without the scope that
        // would run against the document of the caller.
        CProcessScope scope(m_owner);
        return m_inner->GetData(f, m);
    }
    STDMETHOD(GetDataHere)(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHOD(QueryGetData)(FORMATETC* f) override
    {
        CProcessScope scope(m_owner);
        return m_inner->QueryGetData(f);
    }
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    STDMETHOD(SetData)(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(EnumFormatEtc)(DWORD d, IEnumFORMATETC** e) override
    {
        // The scope covers only the making of the enumerator; the caller then steps through it
        // with its own document current.
        CProcessScope scope(m_owner);
        return m_inner->EnumFormatEtc(d, e);
    }
    STDMETHOD(DAdvise)(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(DUnadvise)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
    // Starts at 0, so whoever creates the object must put it into a CComPtr at once; that takes
    // the first reference.
    ULONG m_refs = 0;
    CComPtr<IDataObject> m_inner;
    COPCDocument* m_owner;
};

// The desktop's clipboard.
struct CSharedClipboard {
    CComPtr<IDataObject> data;
    // Null when the data come from a writer that has no document here.
    COPCDocument* owner = nullptr;
    void Set(IDataObject* d, COPCDocument* o)
    {
        {
            // The old data are released as their owner's process, in a block of their own, since
            // this may destroy the data source. Only then are the data and the owner replaced.
            CProcessScope scope(owner);
            data.Release();
        }
        data = d;
        owner = o;
    }
};

// One process's view of it.
class CClipboardEnd final : public IClipboard {
public:
    CClipboardEnd(CSharedClipboard& shared, COPCDocument& document) : m_shared(shared), m_document(document)
    {
        // Making the object is enough to connect it: from here on the document copies to and
        // pastes from the shared clipboard.
        document.SetClipboard(this);
    }
    bool SetDataObject(IDataObject* data) override
    {
        m_shared.Set(data, &m_document);
        return true;
    }
    CComPtr<IDataObject> GetDataObject() override
    {
        // A document gets its own data back unwrapped, and an empty clipboard gives null. Anything
        // else is wrapped, so that calls into it run with the document that put it there.
        if (!m_shared.data || m_shared.owner == &m_document) return m_shared.data;
        return CComPtr<IDataObject>(new CForeignDataObject(m_shared.data, m_shared.owner));
    }

private:
    CSharedClipboard& m_shared;
    COPCDocument& m_document;
};

// Reads every format offered, as a clipboard manager does.
void ReadEveryFormat(IDataObject* data)
{
    CComPtr<IEnumFORMATETC> formats;
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
    FORMATETC format;
    ULONG fetched = 0;
    // A format whose data can't be had is passed over; only a medium that was really filled is
    // released.
    while (formats->Next(1, &format, &fetched) == S_OK) {
        STGMEDIUM medium{};
        if (SUCCEEDED(data->GetData(&format, &medium))) ReleaseStgMedium(&medium);
    }
}

// Adds a switch to the real check. It can make a writable document read-only, but not the other
// way round.
struct CTargetDoc final : CVelmoraConfiguratorDoc {
    bool IsReadOnly() override { return readOnly || CVelmoraConfiguratorDoc::IsReadOnly(); }
    bool readOnly = false;
};

} // namespace

// Two open documents, m_doc as the source and m_other as the usual target, each with its own
// database file and its own end of one clipboard.
class Transfer : public configdoctest::DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        m_otherPath = m_dir.File("other.mdb");
        configdbtest::WriteTemplate(m_otherPath);
        // Each document is opened while it is the current one, and the first is made current again
        // at the end, as the tests and the base fixture's helpers expect.
        Use(m_doc);
        OpenDocument(false);
        Use(m_other);
        ASSERT_TRUE(m_other.OnOpenDocument(m_otherPath)) << m_other.GetLastErrorText();
        Use(m_doc);
    }
    void TearDown() override
    {
        Use(m_doc);
        // The data are released while both documents still exist, since the release runs in the
        // scope of the owner.
        m_clipboard.Set(nullptr, nullptr);
    }
    // Must come before any direct call on a document. The helpers below call it themselves and
    // leave their document current, so after a helper for one database a test has to switch back
    // before it uses the other.
    void Use(COPCDocument& document) { SetConfigDocument(&document); }

    CTagLevel* Root(COPCDocument& document, const char* table)
    {
        Use(document);
        CRootLevel* root = document.GetRootLevel();
        // The root's children have to be loaded before they can be searched. Null is returned if
        // that fails or if no level belongs to the table.
        if (!root || !document.LoadLevelChildren(root)) return nullptr;
        for (const auto& level : root->GetLevels())
            if (level->GetTable()->GetOwnName() == table) return level->AsLevel();
        return nullptr;
    }
    CTagItem* AddTo(COPCDocument& document, CTagItem* parent, UINT type, const char* name)
    {
        Use(document);
        CTagItem* item = document.InsertItem(parent, type);
        // The steps depend on each other: insert, name, save. If one fails the test is marked as
        // failed and null comes back, but the test goes on.
        if (!item || !document.SetItemName(item, name) || !document.SaveItem(item)) {
            ADD_FAILURE() << "can't add " << name << ": " << document.GetLastErrorText();
            return nullptr;
        }
        return item;
    }
    // The reference is stored as the number of the conversion's row in the same database. That
    // number means nothing in another database, which is why the paste test looks at this column.
    void SetConversion(COPCDocument& document, CTagItem* item, CTagItem* conversion)
    {
        Use(document);
        LONG id = 0;
        ASSERT_TRUE(conversion->GetID(id));
        ASSERT_TRUE(document.BeginEditItem(item));
        ASSERT_TRUE(document.SetItemValue(item, "Conversion", CComVariant(int(id)), true));
        ASSERT_TRUE(document.SaveItem(item));
    }
    LONG Long(COPCDocument& document, CTagItem* item, const char* column)
    {
        Use(document);
        return document.GetItemLong(item, column, true);
    }
    // The child of that stored name, loaded from the database when needed.
    CTagItem* Find(COPCDocument& document, CTagItem* parent, const char* name)
    {
        Use(document);
        // A null parent gives null, so calls can be nested: if "S" is not found, the search for
        // "X" in it fails quietly and the outer check reports it.
        CTagLevel* level = parent ? document.GetDatabase().FindLevel(parent->GetHandle()) : nullptr;
        if (level == nullptr || !document.LoadLevelChildren(level)) return nullptr;
        // Children are held in two lists, items and levels, and the one wanted may be in either.
        for (const auto* list : {&level->GetItems(), &level->GetLevels()})
            for (const auto& child : *list)
                if (child->GetName() == name) return child.get();
        return nullptr;
    }
    // Rows put on the clipboard by another writer.
    void PutForeign(const CDataStorage& storage)
    {
        CDescDataStorage descriptor;
        descriptor.Collect(storage);
        CComPtr<COPCOleDataSource> source =
            COPCOleDataSource::Create(CLIPFORMAT(m_doc.GetClipboardFormat(COPCDocument::FORMAT_DUMMY)),
                                      CLIPFORMAT(m_doc.GetClipboardFormat(COPCDocument::FORMAT_DATA)));
        // Descriptor and rows are both given ready-made, so no document has to render anything
        // when they are pasted.
        source->CacheData(CLIPFORMAT(m_doc.GetClipboardFormat(COPCDocument::FORMAT_DESCRIPTOR)), descriptor.Render());
        source->CacheData(CLIPFORMAT(m_doc.GetClipboardFormat(COPCDocument::FORMAT_DATA)), storage.Render());
        // There is no owner, so both ends see the data as foreign, and no document is current
        // while they are read.
        m_clipboard.Set(source, nullptr);
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : m_ui.boxes) texts.push_back(box.text);
        return texts;
    }
    // Device D in the first database: folder F with folder S holding data
    // item X (conversion "Mine", which only this database has), and data
    // item Y below D (conversion "None (to/from float)", in both).
    void BuildSource()
    {
        // The conversion is made first because X refers to its ID below. All steps run on the
        // first database and leave it current, but callers still switch explicitly.
        m_conversions = Root(m_doc, "ConversionsRoot");
        m_mine = AddTo(m_doc, m_conversions, kConversion, "Mine");
        m_device = AddTo(m_doc, Root(m_doc, "AddressSpaceRoot"), kDevice, "D");
        m_folder = AddTo(m_doc, m_device, kFolder, "F");
        m_sub = AddTo(m_doc, m_folder, kFolder, "S");
        m_x = AddTo(m_doc, m_sub, kDataItem, "X");
        m_y = AddTo(m_doc, m_device, kDataItem, "Y");
        SetConversion(m_doc, m_x, m_mine);
        SetConversion(m_doc, m_y, Find(m_doc, m_conversions, "None (to/from float)"));
    }

    std::string m_otherPath;
    CTargetDoc m_other;
    CSharedClipboard m_clipboard;
    // The order of the members matters: the ends are made after the clipboard and the documents
    // they refer to, and are destroyed before them.
    CClipboardEnd m_first{m_clipboard, m_doc};
    CClipboardEnd m_second{m_clipboard, m_other};
    CTagLevel* m_conversions = nullptr;
    CTagItem* m_mine = nullptr;
    CTagItem* m_device = nullptr;
    CTagItem* m_folder = nullptr;
    CTagItem* m_sub = nullptr;
    CTagItem* m_x = nullptr;
    CTagItem* m_y = nullptr;
};

TEST_F(Transfer, PasteIntoAnotherDatabaseMakesNewRowsAndFindsReferencesByPath)
{
    BuildSource();
    CTagLevel* space = Root(m_other, "AddressSpaceRoot");
    AddTo(m_other, space, kDevice, "D"); // the name is taken there
    AddTo(m_other, space, kDevice, "E"); // and the IDs run ahead
    Use(m_doc);
    ASSERT_TRUE(m_doc.CopyToClipboard(m_device, false));

    Use(m_other);
    ASSERT_TRUE(m_other.CanPaste(space));
    ASSERT_TRUE(m_other.PasteItems(space));
    // Neither the taken name nor the conversion unknown to this database may raise a message; both
    // are settled silently.
    EXPECT_TRUE(Texts().empty()) << Texts()[0];
    // Only the top row is renamed. Its children arrive under a new parent where their names are
    // free, so F, S, X and Y are found unchanged.
    CTagItem* copy = Find(m_other, space, "Copy_of_D");
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(Long(m_other, copy, "ID"), Long(m_doc, m_device, "ID"));
    CTagItem* folder = Find(m_other, copy, "F");
    ASSERT_NE(folder, nullptr);
    CTagItem* sub = Find(m_other, folder, "S");
    ASSERT_NE(sub, nullptr);
    CTagItem* x = Find(m_other, sub, "X");
    CTagItem* y = Find(m_other, copy, "Y");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    // New keys of the new parents; a reference found again by its path, one
    // whose row is missing here left empty.
    EXPECT_EQ(Long(m_other, folder, "ParentID"), Long(m_other, copy, "ID"));
    // A folder directly below the device is tied to it by ParentID, but a folder within a folder
    // by RecursiveParentID, so both columns need the new IDs.
    EXPECT_EQ(Long(m_other, sub, "RecursiveParentID"), Long(m_other, folder, "ID"));
    // X used "Mine", which does not exist here. Its old number must not be kept, since it could
    // point to some other row.
    EXPECT_EQ(Long(m_other, x, "Conversion"), 0);
    CTagItem* none = Find(m_other, Root(m_other, "ConversionsRoot"), "None (to/from float)");
    EXPECT_EQ(Long(m_other, y, "Conversion"), Long(m_other, none, "ID"));
    // The source is untouched.
    EXPECT_NE(Find(m_doc, Root(m_doc, "AddressSpaceRoot"), "D"), nullptr);
}

TEST_F(Transfer, RefusedPastesInsertNothing)
{
    BuildSource();
    CTagLevel* otherSpace = Root(m_other, "AddressSpaceRoot");
    CTagItem* otherDevice = AddTo(m_other, otherSpace, kDevice, "T");
    // A foreign writer's rows whose columns this database does not have.
    auto foreignRows = [&] {
        CDataStorage storage;
        for (const char* name : {"P", "Q"}) {
            auto item = std::make_unique<CDataItem>();
            // "Extra" is the column the target database lacks. There are two rows but one question
            // is expected: the message names P, and the paste ends there without asking again for
            // Q.
            item->SetRow("DataItems", "DataItems", "CDataItemsAccessor", kDataItem, std::string("\\\\D\\") + name,
                         {"ID", "ParentID", "Name", "Extra"}, {CComVariant(1), CComVariant(2), CComVariant(name)});
            storage.AddItem(std::move(item));
        }
        storage.SetSourcePath("/elsewhere.mdb");
        PutForeign(storage);
    };
    struct CCase {
        const char* what;
        // Run inside the loop, so each case fills the clipboard just before its own paste and
        // replaces what the case before left there.
        std::function<void()> transfer;
        COPCDocument* target;
        std::function<CTagItem*()> destination;
        std::string message;
        UINT type;
        // The number of children expected after the refusal: F and Y below the device, X in S,
        // none in T, and T alone at the other root.
        size_t childrenBefore;
    };
    const std::vector<CCase> cases = {
        {"move onto its own parent", [&] { ASSERT_TRUE(m_doc.CopyToClipboard(m_folder, true)); }, &m_doc,
         [&] { return m_device; }, "The destination item is the same as the source item.", MB_OK | MB_ICONSTOP, 2},
        {"move into its own subtree", [&] { ASSERT_TRUE(m_doc.CopyToClipboard(m_folder, true)); }, &m_doc,
         [&] { return m_sub; }, "The destination item is a subitem of source item.", MB_OK | MB_ICONSTOP, 1},
        {"another structure", foreignRows, &m_other, [&] { return otherDevice; },
         "Source database: '/elsewhere.mdb'\nSource: '\\\\D\\P'\nDestination: '\\\\Address Space\\T'\n\nCan't copy "
         "source to destination. The destination database has diferent structure than the source database.\n\nDo you "
         "want to proceed copying ?",
         MB_YESNO | MB_ICONQUESTION, 0},
        {"read-only database",
         [&] {
             ASSERT_TRUE(m_doc.CopyToClipboard(m_device, false));
             m_other.readOnly = true;
         },
         &m_other, [&] { return otherSpace; }, "Configuration database is connected in READ ONLY mode.",
         MB_OK | MB_ICONSTOP, 1},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        Use(m_doc);
        c.transfer();
        // Cleared after the transfer, so that only messages from the paste are counted.
        m_ui.boxes.clear();
        Use(*c.target);
        CTagItem* destination = c.destination();
        // PasteItems returns true for a refused paste as well, so the result says nothing here;
        // the message and the count of children have to show the refusal.
        EXPECT_TRUE(c.target->PasteItems(destination));
        ASSERT_EQ(m_ui.boxes.size(), 1u) << Texts()[0];
        EXPECT_NE(m_ui.boxes[0].text.find(c.message), std::string::npos) << m_ui.boxes[0].text;
        EXPECT_EQ(m_ui.boxes[0].type, c.type);
        // Items and levels are added up because a pasted row could turn up in either list.
        CTagLevel* level = c.target->GetDatabase().FindLevel(destination->GetHandle());
        EXPECT_EQ(level->GetItems().size() + level->GetLevels().size(), c.childrenBefore);
        m_other.readOnly = false;
    }
    // The refused moves deleted nothing.
    EXPECT_EQ(Find(m_doc, m_device, "F"), m_folder);
}

TEST_F(Transfer, PasteIsDisabledWhereTheDataCannotGo)
{
    BuildSource();
    CTagLevel* space = Root(m_doc, "AddressSpaceRoot");
    ASSERT_TRUE(m_doc.CopyToClipboard(m_y, false));
    // The checks that must succeed stand between those that must fail, so each refusal can be put
    // down to the one condition just changed.
    EXPECT_TRUE(m_doc.CanPaste(m_device));
    // Data items have no place at the address-space root.
    EXPECT_FALSE(m_doc.CanPaste(space));
    // Nor on an item.
    EXPECT_FALSE(m_doc.CanPaste(m_y));
    // Nor while the level or one of its children is being edited.
    ASSERT_TRUE(m_doc.BeginEditItem(m_device));
    EXPECT_FALSE(m_doc.CanPaste(m_device));
    ASSERT_TRUE(m_doc.CancelItemEdit(m_device));
    // A new item counts as being edited until it is saved or cancelled, so it blocks its parent
    // even though the parent itself is not in edit.
    CTagItem* pending = m_doc.InsertItem(m_device, kDataItem);
    EXPECT_FALSE(m_doc.CanPaste(m_device));
    ASSERT_TRUE(m_doc.CancelItemEdit(pending));
    EXPECT_TRUE(m_doc.CanPaste(m_device));
    // Nor into a read-only database.
    CTagLevel* otherSpace = Root(m_other, "AddressSpaceRoot");
    CTagItem* otherDevice = AddTo(m_other, otherSpace, kDevice, "T");
    EXPECT_TRUE(m_other.CanPaste(otherDevice));
    m_other.readOnly = true;
    EXPECT_FALSE(m_other.CanPaste(otherDevice));
    m_other.readOnly = false;
    // Nor from an empty clipboard.
    m_clipboard.Set(nullptr, nullptr);
    EXPECT_FALSE(m_other.CanPaste(otherDevice));
}

TEST_F(Transfer, CutIsDeletedOnlyWhenItsPasteCompletes)
{
    BuildSource();
    CTagLevel* otherSpace = Root(m_other, "AddressSpaceRoot");
    // Each paste gets a device of its own, so what an earlier one left behind can't affect the
    // name "F" in a later one.
    CTagItem* cancelled = AddTo(m_other, otherSpace, kDevice, "T1");
    CTagItem* late = AddTo(m_other, otherSpace, kDevice, "T2");
    CTagItem* target = AddTo(m_other, otherSpace, kDevice, "T3");
    // Records the update hints sent by the source document, which shows how the deletion is
    // announced.
    configdoctest::CRecordingView view(m_doc);
    auto cutFolder = [&] {
        Use(m_doc);
        ASSERT_TRUE(m_doc.CopyToClipboard(m_folder, true));
        EXPECT_TRUE(m_folder->IsCut());
    };

    // A clipboard manager reads every format: nothing is deleted.
    cutFolder();
    // The data are read through the other document's end, just as a paste would read them. Having
    // been read is therefore no proof of a paste, and the source may not delete on that alone.
    ReadEveryFormat(m_second.GetDataObject());
    EXPECT_EQ(Find(m_doc, m_device, "F"), m_folder);
    EXPECT_TRUE(m_folder->IsCut());

    // A paste cancelled in its progress deletes nothing.
    m_ui.cancelProgressAt = 2;
    Use(m_other);
    // The result is not checked, since the paste is stopped on purpose; what matters is that the
    // source keeps its folder.
    m_other.PasteItems(cancelled);
    m_ui.cancelProgressAt = 0;
    EXPECT_EQ(Find(m_doc, m_device, "F"), m_folder);

    // A copy after the cut only clears the mark; the old data pasted later
    // delete nothing either.
    CComPtr<IDataObject> former = m_second.GetDataObject();
    Use(m_doc);
    ASSERT_TRUE(m_doc.CopyToClipboard(m_y, false));
    EXPECT_FALSE(m_folder->IsCut());
    Use(m_other);
    // Pastes from the given object and not from the clipboard, which holds Y by now. The paste
    // completes, but the cut it came from is no longer in force.
    ASSERT_TRUE(m_other.DoPasteItems(former, late->GetHandle()));
    former.Release();
    EXPECT_EQ(Find(m_doc, m_device, "F"), m_folder);

    // A completed paste of the cut deletes it, in one batch.
    cutFolder();
    // The hints of the cut itself are dropped, so the counts below belong to the deletion alone.
    view.Clear();
    Use(m_other);
    ASSERT_TRUE(m_other.PasteItems(target));
    Use(m_doc);
    EXPECT_EQ(Find(m_doc, m_device, "F"), nullptr);
    EXPECT_EQ(std::count(view.hints.begin(), view.hints.end(), EUpdateHint::BatchBegins), 1);
    EXPECT_EQ(std::count(view.hints.begin(), view.hints.end(), EUpdateHint::BatchEnds), 1);
    EXPECT_TRUE(m_doc.GetCutItems().empty());
    auto rows = dbtest::Query(Session(), u"SELECT COUNT(*) FROM Folders");
    // F and S are both gone from the database, not only from the tree, so the deletion reached the
    // subfolder too.
    EXPECT_EQ(rows[0][0].GetInteger(), 0);
    // Pasted in full, with its subtree.
    CTagItem* pasted = Find(m_other, target, "F");
    ASSERT_NE(pasted, nullptr);
    EXPECT_NE(Find(m_other, Find(m_other, pasted, "S"), "X"), nullptr);
}

TEST_F(Transfer, CutOfAReferencedConversionKeepsIt)
{
    BuildSource();
    const LONG mineId = Long(m_doc, m_mine, "ID");
    Use(m_doc);
    // X still refers to this conversion, and that is what stops the deletion after the paste.
    ASSERT_TRUE(m_doc.CopyToClipboard(m_mine, true));
    Use(m_other);
    // The paste itself succeeds: the copy arrives although the other half of the move, deleting
    // the source, then fails.
    ASSERT_TRUE(m_other.PasteItems(Root(m_other, "ConversionsRoot")));
    EXPECT_NE(Find(m_other, Root(m_other, "ConversionsRoot"), "Mine"), nullptr);
    // The source could not be deleted: reported, and it and its users stay.
    Use(m_doc);
    ASSERT_EQ(m_ui.errorDialogs.size(), 1u);
    EXPECT_NE(m_ui.errorDialogs[0].message.find("Can't delete"), std::string::npos) << m_ui.errorDialogs[0].message;
    EXPECT_EQ(Find(m_doc, m_conversions, "Mine"), m_mine);
    // The mark goes even though the row stays, so the item doesn't look cut any longer.
    EXPECT_FALSE(m_mine->IsCut());
    auto rows =
        dbtest::Query(Session(), u"SELECT COUNT(*) FROM Conversions WHERE ID = ?", {db::CDbValue::Integer(mineId)});
    // Asked of the database directly, since the tree alone could still show a row that had been
    // deleted.
    EXPECT_EQ(rows[0][0].GetInteger(), 1);
    EXPECT_EQ(Long(m_doc, m_x, "Conversion"), mineId);
}

TEST_F(Transfer, DropRendersTheDragWhenAsked)
{
    BuildSource();
    Use(m_doc);
    CComPtr<IDataObject> drag = m_doc.CreateDragSource({m_folder});
    // A move into its own subtree is refused.
    EXPECT_FALSE(m_doc.DoDrop(drag, m_sub->GetHandle(), 2));
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_NE(m_ui.boxes[0].text.find("subitem"), std::string::npos);
    // Into the other database: the children are read when the data is.
    CTagItem* target = AddTo(m_other, Root(m_other, "AddressSpaceRoot"), kDevice, "T");
    Use(m_other);
    // A drag does not pass through the clipboard, so the wrapper for the other process has to be
    // made by hand.
    CComPtr<IDataObject> foreign(new CForeignDataObject(drag, &m_doc));
    EXPECT_TRUE(m_other.CanDropData(foreign, target));
    EXPECT_TRUE(m_other.DoDrop(foreign, target->GetHandle(), 1));
    CTagItem* dropped = Find(m_other, target, "F");
    ASSERT_NE(dropped, nullptr);
    // X lies two folders deep, so finding it shows that the whole subtree was read and not only
    // the dragged folder.
    EXPECT_NE(Find(m_other, Find(m_other, dropped, "S"), "X"), nullptr);
}

TEST_F(Transfer, MultiplyInAReadOnlyDatabaseMakesNothing)
{
    CTagItem* device = AddTo(m_other, Root(m_other, "AddressSpaceRoot"), kDevice, "T");
    m_other.readOnly = true;
    // The dialog would accept if it were opened. That it is never shown proves that the read-only
    // check comes first.
    m_ui.multiplyDialog = [](CMultiplyDialogData&) { return true; };
    m_ui.boxes.clear();
    EXPECT_FALSE(m_other.OnMultiply(device));
    EXPECT_TRUE(m_ui.multiplyDialogs.empty());
    EXPECT_EQ(Texts(), std::vector<std::string>{"Configuration database is connected in READ ONLY mode."});
}

TEST_F(Transfer, RowsWithoutTypeAreFoundByTheirRowClass)
{
    BuildSource();
    // An older writer's row: no type id, the table found by its row class.
    Use(m_doc);
    // Captures a real row, so its columns match the target database and only the type id differs
    // from a normal transfer.
    const CDataItem captured(m_y, m_doc, nullptr);
    CDataStorage storage;
    auto item = std::make_unique<CDataItem>();
    // Everything is copied but the type id, which is 0 as in a record read without the marker. The
    // paste has to work out the type from the accessor class instead.
    item->SetRow(captured.GetTableName(), captured.GetSQLTableName(), captured.GetAccessorClass(), 0,
                 captured.GetItemPath(), captured.GetColumnNames(), captured.GetValues());
    storage.AddItem(std::move(item));
    PutForeign(storage);
    CTagItem* target = AddTo(m_other, Root(m_other, "AddressSpaceRoot"), kDevice, "T");
    Use(m_other);
    ASSERT_TRUE(m_other.PasteItems(target));
    // No question about a different structure may come up, since the missing id does not make the
    // row a foreign one.
    EXPECT_TRUE(m_ui.boxes.empty()) << Texts()[0];
    EXPECT_NE(Find(m_other, target, "Y"), nullptr);
}
