// COPCMemoryTag: a tag bound to a leaf of the memory address space. It keeps
// the nodes of its path and the leaf's item configuration, follows changes
// of the configuration (a deleted node shuts it down) and names its channel
// after the top-level node of its path (in the driver's address space, the
// device), asking the node for its name when it needs it. The driver's Modbus tag derives from it.
//
// Threads as COPCTag; the path and the sequence are written by Initialize
// before the tag is published and by CheckConfiguration under the value lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKFolder.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNode.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItemConfiguration.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"

class COPCMemoryTag : public COPCTag {
public:
    STDMETHOD(Initialize)
    (IOPCTKAddressSpace* addressSpace, DWORD count, COPCBranchPos** branchPositions,
     COPCLeafPos* leafPosition) override;
    STDMETHOD(CheckConfiguration)() override;
    STDMETHOD(IsConfigurationCurrent)() override;
    STDMETHOD(GetAccessRights)(DWORD subItemId, DWORD* rights) override;
    STDMETHOD(GetCanonicalDataType)(DWORD subItemId, VARTYPE* vt) override;
    STDMETHOD(GetValueType)(DWORD subItemId, VARTYPE* vt) override;
    HRESULT LoadConfiguration() override;
    std::u16string GetChannelName() override;

    // The sum of the change sequences of the path nodes and the leaf; -1
    // (S_FALSE) once one of them was deleted.
    virtual HRESULT GetConfigurationSequence(LONG* sum);

protected:
    struct CPathNode {
        CComPtr<IOPCTKNode> node;
        CComPtr<IOPCTKFolder> folder; // null when the node is no folder
    };

    std::vector<CPathNode> m_pathNodes; // below the root, top-level node first
    CComPtr<IOPCTKNode> m_leafNode;
    CComPtr<IOPCTKItemConfiguration> m_itemConfiguration;
    DWORD m_isVector = 0;
    LONG m_vectorLowerBound = 0;
    LONG m_vectorCount = 0;
    std::atomic<LONG> m_configurationSequence{0}; // read unlocked by the scanner's lookups
    // TreeSequenceChanges when the sequence above was last found current:
    // while it stays, a check need not ask the nodes again.
    std::atomic<ULONG> m_sequenceChangesSeen{0};

private:
    // The leaf's access rights and canonical type, read once per move of
    // TreeSequenceChanges (a reload, a deletion, a new right or type moves
    // it) instead of entering the tree on every value.
    HRESULT LeafFacts(DWORD* rights, VARTYPE* type);

    // Top bit set: valid; then the low 31 bits of the count they were read
    // at, the type (16 bits) and the rights (16 bits).
    std::atomic<std::uint64_t> m_leafFacts{0};
};
