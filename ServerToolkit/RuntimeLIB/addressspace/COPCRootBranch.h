// The one root branch of an address space: a folder with an empty name,
// an empty path and an empty separator, so that first-level names stand
// alone in item IDs.
#pragma once

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryFolder.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKRootBranch.h"

class COPCRootBranch : public COPCMemoryFolder, public IOPCTKRootBranch {
public:
    BEGIN_COM_MAP(COPCRootBranch)
    COM_INTERFACE_ENTRY(IOPCTKRootBranch)
    COM_INTERFACE_ENTRY(IOPCTKFolder)
    COM_INTERFACE_ENTRY(IOPCTKBranch)
    COM_INTERFACE_ENTRY(IOPCTKNodeObject)
    COM_INTERFACE_ENTRY(IOPCTKNode)
    END_COM_MAP()

    STDMETHOD(GetPath)(COPCBranchHandle* parentHandle, COPCBranchHandle* stopHandle, LPWSTR* path) override;
    STDMETHOD(GetSeparator)(LPWSTR* separator) override;
    STDMETHOD(IsRoot)() override;

    ItemIDSyntax GetItemIDSyntax() const override;
};
