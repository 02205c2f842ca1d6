// The class and interface ids of the test in-process server library
// (ComTestServer.cpp), shared by the library and the tests that load it.
#pragma once

#include "platform/com/oleaut/Unknwn.h"

DEFINE_GUID(CLSID_TestServerObject, 0x6A1C2B90, 0x3D4E, 0x4F51, 0x8A, 0x62, 0x70, 0x83, 0x94, 0xA5, 0xB6, 0xC7);
DEFINE_GUID(IID_ITestServerObject, 0x6A1C2B91, 0x3D4E, 0x4F51, 0x8A, 0x62, 0x70, 0x83, 0x94, 0xA5, 0xB6, 0xC7);

// A category the class implements (in its category map).
DEFINE_GUID(CATID_TestServers, 0x6A1C2B92, 0x3D4E, 0x4F51, 0x8A, 0x62, 0x70, 0x83, 0x94, 0xA5, 0xB6, 0xC7);

// The version-independent ProgID; its CurVer names "Velmora.ComTest.1".
inline constexpr char16_t kTestServerProgId[] = u"Velmora.ComTest";

struct ITestServerObject : IUnknown {
    // 42, and the number of objects of the library alive.
    STDMETHOD(GetAnswer)(LONG* pAnswer, LONG* pLiveObjects) PURE;
};
DECLARE_INTERFACE_IID(ITestServerObject, IID_ITestServerObject);
