// The area browser of an AE client. The server's area space is its own DA
// address space: the browser makes an internal DA server of its own and
// browses through it, asking the DA browse for alarm-bearing branches and
// leaves only. Each browser has its own position. It takes no lock: the
// internal DA server orders concurrent calls.
#pragma once

#include "ServerToolkit/RuntimeLIB/interfaces/IAEComponent.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCComponentInternal.h"
#include "platform/com/Atl.h"
#include "platform/opc/OpcAe.h"
#include "platform/opc/OpcDa.h"

DEFINE_GUID(IID_IAEAreaBrowserInternal, 0xC13722F1, 0x0233, 0x11D3, 0xB0, 0x78, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

struct IAEAreaBrowserInternal : IUnknown {
    // Keeps the event server and makes the browser's internal DA server.
    STDMETHOD(Init)(IAEServerInternal* server) PURE;
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) PURE;
};
DECLARE_INTERFACE_IID(IAEAreaBrowserInternal, IID_IAEAreaBrowserInternal);

class COPCEventAreaBrowser : public CComObjectRootEx<CComMultiThreadModel>,
                             public IOPCEventAreaBrowser,
                             public IAEAreaBrowserInternal {
public:
    BEGIN_COM_MAP(COPCEventAreaBrowser)
    COM_INTERFACE_ENTRY(IOPCEventAreaBrowser)
    COM_INTERFACE_ENTRY(IAEAreaBrowserInternal)
    END_COM_MAP()

    // IAEAreaBrowserInternal
    STDMETHOD(Init)(IAEServerInternal* server) override;
    STDMETHOD(SetComponent)(IOPCComponentInternal* component) override;

    // IOPCEventAreaBrowser
    STDMETHOD(ChangeBrowsePosition)(OPCAEBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) override;
    STDMETHOD(BrowseOPCAreas)
    (OPCAEBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria, LPENUMSTRING* ppIEnumString) override;
    STDMETHOD(GetQualifiedAreaName)(LPCWSTR szAreaName, LPWSTR* pszQualifiedAreaName) override;
    STDMETHOD(GetQualifiedSourceName)(LPCWSTR szSourceName, LPWSTR* pszQualifiedSourceName) override;

private:
    template <class Body> HRESULT Serve(DWORD counterId, const char16_t* name, Body&& body);

    CComPtr<IAEServerInternal> m_server;
    CComPtr<IOPCComponentInternal> m_component;
    CComPtr<IOPCBrowseServerAddressSpace> m_browse;
};
