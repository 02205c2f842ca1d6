// The base of the leaves of the address space: access rights and the two
// data types (canonical, and as the device delivers it). The property
// getters answer E_NOTIMPL and no property is available; COPCMemoryLeaf
// and the counter leaves build on it. Fields under TreeLock; the canonical
// type is an atomic word, read without the lock by IsPropertyAvailable.
#pragma once

#include <atomic>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryNode.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKLeaf.h"

class COPCLeafBase : public COPCMemoryNode, public IOPCTKLeaf {
public:
    // Flags of a leaf that is present and may carry a tag.
    static constexpr DWORD kPresentFlags = 0x80000002;

    BEGIN_COM_MAP(COPCLeafBase)
    COM_INTERFACE_ENTRY(IOPCTKLeaf)
    COM_INTERFACE_ENTRY(IOPCTKNodeObject)
    COM_INTERFACE_ENTRY(IOPCTKNode)
    END_COM_MAP()

    // IOPCTKNode
    STDMETHOD(GetPath)(COPCBranchHandle* parentHandle, COPCBranchHandle* stopHandle, LPWSTR* path) override;

    // IOPCTKLeaf
    STDMETHOD(CreateTag)(DWORD count, COPCBranchPos** branchPositions, IOPCTKTag** tag) override;
    STDMETHOD(GetAccessRights)(DWORD* accessRights) override;
    STDMETHOD(GetDataType)(DWORD which, VARTYPE* type) override;
    STDMETHOD(GetCloseLabel)(LPWSTR* text) override;
    STDMETHOD(GetDescription)(LPWSTR* text) override;
    STDMETHOD(GetEUUnits)(LPWSTR* text) override;
    STDMETHOD(GetHighEU)(double* value) override;
    STDMETHOD(GetLowEU)(double* value) override;
    STDMETHOD(GetHighIR)(double* value) override;
    STDMETHOD(GetLowIR)(double* value) override;
    STDMETHOD(GetOpenLabel)(LPWSTR* text) override;
    STDMETHOD(GetDefaultDisplay)(LPWSTR* text) override;
    STDMETHOD(GetForegroundColor)(DWORD* color) override;
    STDMETHOD(GetBackgroundColor)(DWORD* color) override;
    STDMETHOD(GetBlink)(DWORD* blink) override;
    STDMETHOD(GetBmpFile)(LPWSTR* text) override;
    STDMETHOD(GetSoundFile)(LPWSTR* text) override;
    STDMETHOD(GetHtmlFile)(LPWSTR* text) override;
    STDMETHOD(GetAviFile)(LPWSTR* text) override;
    STDMETHOD(GetFlags)(DWORD* flags) override;
    STDMETHOD(GetTimeZone)(LONG* bias) override;
    STDMETHOD(SetDataType)(DWORD which, VARTYPE type) override;
    STDMETHOD(SetAccessRights)(DWORD accessRights) override;
    STDMETHOD(GetScanRate)(FLOAT* rate) override;
    STDMETHOD(GetMaskedFlags)(DWORD mask, DWORD* flags) override;
    STDMETHOD(IsPropertyAvailable)(DWORD propertyId) override;
    STDMETHOD(GetPropertyValue)(DWORD propertyId, LCID locale, VARIANT* value) override;
    STDMETHOD(MarkDeleted)(BOOL recurse, BOOL markSelf) override;

    using COPCMemoryNode::MarkDeleted;

protected:
    DWORD m_accessRights = 3;
    std::atomic<VARTYPE> m_canonicalType{VT_R8};
    VARTYPE m_secondType = VT_R8;
};
