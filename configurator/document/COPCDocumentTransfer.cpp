// Copy, cut, paste and drop of rows: what goes on the clipboard or into a
// drag, whether a target takes it, and how the rows are made anew under
// the target (new IDs and keys, references found again by path, free
// names). A cut is deleted only when a paste of that very cut confirms it
// completed.
#include "configurator/document/COPCDocument.h"

#include <chrono>
#include <cstdio>
#include <random>

#include "configurator/document/CDataStorage.h"
#include "configurator/document/CDescDataStorage.h"
#include "configurator/document/COPCOleDataSource.h"
#include "configurator/document/ClipboardFormats.h"
#include "configurator/document/IClipboard.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/CTablesDef.h"
#include "platform/win/WinMemory.h"

namespace configdoc {

using namespace configdb;
using namespace configuiseam;

namespace {

constexpr DWORD kDropEffectMove = 2;
constexpr UINT kUnexpectedFormat = 61728;
constexpr UINT kReadOnly = 50245;
constexpr int kProgressCopy = 2;
constexpr int kProgressMove = 3;

// Asks for the whole content in global memory, for no particular device; ReadFormat takes no other
// medium.
FORMATETC MakeFormat(UINT format)
{
    return FORMATETC{CLIPFORMAT(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// A cut's token: not 0, and not the same for two cuts of one session.
DWORD NewCutToken()
{
    // Static, so it is seeded once and successive cuts draw successive numbers from it.
    static std::mt19937 generator(std::random_device{}() ^
                                  DWORD(std::chrono::steady_clock::now().time_since_epoch().count()));
    // 0 is drawn again because m_cutToken and DoPasteItems use it for "no cut".
    DWORD token = 0;
    while (token == 0) token = DWORD(generator());
    return token;
}

// Counts level tables on the deepest path from the node down; other tables add nothing. A level
// table with a level child and an item child gives 1 + max(1, 0) = 2.
int LevelDepth(CDABLeaf& node)
{
    int below = 0;
    if (const CDABBranch* branch = node.AsBranch())
        for (const auto& child : branch->GetChildren()) below = std::max(below, LevelDepth(*child));
    return (node.IsLevelTable() ? 1 : 0) + below;
}

// A data source for the formats of a document (descriptor, data, dummy),
// with the storage's descriptor.
CComPtr<COPCOleDataSource> NewDataSource(const UINT (&formats)[3], const CDataStorage& storage)
{
    // Only the descriptor is rendered here. The rows follow from the caller: PutOnClipboard caches
    // them rendered, CreateDragSource hands over the storage itself.
    CComPtr<COPCOleDataSource> source = COPCOleDataSource::Create(CLIPFORMAT(formats[COPCDocument::FORMAT_DUMMY]),
                                                                  CLIPFORMAT(formats[COPCDocument::FORMAT_DATA]));
    CDescDataStorage descriptor;
    descriptor.Collect(storage);
    // The descriptor lets CanAcceptData judge a target without loading the rows.
    source->CacheData(CLIPFORMAT(formats[COPCDocument::FORMAT_DESCRIPTOR]), descriptor.Render());
    return source;
}

} // namespace

// ---- Formats ----

UINT COPCDocument::GetConfirmFormat(DWORD token)
{
    // Holds the underscore, eight hex digits and the terminating null: token 0x1A2B gives
    // "_00001A2B". Each token thus names a format of its own, and a request for it can refer only
    // to that cut.
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%08X", unsigned(token));
    return RegisterClipboardFormatByName(GetDummyFormatName() + suffix);
}

int COPCDocument::GetTransferDepth()
{
    // The storage's own record, then one per level table on the deepest path.
    CDABBranch* root = GetTablesDef().GetRootNode();
    return 1 + (root ? LevelDepth(*root) : 0);
}

// Returns false and leaves bytes alone if the format is absent or comes in another medium.
// DoPasteItems also uses it just for the request it makes, ignoring the bytes.
bool COPCDocument::ReadFormat(IDataObject* data, UINT format, std::vector<BYTE>& bytes)
{
    if (data == nullptr || format == 0) return false;
    FORMATETC wanted = MakeFormat(format);
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&wanted, &medium))) return false;
    const bool ok = medium.tymed == TYMED_HGLOBAL;
    if (ok) bytes = GlobalToBytes(medium.hGlobal);
    // The caller owns the medium after GetData, whatever its type, so it is released even when it
    // wasn't usable. The bytes must be taken out before this.
    ReleaseStgMedium(&medium);
    return ok;
}

// Each of the three formats must be offered exactly once; further formats of other kinds don't
// matter. A format that is 0 here matches nothing, so the data are then refused.
bool COPCDocument::HasOurFormats(IDataObject* data)
{
    CComPtr<IEnumFORMATETC> formats;
    if (data == nullptr || FAILED(data->EnumFormatEtc(DATADIR_GET, &formats)) || !formats) return false;
    int seen[3] = {0, 0, 0};
    FORMATETC format;
    ULONG fetched = 0;
    while (formats->Next(1, &format, &fetched) == S_OK && fetched == 1) {
        // The enumerator allocates the device description for the caller, who must free it for
        // every format fetched.
        if (format.ptd) CoTaskMemFree(format.ptd);
        for (int i = 0; i < 3; ++i)
            if (m_clipboardFormats[i] != 0 && format.cfFormat == m_clipboardFormats[i]) ++seen[i];
    }
    return seen[0] == 1 && seen[1] == 1 && seen[2] == 1;
}

// ---- Copy and cut ----

bool COPCDocument::CopyToClipboard(CTagItem* item, bool cut)
{
    return CopyItemsToClipboard({item}, cut);
}

// Collects the rows first and touches the clipboard only in PutOnClipboard, so a cancelled copy
// leaves the earlier clipboard data and their cut marks as they were.
bool COPCDocument::CopyItemsToClipboard(const std::vector<CTagItem*>& items, bool cut)
{
    if (m_clipboard == nullptr || items.empty()) return false;
    // The token travels with the data as their reserved value; a plain copy carries 0.
    CDataStorage storage(*this, cut, cut ? NewCutToken() : 0);
    std::unique_ptr<IProgressDialog> progress = GetConfigUI().CreateProgressDialog();
    try {
        storage.BeginProgress(progress.get());
        for (CTagItem* item : items) {
            if (item == nullptr) continue;
            if (CTagLevel* level = GetDatabase().FindLevel(item->GetHandle()))
                storage.AddLevel(level, true, progress.get());
            else
                storage.AddItem(item, progress.get());
        }
    } catch (const CUserException&) {
        progress->Finish();
        return false;
    }
    progress->Finish();
    return PutOnClipboard(storage, cut);
}

// The order matters: render, drop the old cut, prepare the new source, set it, and only then mark
// the new cut.
bool COPCDocument::PutOnClipboard(CDataStorage& storage, bool cut)
{
    CComPtr<COPCOleDataSource> source = NewDataSource(m_clipboardFormats, storage);
    try {
        // Rendered before the old cut is given up, so a failure here returns with that cut still
        // pending.
        source->CacheData(CLIPFORMAT(m_clipboardFormats[FORMAT_DATA]), storage.Render());
    } catch (const CArchiveError&) {
        ShowError(LoadConfigString(50226));
        return false;
    }
    // The data on the clipboard so far are replaced: their cut, if any, is
    // no longer pending and only loses its marks.
    ClearCutMarks();
    // With the token at 0, a late notice from the replaced source is ignored by OnClipboardChanged
    // and can't delete anything.
    m_cutToken = 0;
    // Tells the source which format, when requested, confirms this cut. It has to be known before
    // another program can reach the source.
    if (cut) source->SetConfirmation(storage.GetReserved(), CLIPFORMAT(GetConfirmFormat(storage.GetReserved())));
    // The clipboard can hold the source longer than the document lives. The callback checks the
    // weak pointer before it uses this.
    std::weak_ptr<int> alive = m_alive;
    source->SetNotify([this, alive](bool pasted, DWORD token) {
        if (!alive.expired()) OnClipboardChanged(pasted, token);
    });
    // If the clipboard refuses the data, no cut is pending and no item is marked.
    if (!m_clipboard->SetDataObject(source)) return false;
    if (cut) {
        m_cutToken = storage.GetReserved();
        MarkCutItems(storage);
    }
    return true;
}

// A drag is built as a copy with token 0, because whether it moves the rows is known only at the
// drop. The source takes over the storage instead of rendered bytes.
CComPtr<IDataObject> COPCDocument::CreateDragSource(const std::vector<CTagItem*>& items)
{
    auto storage = std::make_unique<CDataStorage>(*this, false, 0);
    for (CTagItem* item : items) {
        if (item == nullptr) continue;
        if (CTagLevel* level = GetDatabase().FindLevel(item->GetHandle()))
            storage->AddLevel(level, false, nullptr);
        else
            storage->AddItem(item, nullptr);
    }
    CComPtr<COPCOleDataSource> source = NewDataSource(m_clipboardFormats, *storage);
    source->SetStorage(std::move(storage));
    return CComPtr<IDataObject>(source.p);
}

// Looks the items up again by handle and skips those no longer registered. Only the top entries of
// the storage are marked, not the children inside a copied level.
void COPCDocument::MarkCutItems(const CDataStorage& storage)
{
    for (const auto& item : storage.GetItems())
        if (CTagItem* found = FindItemInRegistry(item->GetSourceHandle())) SetItemCut(found, true, nullptr);
    for (const auto& level : storage.GetLevels())
        if (CTagItem* found = FindItemInRegistry(level->GetSourceHandle())) SetItemCut(found, true, nullptr);
}

// A notice counts only for the cut now pending. Pasted data delete the cut items; otherwise they
// just lose their marks.
void COPCDocument::OnClipboardChanged(bool pasted, DWORD token)
{
    if (token == 0 || token != m_cutToken) return;
    // Cleared before the items are deleted, so a repeated notice for the same cut does nothing.
    m_cutToken = 0;
    if (pasted)
        DeleteCutItems();
    else
        ClearCutMarks();
}

// ---- Accepting ----

bool COPCDocument::CanAcceptData(IDataObject* data, CTagItem* target)
{
    // Only the descriptor is read. One that can't be loaded means "not accepted", without the
    // message that ReadStorage shows.
    std::vector<BYTE> bytes;
    if (!HasOurFormats(data) || !ReadFormat(data, m_clipboardFormats[FORMAT_DESCRIPTOR], bytes)) return false;
    try {
        return CDescDataStorage::Load(bytes.data(), bytes.size()).IsAcceptedBy(target, GetTablesDef());
    } catch (const CArchiveError&) {
        return false;
    }
}

bool COPCDocument::CanDropData(IDataObject* data, CTagItem* target)
{
    if (IsReadOnly()) return false;
    // Custom data are asked about first and are enough by themselves; the document's own formats
    // needn't be present then.
    if (CanDropCustomData(data, target)) return true;
    return CanAcceptData(data, target);
}

bool COPCDocument::CanPaste(CTagItem* item)
{
    // An item being edited takes no paste, nor does a level with pending edits, checked next.
    if (item == nullptr || item->GetEditState() != EDIT_NONE || m_clipboard == nullptr) return false;
    if (CTagLevel* level = item->AsLevel(); level && level->HasPendingEdits()) return false;
    CComPtr<IDataObject> data = m_clipboard->GetDataObject();
    return data && CanDropData(data, item);
}

// ---- Paste and drop ----

std::unique_ptr<CDataStorage> COPCDocument::ReadStorage(IDataObject* data)
{
    // Returns null silently when the data format is missing, but reports data that are there and
    // can't be loaded.
    std::vector<BYTE> bytes;
    if (!ReadFormat(data, m_clipboardFormats[FORMAT_DATA], bytes)) return nullptr;
    try {
        return CDataStorage::Load(bytes.data(), bytes.size(), GetTransferDepth());
    } catch (const CArchiveError&) {
        ShowError(LoadConfigString(kUnexpectedFormat));
        return nullptr;
    }
}

bool COPCDocument::PasteItems(CTagItem* item)
{
    if (item == nullptr || m_clipboard == nullptr) return false;
    CComPtr<IDataObject> data = m_clipboard->GetDataObject();
    return data && DoPasteItems(data, item->GetHandle());
}

// Accepts, loads and inserts the rows, then lets DoCustomPasteItems run with the map of pasted
// names. All of it shares one batch, which InsertStorage joins instead of opening its own.
bool COPCDocument::DoPasteItems(IDataObject* data, DWORD targetHandle)
{
    CWaitCursor wait;
    CTagLevel* target = GetDatabase().FindLevel(targetHandle);
    if (target == nullptr) return false;
    // Only a completed paste of a cut confirms it to its source, which then
    // deletes the items: a cut of this document within the paste's batch
    // (one move), another's once the batch has committed the rows here.
    const auto confirm = [this, data](DWORD token) {
        // The bytes are of no interest: the request for the token's format is itself the message
        // to the source.
        std::vector<BYTE> none;
        ReadFormat(data, GetConfirmFormat(token), none);
    };
    DWORD othersCut = 0;
    bool result = false;
    {
        CTransactionOb scope(this, TRANSACTION_PASTE);
        std::map<std::string, DWORD> names;
        if (CanAcceptData(data, target)) {
            std::unique_ptr<CDataStorage> storage = ReadStorage(data);
            if (storage) {
                // InsertStoredRow fills this map with the new handle for each source path. The map
                // is local, so the pointer is taken back right after the insertion.
                m_pasteNames = &names;
                const bool inserted = InsertStorage(*storage, target);
                m_pasteNames = nullptr;
                // A paste with any failed or cancelled row yields token 0, so the source keeps all
                // its items.
                const DWORD token = inserted && storage->IsMove() ? storage->GetReserved() : 0;
                if (token != 0 && token == m_cutToken)
                    confirm(token);
                else
                    othersCut = token;
            }
        }
        result = DoCustomPasteItems(data, targetHandle, names);
    }
    // Runs after the scope has closed, when m_batchError tells whether the commit failed. The
    // other document must not delete its items if the rows here were lost.
    if (othersCut != 0 && !m_batchError) confirm(othersCut);
    return result;
}

bool COPCDocument::DoDrop(IDataObject* data, DWORD targetHandle, DWORD dropEffect)
{
    CTagLevel* target = GetDatabase().FindLevel(targetHandle);
    if (target == nullptr) return false;
    bool result = false;
    std::map<std::string, DWORD> names;
    if (CanAcceptData(data, target)) {
        std::unique_ptr<CDataStorage> storage = ReadStorage(data);
        if (storage == nullptr) return false;
        // The drag was stored as a copy, so the drop effect decides here whether InsertStorage
        // treats it as a move.
        storage->SetMove(dropEffect == kDropEffectMove);
        m_pasteNames = &names;
        result = InsertStorage(*storage, target);
        m_pasteNames = nullptr;
        if (!result) return false;
    }
    if (!DoCustomDropItems(data, targetHandle, names, dropEffect)) return false;
    return result;
}

// Makes the stored rows below the target, items before levels, and returns true only if every one
// of them succeeded. DoPasteItems relies on that before it confirms a cut.
bool COPCDocument::InsertStorage(CDataStorage& storage, CTagItem* target)
{
    if (IsReadOnly()) {
        GetConfigUI().MessageBox(LoadConfigString(kReadOnly), MB_OK | MB_ICONSTOP);
        return false;
    }
    CTagLevel* destination = target ? GetDatabase().FindLevel(target->GetHandle()) : nullptr;
    if (destination == nullptr) return false;
    const bool move = storage.IsMove();
    // Only within one database can a row land where it already is or a level land inside itself;
    // the checks for that are skipped otherwise.
    const bool sameDatabaseMove = move && storage.GetSourcePath() == GetPathName();
    // Opens a batch of its own only if none is active, as in a drop; a paste has already opened
    // one.
    CTransactionOb scope(this, TRANSACTION_PASTE, !m_transactions.IsActive());
    std::unique_ptr<IProgressDialog> progress = GetConfigUI().CreateProgressDialog();
    GetProgressParams(move ? kProgressMove : kProgressCopy, *progress, LONG(storage.CountAll()));
    CIDSizeInfo counts;
    storage.CountByTable(counts);
    // IDs are reserved table by table for the whole storage before the first row is made.
    for (const auto& [table, count] : counts.GetCounts()) ReserveIDs(table, count);

    // Every failure is reported; the user decides whether the rest goes on.
    bool failed = false;
    bool stop = false;
    // Anything but Yes stops the loops. The box for the last entry has only an OK button, which
    // also sets stop, but nothing is left to skip by then.
    auto report = [&](const CDataItem& stored, UINT error, bool last) {
        failed = true;
        if (ReportCopyMoveError(move, storage.GetSourcePath(), stored, destination, error, last) != IDYES) stop = true;
    };
    try {
        const auto& items = storage.GetItems();
        const auto& levels = storage.GetLevels();
        for (size_t i = 0; !stop && i < items.size(); ++i) {
            UINT error = 0;
            // An item is the last entry only if no levels follow it, since the levels are inserted
            // afterwards.
            if (!InsertStorageItem(*items[i], destination, error, progress.get(), sameDatabaseMove))
                report(*items[i], error, i + 1 == items.size() && levels.empty());
        }
        for (size_t i = 0; !stop && i < levels.size(); ++i) {
            UINT error = 0;
            if (!InsertStorageLevel(*levels[i], destination, error, sameDatabaseMove, progress.get()))
                report(*levels[i], error, i + 1 == levels.size());
        }
    } catch (const CUserException&) {
        // A cancel counts as a failure, so the cut isn't confirmed. Rows saved before it are not
        // taken back here.
        failed = true;
    }
    progress->Finish();
    return !failed;
}

bool COPCDocument::InsertStorageItem(const CDataItem& stored, CTagLevel* destination, UINT& errorId,
                                     IProgressDialog* progress, bool sameDatabaseMove)
{
    return InsertStoredRow(stored, destination, errorId, progress, sameDatabaseMove) != nullptr;
}

// Makes one row in steps: find the table, check the columns, build the values, insert, name, save.
// A null result comes with the message for the failed step in errorId.
CTagItem* COPCDocument::InsertStoredRow(const CDataItem& stored, CTagLevel* destination, UINT& errorId,
                                        IProgressDialog* progress, bool sameDatabaseMove)
{
    if (sameDatabaseMove) {
        CTagItem* source = FindItemByPath(stored.GetItemPath(), stored.GetTableName());
        // Moving a row to the parent it already has is refused, as it would only replace the row
        // with a renamed copy.
        if (source && source->GetParent() == destination) {
            errorId = 50234;
            return nullptr;
        }
    }
    // A stored type ID picks the table directly; without one, the class of the row has to identify
    // it among the destination's child tables.
    CDataAccessBase* table = stored.GetTypeID() != 0
                                 ? FindChildTable(destination, stored.GetTypeID())
                                 : FindChildTableByClass(destination->GetTable(), stored.GetAccessorClass());
    if (table == nullptr) {
        errorId = 50224;
        return nullptr;
    }
    // SetPendingValues assigns by position, so stored columns that don't match the table must be
    // refused before that.
    if (!stored.MatchesColumns(*table)) {
        errorId = 50225;
        return nullptr;
    }
    CValueArray values;
    // Done before InsertItem, so values that can't be built leave no new row behind.
    if (!stored.BuildInsertValues(*table, *this, values)) {
        errorId = 50226;
        return nullptr;
    }
    CTagItem* copy = InsertItem(destination, table->GetTypeID(), true, nullptr, nullptr);
    if (copy == nullptr) {
        errorId = 50226;
        return nullptr;
    }
    CItemEditGuard guard(copy, *this);
    // The save sets the ID, the parent keys and the sequence anew.
    SetPendingValues(copy, values);
    // The key is the path at the source, since the name of the copy may still change below.
    if (m_pasteNames) (*m_pasteNames)[stored.GetItemPath()] = copy->GetHandle();
    // Needs the pasted values in place, because the name to be checked against the siblings is
    // among them. The hook and the progress text after it then see the final name.
    MakeCopyName(copy);
    OnItemPasted(copy);
    if (progress) {
        std::string path;
        GetItemPath(path, copy);
        FormatProgressText(*progress, 1, stored.GetItemPath(), path);
    }
    if (!SaveItem(copy, nullptr, true)) {
        errorId = 50227;
        return nullptr;
    }
    return copy;
}

// Makes the level's own row, then its items, then its child levels by recursion.
bool COPCDocument::InsertStorageLevel(const CDataLevel& stored, CTagLevel* destination, UINT& errorId,
                                      bool sameDatabaseMove, IProgressDialog* progress)
{
    if (sameDatabaseMove) {
        CTagItem* found = FindItemByPath(stored.GetItemPath(), stored.GetTableName());
        CTagLevel* source = found ? GetDatabase().FindLevel(found->GetHandle()) : nullptr;
        // Refuses a level moved onto itself or to the parent it already has.
        if (source && (source == destination || source->GetParent() == destination)) {
            errorId = 50234;
            return false;
        }
        // Moving A into A\B would put the copy inside the subtree that the move then deletes.
        if (source && destination->HasAncestor(source)) {
            errorId = 50235;
            return false;
        }
    }
    // The move checks were made above for the whole level, and its children go under a new row, so
    // they pass false from here on.
    CTagItem* row = InsertStoredRow(stored, destination, errorId, progress, false);
    CTagLevel* copy = row ? GetDatabase().FindLevel(row->GetHandle()) : nullptr;
    if (copy == nullptr) {
        // The row was made, but its table isn't one of levels, so it can't take the children.
        if (row) errorId = 50224;
        return false;
    }
    // The first child that fails ends the level, and the rows already made stay. Its errorId goes
    // up to InsertStorage, which reports it under the path of the top level.
    for (const auto& item : stored.GetItems())
        if (!InsertStorageItem(*item, copy, errorId, progress, false)) return false;
    for (const auto& level : stored.GetLevels())
        if (!InsertStorageLevel(*level, copy, errorId, false, progress)) return false;
    return true;
}

// Matches both the parent table and the row class, and returns the first table in list order that
// fits.
CDataAccessBase* COPCDocument::FindChildTableByClass(CDataAccessBase* parentTable, const std::string& rowClass)
{
    if (parentTable == nullptr) return nullptr;
    for (CDataAccessBase* table : GetTablesDef().GetTableList())
        if (table->GetParentTableName() == parentTable->GetOwnName() && table->GetAccessorClass() == rowClass)
            return table;
    return nullptr;
}

// The position in values is the column index. Stops at the first value refused, leaving the
// earlier ones set.
bool COPCDocument::SetPendingValues(CTagItem* item, const CValueArray& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        if (!SetItemValueAt(item, int(i), values[i], true)) return false;
    return true;
}

// Builds the message from parts and returns the button pressed. The source database is named only
// when it isn't this one.
int COPCDocument::ReportCopyMoveError(bool move, const std::string& sourcePath, const CDataItem& stored,
                                      CTagItem* destination, UINT messageId, bool last)
{
    std::string text;
    if (sourcePath != GetPathName()) text = FormatConfigString(50232, sourcePath.c_str());
    std::string destinationPath;
    GetItemPath(destinationPath, destination);
    text += FormatConfigString(50222, stored.GetItemPath().c_str(), destinationPath.c_str());
    text += LoadConfigString(move ? 50228 : 50229);
    text += LoadConfigString(messageId);
    // The question whether to go on is added only while entries remain, in step with the Yes and
    // No buttons below.
    if (!last) text += LoadConfigString(move ? 50230 : 50231);
    return GetConfigUI().MessageBox(text, last ? MB_OK | MB_ICONSTOP : MB_YESNO | MB_ICONQUESTION);
}

} // namespace configdoc
