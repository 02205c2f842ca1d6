// What clients of the file picker library know of it: its class, its dual
// interface and what the registry says of its type library (there is no
// library file).
#pragma once

#include "platform/com/oleaut/OleAuto.h"
#include "platform/com/Registrar.h"

DEFINE_GUID(LIBID_PATHPICKERLib, 0xF5A7372D, 0x15A5, 0x44E1, 0x9D, 0x2A, 0xD8, 0x6E, 0x5E, 0x6C, 0xF3, 0x96);
DEFINE_GUID(CLSID_BrowseFile, 0x9D6BD878, 0xB8EB, 0x47E5, 0xAB, 0x1C, 0x87, 0xD7, 0x41, 0x73, 0xBA, 0xAA);
DEFINE_GUID(IID_IBrowseFile, 0x10F665EF, 0xC786, 0x4896, 0xBA, 0x38, 0xD2, 0x8C, 0x81, 0xCA, 0x35, 0xEA);

// Shows the file-open dialog; DoModal is DISPID 1 for scripts.
struct IBrowseFile : IDispatch {
    // PathSelected: the chosen path, or FileName unchanged on Cancel.
    STDMETHOD(DoModal)(BSTR FileName, BSTR Filter, BSTR* PathSelected) PURE;
};
DECLARE_INTERFACE_IID(IBrowseFile, IID_IBrowseFile);

inline constexpr TYPELIB_INTERFACE_DESCRIPTION kPathpickerInterfaces[] = {
    {&IID_IBrowseFile, u"IBrowseFile", false},
    {nullptr, nullptr, false},
};

inline constexpr TYPELIB_DESCRIPTION kPathpickerTypeLib = {
    &LIBID_PATHPICKERLib, 1, 0, 0, u"Pathpicker 1.0 Type Library", kPathpickerInterfaces,
};
