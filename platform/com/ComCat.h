// Component categories: ICatRegister and the standard component categories
// manager that implements it on the registry (HKCR\Component Categories and
// the Implemented / Required Categories keys of each class).
#pragma once

#include "platform/com/ObjBase.h"

DEFINE_GUID(IID_ICatRegister, 0x0002E012, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(CLSID_StdComponentCategoriesMgr, 0x0002E005, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);

struct CATEGORYINFO {
    CATID catid;
    LCID lcid;
    OLECHAR szDescription[128];
};
using LPCATEGORYINFO = CATEGORYINFO*;

struct ICatRegister : IUnknown {
    // HKCR\Component Categories\{catid}, value "<lcid in hex>" = description.
    STDMETHOD(RegisterCategories)(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) PURE;
    // Deletes each category's key.
    STDMETHOD(UnRegisterCategories)(ULONG cCategories, CATID rgcatid[]) PURE;
    // HKCR\CLSID\{clsid}\Implemented Categories\{catid}.
    STDMETHOD(RegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) PURE;
    STDMETHOD(UnRegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) PURE;
    // HKCR\CLSID\{clsid}\Required Categories\{catid}.
    STDMETHOD(RegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) PURE;
    STDMETHOD(UnRegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) PURE;
};
DECLARE_INTERFACE_IID(ICatRegister, IID_ICatRegister);

// The manager without activation: a new object, reference held by *ppv.
STDAPI CreateStdComponentCategoriesMgr(REFIID riid, void** ppv);
