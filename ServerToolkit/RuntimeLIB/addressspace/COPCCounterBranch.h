// The branches of the "__Counters" tree: memory branches that may be hidden
// from browsing (the setting ShowCounters) and that a full configuration
// load never marks deleted. Their leaves are COPCCounterLeaf objects, one per
// counter id. Built once by the memory address space before any table is
// loaded; the visibility flag is written only then.
#pragma once

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryBranch.h"

struct IOPCComponentInternal;

DEFINE_GUID(IID_IOPCTKCounterBranch, 0x5675B40E, 0xD402, 0x4183, 0xB9, 0xE9, 0xBF, 0x40, 0xD0, 0x5B, 0xF2, 0x11);

struct IOPCTKCounterBranch : IUnknown {
    // Adds the leaf of counter id, named name.
    STDMETHOD(CreateCounterLeaf)(IOPCComponentInternal* component, LONG counterId, LPCWSTR name) PURE;
    STDMETHOD(SetVisible)(DWORD visible) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKCounterBranch, IID_IOPCTKCounterBranch);

class COPCCounterBranch : public COPCMemoryBranch, public IOPCTKCounterBranch {
public:
    BEGIN_COM_MAP(COPCCounterBranch)
    COM_INTERFACE_ENTRY(IOPCTKCounterBranch)
    COM_INTERFACE_ENTRY(IOPCTKBranch)
    COM_INTERFACE_ENTRY(IOPCTKNodeObject)
    COM_INTERFACE_ENTRY(IOPCTKNode)
    END_COM_MAP()

    STDMETHOD(CreateCounterLeaf)(IOPCComponentInternal* component, LONG counterId, LPCWSTR name) override;
    STDMETHOD(SetVisible)(DWORD visible) override;
    // Hidden from browsing unless visible.
    STDMETHOD(GetFlags)(DWORD* flags) override;
    // The counters stay through every configuration load.
    STDMETHOD(ApplyToSubtree)(BOOL recurse, BOOL markSelf) override;

private:
    DWORD m_visible = 0;
};
