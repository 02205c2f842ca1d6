/*
 * Ties the open configuration database to the tree of items, the views and the frame. Commands
 * that open, create, close, save or compact a database first change the connection and then call
 * ResetForDatabase, which takes the title from the connection as it now is and has DeleteContents
 * free the old tree and load a new one. The guarded operations report a COLEDBException and return
 * false, so some file commands compare the connection state before and after to see whether
 * anything changed. Moving to another item goes through SetCurrentItem, which settles unsaved
 * edits first.
 */
#include "configurator/document/COPCDocument.h"

#include <algorithm>

#include "configurator/document/ClipboardFormats.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/com/ObjBase.h"
#include "platform/win/WinString.h"

namespace configdoc {

using namespace configdb;
using namespace configuiseam;

namespace {

COPCDocument* g_document = nullptr;

constexpr char kFormatPrefix[] = "DUVIdodudorivav_";

} // namespace

COPCDocument::COPCDocument()
{
    m_transactions.SetDocument(this);
    g_document = this;
    SetConfigDocument(this);
}

COPCDocument::~COPCDocument()
{
    // The edition's database object is gone already: only the tree and the
    // bookkeeping of this part are left to free.
    if (g_document == this) g_document = nullptr;
    // A document created later may have registered itself already, and its registration must stay.
    if (GetConfigDocument() == this) SetConfigDocument(nullptr);
    m_transactions.ReleaseAll(false);
    m_cutItems.clear();
    m_root.reset();
}

COPCDocument* COPCDocument::GetDocument()
{
    return g_document;
}

// Does the part of the teardown that needs the database object, which the destructor no longer
// has. It must therefore run before destruction starts.
void COPCDocument::ReleaseForDestruction()
{
    if (m_monitor) {
        m_monitor->Disconnect();
        m_monitor.reset();
    }
    m_transactions.ReleaseAll(true);
    m_transactions.SetDocument(this);
    m_root.reset();
    m_cutItems.clear();
    GetDatabase().Close();
}

// ---- Guarded connection operations ----

bool COPCDocument::OpenDatabase(const std::string& path)
{
    try {
        return GetDatabase().Open(path);
    } catch (const COLEDBException& e) {
        ReportError(nullptr, e);
        return false;
    }
}

bool COPCDocument::BrowseDatabase(std::string& path)
{
    try {
        // A false result with path filled in means a chosen file did not open; an empty path means
        // the user cancelled. OnFileOpen relies on the difference.
        return GetDatabase().BrowseAndOpen(path);
    } catch (const COLEDBException& e) {
        ReportError(nullptr, e);
        return false;
    }
}

bool COPCDocument::CreateDatabase()
{
    try {
        if (!GetDatabase().CreateNew()) return false;
    } catch (const COLEDBException& e) {
        ReportError(nullptr, e);
        return false;
    }
    OnNewDatabase();
    return true;
}

bool COPCDocument::SaveDatabaseAs()
{
    try {
        return GetDatabase().SaveAs();
    } catch (const COLEDBException& e) {
        ReportError(nullptr, e);
        return false;
    }
}

bool COPCDocument::ResetForDatabase(bool addToRecentFiles)
{
    std::string name;
    // The name comes from the connection and not from the caller, so this also fits after a failed
    // open, when the path is cleared and the title comes from the string table.
    if (IsConnected() && GetDatabase().GetDataSourceName(name)) {
        SetPathName(name);
        if (addToRecentFiles && m_frame) m_frame->AddToRecentFileList(name);
    } else {
        ClearPathName();
        SetTitle(LoadConfigString(61443));
    }
    SetModifiedFlag(false);
    DeleteContents();
    return true;
}

void COPCDocument::CloseDatabase()
{
    m_transactions.ReleaseAll(true);
    m_transactions.SetDocument(this);
    GetDatabase().Close();
    ResetForDatabase(false);
}

bool COPCDocument::CompactOpenDatabase(bool backup, db::CCompactResult* result)
{
    CConfigDatabase& database = GetDatabase();
    // Refused while a transaction is active, since the source is taken away from the database
    // further down.
    if (!database.IsConnected() || database.IsReadOnly() || m_transactions.IsActive()) return false;
    const std::string path = win::Utf16ToUtf8(database.GetDataSource()->GetDataSourcePath());
    if (!HasRoomToCompact(path, backup)) return false;
    try {
        // Pending bookkeeping is written while the database is still attached. A failure stops
        // here with the connection and the tree left in place.
        m_deleted.Flush();
        m_modified.WriteAll();
    } catch (const COLEDBException& e) {
        ReportError(nullptr, e);
        return false;
    }
    m_deleted.ClearDeletedObjects(1);
    m_deleted.CleanupSequences();
    std::string name;
    database.GetDataSourceName(name);
    std::unique_ptr<db::CDataSource> source = database.DetachDataSource();
    // Frees the tree, whose rows come from the source now detached; ResetForDatabase builds a new
    // one after the attach.
    DeleteContents();
    db::CCompactResult ignored;
    const bool compacted = RunCompaction(*source, path, backup, result ? *result : ignored);
    bool attached = true;
    try {
        // Attaches again even when the compaction failed, so that the user can go on with the
        // database. An attach error is reported only after a successful compaction, but the result
        // is false in both cases.
        database.AttachDataSource(std::move(source), name);
    } catch (const COLEDBException& e) {
        if (compacted) ReportError(nullptr, e);
        attached = false;
    }
    ResetForDatabase(true);
    if (m_frame) m_frame->ReinitViews();
    return compacted && attached;
}

// ---- Framework entries and file commands ----

bool COPCDocument::OnNewDocument()
{
    GetDatabase().Close();
    ResetForDatabase(true);
    return true;
}

bool COPCDocument::OnOpenDocument(const std::string& path)
{
    GetDatabase().Close();
    const bool opened = OpenDatabase(path);
    ResetForDatabase(true);
    // The former database is closed by now, so after a failure the views have to be set up again
    // here.
    if (!opened && m_frame) m_frame->ReinitViews();
    return opened;
}

bool COPCDocument::OnCloseDocument()
{
    if (m_frame && m_frame->IsBusy()) return false;
    m_transactions.ReleaseAll(true);
    m_transactions.SetDocument(this);
    // The edited database may become the one the runtime loads next.
    MakeActive();
    GetDatabase().Close();
    ResetForDatabase(false);
    return true;
}

void COPCDocument::OnFileNew()
{
    const bool wasConnected = IsConnected();
    // A failed or cancelled command is ignored only when the connection is as before. If the old
    // database was closed and the new one failed, wasConnected is true and IsConnected() false,
    // and the document must still be reset.
    if (!CreateDatabase() && IsConnected() == wasConnected) return;
    ResetForDatabase(true);
    if (m_frame) m_frame->ReinitViews();
}

bool COPCDocument::AskFileOpenAgain(const std::string& path)
{
    return GetConfigUI().MessageBox(FormatConfigString(50004, path.c_str()), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void COPCDocument::OnFileOpen()
{
    std::string path;
    bool first = true;
    while (!BrowseDatabase(path)) {
        // A cancelled first dialog changes nothing; a later one ends the
        // command with what the failed attempts left.
        if (path.empty()) {
            if (first) return;
            break;
        }
        first = false;
        if (!AskFileOpenAgain(path)) break;
        // Cleared so that cancelling the next dialog is seen as an empty path and not as another
        // failed file.
        path.clear();
    }
    ResetForDatabase(true);
    if (m_frame) m_frame->ReinitViews();
}

void COPCDocument::OnFileSaveAs()
{
    const bool wasConnected = IsConnected();
    if (!SaveDatabaseAs() && IsConnected() == wasConnected) return;
    ResetForDatabase(true);
    if (m_frame) m_frame->ReinitViews();
}

void COPCDocument::OnGlobalRefresh()
{
    if (IsModified()) {
        if (GetConfigUI().MessageBox(LoadConfigString(50242), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
            return;
        SetModifiedFlag(false);
    }
    DeleteContents();
    if (m_frame) {
        m_frame->ReinitViews();
        m_frame->ActivateFormView();
    }
}

bool COPCDocument::CanSubtreeRefresh()
{
    return IsConnected() && FindItemInRegistry(m_currentItem) && GetDatabase().FindLevel(m_currentItem);
}

bool COPCDocument::ConfirmSubtreeRefresh(CTagLevel* level)
{
    if (!level->HasPendingEdits()) return true;
    if (GetConfigUI().MessageBox(LoadConfigString(50243), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
        return false;
    SetModifiedFlag(false);
    return true;
}

void COPCDocument::OnSubtreeRefresh()
{
    if (!CanSubtreeRefresh()) return;
    CTagLevel* level = GetDatabase().FindLevel(m_currentItem);
    if (!ConfirmSubtreeRefresh(level)) return;
    // The views are told before Reload replaces the children and again afterwards, even when it
    // failed.
    UpdateAllViews(nullptr, EUpdateHint::SubtreeReloaded, level);
    try {
        level->Reload();
    } catch (const COLEDBException& e) {
        ReportError(level, e);
    }
    UpdateAllViews(nullptr, EUpdateHint::PanesRearranged, level);
}

std::string COPCDocument::GetDisplayTitle()
{
    return IsConnected() && IsReadOnly() ? GetTitle() + " (" + LoadConfigString(50244) + ")" : GetTitle();
}

// ---- Connection notifications ----

void COPCDocument::OnDatabaseOpened(db::CSession& session)
{
    // A read-only database gets no change tracking, and neither does one without a table that has
    // a sequence column.
    if (GetDatabase().IsReadOnly()) return;
    const auto& tables = GetTablesDef().GetTableList();
    if (std::none_of(tables.begin(), tables.end(), [](auto* t) { return t->GetSequenceColumn() != nullptr; })) return;
    m_deleted.ReadTableIDs(session);
    m_modified.SetSession(&session);
    for (CDataAccessBase* table : tables) {
        // A clone stands for its master, which is in the list itself, so handling both would do
        // the work twice.
        if (table->IsClone() || table->GetSequenceColumn() == nullptr) continue;
        m_modified.ResyncTableSequence(*table);
        m_deleted.RegisterTable(table->GetTableName());
        m_deleted.UpdateDeletionSequence(table->GetDeletedSeqName());
    }
    m_deleted.ClearDeletedObjects(1);
}

void COPCDocument::OnDatabaseClosed()
{
    m_modified.Close();
    m_deleted.Close();
    // A batch still running when the database closes keeps what it wrote.
    try {
        EndBatchTransaction();
    } catch (const COLEDBException& e) {
        ReportError(nullptr, e);
    }
}

// ---- Levels and the current item ----

std::string COPCDocument::LoadTypeName(UINT typeId)
{
    // The string may be a menu text: "&Device\tCtrl+D" becomes Device. Without a tab, find gives
    // npos and substr keeps the whole text.
    std::string text = LoadConfigString(typeId);
    text = text.substr(0, text.find('\t'));
    std::erase(text, '&');
    return text;
}

bool COPCDocument::LoadLevelChildren(CTagLevel* level)
{
    if (level == nullptr) return false;
    try {
        level->EnsureLoaded();
        return true;
    } catch (COLEDBException& e) {
        std::string path;
        GetItemPath(path, level);
        // The exception is caught by non-const reference so that the type and path of the level
        // join the message before it is shown.
        e.AddError(50381, LoadTypeName(level->GetTypeID()).c_str(), path.c_str());
        ReportError(level, e);
        return false;
    }
}

CTagItem* COPCDocument::FindItemInRegistry(DWORD handle)
{
    return handle ? GetDatabase().FindItem(handle) : nullptr;
}

bool COPCDocument::SetCurrentItem(DWORD handle, IDocumentView* view)
{
    if (handle == m_currentItem) return true;
    // The order matters: unsaved form input is settled first, then the old item's edit is
    // cancelled, and only then do the current fields change. A refusal at either step leaves the
    // old item current.
    if (!SaveModified()) return false;
    CWaitCursor wait;
    const DWORD oldCurrent = m_currentItem;
    const DWORD oldParent = m_currentParent;
    // The view that moves on asked for no cancel: it hears of it as all do.
    if (CTagItem* old = FindItemInRegistry(oldCurrent); old && old->GetEditState() != configdb::EDIT_NONE)
        if (!CancelItemEdit(old, nullptr)) return false;
    CTagItem* item = FindItemInRegistry(handle);
    m_currentItem = handle;
    m_currentParent = item && item->GetParent() ? item->GetParent()->GetHandle() : 0;
    UpdateDynamicMenus(handle, true);
    ShowItemViews();
    OnCurrentItemChanged(oldParent, oldCurrent, handle);
    m_history.push_back(handle);
    return true;
}

void COPCDocument::UpdateDynamicMenus(DWORD handle, bool rebuild)
{
    if (m_frame == nullptr) return;
    CTagItem* item = FindItemInRegistry(handle);
    m_frame->UpdateDynamicMenus(item && item->GetTable() ? item->GetTable()->GetOwnName() : std::string(), rebuild);
}

// ---- Dynamic menus ----

std::string COPCDocument::GetCurrentListName()
{
    CTagItem* current = FindItemInRegistry(m_currentItem);
    if (current == nullptr || current->GetTable() == nullptr) return {};
    EnsureColumnDefinitions();
    return current->GetTable()->GetOwnName();
}

void COPCDocument::OnDynaMenuCommand(UINT placeholderId, UINT key, IDocumentView* view)
{
    const std::string list = GetCurrentListName();
    switch (placeholderId) {
    case ID_DYNAMIC_SHOW_COLUMN: {
        bool visible = false;
        if (!m_columns.GetVisible(list, key, visible)) return;
        m_columns.SetVisible(list, key, !visible);
        // Views get the address of this local, so they may use it only during the call.
        const CDAColVisChanged change{key, !visible};
        UpdateAllViews(nullptr, EUpdateHint::ColumnVisibility, nullptr, &change);
        break;
    }
    case ID_DYNAMIC_SORT_BY:
        // Choosing a sort column starts ascending, even when the same column was sorted
        // descending.
        if (m_columns.SetSort(list, true, int(key))) UpdateAllViews(nullptr, EUpdateHint::SortChanged);
        break;
    case ID_DYNAMIC_NEW: InsertNewItem(key, view); break;
    default: break;
    }
}

COPCDocument::CCommandState COPCDocument::GetDynaMenuCommandState(UINT placeholderId, UINT key, bool treeMenu)
{
    CCommandState state;
    const std::string list = GetCurrentListName();
    bool visible = false;
    bool ascending = true;
    int sortKey = 0;
    switch (placeholderId) {
    case ID_DYNAMIC_SHOW_COLUMN:
        state.enabled = m_columns.GetVisible(list, key, visible);
        state.checked = visible;
        break;
    case ID_DYNAMIC_SORT_BY:
        state.enabled = m_columns.GetVisible(list, key, visible) && visible;
        state.checked = m_columns.GetSort(list, ascending, sortKey) && sortKey == int(key);
        break;
    case ID_DYNAMIC_NEW: {
        // A menu of the tree acts on the context item, which need not be the current one. An item
        // that is itself still new gets no New command.
        CTagItem* target = FindItemInRegistry(treeMenu ? m_contextItem : m_currentItem);
        state.enabled = IsConnected() && !IsReadOnly() && target && target->GetEditState() != configdb::EDIT_NEW;
        break;
    }
    default: break;
    }
    return state;
}

// ---- Contents ----

void COPCDocument::DeleteContents()
{
    // The format names contain the server's class id, so they are registered again whenever the
    // contents change. Windows returns the same number for a name it already knows.
    const std::string names[3] = {GetDescriptorFormatName(), GetClipboardFormatName(), GetDummyFormatName()};
    for (int i = 0; i < 3; ++i) m_clipboardFormats[i] = RegisterClipboardFormatByName(names[i]);
    // The map holds plain pointers into the tree and must be emptied before the tree is freed.
    m_referenceMap.clear();
    m_history.clear();
    if (m_root) {
        // The views are told while the items still exist, so that they can drop them.
        UpdateAllViews(nullptr, EUpdateHint::TreeFreed);
        m_cutItems.clear();
        m_root.reset();
        m_currentItem = m_currentParent = 0;
    }
    if (IsConnected()) {
        GetTablesDef().ResetFullyLoaded();
        CConfigDatabase& database = GetDatabase();
        m_root = std::make_unique<CRootLevel>(&database, GetTablesDef().GetTableList().front(),
                                              GetTablesDef().GetRootName(), GetTablesDef().IsRootVisible());
        if (LoadLevelChildren(m_root.get())) {
            BuildReferenceMap();
            // The rows a reference can name are read now: a form's choice
            // of them must not wait for the user to open their level.
            LoadReferencedTables();
        }
    }
    ShowItemViews();
}

void COPCDocument::BuildReferenceMap()
{
    m_referenceMap.clear();
    for (const auto& entry : GetTablesDef().GetReferenceIndex()) {
        // The path runs from the root through the fixed levels down to the
        // level that holds the referenced rows.
        CTagLevel* level = m_root.get();
        for (size_t i = 1; level && i < entry->path.size(); ++i) {
            CDataAccessBase* table = entry->path[i];
            // Only read-only tables other than items form fixed levels. For a path of root, A and
            // B with A fixed and B not, the loop finds the level of A, stops at B and records A's
            // level.
            if (!table->IsReadOnly() || table->GetKind() == configdb::DAB_KIND_ITEM) break;
            if (!LoadLevelChildren(level)) {
                level = nullptr;
                break;
            }
            CTagLevel* next = nullptr;
            for (const auto& child : level->GetLevels())
                if (child->GetTable() == table) {
                    next = child->AsLevel();
                    break;
                }
            level = next;
        }
        // A level that could not be loaded or found is entered as null, so readers must check.
        m_referenceMap[entry->referencedTable] = level;
    }
}

bool COPCDocument::SaveModified()
{
    if (m_frame && m_frame->IsBusy()) return false;
    CTagItem* current = FindItemInRegistry(m_currentItem);
    // With no current item or no changes, no question is asked. Auto-apply stands for Yes, Cancel
    // returns with the flag still set, and No drops the flag without saving.
    if (current && IsModified()) {
        int answer = IDYES;
        if (!GetSettingsOptions().m_AutoApplyChanges)
            answer = GetConfigUI().MessageBox(FormatConfigString(50200, current->GetTypeName().c_str()),
                                              MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer == IDCANCEL) return false;
        if (answer == IDYES && m_frame && !m_frame->SaveItemForm()) return false;
    }
    SetModifiedFlag(false);
    return true;
}

// ---- Server identity ----

std::string COPCDocument::GetServerClsidText()
{
    SERVER_IDENT ident;
    if (!GetDAServerIdent(ident)) return kConfiguratorProfileName;
    // A class id in text form takes 38 characters and a final null, so 40 is enough.
    OLECHAR text[40] = {};
    StringFromGUID2(ident.clsid, text, 40);
    return win::Utf16ToUtf8(text);
}

std::string COPCDocument::GetClipboardFormatName()
{
    // Configurators of different servers get different names and so do not see each other's
    // clipboard data.
    return kFormatPrefix + GetServerClsidText();
}
std::string COPCDocument::GetDescriptorFormatName()
{
    return "Descriptor" + GetClipboardFormatName();
}
std::string COPCDocument::GetDummyFormatName()
{
    return "Dummy" + GetClipboardFormatName();
}

} // namespace configdoc
