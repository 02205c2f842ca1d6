// COPCCounterTag: a tag whose value is one of the component's counters (the
// leaves of the "__Counters" branch make it). Reading gives the counter (id
// 234: the time of the last clearing); writing clears every counter.
// Set up once by the counter leaf before it is published.
#pragma once

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/scanner/public/COPCTag.h"

DEFINE_GUID(IID_IOPCTKCounterTag, 0xE6E03D6F, 0x61C6, 0x4999, 0xB7, 0x8C, 0xD9, 0x02, 0xC9, 0x37, 0x27, 0x71);

struct IOPCTKCounterTag : IUnknown {
    // Keeps the object's IOPCTKComponentManager.
    STDMETHOD(SetComponentManager)(IUnknown* component) PURE;
    STDMETHOD(SetCounterId)(LONG counterId) PURE;
};
DECLARE_INTERFACE_IID(IOPCTKCounterTag, IID_IOPCTKCounterTag);

class COPCCounterTag : public COPCTag, public IOPCTKCounterTag {
public:
    // The counter id that reads the time of the last clearing.
    static constexpr LONG kClearedTimeCounterId = 234;

    BEGIN_COM_MAP(COPCCounterTag)
    COM_INTERFACE_ENTRY(IOPCTKTag)
    COM_INTERFACE_ENTRY(IOPCTKCounterTag)
    END_COM_MAP()

    STDMETHOD(SetComponentManager)(IUnknown* component) override;
    STDMETHOD(SetCounterId)(LONG counterId) override;
    STDMETHOD(GetPropertyValue)
    (IOPCTKReadOperation* operation, DWORD propertyId, FILETIME* time, WORD* quality, VARIANT* value) override;
    STDMETHOD(WritePropertyValue)
    (IOPCTKWriteOperation* operation, DWORD propertyId, FILETIME time, WORD quality, VARIANT* value) override;

private:
    CComPtr<IOPCTKComponentManager> m_manager;
    LONG m_counterId = -1;
};
