/*
 * Builds the fixed tree of configuration tables and answers lookups on it. The constructor makes
 * the table objects from a static list, hangs them below Root by parent name, unrolls recursive
 * levels into chains of copies, and only then flattens the tree and indexes the reference columns,
 * so that both cover the copies too. The tree nodes own the tables; the name map and the flat list
 * hold plain pointers into it. Validation and the resets simply run over the flat list.
 */
#include "configurator/database/CTablesDef.h"

#include "configurator/database/CUpgradeDBManager.h"
#include "configurator/database/TableObjects.h"
#include "platform/win/WinString.h"

namespace configdb {

CRootDAB::CRootDAB()
{
    SetDefinition(DAB_KIND_ROOT, 0, "Root", "", "", 0, -1, -1, true, "");
    SetFullyLoadedOwn(true);
}

// Both arguments are ignored: a root has no parent and keeps its name.
std::unique_ptr<CDataAccessBase> CRootDAB::Clone(const std::string&, const std::string&) const
{
    return std::make_unique<CRootDAB>();
}

// Called with null columns it gives just the count; otherwise the caller's array must have room
// for 2 entries. The second one carries the ID role.
HRESULT CRootDAB::GetColumnInfo(ULONG& count, DAB_COLUMN_INFO* columns) const
{
    count = 2;
    if (columns == nullptr) return S_OK;
    for (ULONG i = 0; i < 2; ++i) {
        columns[i] = DAB_COLUMN_INFO{};
        columns[i].role = i == 1 ? DAB_ROLE_ID : DAB_ROLE_NONE;
        columns[i].width = -1;
        columns[i].present = true;
    }
    return S_OK;
}

namespace {

// One line of the table list. The order decides the place among the children of the same parent
// and must be unique there, because AddChildren uses it as an index; tables under different
// parents may share it, as DataItemsRoot and DataItems do with 13. A type ID can be shared as
// well: 204 stands for six tables.
struct CTableRow {
    const char* name;
    int kind;
    const char* parent;
    UINT typeId;
    int order;
    int image;
    int selectedImage;
    bool readOnly;
    const char* accessor;
    const char* formView;
    std::unique_ptr<CDataAccessBase> (*make)();
};

// Gives every table class the same plain function signature, so that the static list can hold a
// pointer to it.
template <class T> std::unique_ptr<CDataAccessBase> Make()
{
    return std::make_unique<T>();
}

const CTableRow kTableList[] = {
    {"AddressSpaceRoot", DAB_KIND_LEVEL, "Root", 204, 1, 3, 3, true, "CRootAccessor", "", Make<CRootTablesDAB>},
    {"ConversionsRoot", DAB_KIND_LEVEL, "Root", 204, 2, 4, 4, true, "CRootAccessor", "", Make<CRootTablesDAB>},
    {"DeviceParametersRoot", DAB_KIND_LEVEL, "Root", 204, 3, 5, 5, true, "CRootAccessor", "", Make<CRootTablesDAB>},
    {"SimulationSignalsRoot", DAB_KIND_LEVEL, "Root", 204, 4, 6, 6, true, "CRootAccessor", "", Make<CRootTablesDAB>},
    {"AlarmDefinitionsRoot", DAB_KIND_LEVEL, "Root", 204, 5, 7, 7, true, "CRootAccessor", "", Make<CRootTablesDAB>},
    {"Conversions", DAB_KIND_ITEM, "ConversionsRoot", 40503, 6, 8, 8, false, "CConversionsAccessor", "CConversionView",
     Make<CConversionsDAB>},
    {"DeviceParameters", DAB_KIND_ITEM, "DeviceParametersRoot", 207, 7, 9, 9, false, "CDeviceParametersAccessor",
     "CDeviceParametersView", Make<CDeviceParametersDAB>},
    {"SimulationSignals", DAB_KIND_ITEM, "SimulationSignalsRoot", 40504, 8, 10, 10, false, "CSimulationSignalsAccessor",
     "CSignalView", Make<CSimulationSignalsDAB>},
    {"LimitAlarmDefinitions", DAB_KIND_ITEM, "AlarmDefinitionsRoot", 40501, 9, 11, 11, false,
     "CLimitAlarmDefinitionsAccessor", "CLimitAlarmView", Make<CLimitAlarmDefinitionsDAB>},
    {"DigitalAlarmDefinitions", DAB_KIND_ITEM, "AlarmDefinitionsRoot", 40500, 10, 12, 12, false,
     "CDigitalAlarmDefinitionsAccessor", "CDigitalAlarmView", Make<CDigitalAlarmDefinitionsDAB>},
    {"Devices", DAB_KIND_LEVEL, "AddressSpaceRoot", 201, 11, 0, 0, false, "CDevicesAccessor", "CDeviceView",
     Make<CDevicesDAB>},
    {"Folders", DAB_KIND_LEVEL, "Devices", 40502, 12, 1, 13, false, "CRecursiveTemplateFoldersAccessor", "CFolder1View",
     Make<CFoldersDAB>},
    {"DataItemsRoot", DAB_KIND_ITEM, "Devices", 203, 13, -1, -1, false, "CDataItemsAccessor", "CDataItemView",
     Make<CDataItemsDAB>},
    {"DataItems", DAB_KIND_ITEM, "Folders", 203, 13, -1, -1, false, "CDataItemsAccessor", "CDataItemView",
     Make<CDataItemsDAB>},
    {"TemplatesRoot", DAB_KIND_LEVEL, "Root", 204, 14, 3, 3, true, "CRootAccessor", "", Make<CRootTablesDAB>},
    {"Template1FoldersRoot", DAB_KIND_LEVEL, "TemplatesRoot", 208, 15, 16, 17, false, "CTemplateFoldersRootAccessor",
     "CTemplateFolderRootView", Make<CTemplateFoldersRootDAB>},
    {"Template2FoldersRoot", DAB_KIND_LEVEL, "TemplatesRoot", 209, 16, 18, 19, false, "CTemplateFoldersRootAccessor",
     "CTemplateFolderRootView", Make<CTemplateFoldersRootDAB>},
    {"Template1Folders", DAB_KIND_LEVEL, "Template1FoldersRoot", 40502, 17, 1, 13, false, "CTemplateFoldersAccessor",
     "CTemplateFolderView", Make<CTemplateFoldersDAB>},
    {"Template2Folders", DAB_KIND_LEVEL, "Template2FoldersRoot", 40502, 18, 1, 13, false, "CTemplateFoldersAccessor",
     "CTemplateFolderView", Make<CTemplateFoldersDAB>},
    {"Template1DataItemsRoot", DAB_KIND_ITEM, "Template1FoldersRoot", 203, 19, 2, 2, false, "CDataItemsAccessor",
     "CDataItemView", Make<CDataItemsDAB>},
    {"Template1DataItems", DAB_KIND_ITEM, "Template1Folders", 203, 19, 2, 2, false, "CDataItemsAccessor",
     "CDataItemView", Make<CDataItemsDAB>},
    {"Template2DataItemsRoot", DAB_KIND_ITEM, "Template2FoldersRoot", 210, 20, 2, 2, false,
     "CVelmoraRuntimeClassBranch2DataItemsAccessor", "CTemplate2DataItemView", Make<CTemplate2DataItemsDAB>},
    {"Template2DataItems", DAB_KIND_ITEM, "Template2Folders", 210, 20, 2, 2, false,
     "CVelmoraRuntimeClassBranch2DataItemsAccessor", "CTemplate2DataItemView", Make<CTemplate2DataItemsDAB>},
};

} // namespace

CTablesDef::CTablesDef()
{
    // The table objects, Root first.
    std::vector<std::unique_ptr<CDataAccessBase>> pool;
    pool.push_back(std::make_unique<CRootDAB>());
    m_upgradeManager = std::make_unique<CUpgradeDBManager>();
    for (const CTableRow& row : kTableList) {
        auto table = row.make();
        table->SetDefinition(row.kind, row.typeId, row.name, row.parent, row.accessor, row.order, row.image,
                             row.selectedImage, row.readOnly, row.formView);
        // The pointer stays valid when the unique_ptr moves into the pool and later into a tree
        // node, as the object itself does not move.
        if (std::string(row.name) == "AddressSpaceRoot") m_addressSpaceRoot = table.get();
        pool.push_back(std::move(table));
    }

    // The relation tree from the parent names.
    std::unique_ptr<CDataAccessBase> rootTable = std::move(pool.front());
    pool.erase(pool.begin());
    m_root = std::make_unique<CDABBranch>(std::move(rootTable), nullptr);
    Register(*m_root);
    AddChildren(*m_root, pool);

    // Must run before CollectTables: the copies it makes belong in the flat list, from which the
    // references are gathered.
    UnrollRecursiveTables(*m_root);
    CollectTables(*m_root);

    // The reference index and the paths of the referenced tables.
    for (CDataAccessBase* table : m_tables) {
        ULONG count = 0;
        const DAB_COLUMN_INFO* columns = table->GetColumnsInfo(&count);
        for (ULONG i = 0; i < count; ++i) {
            if (columns[i].refTable.empty()) continue;
            // The lookup returns a const pointer for callers outside, but the entry belongs to
            // this object and is extended here.
            CReferencedTable* entry = const_cast<CReferencedTable*>(FindReferencedTable(columns[i].refTable));
            if (entry == nullptr) {
                m_references.push_back(std::make_unique<CReferencedTable>());
                entry = m_references.back().get();
                entry->referencedTable = columns[i].refTable;
            }
            // The two lists run in parallel: columns[k] is the index of the referring column
            // within tables[k].
            entry->tables.push_back(table);
            entry->columns.push_back(int(i));
        }
    }
    for (auto& entry : m_references) {
        std::string name = entry->referencedTable;
        // Climbs by parent name and inserts in front, so the path starts at Root: for Conversions
        // it is Root, ConversionsRoot, Conversions. Root's parent name is empty, for which
        // FindTable returns null and ends the loop. A referenced name that is no table leaves the
        // path empty.
        while (CDataAccessBase* table = FindTable(name)) {
            entry->path.insert(entry->path.begin(), table);
            name = table->GetParentTableName();
        }
    }
}

CTablesDef::~CTablesDef() = default;

// The map holds one node per name, so a second node of the same name would replace the first in
// lookups. The node must be owned by the tree, or about to be, since only its address is kept.
void CTablesDef::Register(CDABLeaf& node)
{
    m_nodes[node.GetTable()->GetOwnName()] = &node;
}

// Only a level becomes a branch that can have children. The raw pointer is taken before the node
// moves into the parent and remains valid afterwards.
CDABLeaf* CTablesDef::AddChild(CDABBranch& parent, std::unique_ptr<CDataAccessBase> table)
{
    const int kind = table->GetKind();
    std::unique_ptr<CDABLeaf> node = kind == DAB_KIND_LEVEL ? std::make_unique<CDABBranch>(std::move(table), &parent)
                                                            : std::make_unique<CDABLeaf>(std::move(table), &parent);
    CDABLeaf* raw = node.get();
    Register(*raw);
    parent.m_children.push_back(std::move(node));
    return raw;
}

// Takes the tables whose parent is this branch out of the pool, leaving null entries that later
// passes skip, then descends into each level among them. A table whose parent is never reached
// stays in the pool and is freed with it.
void CTablesDef::AddChildren(CDABBranch& branch, std::vector<std::unique_ptr<CDataAccessBase>>& pool)
{
    // Children in the order of their sibling order (the index they take).
    std::vector<std::unique_ptr<CDataAccessBase>> byOrder;
    for (auto& table : pool) {
        if (!table || !win::EqualNoCase(table->GetParentTableName(), branch.GetTable()->GetOwnName())) continue;
        const size_t order = size_t(table->GetOrder());
        // Unused orders leave null gaps, which the second loop passes over: orders 12 and 13 below
        // Devices give a vector of 14 entries with two filled.
        if (order >= byOrder.size()) byOrder.resize(order + 1);
        byOrder[order] = std::move(table);
    }
    for (auto& table : byOrder) {
        if (!table) continue;
        CDABLeaf* child = AddChild(branch, std::move(table));
        if (child->GetTable()->GetKind() == DAB_KIND_LEVEL) AddChildren(*child->AsBranch(), pool);
    }
}

// Copies a branch with everything below it. Each Clone is given the name of its new parent, so
// that walking up by parent name stays within the copy, and the suffix is passed on at every
// depth. The copy knows newParent, which must not be null, but is not yet among its children; the
// caller links it. Its nodes are registered by name already.
std::unique_ptr<CDABBranch> CTablesDef::CloneSubtree(const CDABBranch& branch, CDABBranch* newParent,
                                                     const std::string& suffix)
{
    auto copy =
        std::make_unique<CDABBranch>(branch.GetTable()->Clone(newParent->GetTable()->GetOwnName(), suffix), newParent);
    Register(*copy);
    for (const auto& child : branch.m_children) {
        if (CDABBranch* sub = const_cast<CDABLeaf&>(*child).AsBranch()) {
            copy->m_children.push_back(CloneSubtree(*sub, copy.get(), suffix));
        } else {
            auto leaf = std::make_unique<CDABLeaf>(child->GetTable()->Clone(copy->GetTable()->GetOwnName(), suffix),
                                                   copy.get());
            Register(*leaf);
            copy->m_children.push_back(std::move(leaf));
        }
    }
    return copy;
}

// The children must already be sorted by order. A node goes behind siblings of equal order: order
// 12 put among 11, 12 and 13 lands just before 13. On success the node is owned by the parent and
// the caller's pointer is null; on false it stays with the caller.
bool CTablesDef::InsertChildByOrder(CDABBranch& parent, std::unique_ptr<CDABLeaf>& node)
{
    for (const auto& child : parent.m_children)
        if (child.get() == node.get()) return false;
    auto at = parent.m_children.begin();
    while (at != parent.m_children.end() && (*at)->GetTable()->GetOrder() <= node->GetTable()->GetOrder()) ++at;
    node->SetParent(&parent);
    parent.m_children.insert(at, std::move(node));
    return true;
}

// Replaces recursion by a fixed depth. With depth 3 the level gets a chain of copies, suffixed _1,
// _2 and _3, each a child of the one before; depth 0 adds none.
void CTablesDef::UnrollRecursiveTables(CDABBranch& branch)
{
    std::vector<CDABBranch*> levels;
    for (const auto& child : branch.m_children)
        if (CDABBranch* sub = child->AsBranch()) levels.push_back(sub);
    for (CDABBranch* level : levels) {
        // Inner levels come first, so that the copies of this level contain their unrolled chains.
        // The copies made below are not visited again, which keeps the unrolling finite.
        UnrollRecursiveTables(*level);
        if (!level->GetTable()->HasRecursiveParent()) continue;
        const LONG depth = level->GetTable()->GetRecursionDepth();
        // Copy i hangs below copy i-1; all are made from the original
        // branch before any is linked in.
        std::vector<std::unique_ptr<CDABBranch>> copies;
        CDABBranch* parent = level;
        for (LONG i = 1; i <= depth; ++i) {
            // The parent serves here for its name and as the back pointer only. Linking a copy at
            // this point would put it inside the original, and the next clone would copy it along.
            copies.push_back(CloneSubtree(*level, parent, "_" + std::to_string(i)));
            parent = copies.back().get();
        }
        // Links from the deepest copy upwards. Releasing a copy empties its entry in the vector,
        // and copies[i - 1] is still needed as the target for copy i, so the reverse order would
        // find a null target.
        for (size_t i = copies.size(); i-- > 0;) {
            CDABBranch* target = i == 0 ? level : copies[i - 1].get();
            // InsertChildByOrder needs a reference to a leaf pointer, so ownership passes to a new
            // unique_ptr of that type.
            std::unique_ptr<CDABLeaf> node(copies[i].release());
            InsertChildByOrder(*target, node);
        }
    }
}

// Parents come before their children, and siblings in their order; Root is therefore the first
// table in the list.
void CTablesDef::CollectTables(CDABLeaf& node)
{
    m_tables.push_back(node.GetTable());
    if (CDABBranch* branch = node.AsBranch())
        for (const auto& child : branch->m_children) CollectTables(*child);
}

CDataAccessBase* CTablesDef::FindTable(const std::string& name) const
{
    CDABLeaf* node = FindTableNode(name);
    return node ? node->GetTable() : nullptr;
}

CDABLeaf* CTablesDef::FindTableNode(const std::string& name) const
{
    // Root's empty parent name ends up here, which is what stops the walks up the tree.
    if (name.empty()) return nullptr;
    auto it = m_nodes.find(name);
    return it == m_nodes.end() ? nullptr : it->second;
}

// Appends to path without clearing it, topmost table first; an unknown name appends nothing.
void CTablesDef::GetTablePath(std::vector<CDataAccessBase*>& path, const std::string& name) const
{
    std::vector<CDataAccessBase*> reversed;
    for (CDataAccessBase* table = FindTable(name); table; table = FindTable(table->GetParentTableName()))
        reversed.push_back(table);
    path.insert(path.end(), reversed.rbegin(), reversed.rend());
}

// Only the first table in tree order with this type ID is asked. Several tables can share an ID,
// and when that first one lacks the column the result is null without trying the others.
const DAB_COLUMN_INFO* CTablesDef::FindColumnByType(const std::string& column, UINT typeId) const
{
    for (CDataAccessBase* table : m_tables)
        if (table->GetTypeID() == typeId) return table->FindColumn(column);
    return nullptr;
}

// Ignores case, so references spelled differently share one entry. The entry remains owned by this
// object.
const CReferencedTable* CTablesDef::FindReferencedTable(const std::string& name) const
{
    for (const auto& entry : m_references)
        if (win::EqualNoCase(entry->referencedTable, name)) return entry.get();
    return nullptr;
}

void CTablesDef::ResetFullyLoaded()
{
    for (CDataAccessBase* table : m_tables) table->SetFullyLoaded(false);
}

void CTablesDef::ResetSchemaInfo()
{
    for (CDataAccessBase* table : m_tables) table->ResetSchemaInfo();
}

// Stops at the first table that fails, so later tables go unchecked. Parents are checked before
// their children.
bool CTablesDef::ValidateSchema(db::CSession& session, std::vector<std::string>& missingColumns,
                                std::vector<std::string>& faultyTables)
{
    for (CDataAccessBase* table : m_tables) {
        if (table->ValidateColumns(session, missingColumns)) continue;
        // With columns missing, faultyTables ends up holding just the table they belong to;
        // otherwise the name is added to what the caller passed in.
        if (!missingColumns.empty()) faultyTables.clear();
        faultyTables.push_back(table->GetOwnName());
        return false;
    }
    return true;
}

} // namespace configdb
