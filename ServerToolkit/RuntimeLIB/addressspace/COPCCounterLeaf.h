// A leaf of the "__Counters" tree: one counter of the component, read (and,
// for "_ClearCounters", written) through the COPCCounterTag it makes.
// Component and counter id are written once while the tree is built.
#pragma once

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCLeafBase.h"

struct IOPCComponentInternal;

DEFINE_GUID(IID_IOPCTKCounterLeaf, 0x15C46767, 0xB5E3, 0x4653, 0xAF, 0x61, 0x59, 0xD9, 0xB7, 0xF4, 0x61, 0xB8);

struct IOPCTKCounterLeaf : IUnknown {
    // Not counted: the component outlives its address space.
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) PURE;
    STDMETHOD(SetCounterId)(LONG counterId) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKCounterLeaf, IID_IOPCTKCounterLeaf);

class COPCCounterLeaf : public COPCLeafBase, public IOPCTKCounterLeaf {
public:
    // The counter ids of the clear leaf and of the clearing time.
    static constexpr LONG kClearCountersId = 233;
    static constexpr LONG kClearedTimeId = 234;

    COPCCounterLeaf();

    BEGIN_COM_MAP(COPCCounterLeaf)
    COM_INTERFACE_ENTRY(IOPCTKCounterLeaf)
    COM_INTERFACE_ENTRY(IOPCTKLeaf)
    COM_INTERFACE_ENTRY(IOPCTKNodeObject)
    COM_INTERFACE_ENTRY(IOPCTKNode)
    END_COM_MAP()

    STDMETHOD(SetComponent)(IOPCComponentInternal* component) override;
    STDMETHOD(SetCounterId)(LONG counterId) override;
    // A COPCCounterTag reading this leaf's counter.
    STDMETHOD(CreateTag)(DWORD count, COPCBranchPos** branchPositions, IOPCTKTag** tag) override;

private:
    IOPCComponentInternal* m_component = nullptr;
    LONG m_counterId = -1;
};
