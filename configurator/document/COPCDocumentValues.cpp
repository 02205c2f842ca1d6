// Item values in their stored and displayed forms, and the lookups by ID,
// by table and by referenced table that the conversions rest on.
#include "configurator/document/COPCDocument.h"

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/ValueTypes.h"

namespace configdoc {

using namespace configdb;
using namespace configuiseam;

namespace {

// Stored text that contains this marker at any position goes through ResolveResourceName before it
// is shown.
constexpr char kResourceMarker[] = "%RESOURCE_ID%=";
// Display writes these two strings and ConvertDisplayToStored compares typed text with them, so
// both directions must keep using the same pair.
constexpr UINT kYes = 50210;
constexpr UINT kNo = 50211;

// Works on its own copy, so the caller's variant keeps its type. Empty and null are refused first,
// because variant coercion would turn an empty value into 0, a valid number. On failure out keeps
// what it held, which is why the callers set it to 0 beforehand.
bool ToLong(CComVariant value, LONG& out)
{
    if (value.vt == VT_EMPTY || value.vt == VT_NULL || !TryCoerceVariant(value, VT_I4)) return false;
    out = value.lVal;
    return true;
}

} // namespace

bool COPCDocument::GetColumnValue(CTagItem* item, int column, CComVariant& value, bool pending)
{
    value.Clear();
    if (item == nullptr || column < 0) return false;
    // Pending edits stand in for the whole row: a column beyond their end gives false and does not
    // fall back to the stored value.
    if (pending && item->GetEditState() != EDIT_NONE && item->GetEdits()) {
        const CValueArray& edits = *item->GetEdits();
        if (size_t(column) >= edits.size()) return false;
        value = edits[size_t(column)];
        return true;
    }
    // One value of a row kept compactly is made without making the others:
    // lists and sorts read one column of many rows.
    return item->GetStoredValue(column, value);
}

// ---- Reading ----

void COPCDocument::GetItemValue(CComVariant& out, CTagItem* item, int column, bool raw, bool storedOnly)
{
    CComVariant value;
    // A null item or a negative column fails here, so the code below may use item without a test
    // of its own.
    if (!GetColumnValue(item, column, value, !storedOnly)) {
        out.Clear();
        return;
    }
    if (!raw) {
        ULONG count = 0;
        const DAB_COLUMN_INFO* columns = item->GetTable()->GetColumnsInfo(&count);
        if (columns && ULONG(column) < count && !columns[column].name.empty())
            StoredToDisplayForItem(value, columns[column], item);
    }
    out = std::move(value);
}

// True means that the column exists, even if its value is empty. When it is missing, out is left
// untouched.
bool COPCDocument::GetItemValueByName(CTagItem* item, const std::string& column, CComVariant& out, bool raw)
{
    int index = -1;
    if (item == nullptr || item->GetTable() == nullptr || !item->GetTable()->FindColumn(column, &index)) return false;
    GetItemValue(out, item, index, raw);
    return true;
}

namespace {

std::string ValueAsText(CComVariant value)
{
    // Null is kept from coercion and ends as empty text, as does a value that cannot be turned
    // into a string.
    if (value.vt != VT_BSTR && value.vt != VT_NULL) TryCoerceVariant(value, VT_BSTR);
    return value.vt == VT_BSTR ? VariantText(value) : std::string();
}

} // namespace

// Reads the stored row in its display form, so unsaved edits do not show up here.
std::string COPCDocument::GetItemText(CTagItem* item, int column)
{
    CComVariant value;
    GetItemValue(value, item, column, false, true);
    return ValueAsText(std::move(value));
}

// False means that the table has no name column to read; a name that is merely empty still returns
// true.
bool COPCDocument::GetItemName(CTagItem* item, std::string& name, bool raw, bool storedOnly)
{
    name.clear();
    if (item == nullptr || item->GetTable() == nullptr) return false;
    const int column = GetNameColumn(*item->GetTable());
    if (column < 0) return false;
    CComVariant value;
    GetItemValue(value, item, column, raw, storedOnly);
    name = ValueAsText(std::move(value));
    return true;
}

// Returns 0 for a null item and for an ID that is empty or not numeric, so a caller cannot tell
// these from a stored 0.
LONG COPCDocument::GetItemKey(CTagItem* item)
{
    CComVariant value;
    if (item) GetItemValue(value, item, item->GetIDIndex(), false);
    LONG key = 0;
    ToLong(value, key);
    return key;
}

// Copies first and converts the copy, so the item keeps its stored values. The item must not be
// null.
CValueArray COPCDocument::CopyItemValues(CTagItem* item, bool raw)
{
    CValueArray copy = item->GetValues();
    if (!raw) {
        ULONG count = 0;
        const DAB_COLUMN_INFO* columns = item->GetTable()->GetColumnsInfo(&count);
        for (ULONG i = 0; i < count && i < copy.size(); ++i)
            if (!columns[i].name.empty()) StoredToDisplayForItem(copy[i], columns[i], item);
    }
    return copy;
}

// A missing column or empty value gives 0. Types without a case, null and text among them, give
// -1; a reference read with raw false is such a text. An 8-byte value keeps its low 32 bits:
// 0x100000005 gives 5.
LONG COPCDocument::GetItemLong(CTagItem* item, const std::string& column, bool raw)
{
    CComVariant value;
    GetItemValueByName(item, column, value, raw);
    switch (value.vt) {
    case VT_EMPTY: return 0;
    case VT_UI1: return value.bVal;
    case VT_I2: return value.iVal;
    case VT_I4: return value.lVal;
    case VT_UI8: return LONG(value.ullVal & 0xFFFFFFFFu);
    default: return -1;
    }
}

// ---- Tables ----

int COPCDocument::EnsureColumnDefinitions()
{
    return m_columns.BuildAll(GetTablesDef());
}

// A table without a parent uses column 0. For others the column definitions must be built before
// m_columns is asked, and -1 stands for no name column.
int COPCDocument::GetNameColumn(const CDataAccessBase& table)
{
    if (table.GetParentTableName().empty()) return 0;
    EnsureColumnDefinitions();
    int index = -1;
    m_columns.GetNameColumn(table, index);
    return index;
}

// Type IDs alone do not identify the table, so the parent's name must match too; the first match
// in list order wins.
CDataAccessBase* COPCDocument::FindChildTable(CTagItem* parent, UINT typeId)
{
    if (parent == nullptr || parent->GetTable() == nullptr) return nullptr;
    const std::string& parentName = parent->GetTable()->GetOwnName();
    for (CDataAccessBase* table : GetTablesDef().GetTableList())
        if (table->GetParentTableName() == parentName && table->GetTypeID() == typeId) return table;
    return nullptr;
}

LONG COPCDocument::CountRows(UINT typeId)
{
    db::CSession* session = GetDatabase().GetSession();
    LONG total = 0;
    if (session == nullptr) return 0;
    // Clones are left out of the sum, which may span several tables of the same type.
    for (CDataAccessBase* table : GetTablesDef().GetTableList())
        if (table->GetTypeID() == typeId && !table->IsClone()) total += table->GetRowCount(*session);
    return total;
}

// Gives the level where a search for the table's rows starts. The hook runs before the map is
// read, and its refusal looks the same to callers as an unknown table.
CTagLevel* COPCDocument::LookupItem(const std::string& referencedTable)
{
    if (!OnBeforeReferenceLookup()) return nullptr;
    auto it = m_referenceMap.find(referencedTable);
    return it == m_referenceMap.end() ? nullptr : it->second;
}

CTagItem* COPCDocument::FindItem(const std::string& table, const VARIANT& key, bool byID)
{
    CTagLevel* start = LookupItem(table);
    if (byID) {
        LONG id = 0;
        if (!ToLong(CComVariant(key), id)) return nullptr;
        // The rows a reference points to are read with their level.
        if (start && !start->IsLoaded()) LoadLevelChildren(start);
        // The index is tried even without a start level, since the row may already have been read.
        if (CTagItem* item = GetDatabase().FindIndexedItem(table, id)) return item;
        if (start) {
            // The row may lie one level deeper. Child levels are loaded one at a time with a
            // lookup after each, so loading stops at the first hit.
            for (const auto& child : start->GetLevels())
                if (child->AsLevel()->IsLoaded() || LoadLevelChildren(child->AsLevel()))
                    if (CTagItem* item = GetDatabase().FindIndexedItem(table, id)) return item;
        }
        return nullptr;
    }
    CComVariant text(key);
    // A search by name needs a start level, because the split path is followed from there; the
    // index plays no part.
    if (start == nullptr || (text.vt != VT_BSTR && !TryCoerceVariant(text, VT_BSTR))) return nullptr;
    std::vector<std::string> names;
    if (!SplitLocationPath(VariantText(text), names)) return nullptr;
    return FindItemByNames(start, names, table);
}

// ---- Conversions ----

bool COPCDocument::ConvertUnits(bool toDisplay, CComVariant& value, const std::string& column, UINT typeId)
{
    // The result is false on every path and both callers ignore it, so a change shows only in
    // value and the later conversion steps still run.
    if (column != "UpdateRate" || (typeId != 40500 && typeId != 40501)) return false;
    CComVariant converted(value);
    if (toDisplay) {
        if (!TryCoerceVariant(converted, VT_R8)) return false;
        // A stored 0.5 is shown as the integer 500, and a typed 250 is stored as 0.25. If a
        // coercion fails, value stays as it was.
        converted = CComVariant(converted.dblVal * 1000.0);
        if (TryCoerceVariant(converted, VT_I4)) value = converted;
    } else if (TryCoerceVariant(converted, VT_R8)) {
        value = CComVariant(converted.dblVal * 0.001);
    }
    return false;
}

void COPCDocument::ConvertStoredToDisplay(CComVariant& value, const DAB_COLUMN_INFO* info, const std::string& column,
                                          UINT typeId)
{
    if (info && info->role == DAB_ROLE_REFERENCE) {
        LONG id = 0;
        // An ID of 0, or one that is no number, is shown as empty text. A nonzero ID whose row
        // cannot be found is shown as string 50021, so a dangling reference differs visibly from
        // an unset one.
        const bool hasId = ToLong(value, id) && id != 0;
        std::string text;
        if (CTagItem* row = hasId ? FindItem(info->refTable, value, true) : nullptr)
            BuildLocationPath(text, row);
        else if (hasId)
            text = LoadConfigString(50021);
        value = CComVariant(text.c_str());
        return;
    }
    if (value.vt == VT_BSTR) {
        const std::string text = VariantText(value);
        if (text.find(kResourceMarker) != std::string::npos) value = CComVariant(ResolveResourceName(text).c_str());
    }
    if (value.vt == VT_EMPTY) return;
    ConvertUnits(true, value, column, typeId);
    // Units are scaled before this step, so Convert sees the displayed number. If it returns true,
    // the Boolean step below is skipped.
    if (Convert(true, value, column, typeId)) return;
    if (info && info->binding.wType == DBTYPE_BOOL) {
        LONG number = 0;
        // A true VARIANT_BOOL is -1, not 1, hence the later test against 0.
        if (value.vt == VT_BOOL)
            number = value.boolVal;
        else if (!ToLong(value, number))
            return;
        value = CComVariant(LoadConfigString(number != 0 ? kYes : kNo).c_str());
    }
}

void COPCDocument::StoredToDisplayForItem(CComVariant& value, const DAB_COLUMN_INFO& column, CTagItem* item)
{
    if (item) ConvertStoredToDisplay(value, &column, column.name, item->GetTypeID());
}

// For callers without column information: it is looked up by name and type, and a null result
// skips the reference and Boolean steps.
bool COPCDocument::DisplayToStored(CComVariant& value, const std::string& column, UINT typeId)
{
    return ConvertDisplayToStored(value, GetTablesDef().FindColumnByType(column, typeId), column, typeId);
}

bool COPCDocument::ConvertDisplayToStored(CComVariant& value, const DAB_COLUMN_INFO* info, const std::string& column,
                                          UINT typeId)
{
    if (info && info->role == DAB_ROLE_REFERENCE) {
        // A text that names no row stores nothing; a required column then
        // refuses the save.
        CTagItem* row = FindItem(info->refTable, value, false);
        // Cleared only after FindItem has read the text from it. The ID then comes from the row's
        // stored values, not from its pending edits.
        value.Clear();
        if (row) GetColumnValue(row, row->GetIDIndex(), value, false);
        return true;
    }
    if (value.vt == VT_EMPTY) return true;
    ConvertUnits(false, value, column, typeId);
    if (Convert(false, value, column, typeId)) return true;
    if (info && info->binding.wType == DBTYPE_BOOL) {
        if (value.vt == VT_BSTR) {
            // The Yes and No of the current language and of English; any
            // other text is no Boolean.
            const std::string text = VariantText(value);
            if (text == LoadConfigString(kYes) || text == LoadEnglishString(kYes))
                value = CComVariant(true);
            else if (text == LoadConfigString(kNo) || text == LoadEnglishString(kNo))
                value = CComVariant(false);
            else
                return false;
            return true;
        }
        return TryCoerceVariant(value, VT_BOOL);
    }
    return true;
}

// Without an item there is no type to convert by, so the value stays as it is and counts as
// accepted.
bool COPCDocument::DisplayToStoredForItem(CComVariant& value, const DAB_COLUMN_INFO& column, CTagItem* item)
{
    return item == nullptr || ConvertDisplayToStored(value, &column, column.name, item->GetTypeID());
}

} // namespace configdoc
