// The configurator's one document. It owns the database object of its
// edition (the connection and the item registry), the item tree, the change
// bookkeeping and the transaction objects, and every change of the
// configuration passes through its item operations: insert, edit, save,
// cancel and delete, which stamp IDs, parent keys and change sequences in
// the order the running server relies on, announce each change to the views
// with an update hint and report failures in one wording. It also names
// items (item paths, location paths, the name rules), converts values
// between their stored and displayed forms and keeps the list column
// definitions. Abstract: the editions supply the database object.
//
// The document installs itself as the database layer's document while it
// lives. Questions and messages go through the configurator's IConfigUI,
// what concerns the main window through IMainFrame.
// User-interface thread only; no locks.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/document/CDocumentBase.h"
#include "configurator/document/CListSortSupport.h"
#include "configurator/document/CListViewColDefinition.h"
#include "configurator/document/IDatabaseExporter.h"
#include "configurator/document/ItemImages.h"
#include "configurator/document/IMainFrame.h"
#include "configurator/document/IMonitorConnection.h"
#include "configurator/document/ITableCsvTransfer.h"
#include "configurator/document/CTagItemDataStore.h"
#include "configurator/database/CChangeTracking.h"
#include "configurator/database/CConfigDatabase.h"
#include "configurator/database/CEnumConversions.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/database/CTagItem.h"
#include "configurator/database/CTransactionOb.h"
#include "configurator/database/IConfigDocument.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/uiseam/IProgressDialog.h"
#include "platform/com/AtlComPtr.h"
#include "platform/com/ObjIdl.h"
#include "platform/db/CDataSource.h"
#include "platform/db/CDbValue.h"
#include "platform/win/WinTypes.h"

namespace configdoc {

class CDataItem;
class CDataLevel;
class CDataStorage;
class IClipboard;

using configdb::CConfigDatabase;
using configdb::CDataAccessBase;
using configdb::COLEDBException;
using configdb::CRootLevel;
using configdb::CTagItem;
using configdb::CTagLevel;
using configdb::CTransactionOb;
using configdb::CTransactionObjectsManager;
using configdb::CValueArray;

// Command ids the document handles or posts.
enum : UINT {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE_AS = 57604,
    ID_EDIT_RENAME_LIST = 40003,
    ID_EDIT_RENAME_TREE = 40013,
    ID_DYNAMIC_SORT_BY = 40100,
    ID_DYNAMIC_SHOW_COLUMN = 40101,
    ID_DYNAMIC_NEW = 40102,
    ID_EXPORT_CSV_FIRST = 32794,
    ID_EXPORT_CSV_LAST = 32802,
    ID_IMPORT_CSV_FIRST = 32803,
    ID_IMPORT_CSV_LAST = 32811,
};

// The identity of a runtime server: its class id and ProgID.
struct SERVER_IDENT {
    GUID clsid{};
    std::string progId;
};

// What the multiply dialog shows and hands over (IConfigUI.h).
using CMultiplyParams = configuiseam::CMultiplyDialogData;

class COPCDocument : public CDocumentBase,
                     public configdb::CEnumConversions,
                     public configdb::IConfigDocument,
                     public configdb::IConnectionEvents {
public:
    COPCDocument();
    ~COPCDocument() override;

    // The document in use (null while there is none).
    static COPCDocument* GetDocument();

    virtual CConfigDatabase& GetDatabase() = 0;
    configdb::CTablesDef& GetTablesDef() override { return GetDatabase().GetTablesDef(); }
    CTransactionObjectsManager& GetTransactions() override { return m_transactions; }
    configdb::CModifiedSequences& GetModifiedSequences() { return m_modified; }
    configdb::CDeletedObjects& GetDeletedObjects() { return m_deleted; }
    CListViewColDefinition& GetColumnDefinitions() { return m_columns; }
    CListSortSupport& GetSortSupport() { return m_sortSupport; }
    const CBitmapDef& GetBitmaps() const { return m_bitmaps; }
    CRootLevel* GetRootLevel() const { return m_root.get(); }
    bool IsConnected() { return GetDatabase().IsConnected(); }
    void SetMainFrame(IMainFrame* frame) { m_frame = frame; }
    IMainFrame* GetMainFrame() const { return m_frame; }

    // ---- Life cycle (COPCDocument.cpp) ----
    // The guarded connection operations: a database failure is reported and
    // gives false.
    bool OpenDatabase(const std::string& path);
    bool BrowseDatabase(std::string& path);
    bool CreateDatabase();
    bool SaveDatabaseAs();
    // Path, title and tree made to match the connection.
    bool ResetForDatabase(bool addToRecentFiles);
    // Ends every open batch and closes the database; the tree goes.
    void CloseDatabase();
    // Compacts the open database (after a backup copy beside it when asked)
    // and rebuilds the tree; false (reported) when it could not compact.
    // The database stays open either way.
    bool CompactOpenDatabase(bool backup = false, db::CCompactResult* result = nullptr);
    // Compacts a database file no one has open; false (reported) on failure.
    bool CompactDatabaseFile(const std::string& path, bool backup, db::CCompactResult* result = nullptr);
    // Command 40107: the compaction dialog, then the connected database or
    // another file compacted and the sizes shown; true when it was done.
    bool OnCompactRepair();
    // The backup copy's name: the extension replaced by ".~db", or ".~db"
    // added to a name without one.
    static std::string MakeBackupFileName(const std::string& name);
    // The framework entries and the file commands.
    bool OnNewDocument();
    bool OnOpenDocument(const std::string& path);
    // Ends every batch and closes the database; false while the frame is busy.
    bool OnCloseDocument();
    void OnFileNew();
    void OnFileOpen();
    void OnFileSaveAs();
    bool CanFileSaveAs() { return IsConnected() && !GetDatabase().IsOpenedByDataLink(); }
    // Command 40040: the whole tree read again (after a question when the
    // form holds changes).
    void OnGlobalRefresh();
    bool CanGlobalRefresh() { return IsConnected(); }
    // Command 40041: the current level's subtree read again.
    void OnSubtreeRefresh();
    bool CanSubtreeRefresh();
    // Whether the subtree may be reloaded: asks when items below it hold
    // pending edits.
    virtual bool ConfirmSubtreeRefresh(CTagLevel* level);
    // Command 40046: every table of the database into one text file, which
    // replaces the chosen one only when the export completed.
    void SetDatabaseExporter(IDatabaseExporter* exporter) { m_exporter = exporter; }
    void OnExportAll();
    bool CanExportAll() { return IsConnected() && m_exporter != nullptr; }
    // Command 40047: the connection properties dialog.
    void OnDBProperties();
    bool CanDBProperties() { return IsConnected(); }
    // The file name proposed for the export: the title with ".txt".
    std::string GetExportFileName() const;
    // The title, with " (READ ONLY)" for a read-only database.
    std::string GetDisplayTitle();
    void OnDatabaseOpened(db::CSession& session) override;
    // The free bytes of the volume of a folder (false when the system can't
    // tell); compaction writes its copy there.
    virtual bool GetVolumeFreeBytes(const std::string& folder, double& freeBytes);
    void OnDatabaseClosed() override;
    virtual bool IsReadOnly() { return GetDatabase().IsReadOnly(); }

    // Loads a level's children; a failure is reported with its type name
    // and path, false.
    bool LoadLevelChildren(CTagLevel* level);
    // The string-table text of a type id up to its first tab, without "&".
    static std::string LoadTypeName(UINT typeId);
    DWORD GetCurrentItem() const { return m_currentItem; }
    DWORD GetCurrentParent() const { return m_currentParent; }
    DWORD GetContextItem() const { return m_contextItem; }
    void SetContextItem(DWORD handle) { m_contextItem = handle; }
    bool SetCurrentItem(DWORD handle, IDocumentView* view);
    void UpdateDynamicMenus(DWORD handle, bool rebuild);
    // The commands of the dynamic menus: placeholder 40101 shows or hides
    // the column key of the current level's list, 40100 sorts that list by
    // it, 40102 inserts a new item of type key (under the context item when
    // the menu is the tree's).
    void OnDynaMenuCommand(UINT placeholderId, UINT key, IDocumentView* view);
    struct CCommandState {
        bool enabled = false;
        bool checked = false;
    };
    CCommandState GetDynaMenuCommandState(UINT placeholderId, UINT key, bool treeMenu);
    const std::vector<DWORD>& GetHistory() const { return m_history; }

    // Drops the tree; when connected a new root with the reference map.
    virtual void DeleteContents();
    // Whether the document may close: false while the frame is busy or the
    // user keeps unsaved form changes.
    virtual bool SaveModified();

    // ---- View support and progress (COPCDocumentViews.cpp) ----
    // The panes for an item: its table's form, and for a level the list as
    // the "DetailsView" and "ListView" settings say (empty: no pane).
    virtual void GetItemPanes(CTagItem* item, std::string& listViewClass, std::string& formViewClass);
    // Asks the main frame to show the panes of the current item.
    void ShowItemViews();
    bool CurrentItemHasForm();
    // Command 40042: toggles "DetailsView" and shows the panes anew.
    void OnDialogView();
    virtual void GetProgressParams(int operationKind, configuiseam::IProgressDialog& dialog, LONG range);
    // One step with the line of the dialog's operation kind, each text
    // shortened to the room its line leaves; CUserException after a Cancel.
    virtual void FormatProgressText(configuiseam::IProgressDialog& dialog, LONG delta, const std::string& first,
                                    const std::string& second);
    // An item path shortened to maximum characters: the first segment (or
    // two), "..." and the last ones; the last segment alone when even that
    // does not fit.
    static std::string ShortenPathText(const std::string& text, size_t maximum, const std::string& root,
                                       char separator);

    // ---- The runtime's active database (COPCDocumentActive.cpp) ----
    // Names this database as the one the runtime loads: its path into the
    // value of its kind (data link or file), the other value emptied.
    virtual bool SetAsActiveDatabase();
    // Asks, then makes this database the active one; true when it is the
    // active one afterwards.
    virtual bool MakeActive();
    // Whether the runtime would load this database, by the values the
    // registry holds now.
    virtual bool IsActiveDatabase();
    void OnMakeActive() { MakeActive(); }
    bool CanMakeActive() { return IsConnected() && !IsActiveDatabase(); }

    // ---- The live monitor's connection (COPCDocumentMonitor.cpp) ----
    // How the connection is made; none: Connect fails.
    void SetMonitorConnectionFactory(std::function<std::unique_ptr<IMonitorConnection>()> factory)
    {
        m_monitorFactory = std::move(factory);
    }
    // Connects to the DA server of the edition; 50024 and no connection kept
    // when that fails.
    virtual bool Connect();
    virtual void Disconnect();
    bool IsMonitorConnected() const { return m_monitor != nullptr; }
    virtual bool AddMonitoredItems(const std::vector<CTagItem*>& items);
    // By document item handle: the items may be gone already.
    virtual bool RemoveMonitoredItems(const std::vector<DWORD>& handles);
    // The names from below the address-space root down to the item; false
    // when the item is not in the address space.
    virtual bool GetItemPathNames(std::vector<std::string>& names, CTagItem* item);
    // The item's OPC item ID (empty for a level), resolved once.
    virtual std::string GetOPCItemID(CTagItem* item);
    // A pending update (of that handle, or the oldest); false, outputs
    // untouched, without a connection or update.
    virtual bool GetMonitorValue(DWORD& clientHandle, CComVariant& value, WORD& quality, FILETIME& timeStamp,
                                 bool byHandle);
    virtual bool CanMonitorItem(CTagItem* item) { return true; }

    // ---- Find and replace (COPCDocumentFind.cpp) ----
    // Per search text: -1 when a text column of the item contains it, else 0.
    void FindTextInItem(CTagItem* item, const std::vector<std::string>& searches, std::vector<int>& results,
                        bool matchCase, bool wholeWord);
    // Replaces in the item's columns pair by pair and stores the item when
    // something changed; the number of replacements per pair. False when
    // the item could not be edited or stored.
    bool ReplaceTextInItem(CTagItem* item, const std::vector<std::string>& searches,
                           const std::vector<std::string>& replacements, std::vector<int>& counts, bool matchCase,
                           bool wholeWord, bool showErrors);
    // For the columns that hold no text; the number of replacements.
    virtual int ReplaceTextInValue(CTagItem* item, int column, CComVariant& value, const std::string& search,
                                   const std::string& replacement, bool matchCase, bool wholeWord)
    {
        return 0;
    }

    // ---- Server identity and clipboard formats ----
    virtual bool GetDAServerIdent(SERVER_IDENT& ident) { return false; }
    virtual std::string GetServerClsidText();
    virtual std::string GetClipboardFormatName();
    virtual std::string GetDescriptorFormatName();
    virtual std::string GetDummyFormatName();
    // Descriptor, data and dummy format ids; 0 until registered.
    UINT GetClipboardFormat(int which) const { return m_clipboardFormats[which]; }
    enum : int { FORMAT_DESCRIPTOR = 0, FORMAT_DATA = 1, FORMAT_DUMMY = 2 };

    // ---- Item operations (COPCDocumentItems.cpp) ----
    CTagItem* InsertItem(CTagItem* parent, UINT childTypeId, bool applyDefaults = true, IDocumentView* sender = nullptr,
                         const CValueArray* initialValues = nullptr);
    CTagItem* InsertNewItem(UINT childTypeId, IDocumentView* view);
    bool BeginEditItem(CTagItem* item, IDocumentView* sender = nullptr);
    bool SetItemValueAt(CTagItem* item, int column, const VARIANT& value, bool raw);
    // The same, taking the value: no copy of its text.
    bool SetItemValueAt(CTagItem* item, int column, CComVariant&& value, bool raw);
    bool SetItemValue(CTagItem* item, const std::string& column, const VARIANT& value, bool raw);
    bool SetItemName(CTagItem* item, const std::string& name);
    // Stores the item's pending edit; the modified flag, the form's own
    // unapplied edit, is left as it is.
    bool SaveItem(CTagItem* item, IDocumentView* sender = nullptr, bool showErrors = true);
    bool CancelItemEdit(CTagItem* item, IDocumentView* sender);
    bool CancelItemEdit(CTagItem* item) override { return CancelItemEdit(item, nullptr); }
    bool DeleteItem(CTagItem* item, IDocumentView* sender = nullptr, bool ownScope = true);
    virtual bool ConfirmDelete(CTagItem* item, IDocumentView* sender);
    bool ConfirmDeleteByHandle(DWORD handle, IDocumentView* sender);
    bool CanDeleteSubtree(CTagItem* item);
    virtual bool IsItemReadOnly(CTagItem* item);
    virtual bool CanEdit(CTagItem* item) { return !IsReadOnly(); }
    virtual bool CanEditItem(CTagItem* item);
    virtual bool CanCopyItem(CTagItem* item);
    CComVariant GetNextID(const std::string& sequence);
    void ReportError(CTagItem* item, const COLEDBException& e);
    void ReportItemError(CTagItem* item, UINT messageId, const std::vector<std::string>* details = nullptr);
    // A stop box of text; gathered with the errors while they are gathered.
    void ShowCommandError(const std::string& text);
    // While the outermost of these scopes lives, reported errors are kept
    // instead of shown; when it ends they show in one errors dialog (one
    // error as it would have shown), so that a command failing on many
    // rows asks the user once, not once per row.
    class CGatheredErrors {
    public:
        explicit CGatheredErrors(COPCDocument& document) : m_document(document) { ++m_document.m_gathering; }
        ~CGatheredErrors();
        CGatheredErrors(const CGatheredErrors&) = delete;
        CGatheredErrors& operator=(const CGatheredErrors&) = delete;

    private:
        COPCDocument& m_document;
    };
    virtual bool PostItemCommand(CTagItem* item, IDocumentView* view);
    const std::string& GetLastErrorText() const { return m_lastError; }
    // Off: failures are only kept as the last error text, nothing is shown.
    // Saving switches them on again when it ends.
    void EnableErrorReports(bool on) { m_showErrors = on; }
    bool IsInBatch() const { return m_transactions.IsActive(); }

    // ---- Reading values (COPCDocumentValues.cpp) ----
    void GetItemValue(CComVariant& out, CTagItem* item, int column, bool raw, bool storedOnly = false);
    bool GetItemValueByName(CTagItem* item, const std::string& column, CComVariant& out, bool raw);
    // storedOnly: the name as stored, without a pending edit.
    bool GetItemName(CTagItem* item, std::string& name, bool raw, bool storedOnly = false);
    std::string GetItemText(CTagItem* item, int column);
    LONG GetItemKey(CTagItem* item);
    CValueArray CopyItemValues(CTagItem* item, bool raw);
    // A 32-bit number of a column: 0 when empty or missing, -1 for a value
    // that is no integer.
    LONG GetItemLong(CTagItem* item, const std::string& column, bool raw);
    CTagItem* FindItem(const std::string& table, const VARIANT& key, bool byID);
    int GetNameColumn(const CDataAccessBase& table) override;
    int EnsureColumnDefinitions();
    CDataAccessBase* FindChildTable(CTagItem* parent, UINT typeId) override;
    LONG CountRows(UINT typeId);
    CTagLevel* LookupItem(const std::string& referencedTable);
    virtual bool ConvertUnits(bool toDisplay, CComVariant& value, const std::string& column, UINT typeId);
    // A column of the item's own table, converted by its definition.
    virtual void StoredToDisplayForItem(CComVariant& value, const configdb::DAB_COLUMN_INFO& column, CTagItem* item);
    // False when a Boolean column got a text other than the Yes and No of
    // the current language or of English (the value is then unchanged).
    virtual bool DisplayToStored(CComVariant& value, const std::string& column, UINT typeId);
    virtual bool DisplayToStoredForItem(CComVariant& value, const configdb::DAB_COLUMN_INFO& column, CTagItem* item);

    // ---- Paths and names (COPCDocumentNames.cpp) ----
    virtual std::string GetPathSeparator() const { return "."; }
    virtual char GetInvalidNameChar() const { return '\\'; }
    virtual std::string GetEscapeText() const { return "\\\\"; }
    virtual void BuildLocationPath(std::string& path, CTagItem* item);
    virtual bool SplitLocationPath(const std::string& path, std::vector<std::string>& names);
    virtual bool IsValidName(CTagItem* item);
    // The name holds no invalid character (GetInvalidNameChar).
    bool IsValidNameText(const std::string& name) const;
    virtual void GetItemPath(std::string& path, CTagItem* item) { BuildItemPath(path, item, false); }
    virtual bool ParseLocationPath(std::vector<std::string>& names, const std::string& path);
    virtual void MakeCopyName(CTagItem* item) { MakeCopyColumnValue(item, nullptr); }
    virtual bool IsNameUnique(CTagItem* item) { return IsColumnValueUnique(item, nullptr); }
    void BuildItemPath(std::string& path, CTagItem* item, bool raw);
    bool IsColumnValueUnique(CTagItem* item, const char* column);
    void MakeCopyColumnValue(CTagItem* item, const char* column);
    static bool IsSameValue(const VARIANT& a, const VARIANT& b);
    static std::string MakeMultiplyName(int copyIndex, const CMultiplyParams& params);
    CTagItem* FindChildItem(CTagLevel* parent, const std::string& table, const std::string& name);
    CTagLevel* FindChildLevel(CTagLevel* parent, const std::string& table, const std::string& name);
    CTagItem* FindItemByPath(const std::string& itemPath, const std::string& table);
    CTagItem* FindItemByNames(CTagItem* start, const std::vector<std::string>& names, const std::string& table);
    bool NameToStoredText(std::string& stored, const std::string& name, CDataAccessBase& table);
    static bool IsInTableBranch(CTagItem* item, std::string_view table);

    // ---- Services (COPCDocumentServices.cpp) ----
    void OnBeginBatch() override;
    void OnEndBatch(int updates) override;
    void OnTransactionBegin(CTransactionOb* transaction, int kind) override {}
    void OnTransactionEnd(int updates, CTransactionOb* transaction, int kind) override {}
    void NotifyReferencingItems(CTagItem* item, EUpdateHint hint);
    void SetItemCutMark(CTagItem* item, bool mark) override;
    void SetItemCut(CTagItem* item, bool cut, IDocumentView* sender);
    void ClearCutMarks();
    void DeleteCutItems();
    const std::list<CTagItem*>& GetCutItems() const { return m_cutItems; }
    // Runs one statement with "?" parameters; a failure is reported with
    // the message (when not 0) and gives false.
    bool ExecuteSql(const std::string& sql, const std::vector<db::CDbValue>* parameters, UINT messageId);
    CComVariant EvaluateDefault(const std::string& text) override;
    void ReserveIDs(const std::string& tableName, LONG count) override { GetDatabase().ReserveIDs(tableName, count); }
    std::unique_ptr<CTagLevel> NewTagLevel(CTagLevel* parent, CDataAccessBase* table) override;
    std::unique_ptr<CTagItem> NewTagItem(CTagLevel* parent, CDataAccessBase* table) override;
    // Takes the object out of the tree and frees it (the root included).
    void FreeTagObject(CTagItem* item);
    // Between these, the objects a deletion frees stay allocated (out of
    // every view, flagged deleted, still found by handle) and leave their
    // levels together at the end: one pass over each level's children
    // when many of them are deleted.
    void DeferObjectFrees() { m_deferFrees = true; }
    void FreeDeferredObjects();
    // Loads every level along each reference path below the root, so that
    // all rows a reference may point to are in memory.
    void LoadReferencedTables();
    // The item images of an item; the caller's proposal stays unless the
    // edition knows better.
    virtual void GetItemImages(CTagItem* item, int& image, int& selectedImage) {}
    // The pictures an item shows in the views (EItemImage): its table's;
    // where the table leaves them to the document, GetItemImages with the
    // common data-item picture proposed, so that every item has one.
    // -1 for an object without a table or a level without a picture.
    void GetItemImageIndexes(CTagItem* item, int& image, int& selectedImage);
    virtual void OnCurrentItemChanged(DWORD oldParent, DWORD oldCurrent, DWORD newCurrent) {}
    virtual bool OnBeforeReferenceLookup() { return true; }

    // The per-table CSV commands of the File menu.
    void SetTableCsvTransfer(ITableCsvTransfer* transfer) { m_csv = transfer; }
    ITableCsvTransfer* GetTableCsvTransfer() const { return m_csv; }
    // The table type a CSV command works on; 0 for none.
    static UINT GetCsvCommandTable(UINT commandId);
    virtual bool IsCsvCommandEnabled(UINT commandId) { return false; }
    virtual void OnCsvCommand(UINT commandId) {}

    // ---- Bulk loading (COPCDocumentBulkLoad.cpp) ----
    // Reads every descendant of the item into the tree with one query per
    // table; a table read this way is not read again. False after a
    // database error (not reported); what was attached before stays.
    bool LoadSubtree(CTagItem* item);

    // ---- Multiplying ----
    // Fills what the edition proposes to the dialog for the item.
    virtual void PrepareMultiplyParams(CTagItem* item, CMultiplyParams& params) {}
    // Once per copy, after the copy got its name.
    virtual void PrepareMultipliedItem(CTagItem* source, CTagItem* copy, CMultiplyParams& params) {}
    // The Multiply command (none: the current item); false when nothing
    // was multiplied.
    bool OnMultiply(CTagItem* item);
    // A new copy of the source in edit state 1 under the destination (none:
    // the source's parent); none when it can't be made there.
    CTagItem* CopyItem(CTagItem* source, IDocumentView* sender, CTagLevel* destination);
    // Copies and stores every child of the source below the destination,
    // counting each stored copy; false at the first failure.
    bool CopyChildren(CTagLevel* destination, CTagLevel* source, LONG& stored, configuiseam::IProgressDialog* progress);
    // The items and levels below a level; 0 when they can't be loaded.
    LONG CountSubtree(CTagLevel* level);
    virtual bool RunMultiplyDlg(CTagItem* item, CMultiplyParams& params);
    virtual bool OnMultiplyInsertError(CTagItem* source, CTagItem* failedCopy, const CMultiplyParams& params,
                                       int copyIndex);
    virtual void ReportMultiplyResult(CTagItem* source, LONG asked, LONG stored, LONG failed);
    // The largest number of copies whose numbers (and, in the editions,
    // addresses) stay in their range; at least 0.
    virtual LONG GetMultiplyLimit(CTagItem* item, const CMultiplyParams& params);

    // ---- Copy, cut, paste and drop (COPCDocumentTransfer.cpp) ----
    void SetClipboard(IClipboard* clipboard) { m_clipboard = clipboard; }
    // Puts the rows (levels with everything below them) on the clipboard;
    // a cut marks them. False, the clipboard unchanged, after a cancel or
    // a failure (reported).
    bool CopyToClipboard(CTagItem* item, bool cut);
    bool CopyItemsToClipboard(const std::vector<CTagItem*>& items, bool cut);
    // The data object of a drag of the rows (levels without their
    // children, captured when a target asks for the data).
    CComPtr<IDataObject> CreateDragSource(const std::vector<CTagItem*>& items);
    bool HasOurFormats(IDataObject* data);
    bool CanAcceptData(IDataObject* data, CTagItem* target);
    virtual bool CanDropData(IDataObject* data, CTagItem* target);
    virtual bool CanPaste(CTagItem* item);
    bool PasteItems(CTagItem* item);
    virtual bool DoPasteItems(IDataObject* data, DWORD targetHandle);
    // dropEffect: DROPEFFECT_COPY 1 or DROPEFFECT_MOVE 2.
    virtual bool DoDrop(IDataObject* data, DWORD targetHandle, DWORD dropEffect);
    bool InsertStorage(CDataStorage& storage, CTagItem* target);
    bool InsertStorageItem(const CDataItem& stored, CTagLevel* destination, UINT& errorId,
                           configuiseam::IProgressDialog* progress, bool sameDatabaseMove);
    bool InsertStorageLevel(const CDataLevel& stored, CTagLevel* destination, UINT& errorId, bool sameDatabaseMove,
                            configuiseam::IProgressDialog* progress);
    CDataAccessBase* FindChildTableByClass(CDataAccessBase* parentTable, const std::string& rowClass);
    bool SetPendingValues(CTagItem* item, const CValueArray& values);
    virtual int ReportCopyMoveError(bool move, const std::string& sourcePath, const CDataItem& stored,
                                    CTagItem* destination, UINT messageId, bool last);
    void MarkCutItems(const CDataStorage& storage);
    // From this document's clipboard data: a paste of the cut with this
    // token completed (its rows are deleted), or the data were released
    // (the marks are cleared). Other tokens change nothing.
    void OnClipboardChanged(bool pasted, DWORD token);
    // The format whose request confirms the paste of the cut with this token.
    UINT GetConfirmFormat(DWORD token);
    // How deep transfer records may nest: the depth of the table model.
    int GetTransferDepth();

protected:
    // For the editions' destructors: ends every batch, frees the tree and
    // closes the database while the edition's database object still lives.
    void ReleaseForDestruction();

    // ---- Hooks of the editions ----
    virtual bool CanInsertItem(CTagItem* parent, UINT childTypeId) { return true; }
    virtual bool CanBeginEdit(CTagItem* item) { return true; }
    virtual bool CanDeleteItem(CTagItem* item) { return true; }
    virtual bool OnBeforeCommit(CTagItem* item, const CValueArray* oldValues, const CValueArray& newValues)
    {
        return true;
    }
    virtual bool CanCancelEdit(CTagItem* item) { return true; }
    virtual void OnItemInserted(CTagItem* item) {}
    virtual void OnEditBegun(CTagItem* item) {}
    virtual bool OnItemRemoved(CTagItem* item) { return IsInBatch(); }
    virtual bool OnItemCommitted(CTagItem* item, const CValueArray* oldValues, const CValueArray& storedValues)
    {
        return IsInBatch();
    }
    virtual void OnEditCancelled(CTagItem* item) {}
    virtual void OnNewDatabase() {}
    virtual bool OnBeforeDelete(CTagItem* item) { return true; }
    virtual void OnItemDeleted(CTagItem* item) {}
    virtual bool OnReportItemError(CTagItem* item, std::string& text, UINT messageId,
                                   const std::vector<std::string>* details)
    {
        return false;
    }
    virtual bool CanShowItemError(CTagItem* item, const std::string& text, bool showErrors) { return true; }
    virtual bool OnCommitError(CTagItem* item, const COLEDBException& e, bool showErrors) { return false; }
    virtual bool OnDeleteError(CTagItem* item, const COLEDBException& e, bool showErrors) { return false; }
    virtual bool CanShowError(CTagItem* item, const COLEDBException& e, bool showErrors) { return true; }
    virtual bool GetItemErrorText(std::string& text, CTagItem* item, UINT messageId,
                                  const std::vector<std::string>* details)
    {
        return false;
    }
    // ---- Hooks of the editions for transfers ----
    virtual bool CanDropCustomData(IDataObject* data, CTagItem* target) { return false; }
    virtual bool DoCustomPasteItems(IDataObject* data, DWORD targetHandle, std::map<std::string, DWORD>& names)
    {
        return true;
    }
    virtual bool DoCustomDropItems(IDataObject* data, DWORD targetHandle, std::map<std::string, DWORD>& names,
                                   DWORD dropEffect)
    {
        return true;
    }
    virtual void OnItemPasted(CTagItem* item) {}
    virtual void OnItemCopied(CTagItem* source, CTagItem* copy) {}

private:
    bool CommitItem(CTagItem* item, bool& stored, IDocumentView* sender);
    bool FindMissingRequiredValue(CTagItem* item, std::string& caption);
    void WriteSequencesOutsideBatch();
    // A batch writes its rows in one database transaction, committed when
    // the batch ends; each row inside it gets a savepoint of its own.
    void BeginBatchTransaction();
    void EndBatchTransaction();
    db::CSession* GetBatchSession();
    void RemoveSubtreeFromViews(CTagItem* item, IDocumentView* sender);
    void RemoveItemFromViews(CTagItem* item, IDocumentView* sender);
    void BuildReferenceMap();
    bool AskFileOpenAgain(const std::string& path);
    CTagItem* FindItemInRegistry(DWORD handle);
    // The table name of the current level's column set; empty when none.
    std::string GetCurrentListName();
    bool GetColumnValue(CTagItem* item, int column, CComVariant& value, bool pending);
    // The conversions by a column's definition (null when the type has no
    // such column).
    void ConvertStoredToDisplay(CComVariant& value, const configdb::DAB_COLUMN_INFO* info, const std::string& column,
                                UINT typeId);
    bool ConvertDisplayToStored(CComVariant& value, const configdb::DAB_COLUMN_INFO* info, const std::string& column,
                                UINT typeId);
    // Whether the database file's folder has room for its compacted copy;
    // says why not. Without room for a backup copy too, asks whether to go
    // on without one (backup cleared) or not (false).
    bool HasRoomToCompact(const std::string& path, bool& backup);
    // Runs the compaction of an open data source with the backup asked for;
    // reports a failure.
    bool RunCompaction(db::CDataSource& source, const std::string& path, bool backup, db::CCompactResult& result);
    void LoadChildTables(configdb::CDABBranch& branch);
    void BulkLoadTable(configdb::CDABLeaf& node);
    void ReadAllRows(CDataAccessBase& table, CTagItemDataStore& byParent, CTagItemDataStore& byRecursiveParent);
    void DistributeRows(CTagItemDataStore& store, configdb::CDABBranch& branch, CDataAccessBase* table,
                        CDataAccessBase* cloneTarget);
    void AttachRows(CTagItemDataStore& store, configdb::CDABLeaf& node);
    void AddChildrenFromRows(CTagLevel& level, CDataAccessBase* table, CItemData& rows);
    void MarkRecursiveTableLoaded(CTagLevel& level, CDataAccessBase* table);

    CListViewColDefinition m_columns;
    CBitmapDef m_bitmaps;
    CListSortSupport m_sortSupport{*this};
    UINT m_clipboardFormats[3] = {0, 0, 0};
    std::unique_ptr<CRootLevel> m_root;
    DWORD m_currentItem = 0;
    DWORD m_currentParent = 0;
    DWORD m_contextItem = 0;
    bool m_showErrors = true;
    // Errors gathered by the open CGatheredErrors scopes: how many scopes,
    // the first error as it came, one record for each error (the first
    // kGatheredRecords of them) and how many there were in all.
    static constexpr size_t kGatheredRecords = 1000;
    int m_gathering = 0;
    std::string m_gatheredMessage;
    std::vector<db::CDbErrorRecord> m_gatheredFirstRecords;
    std::vector<db::CDbErrorRecord> m_gathered;
    size_t m_gatheredCount = 0;
    bool m_gatheredFirstIsBox = false; // the first was a plain stop box
    // Keeps an error for the gathered dialog.
    void GatherError(const std::string& message, const std::vector<db::CDbErrorRecord>& records, bool box);
    CTransactionObjectsManager m_transactions;
    std::string m_lastError;
    std::vector<DWORD> m_history;
    std::map<std::string, CTagLevel*> m_referenceMap;
    configdb::CModifiedSequences m_modified;
    configdb::CDeletedObjects m_deleted;
    std::list<CTagItem*> m_cutItems;
    bool m_cancelling = false;
    bool m_deferFrees = false;
    std::vector<CTagItem*> m_deferredFrees;
    std::optional<COLEDBException> m_batchError;
    bool m_batchTransaction = false;
    IMainFrame* m_frame = nullptr;
    IDatabaseExporter* m_exporter = nullptr;
    // A connection whose server stopped answering is dropped, with 50024.
    void DropLostMonitor();
    std::unique_ptr<IMonitorConnection> m_monitor;
    std::function<std::unique_ptr<IMonitorConnection>()> m_monitorFactory;
    ITableCsvTransfer* m_csv = nullptr;
    // Transfers: the clipboard, the token of the cut on it (0: none), the
    // paste's map from source paths to new handles, and a flag that the
    // data sources' callbacks check, so none reaches a document gone.
    IClipboard* m_clipboard = nullptr;
    DWORD m_cutToken = 0;
    std::map<std::string, DWORD>* m_pasteNames = nullptr;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Reads a format of the data object; false when it has none.
    bool ReadFormat(IDataObject* data, UINT format, std::vector<BYTE>& bytes);
    std::unique_ptr<CDataStorage> ReadStorage(IDataObject* data);
    bool PutOnClipboard(CDataStorage& storage, bool cut);
    // InsertStorageItem's work; the stored copy, or none with the error id.
    CTagItem* InsertStoredRow(const CDataItem& stored, CTagLevel* destination, UINT& errorId,
                              configuiseam::IProgressDialog* progress, bool sameDatabaseMove);
};

} // namespace configdoc
