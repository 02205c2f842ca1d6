// A branch that is a folder (the root, devices and folders of the driver):
// adds the simulate flag, inherited by the folders below, and a text.
// Fields under TreeLock.
#pragma once

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryBranch.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKFolder.h"

class COPCMemoryFolder : public COPCMemoryBranch, public IOPCTKFolder {
public:
    BEGIN_COM_MAP(COPCMemoryFolder)
    COM_INTERFACE_ENTRY(IOPCTKFolder)
    COM_INTERFACE_ENTRY(IOPCTKBranch)
    COM_INTERFACE_ENTRY(IOPCTKNodeObject)
    COM_INTERFACE_ENTRY(IOPCTKNode)
    END_COM_MAP()

    // IOPCTKFolder
    STDMETHOD(GetFolderText)(LPWSTR* text) override;
    STDMETHOD(GetSimulate)(DWORD* simulate) override;
    STDMETHOD(IsSimulated)() override;

    ItemIDSyntax GetItemIDSyntax() const override;

protected:
    DWORD m_simulate = 0;
    std::u16string m_text;
};
