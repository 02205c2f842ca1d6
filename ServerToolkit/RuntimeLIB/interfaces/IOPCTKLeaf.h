// Internal interface of the items of the address space: access rights, data
// types, flags and the values of the OPC item properties 100 to 108 and 200
// to 207. Strings come back as task-allocator copies.
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/oleaut/Unknwn.h"

class COPCBranchPos;
struct IOPCTKTag;

DEFINE_GUID(IID_IOPCTKLeaf, 0xC29DA051, 0x935E, 0x11D2, 0xB0, 0x6A, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IOPCTKLeaf : IUnknown {
    // E_NOTIMPL unless the leaf makes its own tags.
    STDMETHOD(CreateTag)(DWORD count, COPCBranchPos** branchPositions, IOPCTKTag** tag) PURE;
    STDMETHOD(GetAccessRights)(DWORD* accessRights) PURE;
    // which 0: the canonical type; otherwise the type the device delivers.
    STDMETHOD(GetDataType)(DWORD which, VARTYPE* type) PURE;
    STDMETHOD(GetCloseLabel)(LPWSTR* text) PURE;
    STDMETHOD(GetDescription)(LPWSTR* text) PURE;
    STDMETHOD(GetEUUnits)(LPWSTR* text) PURE;
    STDMETHOD(GetHighEU)(double* value) PURE;
    STDMETHOD(GetLowEU)(double* value) PURE;
    STDMETHOD(GetHighIR)(double* value) PURE;
    STDMETHOD(GetLowIR)(double* value) PURE;
    STDMETHOD(GetOpenLabel)(LPWSTR* text) PURE;
    STDMETHOD(GetDefaultDisplay)(LPWSTR* text) PURE;
    STDMETHOD(GetForegroundColor)(DWORD* color) PURE;
    STDMETHOD(GetBackgroundColor)(DWORD* color) PURE;
    STDMETHOD(GetBlink)(DWORD* blink) PURE;
    STDMETHOD(GetBmpFile)(LPWSTR* text) PURE;
    STDMETHOD(GetSoundFile)(LPWSTR* text) PURE;
    STDMETHOD(GetHtmlFile)(LPWSTR* text) PURE;
    STDMETHOD(GetAviFile)(LPWSTR* text) PURE;
    STDMETHOD(GetFlags)(DWORD* flags) PURE;
    STDMETHOD(GetTimeZone)(LONG* bias) PURE;
    STDMETHOD(SetDataType)(DWORD which, VARTYPE type) PURE;
    STDMETHOD(SetAccessRights)(DWORD accessRights) PURE;
    // 0.0: the leaf has no scan rate of its own.
    STDMETHOD(GetScanRate)(FLOAT* rate) PURE;
    STDMETHOD(GetMaskedFlags)(DWORD mask, DWORD* flags) PURE;
    // S_OK when the leaf has the property, S_FALSE when not.
    STDMETHOD(IsPropertyAvailable)(DWORD propertyId) PURE;
    STDMETHOD(GetPropertyValue)(DWORD propertyId, LCID locale, VARIANT* value) PURE;
    STDMETHOD(MarkDeleted)(BOOL recurse, BOOL markSelf) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKLeaf, IID_IOPCTKLeaf);
