// The item operations of the document: insert, edit, save, cancel, delete,
// and the reports of their failures.
#include "configurator/document/COPCDocument.h"

#include "configurator/database/CRowSavepoint.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/ShownText.h"
#include "configurator/database/ValueTypes.h"
#include "platform/win/WinString.h"

namespace configdoc {

using namespace configdb;
using namespace configuiseam;

// ---- Creating ----

CTagItem* COPCDocument::InsertItem(CTagItem* parent, UINT childTypeId, bool applyDefaults, IDocumentView* sender,
                                   const CValueArray* initialValues)
{
    // A null parent, a parent that is not a level and a level whose children fail to load all end
    // the same way: no item and no message from here.
    CTagLevel* level = parent ? GetDatabase().FindLevel(parent->GetHandle()) : nullptr;
    if (level == nullptr || !LoadLevelChildren(level)) return nullptr;
    if (!CanInsertItem(level, childTypeId)) return nullptr;
    CDataAccessBase* table = FindChildTable(level, childTypeId);
    if (table == nullptr || !IsConnected()) return nullptr;
    try {
        // Defaults and required columns come from the schema.
        table->ReadSchemaInfo(*GetDatabase().GetSession());
    } catch (const COLEDBException& e) {
        ReportError(level, e);
        return nullptr;
    }
    // Explicit initial values win over the defaults: a caller that passes both gets a row without
    // the schema defaults.
    const bool defaults = applyDefaults && initialValues == nullptr;
    CTagItem* item = nullptr;
    try {
        // The parent level takes ownership of the child, so the raw pointer stays good only while
        // the level holds it. A table of any other kind leaves it null, which is caught below.
        if (table->GetKind() == DAB_KIND_LEVEL) {
            auto child = NewTagLevel(level, table);
            child->InitLevel(level, table, nullptr, &GetDatabase(), defaults, nullptr);
            item = level->AdoptChild(std::move(child));
        } else if (table->GetKind() == DAB_KIND_ITEM) {
            auto child = NewTagItem(level, table);
            child->InitFromRow(level, table, nullptr, &GetDatabase(), defaults);
            item = level->AdoptChild(std::move(child));
        }
    } catch (const CUserException&) {
        return nullptr;
    }
    if (item == nullptr) return nullptr;
    if (initialValues && item->GetEdits()) {
        // The values go into the edit buffer by position and unconverted. The shorter list sets
        // the limit: 5 values for 8 columns fill columns 0 to 4 and leave 5 to 7 as they were
        // initialised.
        CValueArray& edits = *item->GetEdits();
        for (size_t i = 0; i < edits.size() && i < initialValues->size(); ++i) edits[i] = (*initialValues)[i];
    }
    // No view has shown the new item yet, the one that asked for it included.
    UpdateAllViews(nullptr, EUpdateHint::Inserted, item);
    UpdateAllViews(nullptr, EUpdateHint::EditState, item);
    OnItemInserted(item);
    return item;
}

// A request from the tree inserts below the context item, one from any other view, or from none,
// below the current item.
CTagItem* COPCDocument::InsertNewItem(UINT childTypeId, IDocumentView* view)
{
    const bool fromTree = view && view->GetViewKind() == EViewKind::Tree;
    CTagItem* parent = FindItemInRegistry(fromTree ? m_contextItem : m_currentItem);
    CTagItem* item = parent ? InsertItem(parent, childTypeId, true, view) : nullptr;
    // PostItemCommand refuses when the edit on the current item can't be ended. The new item is
    // then cancelled, which frees it, so its pointer must not be returned.
    if (item && !PostItemCommand(item, view)) {
        CancelItemEdit(item, view);
        return nullptr;
    }
    return item;
}

// ---- Editing ----

bool COPCDocument::BeginEditItem(CTagItem* item, IDocumentView* sender)
{
    // The hook is asked before the item changes state, and the views hear of the edit only once
    // BeginEdit has succeeded.
    if (item == nullptr || !CanBeginEdit(item) || !item->BeginEdit()) return false;
    UpdateAllViews(sender, EUpdateHint::EditState, item);
    OnEditBegun(item);
    return true;
}

// Works on a copy, because the other overload converts its argument in place and the caller's
// value must stay as it was.
bool COPCDocument::SetItemValueAt(CTagItem* item, int column, const VARIANT& value, bool raw)
{
    return SetItemValueAt(item, column, CComVariant(value), raw);
}

// Changes the edit buffer only; the database sees the value when CommitItem runs. On false the
// buffer keeps its previous value, but the variant passed in may already have been converted.
bool COPCDocument::SetItemValueAt(CTagItem* item, int column, CComVariant&& value, bool raw)
{
    if (item == nullptr || item->GetEditState() == EDIT_NONE || item->GetEdits() == nullptr) return false;
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = item->GetTable()->GetColumnsInfo(&count);
    if (columns == nullptr || column < 0 || ULONG(column) >= count) return false;
    const DAB_COLUMN_INFO& info = columns[column];
    CComVariant& converted = value;
    try {
        // A raw value skips the conversion from display form to stored form, but still has to fit
        // the column's type below.
        if (!raw && !info.name.empty() && !DisplayToStoredForItem(converted, info, item)) return false;
    } catch (const CUserException&) {
        return false;
    }
    // An empty variant is not coerced, so a column can be cleared whatever its type.
    if (converted.vt != VT_EMPTY && !TryCoerceVariant(converted, DbTypeToVarType(info.binding.wType))) return false;
    (*item->GetEdits())[size_t(column)] = std::move(converted);
    return true;
}

bool COPCDocument::SetItemValue(CTagItem* item, const std::string& column, const VARIANT& value, bool raw)
{
    if (item == nullptr || item->GetTable() == nullptr) return false;
    int index = -1;
    if (item->GetTable()->FindColumn(column, &index) == nullptr) return false;
    return SetItemValueAt(item, index, value, raw);
}

bool COPCDocument::SetItemName(CTagItem* item, const std::string& name)
{
    // An item without a parent can't be renamed. The name is set as a display value, so it passes
    // through the same conversion as typed input.
    if (item == nullptr || item->GetParent() == nullptr || item->GetTable() == nullptr) return false;
    const int column = GetNameColumn(*item->GetTable());
    return column >= 0 && SetItemValueAt(item, column, CComVariant(name.c_str()), false);
}

// ---- Saving ----

void COPCDocument::WriteSequencesOutsideBatch()
{
    // While a batch is active nothing is written here, so the values taken by its saves stay
    // pending.
    if (!m_transactions.IsActive()) m_modified.WriteAll();
}

// Turns the outcome of CommitItem into reports and view updates. Database errors and standard
// exceptions end here as a message and a false result; they don't reach the caller.
bool COPCDocument::SaveItem(CTagItem* item, IDocumentView* sender, bool showErrors)
{
    if (item == nullptr) return false;
    // ReportError and ReportItemError read this flag. Both exits set it to true, so a quiet save
    // does not silence later reports; the text is still kept in m_lastError.
    m_showErrors = showErrors;
    m_lastError.clear();
    bool stored = false;
    bool ok = false;
    try {
        ok = CommitItem(item, stored, sender);
    } catch (const COLEDBException& e) {
        ReportError(item, e);
    } catch (const CUserException&) {
        // Already shown (a value that did not convert).
    } catch (const std::exception& e) {
        // At most 512 bytes, not cutting a character in two.
        std::string message = e.what();
        if (message.size() > 512) {
            // In UTF-8 the continuation bytes have the form 10xxxxxx. If a two-byte character
            // occupies bytes 511 and 512, the cut steps back from 512 to 511 and drops the whole
            // character.
            size_t end = 512;
            while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
            message.resize(end);
        }
        const std::vector<std::string> details{message};
        ReportItemError(item, 50382, &details);
    }
    if (!ok) {
        // The keys, ID and sequence of the attempt go with the pending values.
        if (item->GetEditState() != EDIT_NONE) item->SyncEditBuffer(true);
        m_showErrors = true;
        return false;
    }
    // The modified flag stays: it is the form's unapplied edit, which only
    // the form's own save stores (a rename, paste or copy stores others).
    if (stored) {
        // Items that refer to this one are told only when a row was written; a save without a
        // change concerns just the views.
        UpdateAllViews(sender, EUpdateHint::Stored, item);
        NotifyReferencingItems(item, EUpdateHint::Stored);
    } else {
        UpdateAllViews(sender, EUpdateHint::SavedUnchanged, item);
    }
    m_transactions.NotifyUpdate();
    m_showErrors = true;
    return true;
}

// Returns false for a failure that was reported here, taken over by a hook, or needs no message,
// and throws for one that SaveItem has to report. The read-only and name checks come first, so a
// refused save takes no ID or sequence value. A true result with stored false means that Commit
// had nothing to write.
bool COPCDocument::CommitItem(CTagItem* item, bool& stored, IDocumentView* sender)
{
    stored = false;
    CDataAccessBase* table = item->GetTable();
    if (IsReadOnly()) {
        ReportItemError(item, 50245);
        return false;
    }
    if (!IsValidName(item)) {
        ReportItemError(item, 50219);
        return false;
    }
    // Folders are checked at once: nested folders live in one table, where
    // the database alone can't tell siblings from cousins.
    if (table->GetRecursiveParentColumn() && !table->IsClone() && !IsNameUnique(item)) {
        ReportItemError(item, 50017);
        return false;
    }
    if (item->GetEditState() == EDIT_NONE) return false;
    // Stays without a value for a new item. Both commit hooks then receive a null pointer for the
    // old values, which is how they tell an insert from an update.
    std::optional<CValueArray> oldValues;
    try {
        if (item->GetEditState() == EDIT_NEW) {
            CTagLevel* parent = item->GetParent();
            CComVariant parentID;
            if (parent) GetColumnValue(parent, parent->GetIDIndex(), parentID, true);
            const int parentColumn = item->GetParentIDIndex();
            const int recursiveColumn = item->GetRecursiveParentIndex();
            // A level whose owner level is another item is nested. Its recursive column takes the
            // ID of the direct parent, while the parent column takes the parent ID of the owner.
            // With a direct parent of ID 7 and an owner whose parent ID is 3, the row gets 7 and
            // 3. An item that is not nested gets an empty recursive column and its direct parent's
            // ID in the parent column.
            CTagLevel* owner = item->AsLevel() ? item->AsLevel()->GetOwnerLevel() : nullptr;
            if (owner && owner != item) {
                CComVariant ownerParent;
                GetColumnValue(owner, owner->GetParentIDIndex(), ownerParent, false);
                if (recursiveColumn >= 0) SetItemValueAt(item, recursiveColumn, parentID, false);
                if (parentColumn >= 0) SetItemValueAt(item, parentColumn, ownerParent, false);
            } else {
                if (recursiveColumn >= 0) SetItemValueAt(item, recursiveColumn, CComVariant(), false);
                if (parentColumn >= 0) SetItemValueAt(item, parentColumn, parentID, false);
            }
            int idColumn = -1;
            if (table->GetIDColumn(&idColumn) && idColumn >= 0)
                SetItemValueAt(item, idColumn, GetNextID(table->GetTableName()), false);
        } else {
            // Copied before Commit, after which the item's values are the new ones and the hook
            // could no longer compare the two.
            oldValues = CopyItemValues(item, true);
        }
        // An edit that changed nothing writes nothing and takes no change
        // sequence, which would only make the server read the row again.
        const bool unchanged = oldValues && *item->GetEdits() == item->GetValues();
        // A new item has no old values and so never counts as unchanged: it takes a sequence value
        // whenever its table has a sequence column.
        int sequenceColumn = -1;
        if (!unchanged && table->GetSequenceColumn(&sequenceColumn))
            SetItemValueAt(item, sequenceColumn, CComVariant(LONG(m_modified.GetNextValue(table->GetSequenceName()))),
                           false);
        // The hook can refuse the save. By then an ID or a sequence value may have been taken, so
        // the pending sequences are written even on this way out.
        if (!OnBeforeCommit(item, oldValues ? &*oldValues : nullptr, *item->GetEdits())) {
            WriteSequencesOutsideBatch();
            return false;
        }
        // A row is written by one statement, which SQLite takes back alone
        // when it fails, leaving the rows of the batch before it and the
        // transaction open; nothing that can fail runs after it. The ID and
        // sequence reservations stay either way.
        stored = item->Commit();
        UpdateAllViews(sender, EUpdateHint::EditState, item);
        OnItemCommitted(item, oldValues ? &*oldValues : nullptr, item->GetValues());
        // A large tree of saved rows takes much less memory kept compactly.
        if (stored) item->CompactStoredValues();
        WriteSequencesOutsideBatch();
        return true;
    } catch (COLEDBException& e) {
        try {
            WriteSequencesOutsideBatch();
        } catch (const COLEDBException&) {
            // The save's own failure is the one to report.
        }
        // The failure is explained by the most specific cause found: first a missing required
        // value, then a duplicate name, and only then the database error itself. The first two are
        // reported here and return false, so that SaveItem does not report them a second time.
        std::string caption;
        if (!FindMissingRequiredValue(item, caption)) {
            const std::vector<std::string> details{caption};
            ReportItemError(item, 50023, &details);
            return false;
        }
        if (!IsNameUnique(item)) {
            ReportItemError(item, 50017);
            return false;
        }
        std::string path;
        GetItemPath(path, item);
        // The error was caught by reference, so the plain throw below carries this added record,
        // with the item's type and path, on to SaveItem.
        e.AddError(item->GetEditState() == EDIT_NEW ? 50207 : 50208, item->GetTypeName().c_str(), path.c_str());
        if (OnCommitError(item, e, m_showErrors)) return false;
        throw;
    }
}

// True means that nothing is missing. On false the caption names the first column, in table order,
// that lacks a required value.
bool COPCDocument::FindMissingRequiredValue(CTagItem* item, std::string& caption)
{
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = item->GetTable()->GetColumnsInfo(&count);
    for (ULONG i = 0; i < count; ++i) {
        const DAB_COLUMN_INFO& c = columns[i];
        // The ID and parent columns are left out because CommitItem fills them; a report about
        // them would name something the user can't enter.
        if (c.name.empty() || c.role == DAB_ROLE_ID || c.role == DAB_ROLE_PARENTID || c.nullable) continue;
        CComVariant value;
        GetItemValue(value, item, int(i), false);
        // Values are judged as text, so a number 0 becomes "0" and counts as filled. Only empty,
        // null and zero-length text are missing.
        if (value.vt != VT_BSTR) TryCoerceVariant(value, VT_BSTR);
        if (value.vt == VT_EMPTY || value.vt == VT_NULL || (value.vt == VT_BSTR && VariantText(value).empty())) {
            // A caption ID of 0 or -1 stands for no caption. The column name is used then, and
            // also when the caption loads as empty text.
            caption = c.captionId != 0 && c.captionId != -1 ? LoadConfigString(UINT(c.captionId)) : c.name;
            if (caption.empty()) caption = c.name;
            return false;
        }
    }
    return true;
}

// ---- Cancelling ----

bool COPCDocument::CancelItemEdit(CTagItem* item, IDocumentView* sender)
{
    // A view told of the cancel may cancel again: that inner call is done.
    if (m_cancelling) return true;
    if (item == nullptr || item->GetEditState() == EDIT_NONE || !CanCancelEdit(item)) return false;
    m_cancelling = true;
    if (item->GetEditState() == EDIT_NEW) {
        // A new item has no saved row to go back to, so cancelling removes the object itself. The
        // views must let go of it before it is freed.
        item->SetVisible(false);
        // Every view showed the new item: every view lets go of it.
        UpdateAllViews(nullptr, EUpdateHint::Removed, item);
        FreeTagObject(item);
        item = nullptr;
    } else {
        item->Cancel();
    }
    // For a removed new item the pointer is null here, so the views and the hook must accept a
    // null item.
    UpdateAllViews(sender, EUpdateHint::EditState, item);
    OnEditCancelled(item);
    m_cancelling = false;
    return true;
}

// ---- Deleting ----

bool COPCDocument::CanDeleteSubtree(CTagItem* item)
{
    // Walks the nested levels first, then the items, then the item itself. A single refusal
    // anywhere below stops the whole deletion before anything has changed.
    if (item == nullptr) return false;
    if (CTagLevel* level = GetDatabase().FindLevel(item->GetHandle())) {
        for (const auto& child : level->GetLevels())
            if (!CanDeleteSubtree(child.get())) return false;
        for (const auto& child : level->GetItems())
            if (!CanDeleteItem(child.get())) return false;
    }
    return CanDeleteItem(item);
}

// The database work comes first and the objects are freed only after it succeeded, so a failed
// statement leaves the tree as it was. After a true result the item pointer is dangling. This also
// holds when the end of the batch fails, because that false is returned after the objects have
// gone.
bool COPCDocument::DeleteItem(CTagItem* item, IDocumentView* sender, bool ownScope)
{
    if (item == nullptr) return false;
    CTransactionOb scope(this, TRANSACTION_DELETE, ownScope);
    if (!CanDeleteSubtree(item) || !OnBeforeDelete(item)) return false;
    if (CTagItem* current = GetDatabase().FindLevel(m_currentItem);
        current && (current == item || current->HasAncestor(item)) && IsModified())
        SetModifiedFlag(false);
    // A new item has no row to delete and needs no deletion record, so dropping the edit is the
    // whole deletion.
    if (item->GetEditState() == EDIT_NEW) return CancelItemEdit(item, sender);
    db::CSession* session = GetDatabase().GetSession();
    if (session == nullptr) return false;
    if (IsReadOnly()) {
        ReportItemError(item, 50245);
        return false;
    }
    try {
        // The row and its deletion record go together or not at all: a
        // deletion the server could not see would stay in its address space.
        const bool ownTransaction = !session->IsTransactionOpen();
        // A transaction already open belongs to somebody else and must not be committed or aborted
        // here. Only one started by this call is ended by it.
        if (ownTransaction) {
            const HRESULT hr = session->StartTransaction();
            if (FAILED(hr)) ThrowOleDbError(session, hr);
        }
        try {
            // Inside a batch only this delete is taken back when it fails.
            CRowSavepoint savepoint(ownTransaction ? nullptr : session);
            LONG id = 0;
            if (!item->Delete()) {
                if (ownTransaction) session->Abort();
                return false;
            }
            // The ID is read while the object still exists. The record has to come before the
            // savepoint is released and the transaction committed, or it would not share the fate
            // of the row.
            if (item->GetID(id)) m_deleted.RecordDeletion(*item->GetTable(), id);
            savepoint.Release();
            if (ownTransaction) {
                const HRESULT hr = session->Commit();
                if (FAILED(hr)) ThrowOleDbError(session, hr);
            }
        } catch (const COLEDBException&) {
            // A failed Commit also arrives here. The transaction is aborted only if it is still
            // open, since the failure may have ended it already.
            if (ownTransaction && session->IsTransactionOpen()) session->Abort();
            throw;
        }
        // In a batch the record stays pending, as the batch can still be taken back.
        if (!m_transactions.IsActive()) m_deleted.Flush();
    } catch (COLEDBException& e) {
        // A true result means that the hook has dealt with the failure, so no message is added.
        if (OnDeleteError(item, e, m_showErrors)) return false;
        std::string path;
        GetItemPath(path, item);
        e.AddError(50022, item->GetTypeName().c_str(), path.c_str());
        ReportError(item, e);
        return false;
    }
    OnItemDeleted(item);
    // A form must not outlive its item (a cut pasted by another program
    // deletes it here unasked): its parent becomes the current item.
    if (CTagItem* current = FindItemInRegistry(m_currentItem);
        current && (current == item || current->HasAncestor(item)) && item->GetParent())
        SetCurrentItem(item->GetParent()->GetHandle(), nullptr);
    // Frees the item and everything below it, so nothing after this line may use the pointer. The
    // current item was moved to the parent first, while both objects were alive.
    RemoveSubtreeFromViews(item, sender);
    m_transactions.NotifyUpdate();
    if (ownScope) {
        // The batch end writes the deletion sequence; its failure fails the delete.
        m_batchError.reset();
        // The scope is ended here and not by its destructor, because the outcome is part of the
        // return value. The error was cleared just before, so an older failure can't be taken for
        // this one.
        scope.Unregister();
        if (m_batchError) return false;
    }
    return true;
}

// Children go before their parent, so each one is announced to the views while the level that owns
// it still exists.
void COPCDocument::RemoveSubtreeFromViews(CTagItem* item, IDocumentView* sender)
{
    if (CTagLevel* level = GetDatabase().FindLevel(item->GetHandle())) {
        // The lists shrink as their objects are freed: walk copies.
        std::vector<CTagItem*> levels, items;
        for (const auto& child : level->GetLevels()) levels.push_back(child.get());
        for (const auto& child : level->GetItems()) items.push_back(child.get());
        for (CTagItem* child : levels) RemoveSubtreeFromViews(child, sender);
        for (CTagItem* child : items) RemoveItemFromViews(child, sender);
    }
    RemoveItemFromViews(item, sender);
}

// Freeing comes last: the referencing items, the views and the hook all receive a pointer that
// they may still read.
void COPCDocument::RemoveItemFromViews(CTagItem* item, IDocumentView* sender)
{
    NotifyReferencingItems(item, EUpdateHint::Removed);
    UpdateAllViews(sender, EUpdateHint::Removed, item);
    OnItemRemoved(item);
    FreeTagObject(item);
}

bool COPCDocument::ConfirmDelete(CTagItem* item, IDocumentView* sender)
{
    if (item == nullptr) return false;
    std::string path;
    GetItemPath(path, item);
    const std::string type = item->GetTypeName();
    CTagLevel* level = GetDatabase().FindLevel(item->GetHandle());
    // An item that is not a level counts as empty. The result only chooses the wording of the
    // question, but if it can't be found out the deletion is given up, so the user never confirms
    // without knowing what is below.
    bool empty = true;
    if (level) {
        try {
            empty = level->IsEmpty();
        } catch (const COLEDBException& e) {
            ReportError(level, e);
            return false;
        }
    }
    const std::string question = FormatConfigString(empty ? 50205 : 50204, type.c_str(), path.c_str());
    if (GetConfigUI().MessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
    return DeleteItem(item, sender, true);
}

bool COPCDocument::ConfirmDeleteByHandle(DWORD handle, IDocumentView* sender)
{
    // Looking the handle up again guards against an item that has gone since the handle was
    // stored: the result is then false, without a question.
    CTagItem* item = FindItemInRegistry(handle);
    return item && ConfirmDelete(item, sender);
}

// ---- Item state ----

bool COPCDocument::IsItemReadOnly(CTagItem* item)
{
    // A null item counts as read-only, so callers need no null check of their own before refusing
    // a change.
    return IsReadOnly() || item == nullptr || (item->GetTable() && item->GetTable()->IsReadOnly());
}

bool COPCDocument::CanEditItem(CTagItem* item)
{
    return !IsReadOnly() && item && !IsItemReadOnly(item);
}

bool COPCDocument::CanCopyItem(CTagItem* item)
{
    // An item with a pending edit can't be copied until it is saved or cancelled.
    return item && item->GetEditState() == EDIT_NONE && !IsItemReadOnly(item);
}

CComVariant COPCDocument::GetNextID(const std::string& sequence)
{
    CComVariant id = GetDatabase().GetNextID(sequence);
    if (id.vt != VT_I4) TryCoerceVariant(id, VT_I4);
    return id;
}

// ---- Reports ----

void COPCDocument::ReportError(CTagItem* item, const COLEDBException& e)
{
    // Recorded before the check below, so the caller of a quiet operation can still fetch the
    // text.
    m_lastError = e.GetFullText(true);
    if (!m_showErrors || !CanShowError(item, e, m_showErrors)) return;
    std::string message = e.GetFullText(false);
    if (message.empty()) message = LoadConfigString(50011);
    if (m_gathering > 0)
        GatherError(message, e.GetErrorRecords(), false);
    else
        GetConfigUI().ShowErrors(message, e.GetErrorRecords());
}

void COPCDocument::ShowCommandError(const std::string& text)
{
    if (m_gathering > 0)
        GatherError(text, {}, true);
    else
        ShowError(text);
}

// Keeps the first error whole, with its own records, so that a single error can later be shown
// just as it would have been without gathering. The count goes on rising after the list has
// reached kGatheredRecords.
void COPCDocument::GatherError(const std::string& message, const std::vector<db::CDbErrorRecord>& records, bool box)
{
    if (m_gatheredCount++ == 0) {
        m_gatheredMessage = message;
        m_gatheredFirstRecords = records;
        m_gatheredFirstIsBox = box;
    }
    if (m_gathered.size() >= kGatheredRecords) return;
    // One record an error: the list shows its first line, the details the
    // message with the provider's own descriptions below it.
    std::string description = ShownText(message, kShownTextChars);
    for (const db::CDbErrorRecord& record : records)
        description += "\n" + ShownText(win::Utf16ToUtf8(record.description));
    db::CDbErrorRecord& gathered = m_gathered.emplace_back();
    // A command error comes without records, so the list entry gets a general failure code and a
    // native error of 0.
    gathered.hrError = records.empty() ? E_FAIL : records.front().hrError;
    gathered.nativeError = records.empty() ? 0 : records.front().nativeError;
    gathered.source = win::Utf8ToUtf16(ShownText(message.substr(0, message.find('\n'))));
    gathered.description = win::Utf8ToUtf16(ShownText(description, kShownTextChars));
}

// Gathering can be nested: only the end of the outermost scope, where the counter reaches 0, shows
// what was collected.
COPCDocument::CGatheredErrors::~CGatheredErrors()
{
    COPCDocument& document = m_document;
    if (--document.m_gathering > 0 || document.m_gatheredCount == 0) return;
    std::string message = std::move(document.m_gatheredMessage);
    std::vector<db::CDbErrorRecord> records = std::move(document.m_gatheredFirstRecords);
    const size_t count = document.m_gatheredCount;
    // With 3 errors the count text is put before the first message and the list holds one record
    // for each gathered error. With 1 error its own message and records are used unchanged.
    if (count > 1) {
        message = FormatConfigString(50416, std::to_string(count).c_str()) + message;
        records = std::move(document.m_gathered);
    }
    document.m_gathered.clear();
    document.m_gatheredFirstRecords.clear();
    document.m_gatheredMessage.clear();
    document.m_gatheredCount = 0;
    // The gathered state was reset above, so the document holds no old errors while the dialog is
    // open. A lone command error gets the same plain box as in ShowCommandError.
    if (count == 1 && document.m_gatheredFirstIsBox)
        ShowError(message);
    else
        GetConfigUI().ShowErrors(message, records);
}

// Builds the text from two parts: a head chosen by the edit state, naming the type and path, and a
// reason chosen by the message ID. A hook that returns true replaces the built-in reason.
void COPCDocument::ReportItemError(CTagItem* item, UINT messageId, const std::vector<std::string>* details)
{
    std::string path;
    GetItemPath(path, item);
    const std::string type = item ? item->GetTypeName() : std::string();
    const int state = item ? item->GetEditState() : EDIT_NONE;
    const UINT head = state == EDIT_NEW ? 50207 : state == EDIT_UPDATE ? 50208 : 50022;
    std::string text = FormatConfigString(head, type.c_str(), path.c_str());
    if (!OnReportItemError(item, text, messageId, details)) {
        const char* first = details && !details->empty() ? details->front().c_str() : "";
        std::string second;
        switch (messageId) {
        case 50017:
        case 50245:
        case 50219: second = FormatConfigString(messageId, type.c_str()); break;
        case 50023:
        case 50382: second = FormatConfigString(messageId, first); break;
        default:
            // If no text is known for the ID, the head is dropped too and a general message takes
            // the place of both.
            if (!GetItemErrorText(second, item, messageId, details)) {
                text = LoadConfigString(50018);
                second.clear();
            }
        }
        if (!second.empty()) text += " " + second;
    }
    m_lastError = text;
    if (m_showErrors && CanShowItemError(item, text, m_showErrors)) ShowCommandError(text);
}

// Leads the user to an item: one whose table has no form view gets a rename command in the list or
// tree, any other is opened in the form. False means that the item could not become the current
// one, and InsertNewItem then discards it.
bool COPCDocument::PostItemCommand(CTagItem* item, IDocumentView* view)
{
    if (item == nullptr) return false;
    m_contextItem = item->GetHandle();
    const EViewKind kind = view ? view->GetViewKind() : EViewKind::Other;
    if (item->GetTable() == nullptr || item->GetTable()->GetFormView().empty()) {
        if (m_frame) {
            if (kind == EViewKind::Tree)
                m_frame->PostViewCommand(EViewKind::Tree, ID_EDIT_RENAME_TREE);
            else
                m_frame->PostViewCommand(kind, ID_EDIT_RENAME_LIST);
        }
        return true;
    }
    GetSettingsOptions().m_DetailsView = 1;
    // The form shows one item at a time, so a pending edit on another item has to end before the
    // switch.
    if (CTagItem* current = FindItemInRegistry(m_currentItem);
        current && current != item && current->GetEditState() != EDIT_NONE) {
        // SaveModified can return true and still leave the item in edit state; what is pending is
        // then cancelled, and a refusal to cancel stops the switch.
        if (!SaveModified()) return false;
        if (current->GetEditState() != EDIT_NONE && !CancelItemEdit(current, view)) return false;
    }
    if (!SetCurrentItem(item->GetHandle(), view)) return false;
    if (m_frame) m_frame->ActivateFormView();
    return true;
}

} // namespace configdoc
