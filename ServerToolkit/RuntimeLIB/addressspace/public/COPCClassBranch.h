// A class branch, the base of the driver's template roots: recognised by its
// marker interface, runs attach hooks when it gets an owner, and makes the
// leaves of a template. Fields under TreeLock.
#pragma once

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryBranch.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKClassBranch.h"

class COPCClassBranch : public COPCMemoryBranch, public IOPCTKClassBranch {
public:
    COPCClassBranch();
    ~COPCClassBranch() override;

    BEGIN_COM_MAP(COPCClassBranch)
    COM_INTERFACE_ENTRY(IOPCTKClassBranch)
    COM_INTERFACE_ENTRY(IOPCTKBranch)
    COM_INTERFACE_ENTRY(IOPCTKNodeObject)
    COM_INTERFACE_ENTRY(IOPCTKNode)
    END_COM_MAP()

    // Stores the owner; a new owner runs the two attach hooks in turn.
    STDMETHOD(SetOwner)(IOPCTKNodeMap* owner) override;

    virtual HRESULT OnOwnerAttached() { return S_OK; }
    virtual HRESULT OnOwnerAttachedLate() { return S_OK; }

    // A new leaf with the name, data types and access rights; not inserted
    // into the branch.
    HRESULT CreateLeaf(LPCWSTR name, VARTYPE canonicalType, VARTYPE secondType, DWORD accessRights, IOPCTKLeaf** leaf);
    // Makes the leaf object of CreateLeaf: a COPCMemoryLeaf.
    virtual HRESULT CreateLeafObject(IOPCTKLeaf** leaf);

    static LONG GetLiveCount();
    static LONG GetTotalCount();
};
