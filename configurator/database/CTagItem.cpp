/*
 * Keeps the configuration tree in memory: items that each hold one table row, and levels that also
 * own child items and load them from the child tables on demand. A stored row sits either in a
 * compact form or as an array of variants, and it is expanded when the whole array is needed.
 * Edits go into a separate buffer, which Commit writes to the database and then makes the stored
 * values. Each change of edit state is counted in the levels above, so attaching, detaching and
 * unloading must keep those counts in step. Initialisation comes before attachment, because both
 * rely on the parent, table and registry pointers.
 */
#include "configurator/database/CTagItem.h"

#include <algorithm>

#include "configurator/database/COLEDBException.h"
#include "configurator/database/CTablesDef.h"
#include "configurator/database/IConfigDocument.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/ValueTypes.h"

using configuiseam::LoadConfigString;

namespace configdb {

namespace {

// Empty and null give false and leave out untouched. Other types are converted on a copy, so the
// caller's variant keeps its type: a VT_I2 of 7 yields 7 and stays VT_I2.
bool ToLong(const VARIANT& value, LONG& out)
{
    if (value.vt == VT_I4) {
        out = value.lVal;
        return true;
    }
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return false;
    CComVariant copy(value);
    CoerceVariant(copy, VT_I4, true);
    out = copy.lVal;
    return true;
}

} // namespace

// ---- CTagItem ----

CTagItem::~CTagItem()
{
    IConfigDocument* document = GetConfigDocument();
    if (m_cutMark && document) document->SetItemCutMark(this, false);
    // A new item gets its name map entry only in Commit, so one still in EDIT_NEW has nothing to
    // take out.
    if (m_editState != EDIT_NEW) RemoveFromParentNameMap();
    UnregisterFromIndex();
    // By now the object is no longer a CTagLevel, so its kind can't be asked; the handle is
    // withdrawn from both registrations for plain items too.
    if (m_registry && m_handle) {
        m_registry->UnregisterLevel(m_handle);
        m_registry->UnregisterHandle(m_handle);
    }
    // An item that goes while its row still exists leaves the table only partly in memory, so the
    // mark is cleared and levels will query again. A deleted item has no row left to miss.
    if (!m_deleted && m_table) m_table->SetFullyLoaded(false);
}

// Null values mean a new item with defaults and an open edit buffer; an array, even an empty one,
// means an existing row.
bool CTagItem::InitFromRow(CTagLevel* parent, CDataAccessBase* table, std::unique_ptr<CValueArray> values,
                           CItemRegistry* registry, bool evaluateDefaults)
{
    m_row = {};
    if (values) m_values = std::move(*values);
    return Init(parent, table, values != nullptr, registry, evaluateDefaults);
}

// Used when loading: the row stays compact, so browsing a large level doesn't build a variant for
// each column.
bool CTagItem::InitFromStoredRow(CTagLevel* parent, CDataAccessBase* table, CCompactRow row, CItemRegistry* registry)
{
    m_values.clear();
    m_row = std::move(row);
    return Init(parent, table, true, registry, false);
}

// The order matters: the index and name lookups below need the registry, the table and the name
// column to be set first.
bool CTagItem::Init(CTagLevel* parent, CDataAccessBase* table, bool fromRow, CItemRegistry* registry,
                    bool evaluateDefaults)
{
    ChangeEditState(EDIT_NONE);
    m_nameColumn = -1;
    if (m_extras) {
        m_extras->live.reset();
        DropExtrasIfEmpty();
    }
    m_parent = parent;
    m_registry = registry;
    if (m_registry) m_handle = m_registry->RegisterHandle(this);
    m_table = table;
    m_visible = table ? table->IsVisible() : true;
    if (fromRow) RegisterInIndex();
    if (!fromRow && table) {
        ULONG count = 0;
        const DAB_COLUMN_INFO* columns = table->GetColumnsInfo(&count);
        // The stored values (the defaults) and the pending copy BeginNew
        // would make of them, filled side by side.
        CValueArray values(count);
        auto edits = std::make_unique<CValueArray>(count);
        IConfigDocument* document = GetConfigDocument();
        for (ULONG i = 0; i < count; ++i) {
            const DAB_COLUMN_INFO& c = columns[i];
            if (c.name.empty()) {
                values[i].vt = VT_NULL;
                (*edits)[i].vt = VT_NULL;
                continue;
            }
            // A column skipped here stays VT_EMPTY in both arrays, which sets it apart from the
            // VT_NULL of a column without a name.
            if (!c.hasDefault || !evaluateDefaults || document == nullptr) continue;
            const CComVariant& value = table->NewRowDefault(i, *document);
            values[i] = value;
            (*edits)[i] = value;
        }
        m_values = std::move(values);
        SetEdits(std::move(edits));
        // The state is changed directly because the buffer is already filled; SetEditState would
        // copy the stored values into it a second time.
        ChangeEditState(EDIT_NEW);
    }
    if (table) {
        IConfigDocument* document = GetConfigDocument();
        m_nameColumn = document ? document->GetNameColumn(*table) : FindColumnIndex("Name");
    }
    // Only existing rows are entered by name here. The item is not yet in the parent's child list;
    // AttachChild does that.
    if (m_parent && m_editState == EDIT_NONE) AddToParentNameMap();
    return true;
}

// Makes a new, uncommitted item from the other's stored values, not from its pending edits. The
// values land in the edit buffer while the stored ones stay blank, so Commit inserts a row. Call
// it on an item in EDIT_NONE, since BeginNew refuses otherwise and the buffer used below might not
// exist. The parent pointer is copied, but the caller still has to attach the copy.
bool CTagItem::CopyFrom(const CTagItem& other)
{
    m_parent = other.m_parent;
    m_visible = other.m_visible;
    m_registry = other.m_registry;
    m_table = other.m_table;
    if (m_registry) m_handle = m_registry->RegisterHandle(this);
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = m_table ? m_table->GetColumnsInfo(&count) : nullptr;
    m_row = {};
    m_values.assign(count, CComVariant());
    for (ULONG i = 0; i < count; ++i)
        if (columns[i].name.empty()) m_values[i].vt = VT_NULL;
    m_nameColumn = other.m_nameColumn;
    BeginNew();
    CValueArray& edits = *GetEdits();
    const CValueArray& otherValues = other.GetValues();
    for (ULONG i = 0; i < count && i < otherValues.size(); ++i) StoreColumnValue(edits[i], otherValues[i], columns[i]);
    return true;
}

// Leaving EDIT_NONE fills the buffer from the stored values, and returning to it drops the buffer
// with whatever was typed. A move between EDIT_NEW and EDIT_UPDATE keeps the buffer as it is.
bool CTagItem::SetEditState(int state)
{
    if (state == m_editState) return true;
    if (m_editState == EDIT_NONE)
        SyncEditBuffer(true);
    else if (state == EDIT_NONE)
        SetEdits(nullptr);
    ChangeEditState(state);
    return true;
}

void CTagItem::ChangeEditState(int state)
{
    // Only crossing the border of EDIT_NONE counts: EDIT_NONE to EDIT_NEW gives 1, EDIT_NEW to
    // EDIT_UPDATE gives 0, EDIT_UPDATE to EDIT_NONE gives -1.
    const int delta = int(state != EDIT_NONE) - int(m_editState != EDIT_NONE);
    m_editState = std::uint8_t(state);
    if (delta != 0) AddPendingAbove(delta);
}

// What this item contributes to each level above it: a level under edit with two pending items
// below weighs 3.
int CTagItem::PendingWeight() const
{
    int weight = m_editState != EDIT_NONE ? 1 : 0;
    if (const auto* level = dynamic_cast<const CTagLevel*>(this)) weight += level->m_pendingBelow;
    return weight;
}

// The walk stops at the first item that is not in its parent's list. An edit inside a detached
// branch is therefore counted up to the top of that branch, and AttachChild passes the sum on
// later. The item's own count is not touched.
void CTagItem::AddPendingAbove(int delta)
{
    for (CTagItem* item = this; item->m_inParentList && item->m_parent; item = item->m_parent)
        item->m_parent->m_pendingBelow += delta;
}

bool CTagItem::SyncEditBuffer(bool toEdits)
{
    if (toEdits) {
        SetEdits(std::make_unique<CValueArray>(GetValues()));
        return true;
    }
    return StoreEdits(false);
}

// Turns the edits into stored values of the column types; empty values stay empty. With take set
// the buffer's contents are used up, so the caller must drop the buffer afterwards.
bool CTagItem::StoreEdits(bool take)
{
    MakeValues();
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = m_table ? m_table->GetColumnsInfo(&count) : nullptr;
    if (columns == nullptr || !GetEdits()) return false;
    CValueArray& edits = *GetEdits();
    // Converting before the swap means that a failed conversion here leaves the stored values as
    // they were.
    if (take && edits.size() == count && m_values.size() == count) {
        // Converted where they are, then swapped in whole; a column without
        // a name keeps its stored value.
        for (ULONG i = 0; i < count; ++i) {
            const VARTYPE type = DbTypeToVarType(columns[i].binding.wType);
            if (!columns[i].name.empty() && edits[i].vt != VT_EMPTY && edits[i].vt != type)
                CoerceVariant(edits[i], type, true);
        }
        // The swap replaces the whole array, so stored values of unnamed columns are first moved
        // across to survive it.
        for (ULONG i = 0; i < count; ++i)
            if (columns[i].name.empty()) edits[i] = std::move(m_values[i]);
        m_values.swap(edits);
        return true;
    }
    for (ULONG i = 0; i < count && i < edits.size(); ++i) {
        if (columns[i].name.empty()) continue;
        if (take)
            m_values[i] = std::move(edits[i]);
        else
            m_values[i] = edits[i];
        if (m_values[i].vt != VT_EMPTY) CoerceVariant(m_values[i], DbTypeToVarType(columns[i].binding.wType), true);
    }
    return true;
}

// A trial run of the conversions that StoreEdits will do, on copies. Commit calls it before
// writing, so that a value that can't be converted raises its error while the database row is
// still unchanged.
void CTagItem::CheckEditsConvert() const
{
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = m_table ? m_table->GetColumnsInfo(&count) : nullptr;
    const CValueArray* edits = GetEdits();
    if (columns == nullptr || !edits) return;
    for (ULONG i = 0; i < count && i < edits->size(); ++i) {
        const VARIANT& value = (*edits)[i];
        const VARTYPE type = DbTypeToVarType(columns[i].binding.wType);
        if (columns[i].name.empty() || value.vt == VT_EMPTY || value.vt == type || type == VT_VARIANT) continue;
        CComVariant copy(value);
        CoerceVariant(copy, type, true);
    }
}

bool CTagItem::BeginNew()
{
    if (m_editState != EDIT_NONE) return false;
    return SetEditState(EDIT_NEW);
}

bool CTagItem::BeginEdit()
{
    if (m_editState != EDIT_NONE) return false;
    return SetEditState(EDIT_UPDATE);
}

bool CTagItem::Cancel()
{
    if (m_editState == EDIT_NONE) return false;
    return SetEditState(EDIT_NONE);
}

// Writes the edits, then updates the name map, the stored values and the index in that order. If
// SaveRow returns false the edits are discarded; an exception from it leaves the item in its edit
// state with the buffer intact.
bool CTagItem::Commit()
{
    if (m_editState != EDIT_NEW && m_editState != EDIT_UPDATE) return false;
    db::CSession* session = m_registry ? m_registry->GetItemSession() : nullptr;
    if (session == nullptr || m_table == nullptr) ThrowOleDbError(nullptr, E_UNEXPECTED);
    const bool isNew = m_editState == EDIT_NEW;
    CheckEditsConvert();
    if (!m_table->SaveRow(*session, GetValues(), *GetEdits(), isNew)) {
        SetEditState(EDIT_NONE);
        return false;
    }
    // Must come before StoreEdits: GetName(false) still has to return the old name for RenameItem
    // to replace.
    if (m_parent) {
        const std::string pending = GetName(true);
        if (isNew)
            m_parent->GetNameMap().AddName(this, pending);
        else
            m_parent->GetNameMap().RenameItem(this, GetName(false), pending);
    }
    StoreEdits(true); // the edit buffer is dropped below
    // The index reads the ID from the stored values, which hold the new row only after StoreEdits.
    if (isNew) RegisterInIndex();
    SetEditState(EDIT_NONE);
    return true;
}

// Deletes the database row but leaves the item in its parent's list; detaching and freeing it is
// the caller's job. An item in EDIT_NEW has no row, so it is refused.
bool CTagItem::Delete()
{
    if (m_editState == EDIT_NEW) return false;
    db::CSession* session = m_registry ? m_registry->GetItemSession() : nullptr;
    if (session == nullptr || m_table == nullptr) return false;
    if (!m_table->DeleteRow(*session, GetValues())) return false;
    if (CTagLevel* level = AsLevel()) {
        for (const auto& child : level->GetLevels()) child->SetDeleted();
        for (const auto& child : level->GetItems()) child->SetDeleted();
    }
    m_deleted = true;
    return true;
}

// Edits, live value and OPC item ID are rare, so they share one block that is allocated on first
// use. DropExtrasIfEmpty frees it once all three are gone, which ends the life of references into
// it.
CTagItem::CExtras& CTagItem::Extras()
{
    if (!m_extras) m_extras = std::make_unique<CExtras>();
    return *m_extras;
}

void CTagItem::DropExtrasIfEmpty()
{
    if (m_extras && !m_extras->edits && !m_extras->live && m_extras->opcItemId.empty()) m_extras.reset();
}

void CTagItem::SetEdits(std::unique_ptr<CValueArray> edits)
{
    // Clearing a buffer that doesn't exist must not allocate the block just to free it again.
    if (!edits && !m_extras) return;
    Extras().edits = std::move(edits);
    DropExtrasIfEmpty();
}

const std::string& CTagItem::GetOPCItemID() const
{
    static const std::string none;
    return m_extras ? m_extras->opcItemId : none;
}

void CTagItem::SetOPCItemID(const std::string& itemId)
{
    if (!itemId.empty() || m_extras) {
        Extras().opcItemId = itemId;
        DropExtrasIfEmpty();
    }
    // Set for an empty ID as well, so that "has none" can be told from "not looked up yet".
    m_opcItemIdResolved = true;
}

// Without an edit buffer, fromEdits falls back to the stored name. No name column, or a value that
// can't become text, gives an empty string.
std::string CTagItem::GetName(bool fromEdits) const
{
    const CValueArray* values = fromEdits && GetEdits() ? GetEdits() : &m_values;
    CComVariant compact;
    const VARIANT* stored = nullptr;
    // Reads the one column from the compact row, so asking for names doesn't expand the rows of a
    // whole level.
    if (values == &m_values && !m_row.IsEmpty()) {
        if (!GetStoredValue(m_nameColumn, compact)) return {};
        stored = &compact;
    } else {
        if (m_nameColumn < 0 || size_t(m_nameColumn) >= values->size()) return {};
        stored = &(*values)[size_t(m_nameColumn)];
    }
    if (stored->vt == VT_BSTR) return VariantText(*stored);
    CComVariant name = *stored;
    if (!TryCoerceVariant(name, VT_BSTR)) return {};
    return VariantText(name);
}

// Expands the compact row in place and clears it, since a row that isn't empty marks m_values as
// out of date. It is const because only the form of the data changes.
void CTagItem::MakeValues() const
{
    if (m_row.IsEmpty()) return;
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = m_table ? m_table->GetColumnsInfo(&count) : nullptr;
    m_row.ToValues(columns, std::min<size_t>(count, m_row.GetColumnCount()), m_values);
    m_row = {};
}

// The reverse of MakeValues, to save memory. It does nothing during an edit or when a value can't
// be kept exactly, in which case the array stays in use. References to the array obtained earlier
// see it emptied.
void CTagItem::CompactStoredValues()
{
    if (m_editState != EDIT_NONE || !m_row.IsEmpty() || m_values.empty() || m_table == nullptr) return;
    // The row is made again with one value per column.
    if (m_table->GetColumnCount() != m_values.size()) return;
    // One builder reused from row to row: items are saved one at a time.
    thread_local CCompactRowBuilder builder;
    // A previous call may have given up halfway and left values in the shared builder.
    builder.Clear();
    for (const CComVariant& value : m_values)
        if (!builder.AddExact(value)) return;
    m_row = builder.Build();
    // Swapping with a temporary frees the memory; clear() would keep the capacity.
    CValueArray().swap(m_values);
}

// Copies one value from whichever form is current, without expanding the row. An index of -1, as
// the column lookups give for a missing column, returns false.
bool CTagItem::GetStoredValue(int index, CComVariant& value) const
{
    if (index < 0) return false;
    if (m_row.IsEmpty()) {
        if (size_t(index) >= m_values.size()) return false;
        value = m_values[size_t(index)];
        return true;
    }
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = m_table ? m_table->GetColumnsInfo(&count) : nullptr;
    if (size_t(index) >= std::min<size_t>(count, m_row.GetColumnCount())) return false;
    value = m_row.GetValue(size_t(index), columns[index]);
    return true;
}

int CTagItem::GetIDIndex() const
{
    int index = -1;
    if (m_table) m_table->GetIDColumn(&index);
    return index;
}

int CTagItem::GetParentIDIndex() const
{
    int index = -1;
    if (m_table) m_table->GetParentIDColumn(&index);
    return index;
}

int CTagItem::GetRecursiveParentIndex() const
{
    int index = -1;
    if (m_table) m_table->GetRecursiveParentColumn(&index);
    return index;
}

int CTagItem::FindColumnIndex(const std::string& name) const
{
    int index = -1;
    if (m_table) m_table->FindColumn(name, &index);
    return index;
}

bool CTagItem::IsLevelTable() const
{
    return m_table && (m_table->GetKind() == DAB_KIND_LEVEL || m_table->GetKind() == DAB_KIND_ROOT);
}

// Makes a plain name from a menu text by dropping the '&' marks and anything from the tab on:
// "&Folder\tCtrl+F" becomes "Folder".
std::string CTagItem::GetTypeName() const
{
    std::string text;
    for (char c : LoadConfigString(GetTypeID())) {
        if (c == '\t') break;
        if (c != '&') text += c;
    }
    return text;
}

// The item counts as its own ancestor, so HasAncestor(this) is true.
bool CTagItem::HasAncestor(const CTagItem* other) const
{
    for (const CTagItem* item = this; item; item = item->m_parent)
        if (item == other) return true;
    return false;
}

bool CTagItem::GetID(LONG& id) const
{
    CComVariant value;
    // No conversion is tried: an ID of any type other than VT_I4 gives false and leaves id
    // unchanged.
    if (!GetStoredValue(GetIDIndex(), value) || value.vt != VT_I4) return false;
    id = value.lVal;
    return true;
}

void CTagItem::SetMonitorValue(const VARIANT& value, WORD quality, const FILETIME& timeStamp)
{
    CMonitorValue& live = Extras().live.emplace();
    live.value = value;
    live.quality = quality;
    live.timeStamp = timeStamp;
}

void CTagItem::AddToParentNameMap()
{
    if (m_parent) m_parent->GetNameMap().AddName(this, GetName(false));
}

void CTagItem::RemoveFromParentNameMap()
{
    if (m_parent) m_parent->GetNameMap().RemoveName(this, GetName(false));
}

void CTagItem::RegisterInIndex()
{
    CComVariant value;
    LONG id = 0;
    // Items without a table, an ID column or an ID value stay out of the index. The ID is read
    // without expanding a compact row.
    if (!m_registry || !m_table || !GetStoredValue(GetIDIndex(), value) || !ToLong(value, id)) return;
    // The index finds the item by its own ID: one entry per item.
    UnregisterFromIndex();
    m_registry->RegisterIndexedItem(m_table->GetOwnName(), id, this);
    m_indexed = true;
}

void CTagItem::UnregisterFromIndex()
{
    if (!m_indexed || !m_registry || !m_table) return;
    if (m_registry->FindIndexedItem(m_table->GetOwnName(), m_indexedID) == this)
        m_registry->UnregisterIndexedItem(m_table->GetOwnName(), m_indexedID);
    m_indexed = false;
}

// ---- CTagLevel ----

CTagLevel::~CTagLevel()
{
    // Children must go while this object is still a complete level, because their destructors
    // reach back into its name map.
    Unload();
}

// Needs the handle that Init obtained, so it runs after it. Clearing the cached owner forces a new
// search, as the parent or table may have changed.
void CTagLevel::RegisterLevelLocked()
{
    if (m_registry && m_handle) m_registry->RegisterLevel(m_handle, this);
    m_loaded = false;
    m_loadFailed = false;
    m_owner = nullptr;
}

bool CTagLevel::InitLevel(CTagLevel* parent, CDataAccessBase* table, std::unique_ptr<CValueArray> values,
                          CItemRegistry* registry, bool evaluateDefaults, CTagLevel* owner)
{
    if (!InitFromRow(parent, table, std::move(values), registry, evaluateDefaults)) return false;
    RegisterLevelLocked();
    m_owner = owner ? owner : GetOwnerLevel();
    return true;
}

bool CTagLevel::InitLevelFromStoredRow(CTagLevel* parent, CDataAccessBase* table, CCompactRow row,
                                       CItemRegistry* registry)
{
    if (!InitFromStoredRow(parent, table, std::move(row), registry)) return false;
    RegisterLevelLocked();
    m_owner = GetOwnerLevel();
    return true;
}

// Acts only on a level that has been loaded. The child objects are destroyed and made anew, so
// pointers to them and their pending edits are lost.
bool CTagLevel::Reload()
{
    if (!m_loaded) return false;
    Unload();
    Load();
    return true;
}

// A new level has no row and so nothing to query. After a database error the first caller gets the
// exception and later calls return quietly, which keeps a broken table from being queried on each
// access; initialising the level again clears that mark.
void CTagLevel::EnsureLoaded()
{
    if (m_loaded || m_editState == EDIT_NEW || m_loadFailed) return;
    try {
        Load();
    } catch (const COLEDBException&) {
        m_loadFailed = true;
        throw;
    }
    m_loaded = true;
}

bool CTagLevel::IsEmpty()
{
    EnsureLoaded();
    return m_items.empty() && m_levels.empty();
}

// The relation tree, not the table object, says which child tables belong here. A table is listed
// as loaded only after its rows are in, so an exception leaves it unlisted.
void CTagLevel::Load()
{
    IConfigDocument* document = GetConfigDocument();
    if (!m_table || !document) return;
    CDABLeaf* node = document->GetTablesDef().FindTableNode(m_table->GetOwnName());
    CDABBranch* branch = node ? node->AsBranch() : nullptr;
    if (!branch) return;
    for (const auto& child : branch->GetChildren()) {
        CDataAccessBase* table = child->GetTable();
        if (AddLoadedChildTable(table)) continue;
        LoadChildTable(table, table->GetKind() == DAB_KIND_LEVEL);
        AddChildTable(table);
    }
    // The lists grew by doubling: a level of many rows gives back what it
    // will not use.
    for (auto* list : {&m_items, &m_levels})
        if (list->capacity() - list->size() > list->size() / 4) list->shrink_to_fit();
}

void CTagLevel::LoadChildTable(CDataAccessBase* table, bool asLevels)
{
    db::CSession* session = m_registry ? m_registry->GetItemSession() : nullptr;
    IConfigDocument* document = GetConfigDocument();
    if (!session || !document) return;
    CComVariant parentKey, recursiveKey;
    CTagLevel* owner = GetOwnerLevel();
    const int idIndex = GetIDIndex();
    CComVariant myID;
    GetStoredValue(idIndex, myID);
    // Nested folders keep the key of the outermost folder's parent plus that of the folder
    // directly above. Take folder 5 under device 2, holding folder 9. Loading the folders inside 9
    // uses parentKey 2, from the owner (folder 5), and recursiveKey 9. Other child tables of
    // folder 9 take the branch below, with parentKey 9 and no recursiveKey.
    if (owner && table->GetMaster() && owner->m_table == table->GetMaster()) {
        const int parentIndex = owner->GetParentIDIndex();
        if (parentIndex >= 0) parentKey = owner->GetValues()[size_t(parentIndex)];
        recursiveKey = myID;
    } else {
        parentKey = myID;
    }
    // Declared before the table is opened, so the table is closed on each way out, including an
    // exception while opening or reading.
    struct CCloseOnExit {
        CDataAccessBase* table;
        ~CCloseOnExit() { table->Close(); }
    } closer{table};
    CCompactRowBuilder row;
    for (bool more = table->OpenWhere(*session, parentKey, recursiveKey); more; more = table->MoveNext()) {
        if (!table->ReadRow(row)) break;
        if (asLevels) {
            std::unique_ptr<CTagLevel> level = document->NewTagLevel(this, table);
            level->InitLevelFromStoredRow(this, table, row.Build(), m_registry);
            AttachChild(std::move(level));
        } else {
            std::unique_ptr<CTagItem> item = document->NewTagItem(this, table);
            item->InitFromStoredRow(this, table, row.Build(), m_registry);
            AttachChild(std::move(item));
        }
    }
}

void CTagLevel::AddChildTable(CDataAccessBase* table)
{
    for (CDataAccessBase* t : m_childTables)
        if (t == table) return;
    m_childTables.push_back(table);
}

// True when this level needs no query for the table: it is already listed, or the table is marked
// fully loaded and its rows are taken to be attached already.
bool CTagLevel::AddLoadedChildTable(CDataAccessBase* table)
{
    for (CDataAccessBase* t : m_childTables)
        if (t == table) return true;
    if (!table->IsFullyLoaded()) return false;
    m_childTables.push_back(table);
    return true;
}

// Loads nothing itself, so null can also mean that the table has not been loaded for this level.
CTagItem* CTagLevel::FindChild(CDataAccessBase* table, const std::string& name)
{
    if (!AddLoadedChildTable(table)) return nullptr;
    return m_names.Find(table, name);
}

// Takes ownership; the returned pointer is valid as long as this level keeps the child.
CTagItem* CTagLevel::AdoptChild(std::unique_ptr<CTagItem> child)
{
    CTagItem* raw = child.get();
    AttachChild(std::move(child));
    return raw;
}

// The child's m_parent must already be this level, as it is not set here and the pending counts
// follow it.
void CTagLevel::AttachChild(std::unique_ptr<CTagItem> child)
{
    CTagItem& raw = *child;
    if (raw.AsLevel())
        m_levels.push_back(std::move(child));
    else
        m_items.push_back(std::move(child));
    // The flag comes before the count, because AddPendingAbove goes nowhere for an item that is
    // not in a list.
    raw.m_inParentList = true;
    if (const int weight = raw.PendingWeight()) raw.AddPendingAbove(weight);
}

// Hands ownership back, or null if the item is not a direct child. The count is taken off before
// the flag is cleared, the reverse of AttachChild.
std::unique_ptr<CTagItem> CTagLevel::RemoveChild(CTagItem* item)
{
    for (auto* list : {&m_items, &m_levels}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (it->get() != item) continue;
            std::unique_ptr<CTagItem> owned = std::move(*it);
            list->erase(it);
            if (const int weight = owned->PendingWeight()) owned->AddPendingAbove(-weight);
            owned->m_inParentList = false;
            return owned;
        }
    }
    return nullptr;
}

// Removes many children in one pass per list, where repeated RemoveChild calls would search and
// shift each time. Survivors keep their order.
void CTagLevel::RemoveChildren(const std::unordered_set<const CTagItem*>& children)
{
    // Freed once out of the lists, as a child handed back by RemoveChild is.
    std::vector<std::unique_ptr<CTagItem>> gone;
    for (auto* list : {&m_items, &m_levels}) {
        auto kept = list->begin();
        for (auto& child : *list) {
            if (!children.count(child.get())) {
                // Moving a unique_ptr onto itself is avoided; until the first removal both refer
                // to the same slot.
                if (&*kept != &child) *kept = std::move(child);
                ++kept;
                continue;
            }
            if (const int weight = child->PendingWeight()) child->AddPendingAbove(-weight);
            child->m_inParentList = false;
            gone.push_back(std::move(child));
        }
        list->erase(kept, list->end());
    }
}

void CTagLevel::Unload()
{
    // What goes leaves the counts above; the children's own go with them.
    if (m_pendingBelow != 0) {
        for (CTagItem* item = this; item->m_inParentList && item->m_parent; item = item->m_parent)
            item->m_parent->m_pendingBelow -= m_pendingBelow;
        m_pendingBelow = 0;
    }
    // Their pending edits were already taken off above. Without this, a nested level's own Unload
    // would walk up and subtract them a second time.
    for (const auto* list : {&m_items, &m_levels})
        for (const auto& child : *list) child->m_inParentList = false;
    m_names.RemoveAll();
    // Children go deepest first; each leaves the registry as it goes.
    while (!m_levels.empty()) {
        // Taken out of the list before it is destroyed, so the list never holds a level whose
        // destructor is running.
        std::unique_ptr<CTagItem> level = std::move(m_levels.back());
        m_levels.pop_back();
        level.reset();
    }
    m_items.clear();
    m_items.shrink_to_fit();
    m_levels.shrink_to_fit();
    m_childTables.clear();
    m_names = CLevelNameMap();
}

// A level with no listed child table is left alone, along with any children adopted into it.
void CTagLevel::UnloadChildren()
{
    if (!m_childTables.empty()) Unload();
}

// Counts only what is in memory; an unloaded level gives 0 and is not loaded for this.
int CTagLevel::CountVisibleChildren() const
{
    int count = 0;
    for (const auto& item : m_items) count += item->IsVisible() ? 1 : 0;
    for (const auto& level : m_levels) count += level->IsVisible() ? 1 : 0;
    return count;
}

// Finds the outermost folder of a nested chain and caches it. The original folder table's level is
// its own owner; a clone's level climbs to the nearest level whose table is the clone's master.
// With folders 5 > 9 > 12, all three give 5. Tables that don't nest give null.
CTagLevel* CTagLevel::GetOwnerLevel()
{
    if (m_owner) return m_owner;
    if (!m_table || !m_table->HasRecursiveParent()) return nullptr;
    if (!m_table->IsClone()) return m_owner = this;
    for (CTagLevel* level = m_parent; level; level = level->m_parent)
        if (level->m_table == m_table->GetMaster()) return m_owner = level;
    return nullptr;
}

// ---- CRootLevel ----

CRootLevel::CRootLevel(CItemRegistry* registry, CDataAccessBase* rootTable, const std::string& displayName,
                       bool visible)
{
    // Initialised without a table, since the root has no row to look up, index or name. Its two
    // values and the table are put in afterwards.
    InitLevel(nullptr, nullptr, std::make_unique<CValueArray>(), registry, false, nullptr);
    m_values = {CComVariant(displayName.c_str()), CComVariant(0)};
    m_table = rootTable;
    m_visible = visible;
}

// Cancels an edit still open when the scope ends, for example after an exception. A committed item
// is back in EDIT_NONE and is left alone.
CItemEditGuard::~CItemEditGuard()
{
    if (m_item && m_item->GetEditState() != EDIT_NONE) m_document.CancelItemEdit(m_item);
}

} // namespace configdb
