/*
 * Copies rows of an open document into a detached tree of records, turns the tree into bytes and
 * back, and prepares a record's values for insertion into another document. AddItem, AddLevel and
 * LoadAll fill the tree, Render writes it, Load rebuilds it, and BuildInsertValues maps a record
 * onto a target table. Columns travel by name and references by item path, so the target needs
 * neither the same column order nor the same IDs. Each class writes its base part first, and Read
 * must take the fields in exactly the order of Write.
 */
#include "configurator/document/CDataStorage.h"

#include "configurator/document/COPCDocument.h"
#include "configurator/database/ValueTypes.h"

namespace configdoc {

using namespace configdb;
using namespace configuiseam;

namespace {

// Written ahead of the table name in each record. Read takes a record that starts with any other
// string as the form without a type id.
constexpr const char* kMarker = "{BDF68C10-DB06-4b77-9F44-779DC9D57C2E}";
// The smallest record: an empty table name, location path and two class
// names (one byte each) and a column count.
constexpr size_t kMinRecordBytes = 8;
// The smallest column entry: a value type and an empty name.
constexpr size_t kMinColumnBytes = 3;
constexpr int kProgressKindReading = 8;

} // namespace

// ---- CDataItem ----

CDataItem::CDataItem(CTagItem* item, COPCDocument& document, IProgressDialog* progress)
{
    CDataAccessBase* table = item->GetTable();
    document.GetItemPath(m_itemPath, item);
    // Needs m_itemPath, so it comes after GetItemPath.
    if (progress) document.FormatProgressText(*progress, 0, m_itemPath, std::string());
    m_typeId = item->GetTypeID();
    m_sourceHandle = item->GetHandle();
    // An item without a table still keeps its path, type and handle, but has no columns.
    if (table == nullptr) return;
    m_accessorClass = table->GetAccessorClass();
    m_tableName = table->GetOwnName();
    m_sqlTableName = table->GetTableName();
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = table->GetColumnsInfo(&count);
    const CValueArray& stored = item->GetValues();
    for (ULONG i = 0; i < count; ++i) {
        const DAB_COLUMN_INFO& column = columns[i];
        CComVariant value;
        // If the item holds fewer values than the table has columns, raw refers to the empty value
        // itself. StoreColumnValue then gets the same variant as source and target.
        const VARIANT& raw =
            i < stored.size() ? static_cast<const VARIANT&>(stored[i]) : static_cast<const VARIANT&>(value);
        if (!column.refTable.empty()) {
            // The referenced row travels as its item path, which the target
            // resolves with FindItemByPath. (The path of stored names would
            // name the root rows, whose stored names are empty, "<empty>".)
            std::string path;
            // An empty, null or unresolved reference is stored as an empty path, so the column
            // keeps its place.
            if (raw.vt != VT_EMPTY && raw.vt != VT_NULL)
                if (CTagItem* referenced = document.FindItem(column.refTable, raw, true))
                    document.GetItemPath(path, referenced);
            value = path.c_str();
        } else {
            StoreColumnValue(value, raw, column);
        }
        m_values.push_back(std::move(value));
        m_columnNames.push_back(column.name);
    }
}

void CDataItem::SetRow(const std::string& tableName, const std::string& sqlTableName, const std::string& accessorClass,
                       UINT typeId, const std::string& itemPath, std::vector<std::string> names, CValueArray values)
{
    m_tableName = tableName;
    m_sqlTableName = sqlTableName;
    m_accessorClass = accessorClass;
    m_typeId = typeId;
    m_itemPath = itemPath;
    m_columnNames = std::move(names);
    m_values = std::move(values);
    // Keeps names and values the same length: with 3 names and 2 values the third value is empty,
    // and surplus values are dropped.
    m_values.resize(m_columnNames.size());
}

void CDataItem::Write(CArchiveWriter& archive) const
{
    archive.WriteString(kMarker);
    archive.WriteString(m_tableName);
    archive.WriteString(m_itemPath);
    // The count stands before the two class names, while the pairs it counts come after them.
    archive.WriteDword(DWORD(m_values.size()));
    archive.WriteString(m_accessorClass);
    archive.WriteString(m_sqlTableName);
    for (size_t i = 0; i < m_values.size(); ++i) {
        archive.WriteValue(m_values[i]);
        // A value without a name gets an empty one, because Read expects a pair for each counted
        // value.
        archive.WriteString(i < m_columnNames.size() ? m_columnNames[i] : std::string());
    }
    archive.WriteDword(m_typeId);
}

void CDataItem::Read(CArchiveReader& archive)
{
    m_values.clear();
    m_columnNames.clear();
    std::string first = archive.ReadString();
    const bool marked = first == kMarker;
    // Without the marker, the string just read, such as "Devices", is already the table name, and
    // the type id is set to 0 below.
    m_tableName = marked ? archive.ReadString() : std::move(first);
    m_itemPath = archive.ReadString();
    // The smallest entry size goes along with the count: in 30 remaining bytes, for instance, no
    // more than 10 columns of 3 bytes can follow.
    const DWORD count = archive.ReadCount(kMinColumnBytes);
    m_accessorClass = archive.ReadString();
    m_sqlTableName = archive.ReadString();
    for (DWORD i = 0; i < count; ++i) {
        m_values.push_back(archive.ReadValue());
        m_columnNames.push_back(archive.ReadString());
    }
    m_typeId = marked ? archive.ReadDword() : 0;
    // A handle means something only in the document it came from, so a record that was read has
    // none.
    m_sourceHandle = 0;
}

// True only for the same names in the same order and the same case; unnamed columns count too.
bool CDataItem::MatchesColumns(const CDataAccessBase& table) const
{
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = table.GetColumnsInfo(&count);
    if (count != m_columnNames.size()) return false;
    for (ULONG i = 0; i < count; ++i)
        if (columns[i].name != m_columnNames[i]) return false;
    return true;
}

int CDataItem::FindColumnName(const std::string& name) const
{
    for (size_t i = 0; i < m_columnNames.size(); ++i)
        if (m_columnNames[i] == name) return int(i);
    return -1;
}

// Fills values in the order of the target's columns. If the record has Name and Address and the
// target has Name and Simulate, Name is copied, Simulate stays empty and Address is dropped.
// Returns false only if the table has no column map, so an unresolved reference shows just as an
// empty value.
bool CDataItem::BuildInsertValues(const CDataAccessBase& table, COPCDocument& document, CValueArray& values) const
{
    ULONG count = 0;
    const DAB_COLUMN_INFO* columns = table.GetColumnsInfo(&count);
    if (columns == nullptr) return false;
    values.assign(count, CComVariant());
    for (ULONG i = 0; i < count; ++i) {
        const DAB_COLUMN_INFO& column = columns[i];
        // Unnamed columns are skipped, as an empty name could otherwise match an unrelated unnamed
        // column of the record.
        const int source = column.name.empty() ? -1 : FindColumnName(column.name);
        if (source < 0) continue;
        const CComVariant& stored = m_values[size_t(source)];
        if (column.refTable.empty()) {
            values[i] = stored;
            continue;
        }
        if (stored.vt != VT_BSTR) continue;
        // Looks the path up in the target document, so the value inserted is the ID the referenced
        // row has there.
        CTagItem* referenced = document.FindItemByPath(VariantText(stored), column.refTable);
        if (referenced == nullptr || referenced->GetTable() == nullptr) continue;
        int idColumn = -1;
        referenced->GetTable()->GetIDColumn(&idColumn);
        if (idColumn >= 0) document.GetItemValue(values[i], referenced, idColumn, true);
    }
    return true;
}

// ---- CDataLevel ----

CDataLevel::CDataLevel(CTagLevel* level, COPCDocument& document, bool collectChildren, IProgressDialog* progress)
    : CDataItem(level, document, progress)
{
    // A false result is not passed on; the level stays uncollected and a later LoadChildren can
    // try again.
    if (collectChildren) LoadChildren(document, progress);
}

bool CDataLevel::LoadChildren(COPCDocument& document, IProgressDialog* progress)
{
    // A second call must not append the same children again.
    if (m_collected) return true;
    // The level is found anew by its handle, since no pointer to it is kept; if it is no longer
    // there, the result is false.
    CTagLevel* level = document.GetDatabase().FindLevel(GetSourceHandle());
    if (level == nullptr || !document.LoadLevelChildren(level)) return false;
    try {
        // Rows in state EDIT_NEW are left out, here and among the levels. Sublevels are built with
        // collecting on, so the whole subtree is copied.
        for (const auto& child : level->GetItems())
            if (child->GetEditState() != EDIT_NEW)
                m_items.push_back(std::make_unique<CDataItem>(child.get(), document, progress));
        for (const auto& child : level->GetLevels())
            if (child->GetEditState() != EDIT_NEW)
                m_levels.push_back(std::make_unique<CDataLevel>(child->AsLevel(), document, true, progress));
    } catch (const CUserException&) {
        // Drops a half-filled list, so that a retry starts empty. m_collected is still false at
        // this point.
        DeleteChildren();
        throw;
    }
    m_collected = true;
    return true;
}

// Leaves m_collected alone; Read sets it afterwards from the archive.
void CDataLevel::DeleteChildren()
{
    m_items.clear();
    m_levels.clear();
}

// Does not count the level itself: 2 items and one sublevel holding 3 items give 2 + 1 + 3 = 6.
size_t CDataLevel::CountAll() const
{
    size_t count = m_items.size() + m_levels.size();
    for (const auto& level : m_levels) count += level->CountAll();
    return count;
}

// Counts the level itself too, unlike CountAll. It goes by the database table name, so rows of
// Folders_1 and Folders_2 add up under Folders.
void CDataLevel::CountByTable(CIDSizeInfo& counts) const
{
    counts.Add(GetSQLTableName());
    for (const auto& item : m_items) counts.Add(item->GetSQLTableName());
    for (const auto& level : m_levels) level->CountByTable(counts);
}

void CDataLevel::Write(CArchiveWriter& archive) const
{
    CDataItem::Write(archive);
    // Both counts and the flag precede the children, because Read needs them before its loops.
    archive.WriteDword(DWORD(m_items.size()));
    archive.WriteDword(DWORD(m_levels.size()));
    archive.WriteDword(m_collected ? 1 : 0);
    for (const auto& item : m_items) item->Write(archive);
    for (const auto& level : m_levels) level->Write(archive);
}

void CDataLevel::Read(CArchiveReader& archive)
{
    DeleteChildren();
    // Entered before anything is read, since level->Read below recurses as deep as the data says.
    // Leave closes the same nesting step at the end.
    archive.Enter();
    CDataItem::Read(archive);
    const DWORD items = archive.ReadCount(kMinRecordBytes);
    const DWORD levels = archive.ReadCount(kMinRecordBytes);
    m_collected = archive.ReadDword() != 0;
    for (DWORD i = 0; i < items; ++i) {
        auto item = std::make_unique<CDataItem>();
        item->Read(archive);
        m_items.push_back(std::move(item));
    }
    for (DWORD i = 0; i < levels; ++i) {
        auto level = std::make_unique<CDataLevel>();
        level->Read(archive);
        m_levels.push_back(std::move(level));
    }
    archive.Leave();
}

// ---- CDataStorage ----

CDataStorage::CDataStorage(COPCDocument& document, bool move, DWORD reserved)
    : m_reserved(reserved), m_move(move), m_sourcePath(document.GetPathName()), m_document(&document)
{
}

// The storage is itself the root level, so its own fields can only follow the complete tree.
void CDataStorage::Write(CArchiveWriter& archive) const
{
    CDataLevel::Write(archive);
    archive.WriteDword(m_reserved);
    archive.WriteDword(m_move ? 1 : 0);
    archive.WriteString(m_sourcePath);
}

void CDataStorage::Read(CArchiveReader& archive)
{
    CDataLevel::Read(archive);
    m_reserved = archive.ReadDword();
    m_move = archive.ReadDword() != 0;
    m_sourcePath = archive.ReadString();
}

bool CDataStorage::AddItem(CTagItem* item, IProgressDialog* progress)
{
    if (item == nullptr || m_document == nullptr) return false;
    CDataLevel::AddItem(std::make_unique<CDataItem>(item, *m_document, progress));
    return true;
}

bool CDataStorage::AddLevel(CTagLevel* level, bool collectChildren, IProgressDialog* progress)
{
    if (level == nullptr || m_document == nullptr) return false;
    // With collectChildren false only the level's own row is copied now, and LoadAll fetches the
    // children later.
    CDataLevel::AddLevel(std::make_unique<CDataLevel>(level, *m_document, collectChildren, progress));
    return true;
}

void CDataStorage::BeginProgress(IProgressDialog* progress)
{
    if (progress && m_document) m_document->GetProgressParams(kProgressKindReading, *progress, 0);
}

void CDataStorage::LoadAll(IProgressDialog* progress)
{
    if (m_document == nullptr) return;
    // Top levels are enough, as LoadChildren collects everything below them. Levels already
    // collected return at once.
    for (const auto& level : GetLevels()) level->LoadChildren(*m_document, progress);
}

std::vector<BYTE> CDataStorage::Render() const
{
    CArchiveWriter archive;
    Write(archive);
    return archive.TakeBytes();
}

// The storage is held by a unique_ptr while it is read, so it is freed if Read throws. maxDepth
// goes to the reader, on which each level calls Enter and Leave.
std::unique_ptr<CDataStorage> CDataStorage::Load(const BYTE* data, size_t size, int maxDepth)
{
    CArchiveReader archive(data, size, maxDepth);
    auto storage = std::make_unique<CDataStorage>();
    storage->Read(archive);
    return storage;
}

} // namespace configdoc
