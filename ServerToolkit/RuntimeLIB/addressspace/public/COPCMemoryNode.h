// The base of every node of the address-space tree: name, table name,
// parent, owner, change sequence and deleted mark.
//
// Any runtime thread may call a node. Every field is read and written under
// TreeLock (getters with CReadLock, setters with CWriteLock), except the
// deleted mark, an atomic word read without the lock. The parent and the
// owner are not counted: a parent holds its children, never the reverse.
// Having TreeLock, a node needs no object lock of its own: its root carries
// only the (atomic) reference count, which keeps the many leaves small.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNode.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeObject.h"
#include "platform/com/Atl.h"

class COPCMemoryNode : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IOPCTKNodeObject, public IOPCTKNode {
public:
    // The deleted bit of node flags.
    static constexpr DWORD kDeletedFlag = 0x40000000;

    COPCMemoryNode();
    ~COPCMemoryNode() override;

    BEGIN_COM_MAP(COPCMemoryNode)
    COM_INTERFACE_ENTRY(IOPCTKNodeObject)
    COM_INTERFACE_ENTRY(IOPCTKNode)
    END_COM_MAP()

    // IOPCTKNodeObject
    STDMETHOD_(COPCMemoryNode*, GetNodeObject)() override { return this; }
    STDMETHOD_(void, Reserved)() override {}

    // IOPCTKNode
    STDMETHOD(GetPath)(COPCBranchHandle* parentHandle, COPCBranchHandle* stopHandle, LPWSTR* path) override;
    STDMETHOD(GetName)(LPWSTR* name) override;
    STDMETHOD(GetParent)(IOPCTKBranch** parent) override;
    STDMETHOD(SetName)(LPCWSTR name) override;
    STDMETHOD(SetParent)(IOPCTKBranch* parent) override;
    STDMETHOD(GetSequence)(LONG* sequence) override;
    STDMETHOD(SetTableName)(LPCWSTR tableName) override;
    STDMETHOD(GetTableName)(LPWSTR* tableName) override;
    STDMETHOD(GetFullPath)(COPCBranchHandle* parentHandle, LPWSTR* path) override;
    STDMETHOD(GetOwner)(IOPCTKNodeMap** owner) override;
    STDMETHOD(SetOwner)(IOPCTKNodeMap* owner) override;

    // Marks the node deleted for good (sequence -1) and takes it out of its
    // parent's child map, so that it is freed once nothing else holds it.
    HRESULT MarkDeleted();
    bool IsDeleted() const { return m_deleted.load(std::memory_order_relaxed) != 0; }
    // The current name. Under TreeLock.
    const std::u16string& NameLocked() const { return m_name; }
    // The node map the node belongs to. Under TreeLock.
    IOPCTKNodeMap* OwnerLocked() const { return m_owner; }

    // What item-ID resolution may read straight from the tree: kOperations,
    // nothing (it goes through the node's operations); kPlainBranch, a
    // COPCMemoryBranch whose children follow "." with no prefix or suffix,
    // are found in its child maps and then its link, and whose path is its
    // parent's path, the separator and its name; kPlainLeaf, a COPCLeafBase
    // with such a path; kRoot, the root's empty separator and path. A class
    // answers for itself alone (ItemIDSyntax.h).
    enum class ItemIDSyntax { kOperations, kPlainBranch, kPlainLeaf, kRoot };
    virtual ItemIDSyntax GetItemIDSyntax() const { return ItemIDSyntax::kOperations; }

    // The parent forgets the node: the parent pointer is cleared when it
    // still names parent. Under TreeLock.
    void DetachFromParentLocked(IOPCTKBranch* parent);

    static LONG GetLiveCount();
    static LONG GetTotalCount();

protected:
    // A new change sequence for the node, noted in TreeSequenceChanges.
    void SetSequence(LONG sequence);

    // The path of a node reached through parentHandle: the path of the
    // branch at that handle, that branch's separator for this kind of child,
    // then prefix, name and suffix. Up to stopHandle.
    HRESULT ComposePath(COPCBranchHandle* parentHandle, COPCBranchHandle* stopHandle, bool isBranch, LPWSTR* path);

    IOPCTKNodeMap* m_owner = nullptr;
    // Null for none; a few nodes of a tree have one, of a handful of names.
    std::unique_ptr<char16_t[]> m_tableName;
    IOPCTKBranch* m_parent = nullptr;
    std::u16string m_name;
    std::atomic<LONG> m_deleted{0};

private:
    LONG m_sequence = 0; // tree lock; written through SetSequence
};
