// CModbusAddressSpace: the driver's address space, the runtime's memory
// address space with DBExchange, the load of the twelve node tables into the
// tree of template roots, template folders, devices, folders and data items.
// A full load (at start-up and after a switch to another database) reads
// every table whole; later loads apply, table by table, the deletions and
// then the rows stamped since the last run. A full load over nodes already
// loaded (another file) keeps the node of every row that the file still has
// in the same place under the same name, unchanged or changed later, so that
// clients' items on it go on; the others are removed.
//
// Threads: DBExchange runs on its caller's thread inside the configuration
// lock, so two runs never overlap; the table states are touched by it alone.
// The tree is changed only through node operations that take the tree lock
// themselves.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKBranch.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKLeaf.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKConfiguration.h"
#include "modbus_driver/tables/TableRows.h"

namespace db {
class CSession;
}
class CTableLoader;

class CModbusAddressSpace : public COPCMemoryAddressSpace {
public:
    // The node tables in load order, parents before children.
    enum NodeTable : size_t {
        kTemplate1FoldersRoot,
        kTemplate1Folders,
        kTemplate1DataItemsRoot,
        kTemplate1DataItems,
        kTemplate2FoldersRoot,
        kTemplate2Folders,
        kTemplate2DataItemsRoot,
        kTemplate2DataItems,
        kDevices,
        kFolders,
        kDataItemsRoot,
        kDataItems,
        kNodeTableCount
    };

    // What a run remembers of a table: the node of every loaded row (branch
    // tables keep branches, item tables leaves), the last change sequence
    // applied and the last deletion sequence applied.
    struct NodeTableState {
        std::map<LONG, CComPtr<IOPCTKBranch>> Branches;
        std::map<LONG, CComPtr<IOPCTKLeaf>> Leaves;
        LONG LastSequence = 0;
        LONG LastDeletedSequence = 0;
    };

    ~CModbusAddressSpace() override;

    // Loads the node tables of source: in full when incremental is 0, else
    // the rows changed since the last run. S_OK when every table was
    // processed, else the first failure, traced at level 800; the tables
    // before it keep their new positions, the failing one its old.
    HRESULT DBExchange(db::CDataSource& source, DWORD reserved, DWORD argument, LONG incremental) override;
    // The driver's tag (CModbusTag) in place of the plain one.
    HRESULT CreateTag(IOPCTKTag** tag) override;

    // The driver keeps the memory address space's item-ID syntax, so its
    // item IDs resolve straight through the tree.
    bool UsesDefaultItemIDOperations() const override { return KeepsItemIDOperations(*this); }
    static LPCWSTR TableName(NodeTable table);

private:
    struct RunContext;

    HRESULT ApplyDeletions(RunContext& run, NodeTable table);
    HRESULT LoadTable(RunContext& run, NodeTable table);
    // Removes the nodes of m_previous whose IDs are not in ids (all of them
    // when ids is null).
    void RemovePrevious(NodeTable table, const std::vector<LONG>* ids);
    // The node of the previous file's row when it can stay (same name under
    // the same parent); taken out of m_previous either way, and one that
    // can't stay is removed.
    template <class Itf, class Row> CComPtr<Itf> TakePrevious(NodeTable table, const Row& row, IOPCTKBranch* parent);

    // Row handlers.
    HRESULT RemoveRow(NodeTable table, NodeTableState& state, LONG id);
    HRESULT LoadTemplateRootRow(RunContext& run, NodeTable table, const CTemplateFoldersRootRow& row);
    template <class Node, class Row>
    HRESULT LoadBranchRow(RunContext& run, NodeTable table, const Row& row, LONG recursiveParentId, LONG parentId);
    template <class Node, class Row, class Itf>
    HRESULT MakeNode(RunContext& run, NodeTable table, const Row& row, CComPtr<Itf>& made);
    template <class Node> HRESULT LoadItemRow(RunContext& run, NodeTable table, const CDataItemRow& row);

    // The parent of a new node: the recursive parent in the table itself
    // when named, else the parent table's node of parentId (the root for
    // devices). Traces and fails when it is not loaded.
    HRESULT FindParent(RunContext& run, NodeTable table, LONG recursiveParentId, LONG parentId,
                       CComPtr<IOPCTKBranch>& parent, bool& recursiveMissing);
    void Trace(RunContext& run, const std::u16string& text, HRESULT hr);

    CComPtr<IOPCTKBranch> m_rootBranch;
    std::array<NodeTableState, kNodeTableCount> m_tables;
    // During a full load over loaded nodes: the nodes of the table being
    // loaded that no row has claimed yet.
    NodeTableState m_previous;
};
