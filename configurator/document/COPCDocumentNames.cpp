// Names and paths of items: the backslash item path, the dotted location
// path, the name rules, copy and multiply names, and the lookups by name
// and by path.
#include "configurator/document/COPCDocument.h"

#include <cstdio>

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/database/ValueTypes.h"
#include "platform/win/WinString.h"

namespace configdoc {

using namespace configdb;
using namespace configuiseam;

namespace {

constexpr UINT kEmptyName = 50240;
// MakeCopyColumnValue tries n from 0 to 9999 and then gives up, so a level crowded with copies
// can't keep it looping without end.
constexpr int kCopyNameAttempts = 10000;

// A step without a name gets a placeholder text, so it stays visible in a path instead of leaving
// two separators side by side.
std::string NameOrEmpty(std::string name)
{
    return name.empty() ? LoadConfigString(kEmptyName) : name;
}

} // namespace

// Walks up from the item and puts each displayed name in front. The walk ends at the first
// ancestor that has no table or a read-only one, and neither that ancestor nor anything above it
// appears in the path.
void COPCDocument::BuildLocationPath(std::string& path, CTagItem* item)
{
    path.clear();
    for (; item && item->GetTable() && !item->GetTable()->IsReadOnly(); item = item->GetParent()) {
        std::string name;
        GetItemName(item, name, false);
        name = NameOrEmpty(name);
        path = path.empty() ? name : name + GetPathSeparator() + path;
    }
}

// The walk ends at the object without a parent, so the root adds no name and its own path is the
// escape text alone. For B under A under the root, text grows from "B\" to "A\B\", loses the last
// separator and gets the escape text in front. ParseLocationPath is the reverse of this.
void COPCDocument::BuildItemPath(std::string& path, CTagItem* item, bool raw)
{
    std::string text;
    for (; item && item->GetParent(); item = item->GetParent()) {
        std::string name;
        GetItemName(item, name, raw);
        text = NameOrEmpty(name) + GetInvalidNameChar() + text;
    }
    // The walk left a separator at the end: the root's place.
    if (!text.empty()) text.pop_back();
    path = GetEscapeText() + text;
}

// Appends to names without clearing it first. With "." as separator, "a..b" gives "a", "" and "b",
// and an empty path gives one empty name, unlike ParseLocationPath, which drops empty steps.
bool COPCDocument::SplitLocationPath(const std::string& path, std::vector<std::string>& names)
{
    const std::string separator = GetPathSeparator();
    size_t start = 0;
    for (size_t dot; (dot = path.find(separator, start)) != std::string::npos; start = dot + separator.size())
        names.push_back(path.substr(start, dot - start));
    names.push_back(path.substr(start));
    return true;
}

// Reads the form that BuildItemPath writes, not the dotted one. Without the escape text in front
// it returns false and leaves names as it was; the escape text alone is the root and gives an
// empty list.
bool COPCDocument::ParseLocationPath(std::vector<std::string>& names, const std::string& path)
{
    const std::string escape = GetEscapeText();
    if (path.compare(0, escape.size(), escape) != 0) return false;
    const char separator = GetInvalidNameChar();
    // The added separator lets the first name be found like the others. "\A\B" gives "B" at
    // position 2, is cut to "\A", gives "A" and is then empty, which ends the loop.
    std::string text = separator + path.substr(escape.size());
    std::vector<std::string> reversed;
    for (size_t last; (last = text.rfind(separator)) != std::string::npos; text.resize(last))
        if (last + 1 < text.size()) reversed.push_back(text.substr(last + 1));
    names.assign(reversed.rbegin(), reversed.rend());
    return true;
}

bool COPCDocument::IsValidName(CTagItem* item)
{
    std::string name;
    GetItemName(item, name, false);
    return IsValidNameText(name);
}

// The separator of item paths is the one character refused, because ParseLocationPath would split
// a name holding it in two. An empty name passes this test.
bool COPCDocument::IsValidNameText(const std::string& name) const
{
    return name.find(GetInvalidNameChar()) == std::string::npos;
}

// Two texts are equal regardless of case, so names differing only in case count as duplicates.
bool COPCDocument::IsSameValue(const VARIANT& a, const VARIANT& b)
{
    if (a.vt == VT_BSTR && b.vt == VT_BSTR) return win::EqualNoCase(VariantText(a), VariantText(b));
    CComVariant left(a), right(b);
    return left == static_cast<const VARIANT&>(right);
}

// Compares the item with siblings of its own type; a null column means the name column. Where
// there is nothing to compare (no table, no such column, no parent) the value counts as unique.
bool COPCDocument::IsColumnValueUnique(CTagItem* item, const char* column)
{
    if (item == nullptr || item->GetTable() == nullptr) return true;
    int index = -1;
    if (column)
        item->GetTable()->FindColumn(column, &index);
    else
        index = GetNameColumn(*item->GetTable());
    if (index < 0) return true;
    CComVariant value;
    GetItemValue(value, item, index, false);
    // Empty values never clash, so several siblings may leave the column blank.
    if (value.vt == VT_EMPTY || (value.vt == VT_BSTR && VariantText(value).empty())) return true;
    CTagLevel* parent = item->GetParent();
    if (parent == nullptr) return true;
    if (column == nullptr) {
        // The level's name map holds the stored names of its saved children
        // (upper-cased as the database folds them); pending names of the
        // other children are compared one by one.
        CComVariant raw;
        // The map is searched by stored text, so the raw value is needed here, while the loop
        // below compares displayed values.
        GetItemValue(raw, item, index, true);
        if (raw.vt != VT_BSTR) TryCoerceVariant(raw, VT_BSTR);
        // A hit on a sibling under edit proves nothing, since its pending name may differ from the
        // stored one in the map. The loop below judges that sibling.
        if (raw.vt == VT_BSTR)
            if (CTagItem* found = parent->GetNameMap().Find(item->GetTable(), VariantText(raw));
                found && found != item && found->GetEditState() == EDIT_NONE)
                return false;
    }
    const auto& siblings = item->AsLevel() ? parent->GetLevels() : parent->GetItems();
    for (const auto& sibling : siblings) {
        CTagItem* other = sibling.get();
        if (other == item || other->GetTypeID() != item->GetTypeID()) continue;
        // Saved children with their stored names were found in the map.
        if (column == nullptr && other->GetEditState() == EDIT_NONE && other->GetTable() == item->GetTable()) continue;
        int otherIndex = index;
        // The name column is looked up again for each sibling's own table, while a column named by
        // the caller keeps its index.
        if (column == nullptr) otherIndex = other->GetTable() ? GetNameColumn(*other->GetTable()) : -1;
        if (otherIndex < 0) continue;
        CComVariant otherValue;
        GetItemValue(otherValue, other, otherIndex, false);
        if (IsSameValue(value, otherValue)) return false;
    }
    return true;
}

// Leaves a value alone when it is already unique. Otherwise it tries a plain prefix first, then
// prefixes numbered 1, 2 and so on, until IsColumnValueUnique agrees.
void COPCDocument::MakeCopyColumnValue(CTagItem* item, const char* column)
{
    if (item == nullptr || item->GetTable() == nullptr) return;
    int index = -1;
    const DAB_COLUMN_INFO* info = nullptr;
    if (column) {
        info = item->GetTable()->FindColumn(column, &index);
    } else {
        index = GetNameColumn(*item->GetTable());
        ULONG count = 0;
        const DAB_COLUMN_INFO* columns = item->GetTable()->GetColumnsInfo(&count);
        if (index >= 0 && ULONG(index) < count) info = &columns[index];
    }
    // A reference column holds a link to another row, and a prefix would break that link.
    if (info == nullptr || info->role == DAB_ROLE_REFERENCE) return;
    CComVariant value;
    GetItemValue(value, item, index, false);
    if (value.vt != VT_BSTR) TryCoerceVariant(value, VT_BSTR);
    // The base is read once before the loop, so each try puts its prefix on the original text and
    // prefixes don't pile up.
    const std::string base = value.vt == VT_BSTR ? VariantText(value) : std::string();
    if (IsColumnValueUnique(item, column)) return;
    for (int n = 0; n < kCopyNameAttempts; ++n) {
        const std::string prefix =
            n == 0 ? LoadConfigString(50220) : FormatConfigString(50221, std::to_string(n).c_str());
        SetItemValueAt(item, index, CComVariant((prefix + base).c_str()), false);
        if (IsColumnValueUnique(item, column)) return;
    }
}

// digits is a least width, not a limit: base "Pump", first number 8, index 2 and 3 digits give
// "Pump010", while 100 with 2 digits stays "100". The sum must fit an int, which GetMultiplyLimit
// provides for by bounding the count.
std::string COPCDocument::MakeMultiplyName(int copyIndex, const CMultiplyParams& params)
{
    char number[32];
    std::snprintf(number, sizeof number, "%0*d", params.digits > 0 ? params.digits : 0, params.firstNumber + copyIndex);
    return params.baseName + number;
}

// Turns a displayed name into the stored text that FindChild searches by. Returns false if the
// table has no name column or the name can't be converted.
bool COPCDocument::NameToStoredText(std::string& stored, const std::string& name, CDataAccessBase& table)
{
    const int index = GetNameColumn(table);
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = table.GetColumnsInfo(&count);
    if (index < 0 || columns == nullptr || ULONG(index) >= count) return false;
    CComVariant value(name.c_str());
    if (!DisplayToStored(value, columns[index].name, table.GetTypeID())) return false;
    if (value.vt != VT_BSTR && !TryCoerceVariant(value, VT_BSTR)) return false;
    stored = VariantText(value);
    return true;
}

// Loads the level's children first, then tries the quick search by stored name, then the slow one
// by displayed name.
CTagItem* COPCDocument::FindChildItem(CTagLevel* parent, const std::string& tableName, const std::string& name)
{
    if (parent == nullptr || tableName.empty() || !LoadLevelChildren(parent)) return nullptr;
    CDataAccessBase* table = GetTablesDef().FindTable(tableName);
    if (table == nullptr) return nullptr;
    std::string stored;
    if (NameToStoredText(stored, name, *table))
        if (CTagItem* found = parent->FindChild(table, stored)) return found;
    // A miss above isn't final: the name may not convert, or a child may carry a pending name.
    // Displayed names are therefore compared one by one, regardless of case.
    const bool levels = table->GetKind() == DAB_KIND_LEVEL;
    for (const auto& child : levels ? parent->GetLevels() : parent->GetItems()) {
        if (child->GetTable() != table) continue;
        std::string childName;
        GetItemName(child.get(), childName, false);
        if (win::EqualNoCase(childName, name)) return child.get();
    }
    return nullptr;
}

CTagLevel* COPCDocument::FindChildLevel(CTagLevel* parent, const std::string& table, const std::string& name)
{
    CTagItem* child = FindChildItem(parent, table, name);
    return child ? GetDatabase().FindLevel(child->GetHandle()) : nullptr;
}

// The table's ancestry fixes how many names the path must have: for table B below A below the root
// the chain is A, B, and a path of one or three names finds nothing.
CTagItem* COPCDocument::FindItemByPath(const std::string& itemPath, const std::string& tableName)
{
    std::vector<std::string> chain;
    for (CDataAccessBase* table = GetTablesDef().FindTable(tableName); table && table->GetKind() != DAB_KIND_ROOT;
         table = GetTablesDef().FindTable(table->GetParentTableName()))
        chain.insert(chain.begin(), table->GetOwnName());
    std::vector<std::string> names;
    if (!ParseLocationPath(names, itemPath) || names.size() != chain.size() || m_root == nullptr) return nullptr;
    CTagLevel* level = m_root.get();
    for (size_t i = 0; i < chain.size(); ++i) {
        CTagLevel* next = FindChildLevel(level, chain[i], names[i]);
        // Only the last step may be a plain item, which FindChildLevel can't return. A step before
        // it that isn't a level ends the search.
        if (next == nullptr) return i + 1 == chain.size() ? FindChildItem(level, chain[i], names[i]) : nullptr;
        level = next;
    }
    return level;
}

// Like FindItemByPath, but relative to start. It returns null when the named table isn't below
// start's table or the number of names doesn't match the tables between them; with no names and
// start's own table it returns start.
CTagItem* COPCDocument::FindItemByNames(CTagItem* start, const std::vector<std::string>& names,
                                        const std::string& tableName)
{
    if (start == nullptr || start->GetTable() == nullptr) return nullptr;
    // The tables from below the start item's table down to the named one.
    std::vector<std::string> chain;
    CDABLeaf* node = GetTablesDef().FindTableNode(tableName);
    for (; node && node->GetTable() != start->GetTable(); node = node->GetParent())
        chain.insert(chain.begin(), node->GetTable()->GetOwnName());
    if (node == nullptr || chain.size() != names.size()) return nullptr;
    CTagItem* item = start;
    for (size_t i = 0; i < chain.size() && item; ++i) {
        CTagLevel* level = GetDatabase().FindLevel(item->GetHandle());
        item = level ? FindChildItem(level, chain[i], names[i]) : nullptr;
    }
    return item;
}

// The item's own table counts as well as those of its ancestors.
bool COPCDocument::IsInTableBranch(CTagItem* item, std::string_view table)
{
    for (; item; item = item->GetParent())
        if (item->GetTable() && win::EqualNoCase(item->GetTable()->GetOwnName(), table)) return true;
    return false;
}

} // namespace configdoc
