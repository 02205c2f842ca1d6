// Error objects of automation: an object that answers ISupportErrorInfo for
// an interface leaves an IErrorInfo in its thread's slot (SetErrorInfo)
// before it returns a failure through that interface; the caller takes it
// out with GetErrorInfo. IDispatch itself is declared in OleAuto.h.
#pragma once

#include "platform/com/oleaut/OleAuto.h"

DEFINE_GUID(IID_ISupportErrorInfo, 0xDF0B3D60, 0x548F, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);
DEFINE_GUID(IID_IErrorInfo, 0x1CF2B120, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);
DEFINE_GUID(IID_ICreateErrorInfo, 0x22F03340, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);

struct ISupportErrorInfo : IUnknown {
    // S_OK when failures of riid come with error information, else S_FALSE.
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) PURE;
};
DECLARE_INTERFACE_IID(ISupportErrorInfo, IID_ISupportErrorInfo);

// The strings handed out are new BSTRs the caller frees.
struct IErrorInfo : IUnknown {
    STDMETHOD(GetGUID)(GUID* pGUID) PURE;
    STDMETHOD(GetSource)(BSTR* pBstrSource) PURE;
    STDMETHOD(GetDescription)(BSTR* pBstrDescription) PURE;
    STDMETHOD(GetHelpFile)(BSTR* pBstrHelpFile) PURE;
    STDMETHOD(GetHelpContext)(DWORD* pdwHelpContext) PURE;
};
DECLARE_INTERFACE_IID(IErrorInfo, IID_IErrorInfo);

struct ICreateErrorInfo : IUnknown {
    STDMETHOD(SetGUID)(REFGUID rguid) PURE;
    STDMETHOD(SetSource)(LPOLESTR szSource) PURE;
    STDMETHOD(SetDescription)(LPOLESTR szDescription) PURE;
    STDMETHOD(SetHelpFile)(LPOLESTR szHelpFile) PURE;
    STDMETHOD(SetHelpContext)(DWORD dwHelpContext) PURE;
};
DECLARE_INTERFACE_IID(ICreateErrorInfo, IID_ICreateErrorInfo);

// A new error object answering ICreateErrorInfo and IErrorInfo.
STDAPI CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Replaces the calling thread's error object (null clears it); the slot
// holds its own reference. dwReserved must be 0.
STDAPI SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Takes the calling thread's error object out of its slot: S_OK with it,
// S_FALSE and null when there is none. dwReserved must be 0.
STDAPI GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
