/*
 * Merges a validated XML file into the document's item tree, matching rows by table and name and
 * creating or updating them as the options allow. Import opens one transaction and walks the whole
 * file repeatedly, because a row may refer to another that comes later in the file. Each walk adds
 * to m_ids, which maps XML ids to item keys, and counts in m_pending what still waits for an id.
 * ImportElement does the work for one element and recurses into its children; m_children and
 * m_childKeys index the items by name, and m_read holds attributes read ahead of their turn. All
 * these maps last for one import.
 */
#include "configurator/io/CXmlImport.h"

#include <cstdint>

#include "configurator/database/COLEDBException.h"
#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/database/ValueTypes.h"
#include "configurator/io/XmlColumns.h"

namespace configio {

using configdb::CDABLeaf;
using configdb::CTagItem;
using xml::CXmlElement;

namespace {
enum : UINT {
    IDS_XML_IMPORT_TITLE = 40053,
    IDS_IMPORT_PROCEED = 50311,
};
// The progress of an XML import: "Importing...", the walk and the element.
constexpr int kProgressKind = 9;

// Gives 0 to 15, or -1 for a character that is no hex digit.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A child's key in the index of its parent: table object and name without
// case (ASCII, as the document compares names).
std::string ChildKey(const configdb::CDataAccessBase* table, std::string name)
{
    // Only A to Z are folded, so "Pump" and "PUMP" share a key while other letters must match
    // exactly. The table's address in the key keeps equal names in different tables apart.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return std::to_string(reinterpret_cast<uintptr_t>(table)) + '\n' + name;
}

// Columns the file may write: plain, reference and long ones.
bool IsWritableColumn(const configdb::DAB_COLUMN_INFO& column)
{
    return IsExportedColumn(column) &&
           (column.role == configdb::DAB_ROLE_NONE || column.role == configdb::DAB_ROLE_REFERENCE ||
            column.role == configdb::DAB_ROLE_LONG);
}
} // namespace

// Turns hex text into a byte array, two digits to a byte: "1F0A" gives the bytes 31 and 10. Empty
// text or an odd number of digits gives an empty variant. Text of even length with a character
// that is not hex is returned unchanged as a string.
CComVariant XmlLongValue(const std::string& text)
{
    if (text.empty() || text.size() % 2 != 0) return CComVariant();
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, ULONG(text.size() / 2));
    if (bytes == nullptr) return CComVariant(text.c_str());
    BYTE* data = nullptr;
    SafeArrayAccessData(bytes, reinterpret_cast<void**>(&data));
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            // The access lock has to go first, as SafeArrayDestroy refuses a locked array.
            SafeArrayUnaccessData(bytes);
            SafeArrayDestroy(bytes);
            return CComVariant(text.c_str());
        }
        data[i / 2] = BYTE(high * 16 + low);
    }
    SafeArrayUnaccessData(bytes);
    CComVariant value;
    // From here the variant owns the array and frees it, so it must not be destroyed separately.
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = bytes;
    return value;
}

// Looks only at direct children and compares the name with case. Null means that the element names
// no table allowed at this place, or that parent has no children.
CDABLeaf* CXmlImport::FindChildTableNode(CDABLeaf& parent, std::string_view tableName)
{
    configdb::CDABBranch* branch = parent.AsBranch();
    if (branch == nullptr) return nullptr;
    for (const auto& child : branch->GetChildren())
        if (child->GetTable()->GetTableName() == tableName) return child.get();
    return nullptr;
}

// Counts the element itself too: a root with "info" and two rows gives 4.
LONG CXmlImport::CountXmlElements(CXmlElement element)
{
    LONG count = 1;
    for (CXmlElement child = element.FirstChildElement(); child; child = child.NextSiblingElement())
        count += CountXmlElements(child);
    return count;
}

// Finds a child by table and name. The first question about a parent loads its children and
// indexes them; later ones use the index. Null means there is no such child, or that the parent is
// no level or could not be loaded.
CTagItem* CXmlImport::FindChildItem(CTagItem* parent, configdb::CDataAccessBase& table, const std::string& name)
{
    auto found = m_children.find(parent);
    if (found == m_children.end()) {
        configdb::CTagLevel* level = parent->AsLevel();
        if (level == nullptr || !m_doc.LoadLevelChildren(level)) return nullptr;
        // The parent's entry must exist before its children are indexed, because IndexChild passes
        // over an item whose parent has none.
        found = m_children.emplace(parent, CChildIndex{}).first;
        for (const auto* list : {&level->GetLevels(), &level->GetItems()})
            for (const auto& child : *list) IndexChild(child.get());
    }
    const auto item = found->second.find(ChildKey(&table, name));
    return item == found->second.end() ? nullptr : item->second;
}

// Enters an item under its present name, also after a save that may have renamed it. m_childKeys
// remembers the key it was last given, so that the old entry can be found.
void CXmlImport::IndexChild(CTagItem* item)
{
    auto parent = m_children.find(item->GetParent());
    if (parent == m_children.end()) return;
    std::string name;
    m_doc.GetItemName(item, name, false);
    std::string key = ChildKey(item->GetTable(), name);
    auto& old = m_childKeys[item];
    if (old == key) return;
    // The old key may belong to a sibling of the same name, so it is removed only if it leads to
    // this item.
    if (auto former = parent->second.find(old); former != parent->second.end() && former->second == item)
        parent->second.erase(former);
    // The first of equal names is the one found, as in the document.
    parent->second.emplace(key, item);
    old = std::move(key);
}

void CXmlImport::Step(LONG delta, const std::string& element)
{
    m_doc.FormatProgressText(*m_progress, delta, std::to_string(m_walk), element);
}

// False means that the user stopped the import at an error question. Other exceptions pass to the
// caller, after the end guard has cleaned up.
bool CXmlImport::Import(const xml::CXmlDocument& data)
{
    const CXmlElement root = data.GetDocumentElement();
    m_walk = 0;
    m_askOnError = true;
    m_ids.clear();
    m_children.clear();
    m_childKeys.clear();
    m_read.clear();
    m_progress = configuiseam::GetConfigUI().CreateProgressDialog();
    m_range = CountXmlElements(root);
    m_doc.GetProgressParams(kProgressKind, *m_progress, m_range);
    bool completed = true;
    // However the walks end, the id map goes and the dialog closes.
    struct CEnd {
        CXmlImport& import;
        ~CEnd()
        {
            import.m_transaction = nullptr;
            import.m_ids.clear();
            import.m_progress->Finish();
        }
    } end{*this};
    try {
        // One batch for every walk: the rows go to the database in one
        // transaction and the change bookkeeping is written once, at its end.
        configdb::CTransactionOb transaction(&m_doc, configdb::TRANSACTION_XML_IMPORT);
        // Lets ReserveChildIDs reach the batch. The pointer is valid only while transaction lives,
        // so the end guard clears it.
        m_transaction = &transaction;
        // A walk can make the rows that others wait for, so walks repeat while something is
        // pending. The limit is needed because two new rows that refer to each other, or an id the
        // file never defines, would stay pending for good.
        do {
            m_pending = 0;
            ImportPass(root);
        } while (m_pending > 0 && m_walk < kMaxWalks);
    } catch (const configdb::CUserException&) {
        completed = false;
    }
    return completed;
}

void CXmlImport::ImportPass(CXmlElement root)
{
    ++m_walk;
    // The bar starts again at every walk.
    Step(-m_range, {});
    configdb::CDABBranch* rootNode = m_doc.GetTablesDef().GetRootNode();
    CTagItem* rootLevel = m_doc.GetRootLevel();
    if (rootNode == nullptr || rootLevel == nullptr) return;
    // "info" names no table and is passed over.
    for (CXmlElement child = root.FirstChildElement(); child; child = child.NextSiblingElement())
        ImportElement(child, *rootNode, rootLevel);
}

// Handles one element: finds its table node and item, makes or updates the item, records its id,
// then goes on to the children. An early return skips the whole subtree, since children need their
// parent's item.
void CXmlImport::ImportElement(CXmlElement element, CDABLeaf& parentNode, CTagItem* parentItem)
{
    Step(1, element.DeepText());
    CDABLeaf* node = FindChildTableNode(parentNode, element.Name());
    if (node == nullptr) return;
    configdb::CDataAccessBase& table = *node->GetTable();
    // The element's text finds the item; a new one is named by its
    // attributes. The table object is the node's own: nested folders have
    // their clone at each depth.
    CTagItem* item = FindChildItem(parentItem, table, element.FirstText());
    const bool isNew = item == nullptr;
    // Without createNew a missing row is passed over for good and not counted as pending.
    if (isNew && !m_options.createNew) return;
    // A row whose references are not all known yet is not made: it is tried
    // again, with its subtree, in the next walk.
    if (isNew && !m_read.contains(element.Get()) && !ReferencesKnown(table, element)) {
        ++m_pending;
        return;
    }
    CAttributes attributes;
    // Attributes read ahead by ReserveChildIDs are used once and removed. Such an element also
    // skips the reference check above, as its references were known then and m_ids loses nothing
    // during the walks.
    if (auto read = m_read.find(element.Get()); read != m_read.end()) {
        attributes = std::move(read->second);
        m_read.erase(read);
    } else {
        ReadXmlAttributes(table, element, attributes);
    }
    CValues resolved;
    const bool allResolved = ResolveXmlReferences(attributes, resolved);
    if (isNew) {
        if (!allResolved) {
            ++m_pending;
            return;
        }
        item = m_doc.InsertItem(parentItem, table.GetTypeID());
        // When the values cannot be saved, the id is not recorded and the children are not tried.
        if (item == nullptr || !ApplyXmlValues(item, attributes.plain, resolved)) return;
    } else if (m_options.updateExisting && &parentNode != m_doc.GetTablesDef().GetRootNode()) {
        // Rows of the root tables keep their values.
        if (allResolved) {
            UpdateItem(item, attributes.plain, resolved);
        } else if (m_options.createNew || m_walk == 1) {
            ++m_pending;
        } else if (!UpdateItem(item, attributes.plain, resolved)) {
            return;
        }
    }
    // Recorded for matched items as well as new ones, even if they were not updated or are still
    // pending, so that other rows can refer to them.
    if (!attributes.id.empty()) m_ids[attributes.id] = m_doc.GetItemKey(item);
    if (item->AsLevel() == nullptr || !node->IsLevelTable()) return;
    // Must run before the children are imported, because it counts those still missing.
    if (m_options.createNew) ReserveChildIDs(element, *node, item);
    for (CXmlElement child = element.FirstChildElement(); child; child = child.NextSiblingElement())
        ImportElement(child, *node, item);
}

// Counts the missing children per table and reserves their IDs in one request, instead of one for
// each row. Three new rows of one table lead to a single reservation of 3.
void CXmlImport::ReserveChildIDs(CXmlElement element, CDABLeaf& node, CTagItem* item)
{
    // The children that will be made now: missing, their references known.
    // Their attributes are kept for their turn.
    std::unordered_map<const configdb::CDataAccessBase*, LONG> missing;
    for (CXmlElement child = element.FirstChildElement(); child; child = child.NextSiblingElement()) {
        CDABLeaf* childNode = FindChildTableNode(node, child.Name());
        if (childNode == nullptr || FindChildItem(item, *childNode->GetTable(), child.FirstText()) != nullptr ||
            !ReferencesKnown(*childNode->GetTable(), child))
            continue;
        ReadXmlAttributes(*childNode->GetTable(), child, m_read[child.Get()]);
        ++missing[childNode->GetTable()];
    }
    // A single row takes its ID when it is stored, as it would anyway.
    for (const auto& [table, count] : missing)
        if (count > 1 && m_transaction) m_transaction->ReserveIDsForTable(table->GetTableName(), count);
}

// Looks a column up by name and remembers its index for each table object. Unknown names are
// remembered too, as -1, so they are searched only once; index is then -1 and the result null.
const configdb::DAB_COLUMN_INFO* CXmlImport::FindColumn(const configdb::CDataAccessBase& table, std::string_view column,
                                                        int& index)
{
    auto& columns = m_columns[&table];
    auto found = columns.find(column);
    if (found == columns.end()) {
        int at = -1;
        if (table.FindColumn(std::string(column), &at) == nullptr) at = -1;
        found = columns.emplace(std::string(column), at).first;
    }
    index = found->second;
    return index < 0 ? nullptr : &table.GetColumnsInfo()[index];
}

void CXmlImport::ReadXmlAttributes(const configdb::CDataAccessBase& table, CXmlElement element, CAttributes& out)
{
    const std::string& tableName = table.GetTableName();
    out.plain.reserve(table.GetColumnCount());
    for (xml::CXmlAttribute attr = element.FirstAttribute(); attr; attr = attr.Next()) {
        const std::string_view name = attr.Name();
        // The name must be the table name, an underscore and a column. For table "Tag", "Tag_Name"
        // gives "Name", while "TagGroup_Name" fails because a "G" stands where the underscore
        // should be. The length test comes first and keeps that index inside the name.
        if (name.size() <= tableName.size() || name.compare(0, tableName.size(), tableName) != 0 ||
            name[tableName.size()] != '_')
            continue;
        // An attribute the schema does not declare for the element has no
        // typed value: keys, parents and sequences a file may carry end here.
        std::optional<xml::CXmlTypedValue> typed = attr.GetTypedValue();
        if (!typed) continue;
        int column = -1;
        const configdb::DAB_COLUMN_INFO* info = FindColumn(table, name.substr(tableName.size() + 1), column);
        if (info == nullptr) continue;
        const std::string_view dataType = typed->dataType;
        if (dataType == "id") {
            // The element's own id is only kept for m_ids and not written to the row, which has an
            // ID of its own in this database.
            if (info->role == configdb::DAB_ROLE_ID) out.id = attr.Value();
            continue;
        }
        if (!IsWritableColumn(*info)) continue;
        if (dataType == "idref")
            out.references.emplace_back(column, attr.Value());
        else if (info->role == configdb::DAB_ROLE_LONG)
            out.plain.emplace_back(column, XmlLongValue(attr.Value()));
        else
            out.plain.emplace_back(column, std::move(typed->value));
    }
}

// Tells whether every reference the import would write is already in m_ids, without converting any
// value. It has to pick the same attributes as ReadXmlAttributes, or a row could be judged ready
// and then fail to resolve.
bool CXmlImport::ReferencesKnown(const configdb::CDataAccessBase& table, CXmlElement element)
{
    const std::string& tableName = table.GetTableName();
    for (xml::CXmlAttribute attr = element.FirstAttribute(); attr; attr = attr.Next()) {
        const std::string_view name = attr.Name();
        const char* dataType = attr.GetDataType();
        if (dataType == nullptr || std::string_view(dataType) != "idref" || name.size() <= tableName.size() ||
            name.compare(0, tableName.size(), tableName) != 0 || name[tableName.size()] != '_')
            continue;
        int column = -1;
        const configdb::DAB_COLUMN_INFO* info = FindColumn(table, name.substr(tableName.size() + 1), column);
        if (info != nullptr && IsWritableColumn(*info) && !m_ids.contains(attr.Value())) return false;
    }
    return true;
}

// Stops at the first unknown id. The references before it remain in resolved, and ImportElement
// may still store those in a later walk.
bool CXmlImport::ResolveXmlReferences(const CAttributes& attributes, CValues& resolved) const
{
    for (const auto& [column, id] : attributes.references) {
        const auto found = m_ids.find(id);
        if (found == m_ids.end()) return false;
        resolved.emplace_back(column, CComVariant(found->second));
    }
    return true;
}

// Saves an existing item only if the file changes something. This matters because each walk meets
// the same items again.
bool CXmlImport::UpdateItem(CTagItem* item, const CValues& plain, const CValues& resolved)
{
    ULONG count = 0;
    const configdb::DAB_COLUMN_INFO* columns = item->GetTable()->GetColumnsInfo(&count);
    const configdb::CValueArray& stored = item->GetValues();
    // An item already in edit counts as changed, whatever its values are.
    bool same = item->GetEditState() == configdb::EDIT_NONE;
    for (const CValues* values : {&plain, &resolved}) {
        for (const auto& [column, value] : *values) {
            if (!same) break;
            // As the document converts a value it is given in stored form.
            CComVariant converted(value);
            // The file's value has to be brought to the column's type before comparing, or equal
            // values of different types would look changed. A value that cannot be converted is
            // left out of the comparison.
            if (converted.vt != VT_EMPTY &&
                !configdb::TryCoerceVariant(converted, configdb::DbTypeToVarType(columns[column].binding.wType)))
                continue;
            same = size_t(column) < stored.size() && stored[size_t(column)] == static_cast<const VARIANT&>(converted);
        }
    }
    // An unchanged item, or one that cannot be put into edit, counts as done, so its children are
    // still visited.
    if (same || !m_doc.BeginEditItem(item)) return true;
    return ApplyXmlValues(item, plain, resolved);
}

// Sets all values and then saves once. True means the row is stored and indexed under its present
// name; on false its edit was cancelled and the import goes on with other elements.
bool CXmlImport::ApplyXmlValues(CTagItem* item, const CValues& plain, const CValues& resolved)
{
    for (const CValues* values : {&plain, &resolved})
        for (const auto& [column, value] : *values) m_doc.SetItemValueAt(item, column, value, true);
    if (m_doc.SaveItem(item, nullptr, m_askOnError)) {
        IndexChild(item);
        return true;
    }
    // Cancelled before the question is asked, because the answer No leaves by an exception and
    // would otherwise leave the item in edit.
    m_doc.CancelItemEdit(item);
    if (m_askOnError) {
        switch (configuiseam::GetConfigUI().AskYesToAll(configuiseam::LoadConfigString(IDS_XML_IMPORT_TITLE),
                                                        configuiseam::LoadConfigString(IDS_IMPORT_PROCEED))) {
        // Yes to all silences this question for the rest of the import, and No ends all walks
        // through the catch in Import. Any other answer skips just this row.
        case configuiseam::IDYESTOALL: m_askOnError = false; break;
        case configuiseam::IDNO: throw configdb::CUserException();
        default: break;
        }
    }
    return false;
}

} // namespace configio
