// The AE server object (class VelmoraRuntimeEventServer), as far as the
// runtime core serves it: IOPCCommon with the AE error texts, and the
// IOPCShutdown connection point through which the runtime's shutdown reaches
// its clients.
#pragma once

#include "ServerToolkit/RuntimeLIB/AE/IAEComponent.h"
#include "ServerToolkit/RuntimeLIB/runtime/CInstanceCounter.h"
#include "ServerToolkit/RuntimeLIB/runtime/COPCServerObject.h"
#include "ServerToolkit/RuntimeLIB/runtime/RegistryScripts.h"
#include "ServerToolkit/RuntimeLIB/runtime/VelmoraRuntimeLib.h"
#include "platform/opc/OpcAe.h"

class COPCEventServer
    : public COPCServerObject<COPCEventServer, IAEComponent, IAEServerInternal, kConnectionTypeAE, kServerKindAE>,
      public CComCoClass<COPCEventServer, &CLSID_VelmoraRuntimeEventServer> {
public:
    COPCEventServer() { s_instances.Construct(); }
    ~COPCEventServer() override { s_instances.Destruct(); }

    DECLARE_REGISTRY_RESOURCEID(IDR_VELMORAAE)
    DECLARE_NOT_AGGREGATABLE(COPCEventServer)
    DECLARE_PROTECT_FINAL_CONSTRUCT()

    BEGIN_CATEGORY_MAP(COPCEventServer)
    IMPLEMENTED_CATEGORY(CATID_OPCAEServer10)
    END_CATEGORY_MAP()

    BEGIN_COM_MAP(COPCEventServer)
    COM_INTERFACE_ENTRY(IOPCCommon)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IAEServerInternal)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(COPCEventServer)
    CONNECTION_POINT_ENTRY(IID_IOPCShutdown)
    END_CONNECTION_POINT_MAP()

    static LONG GetLiveCount() { return s_instances.Live(); }
    static LONG GetTotalCount() { return s_instances.Total(); }

private:
    static inline CInstanceCounter s_instances;
};
