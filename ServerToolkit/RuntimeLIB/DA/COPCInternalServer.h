// The DA server object (class VelmoraRuntimeServer), as far as the runtime
// core serves it: IOPCCommon with the DA error texts, and the IOPCShutdown
// connection point through which the runtime's shutdown reaches its clients.
#pragma once

#include "ServerToolkit/RuntimeLIB/runtime/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/runtime/COPCServerObject.h"
#include "ServerToolkit/RuntimeLIB/DA/IDAComponent.h"
#include "ServerToolkit/RuntimeLIB/runtime/RegistryScripts.h"
#include "ServerToolkit/RuntimeLIB/runtime/VelmoraRuntimeLib.h"
#include "platform/opc/OpcDa.h"

class COPCInternalServer
    : public COPCServerObject<COPCInternalServer, IDAComponent, IDAServerInternal, kConnectionTypeDA, kServerKindDA>,
      public CComCoClass<COPCInternalServer, &CLSID_VelmoraRuntimeServer> {
public:
    COPCInternalServer() { s_instances.Construct(); }
    ~COPCInternalServer() override { s_instances.Destruct(); }

    DECLARE_REGISTRY_RESOURCEID(IDR_VELMORADA)
    DECLARE_NOT_AGGREGATABLE(COPCInternalServer)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_CATEGORY_MAP(COPCInternalServer)
        IMPLEMENTED_CATEGORY(CATID_OPCDAServer10)
        IMPLEMENTED_CATEGORY(CATID_OPCDAServer20)
        IMPLEMENTED_CATEGORY(CATID_OPCDAServer30)
    END_CATEGORY_MAP()

    BEGIN_COM_MAP(COPCInternalServer)
        COM_INTERFACE_ENTRY(IOPCCommon)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
        COM_INTERFACE_ENTRY(IDAServerInternal)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(COPCInternalServer)
        CONNECTION_POINT_ENTRY(IID_IOPCShutdown)
    END_CONNECTION_POINT_MAP()

    // Counts the call of IOPCServer::GetErrorString, then the common lookup.
    HRESULT GetErrorText(HRESULT code, LCID lcid, LPWSTR* text) override;

    // IDAServerInternal: nothing of the clients' is kept yet.
    STDMETHOD(Disconnect)() override { return S_OK; }

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

private:
    static inline CInstanceCounter s_instances;
};
