#include "modbus_driver/nodes/CModbusAddressSpace.h"

#include <algorithm>
#include <functional>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryBranch.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNode.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKRootBranch.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "modbus_driver/nodes/CModbusDataItem.h"
#include "modbus_driver/nodes/CModbusDeviceBranch.h"
#include "modbus_driver/nodes/CModbusFolder.h"
#include "modbus_driver/scanning/CModbusTag.h"
#include "modbus_driver/nodes/CModbusTemplateNodes.h"
#include "modbus_driver/tables/CTableLoader.h"
#include "platform/db/CDataSource.h"
#include "platform/db/CSession.h"

namespace {

struct TableInfo {
    LPCWSTR name;
    bool isBranch;
    // The table whose nodes are the parents of this table's rows (ParentID),
    // or kNodeTableCount for none (template roots) and the root (devices).
    size_t parentTable;
};

constexpr size_t kNone = CModbusAddressSpace::kNodeTableCount;

constexpr TableInfo kTables[] = {
    {u"Template1FoldersRoot", true, kNone},
    {u"Template1Folders", true, CModbusAddressSpace::kTemplate1FoldersRoot},
    {u"Template1DataItemsRoot", false, CModbusAddressSpace::kTemplate1FoldersRoot},
    {u"Template1DataItems", false, CModbusAddressSpace::kTemplate1Folders},
    {u"Template2FoldersRoot", true, kNone},
    {u"Template2Folders", true, CModbusAddressSpace::kTemplate2FoldersRoot},
    {u"Template2DataItemsRoot", false, CModbusAddressSpace::kTemplate2FoldersRoot},
    {u"Template2DataItems", false, CModbusAddressSpace::kTemplate2Folders},
    {u"Devices", true, kNone},
    {u"Folders", true, CModbusAddressSpace::kDevices},
    {u"DataItemsRoot", false, CModbusAddressSpace::kDevices},
    {u"DataItems", false, CModbusAddressSpace::kFolders},
};

bool IsTemplateRoot(size_t table)
{
    return table == CModbusAddressSpace::kTemplate1FoldersRoot || table == CModbusAddressSpace::kTemplate2FoldersRoot;
}

template <class T, class Itf> HRESULT CreateNode(CComPtr<Itf>& node, T*& object)
{
    CComObject<T>* made = nullptr;
    HRESULT hr = CComObject<T>::CreateInstance(&made);
    if (FAILED(hr)) return CountOutOfMemory(hr);
    CComPtr<IUnknown> hold(made->GetUnknown());
    object = made;
    return made->QueryInterface(&node);
}

// A branch's own children that are not removed, in its order. Under TreeLock.
template <class Itf> std::vector<std::pair<std::u16string, CComPtr<Itf>>> LiveChildrenLocked(COPCMemoryBranch& branch)
{
    std::vector<std::pair<std::u16string, CComPtr<Itf>>> children;
    typename ChildMap<Itf>::iterator position;
    if constexpr (std::is_same_v<Itf, IOPCTKBranch>) {
        for (branch.FirstBranchEntry(position); position != branch.ChildBranchesEnd(); branch.NextBranchEntry(position))
            children.emplace_back(position->Name(), position->child);
    } else {
        for (branch.FirstLeafEntry(position); position != branch.ChildLeavesEnd(); branch.NextLeafEntry(position))
            children.emplace_back(position->Name(), position->child);
    }
    return children;
}

// Moves the live children of a renamed branch to its new node; the old node
// keeps its own entries.
void MoveChildren(IOPCTKBranch* from, IOPCTKBranch* to)
{
    CComQIPtr<IOPCTKNodeObject> fromObject(from), toObject(to);
    auto* source = fromObject ? dynamic_cast<COPCMemoryBranch*>(fromObject->GetNodeObject()) : nullptr;
    auto* target = toObject ? dynamic_cast<COPCMemoryBranch*>(toObject->GetNodeObject()) : nullptr;
    if (source == nullptr || target == nullptr) return;
    CWriteLock lock(TreeLock());
    for (auto& [name, child] : LiveChildrenLocked<IOPCTKBranch>(*source)) {
        target->AddChildBranch(child);
        if (CComQIPtr<IOPCTKNode> node(child.p); node) node->SetParent(to);
    }
    for (auto& [name, child] : LiveChildrenLocked<IOPCTKLeaf>(*source)) {
        target->AddChildLeaf(child);
        if (CComQIPtr<IOPCTKNode> node(child.p); node) node->SetParent(to);
    }
}

bool SameName(IUnknown* node, const WCHAR* name)
{
    CComQIPtr<IOPCTKNode> treeNode(node);
    LPWSTR current = nullptr;
    if (!treeNode || FAILED(treeNode->GetName(&current))) return false;
    const bool same = std::u16string_view(current ? current : u"") == std::u16string_view(name);
    CoTaskMemFree(current);
    return same;
}

// Hangs a new node under parent: straight into a memory branch's child
// list, else through the branch face.
template <class Itf> HRESULT AddChild(IOPCTKBranch* parent, Itf* child)
{
    CComQIPtr<IOPCTKNodeObject> object(parent);
    auto* branch = object ? dynamic_cast<COPCMemoryBranch*>(object->GetNodeObject()) : nullptr;
    CComQIPtr<IOPCTKNode> node(child);
    if (branch == nullptr || !node) {
        if constexpr (std::is_same_v<Itf, IOPCTKBranch>)
            return parent->AddBranchNode(child);
        else
            return parent->AddLeafNode(child);
    }
    CWriteLock lock(TreeLock());
    node->SetParent(parent);
    // The end is asked after the insertion, which may move the list.
    if constexpr (std::is_same_v<Itf, IOPCTKBranch>) {
        const auto added = branch->AddChildBranch(child);
        return added != branch->ChildBranchesEnd() ? S_OK : E_NOINTERFACE;
    } else {
        const auto added = branch->AddChildLeaf(child);
        return added != branch->ChildLeavesEnd() ? S_OK : E_NOINTERFACE;
    }
}

// A device node drops its connection before it is marked removed, outside
// the tree lock; other branches have none.
void ForgetConnection(IOPCTKBranch* branch)
{
    CComQIPtr<IOPCTKNodeObject> object(branch);
    if (auto* device = object ? dynamic_cast<CModbusDeviceBranch*>(object->GetNodeObject()) : nullptr)
        device->ForgetConnection();
}

// The row as a node loads it: a node's sequence never goes back while it
// lives, also when its row comes from another file with lower sequences,
// since tags notice a change only by a growing sequence.
template <class Row> Row Refreshed(IUnknown* existing, const Row& row)
{
    Row fresh = row;
    CComQIPtr<IOPCTKNode> node(existing);
    LONG sequence = 0;
    if (node && SUCCEEDED(node->GetSequence(&sequence)) && sequence != -1 && fresh.Sequence <= sequence &&
        sequence < LONG(0x7FFFFFFF))
        fresh.Sequence = sequence + 1;
    return fresh;
}

// Refills the node of an existing row in place; false when the row's name
// changed (the row then needs a new node).
template <class Node, class Itf, class Row>
bool UpdateInPlace(Itf* existing, const Row& row, IOPCTKConfiguration* configuration)
{
    if (!SameName(existing, row.Name)) return false;
    CComQIPtr<IOPCTKNodeObject> object(existing);
    if (auto* node = object ? dynamic_cast<Node*>(object->GetNodeObject()) : nullptr)
        node->LoadRow(Refreshed(existing, row), configuration);
    return true;
}

// Whether node stands under parent (compared as objects).
bool HasParent(IUnknown* node, IOPCTKBranch* parent)
{
    CComQIPtr<IOPCTKNode> treeNode(node);
    CComPtr<IOPCTKBranch> current;
    if (!treeNode || FAILED(treeNode->GetParent(&current))) return false;
    CComPtr<IUnknown> a, b;
    if (current) current->QueryInterface(&a);
    if (parent) parent->QueryInterface(&b);
    return a.p == b.p;
}

// Whether a live node loaded from another file can stand for row: the
// same name under the same parent (template roots have neither to compare).
template <class Row> bool CanStay(IUnknown* node, const Row& row, IOPCTKBranch* parent, bool templateRoot)
{
    CComQIPtr<IOPCTKNode> treeNode(node);
    LONG sequence = 0;
    if (!treeNode || FAILED(treeNode->GetSequence(&sequence)) || sequence == -1) return false;
    return templateRoot || (SameName(node, row.Name) && HasParent(node, parent));
}

} // namespace

// What one DBExchange run works with.
struct CModbusAddressSpace::RunContext {
    db::CSession& session;
    CComPtr<IOPCTKConfiguration> configuration;
    CComPtr<IOPCComponentInternal> component;
    LONG incremental;
};

CModbusAddressSpace::~CModbusAddressSpace()
{
    for (size_t table = kNodeTableCount; table > 0; --table) {
        m_tables[table - 1].Branches.clear();
        m_tables[table - 1].Leaves.clear();
    }
    m_rootBranch.Release();
}

LPCWSTR CModbusAddressSpace::TableName(NodeTable table)
{
    return kTables[table].name;
}

void CModbusAddressSpace::Trace(RunContext& run, const std::u16string& text, HRESULT hr)
{
    if (run.component) run.component->TraceHResult(text.c_str(), kTraceLevelConfiguration, hr);
}

HRESULT CModbusAddressSpace::DBExchange(db::CDataSource& source, DWORD reserved, DWORD, LONG incremental)
{
    // A full load over loaded nodes keeps those that the file still has
    // (LoadTable); only a first load starts from an empty tree.
    bool loaded = false;
    for (const NodeTableState& state : m_tables) loaded = loaded || !state.Branches.empty() || !state.Leaves.empty();
    if (incremental == 0 && !loaded) {
        // The devices' connections go before the tree lock is taken for
        // the marking.
        for (const auto& [id, device] : m_tables[kDevices].Branches) { ForgetConnection(device); }
        MarkAllDeleted();
    }
    if (reserved != 0) return E_NOTIMPL;

    CComPtr<IOPCTKConfiguration> configuration;
    GetConfiguration(&configuration);
    CComPtr<IOPCComponentInternal> component;
    if (configuration) configuration->GetComponent(&component);

    std::unique_ptr<db::CSession> session;
    HRESULT hr = source.CreateSession(session);
    RunContext run{*session, configuration, component, incremental};
    if (FAILED(hr)) {
        Trace(run, u"Failed opening session in DBExchange.", hr);
        return hr;
    }
    CComPtr<IOPCTKRootBranch> root;
    if (FAILED(hr = GetRootBranch(&root))) return hr;
    m_rootBranch.Release();
    if (FAILED(hr = root->QueryInterface(&m_rootBranch))) return hr;

    for (size_t table = 0; table < kNodeTableCount; ++table) {
        if (FAILED(hr = ApplyDeletions(run, NodeTable(table)))) return hr;
        if (FAILED(hr = LoadTable(run, NodeTable(table)))) return hr;
    }
    return S_OK;
}

HRESULT CModbusAddressSpace::ApplyDeletions(RunContext& run, NodeTable table)
{
    NodeTableState& state = m_tables[table];
    const std::u16string name = kTables[table].name;
    LONG deleted = 0;
    if (!run.configuration || FAILED(run.configuration->GetSequence((u"$Del$" + name).c_str(), &deleted))) deleted = 0;
    if (run.incremental == 0 || deleted <= state.LastDeletedSequence) {
        state.LastDeletedSequence = deleted;
        return S_OK;
    }
    LONG tableId = 0;
    HRESULT hr = run.configuration->GetTableID(name.c_str(), &tableId);
    if (FAILED(hr)) {
        Trace(run, u"Failed reading table ID for table \"" + name + u"\" in DBExchange.", hr);
        return hr;
    }
    CDeletedObjectsAccessor accessor;
    CTableLoader loader(accessor);
    if (FAILED(hr = loader.OpenDeleted(run.session, tableId, LONG(ULONG(state.LastDeletedSequence) + 1u), deleted))) {
        Trace(run, u"Failed opening deleted loader for \"" + name + u"\" in DBExchange.", hr);
        return hr;
    }
    // A row whose ID is not loaded (inserted and deleted between two runs)
    // is skipped; the deletions after it still apply.
    hr = loader.LoadRows([&] {
        RemoveRow(table, state, accessor.GetRow().ID);
        return S_OK;
    });
    if (FAILED(hr)) {
        // Read again by the next run; deletions already applied are skipped.
        Trace(run, u"Failed loading deleted rows in DBExchange.", hr);
        return hr;
    }
    state.LastDeletedSequence = deleted;
    return S_OK;
}

HRESULT CModbusAddressSpace::RemoveRow(NodeTable table, NodeTableState& state, LONG id)
{
    if (kTables[table].isBranch) {
        auto found = state.Branches.find(id);
        if (found == state.Branches.end()) return E_INVALIDARG;
        if (IsTemplateRoot(table)) {
            HRESULT hr = UnregisterNode(kTables[table].name, id);
            if (FAILED(hr)) return hr;
        } else {
            ForgetConnection(found->second);
            found->second->ApplyToSubtree(TRUE, TRUE);
        }
        state.Branches.erase(found);
    } else {
        auto found = state.Leaves.find(id);
        if (found == state.Leaves.end()) return E_INVALIDARG;
        found->second->MarkDeleted(TRUE, TRUE);
        state.Leaves.erase(found);
    }
    return S_OK;
}

void CModbusAddressSpace::RemovePrevious(NodeTable table, const std::vector<LONG>* ids)
{
    auto listed = [ids](LONG id) { return ids != nullptr && std::binary_search(ids->begin(), ids->end(), id); };
    std::vector<LONG> gone;
    for (const auto& [id, node] : m_previous.Branches)
        if (!listed(id)) gone.push_back(id);
    for (const auto& [id, node] : m_previous.Leaves)
        if (!listed(id)) gone.push_back(id);
    for (LONG id : gone) RemoveRow(table, m_previous, id);
}

template <class Itf, class Row>
CComPtr<Itf> CModbusAddressSpace::TakePrevious(NodeTable table, const Row& row, IOPCTKBranch* parent)
{
    auto& previous = [this]() -> std::map<LONG, CComPtr<Itf>>& {
        if constexpr (std::is_same_v<Itf, IOPCTKBranch>)
            return m_previous.Branches;
        else
            return m_previous.Leaves;
    }();
    auto found = previous.find(row.ID);
    if (found == previous.end()) return nullptr;
    CComPtr<Itf> node = found->second;
    if (CanStay(node.p, row, parent, IsTemplateRoot(table))) {
        previous.erase(found);
        return node;
    }
    // Gone before its successor takes the name.
    RemoveRow(table, m_previous, row.ID);
    return nullptr;
}

HRESULT CModbusAddressSpace::LoadTable(RunContext& run, NodeTable table)
{
    NodeTableState& state = m_tables[table];
    const std::u16string name = kTables[table].name;
    LONG current = 0;
    if (!run.configuration || FAILED(run.configuration->GetSequence((u"$" + name).c_str(), &current))) current = 0;
    LONG upper = current;
    if (run.incremental == 0) {
        upper = CTableLoader::kAllSequences;
        // The nodes loaded before wait for the rows of the file that can
        // keep them; the rest go when the table is done.
        m_previous.Branches = std::exchange(state.Branches, {});
        m_previous.Leaves = std::exchange(state.Leaves, {});
        state.LastSequence = 0;
    }
    if (upper <= state.LastSequence) return S_OK;

    // Rows whose recursive parent comes later in the rowset wait for it.
    std::vector<CFolderRow> waitingFolders;
    std::vector<CTemplateFolderRow> waitingTemplateFolders;
    HRESULT hr;
    auto loadRows = [&](auto& accessor, auto handler) {
        CTableLoader loader(accessor);
        hr = loader.Open(run.session, name.c_str(), state.LastSequence, upper);
        if (FAILED(hr)) {
            Trace(run, u"Failed opening loader for \"" + name + u"\" in DBExchange.", hr);
            return hr;
        }
        if (m_previous.Branches.empty() && m_previous.Leaves.empty())
            return loader.LoadRows([&] { return handler(accessor.GetRow()); });
        // Over loaded nodes: the nodes of rows the file no longer has go
        // first, so that new rows can take their names.
        std::vector<std::decay_t<decltype(accessor.GetRow())>> rows;
        const HRESULT end = loader.LoadRows([&] {
            rows.push_back(accessor.GetRow());
            return S_OK;
        });
        if (FAILED(end)) return end;
        std::vector<LONG> ids;
        for (const auto& row : rows) ids.push_back(row.ID);
        std::sort(ids.begin(), ids.end());
        RemovePrevious(table, &ids);
        for (const auto& row : rows)
            if (HRESULT rowResult = handler(row); FAILED(rowResult)) return rowResult;
        return end;
    };
    // Retries the waiting rows until none of them finds its parent any more;
    // a row that still lacks it fails the table.
    auto retry = [&](auto& waiting, auto handler) {
        for (bool progress = true; progress && !waiting.empty();) {
            progress = false;
            auto rows = std::move(waiting);
            waiting.clear();
            for (const auto& row : rows) {
                HRESULT rowResult = handler(row);
                if (FAILED(rowResult)) return rowResult;
                progress = progress || rowResult == S_OK;
            }
        }
        if (waiting.empty()) return S_OK;
        Trace(run, u"Failed to find recursive parent in DBExchange.", E_INVALIDARG);
        return E_INVALIDARG;
    };

    switch (table) {
    case kTemplate1FoldersRoot:
    case kTemplate2FoldersRoot: {
        CTemplateFoldersRootAccessor accessor;
        hr = loadRows(accessor,
                      [&](const CTemplateFoldersRootRow& row) { return LoadTemplateRootRow(run, table, row); });
        break;
    }
    case kTemplate1Folders:
    case kTemplate2Folders: {
        CTemplateFoldersAccessor accessor;
        auto handler = [&](const CTemplateFolderRow& row) {
            HRESULT rowResult =
                LoadBranchRow<CModbusTemplateFolder>(run, table, row, row.RecursiveParentID, row.ParentID);
            if (rowResult == S_FALSE) waitingTemplateFolders.push_back(row);
            return rowResult;
        };
        hr = loadRows(accessor, handler);
        if (SUCCEEDED(hr)) hr = retry(waitingTemplateFolders, handler);
        break;
    }
    case kDevices: {
        CDevicesAccessor accessor;
        hr = loadRows(accessor,
                      [&](const CDeviceRow& row) { return LoadBranchRow<CModbusDeviceBranch>(run, table, row, 0, 0); });
        break;
    }
    case kFolders: {
        CRecursiveTemplateFoldersAccessor accessor;
        auto handler = [&](const CFolderRow& row) {
            HRESULT rowResult = LoadBranchRow<CModbusFolder>(run, table, row, row.RecursiveParentID, row.ParentID);
            if (rowResult == S_FALSE) waitingFolders.push_back(row);
            return rowResult;
        };
        hr = loadRows(accessor, handler);
        if (SUCCEEDED(hr)) hr = retry(waitingFolders, handler);
        break;
    }
    case kTemplate2DataItemsRoot:
    case kTemplate2DataItems: {
        CVelmoraRuntimeClassBranch2DataItemsAccessor accessor;
        hr = loadRows(accessor,
                      [&](const CDataItemRow& row) { return LoadItemRow<CModbusOffsetDataItem>(run, table, row); });
        break;
    }
    default: {
        CDataItemsAccessor accessor;
        hr = loadRows(accessor, [&](const CDataItemRow& row) { return LoadItemRow<CModbusDataItem>(run, table, row); });
        break;
    }
    }
    if (FAILED(hr)) {
        // The nodes not reached yet stay until a load of the table completes.
        state.Branches.merge(m_previous.Branches);
        state.Leaves.merge(m_previous.Leaves);
        m_previous = {};
        Trace(run, u"Failed loading rows in DBExchange.", hr);
        return hr;
    }
    // Nodes that no row kept are the old file's.
    RemovePrevious(table, nullptr);
    if (current != 0) state.LastSequence = current;
    return S_OK;
}

HRESULT CModbusAddressSpace::FindParent(RunContext& run, NodeTable table, LONG recursiveParentId, LONG parentId,
                                        CComPtr<IOPCTKBranch>& parent, bool& recursiveMissing)
{
    recursiveMissing = false;
    if (recursiveParentId != 0) {
        auto& own = m_tables[table].Branches;
        auto found = own.find(recursiveParentId);
        if (found == own.end()) {
            recursiveMissing = true;
            return E_INVALIDARG;
        }
        parent = found->second;
        return S_OK;
    }
    const size_t parentTable = kTables[table].parentTable;
    if (parentTable == kNone) {
        parent = m_rootBranch;
        return parent ? S_OK : E_UNEXPECTED;
    }
    auto& parents = m_tables[parentTable].Branches;
    auto found = parents.find(parentId);
    if (found == parents.end()) {
        Trace(run, u"Failed to find parent in DBExchange.", E_INVALIDARG);
        return E_INVALIDARG;
    }
    parent = found->second;
    return S_OK;
}

HRESULT CModbusAddressSpace::LoadTemplateRootRow(RunContext& run, NodeTable table, const CTemplateFoldersRootRow& row)
{
    auto& nodes = m_tables[table].Branches;
    auto found = nodes.find(row.ID);
    if (found == nodes.end())
        if (CComPtr<IOPCTKBranch> kept = TakePrevious<IOPCTKBranch>(table, row, nullptr); kept)
            found = nodes.emplace(row.ID, kept).first;
    if (found != nodes.end()) {
        // Renamed or not, a template root is updated in place.
        CComQIPtr<IOPCTKNodeObject> object(found->second.p);
        if (auto* node = object ? dynamic_cast<CModbusTemplateBranch*>(object->GetNodeObject()) : nullptr)
            node->LoadRow(Refreshed(found->second.p, row), run.configuration);
        return S_OK;
    }
    CComPtr<IOPCTKBranch> branch;
    CModbusTemplateBranch* node = nullptr;
    HRESULT hr = CreateNode(branch, node);
    if (FAILED(hr)) {
        Trace(run, u"Failed creating node in DBExchange.", hr);
        return hr;
    }
    node->SetTableName(kTables[table].name);
    node->LoadRow(row, run.configuration);
    if (FAILED(hr = RegisterNode(kTables[table].name, row.ID, branch))) {
        Trace(run, u"Failed adding node in DBExchange.", hr);
        return hr;
    }
    nodes[row.ID] = branch;
    return S_OK;
}

template <class Node, class Row, class Itf>
HRESULT CModbusAddressSpace::MakeNode(RunContext& run, NodeTable table, const Row& row, CComPtr<Itf>& made)
{
    Node* node = nullptr;
    HRESULT hr = CreateNode(made, node);
    if (FAILED(hr)) {
        Trace(run, u"Failed creating node in DBExchange.", hr);
        return hr;
    }
    node->SetOwner(this);
    node->SetTableName(kTables[table].name);
    node->LoadRow(row, run.configuration);
    return S_OK;
}

// S_FALSE, nothing touched, when the recursive parent is not loaded (yet).
template <class Node, class Row>
HRESULT CModbusAddressSpace::LoadBranchRow(RunContext& run, NodeTable table, const Row& row, LONG recursiveParentId,
                                           LONG parentId)
{
    auto& nodes = m_tables[table].Branches;
    auto found = nodes.find(row.ID);
    CComPtr<IOPCTKBranch> old;
    if (found != nodes.end()) {
        // An existing row keeps its node and place, even when its parent
        // changed.
        if (UpdateInPlace<Node>(found->second.p, row, run.configuration)) return S_OK;
        old = found->second;
    }
    // A new row, or a renamed one: the new node's parent first, so that a
    // row that cannot be placed changes nothing.
    CComPtr<IOPCTKBranch> parent;
    bool recursiveMissing = false;
    HRESULT hr = FindParent(run, table, recursiveParentId, parentId, parent, recursiveMissing);
    // The caller retries the row once the rest of the rows is in.
    if (recursiveMissing) return S_FALSE;
    if (FAILED(hr)) return hr;
    if (!old)
        if (CComPtr<IOPCTKBranch> kept = TakePrevious<IOPCTKBranch>(table, row, parent); kept) {
            UpdateInPlace<Node>(kept.p, row, run.configuration);
            nodes[row.ID] = kept;
            return S_OK;
        }

    CComPtr<IOPCTKBranch> branch;
    if (FAILED(hr = MakeNode<Node>(run, table, row, branch))) return hr;
    if (old) {
        ForgetConnection(old);
        old->ApplyToSubtree(FALSE, TRUE);
        MoveChildren(old, branch);
    }
    if (FAILED(hr = AddChild(parent.p, branch.p))) {
        Trace(run, u"Failed adding node in DBExchange.", hr);
        return hr;
    }
    nodes[row.ID] = branch;
    return S_OK;
}

template <class Node>
HRESULT CModbusAddressSpace::LoadItemRow(RunContext& run, NodeTable table, const CDataItemRow& row)
{
    auto& nodes = m_tables[table].Leaves;
    auto found = nodes.find(row.ID);
    CComPtr<IOPCTKLeaf> old;
    if (found != nodes.end()) {
        if (UpdateInPlace<Node>(found->second.p, row, run.configuration)) return S_OK;
        old = found->second;
    }
    CComPtr<IOPCTKBranch> parent;
    bool recursiveMissing = false;
    HRESULT hr = FindParent(run, table, 0, row.ParentID, parent, recursiveMissing);
    if (FAILED(hr)) return hr;
    if (!old)
        if (CComPtr<IOPCTKLeaf> kept = TakePrevious<IOPCTKLeaf>(table, row, parent); kept) {
            UpdateInPlace<Node>(kept.p, row, run.configuration);
            nodes[row.ID] = kept;
            return S_OK;
        }
    CComPtr<IOPCTKLeaf> leaf;
    if (FAILED(hr = MakeNode<Node>(run, table, row, leaf))) return hr;
    if (old) old->MarkDeleted(FALSE, TRUE);
    if (FAILED(hr = AddChild(parent.p, leaf.p))) {
        Trace(run, u"Failed adding node in DBExchange.", hr);
        return hr;
    }
    nodes[row.ID] = leaf;
    return S_OK;
}

HRESULT CModbusAddressSpace::CreateTag(IOPCTKTag** tag)
{
    if (tag == nullptr) return E_POINTER;
    *tag = nullptr;
    CComObject<CModbusTag>* object = nullptr;
    HRESULT hr = CountOutOfMemory(CComObject<CModbusTag>::CreateInstance(&object));
    if (FAILED(hr)) return hr;
    CComPtr<IUnknown> hold(object->GetUnknown());
    return object->QueryInterface(IID_IOPCTKTag, reinterpret_cast<void**>(tag));
}
