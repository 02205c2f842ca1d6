// The registrar scripts of the service build.
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"

LPCOLESTR LoadRegistryScript(UINT resourceId)
{
    static const CRuntimeScripts scripts(CRuntimeScripts::Server::Program, u"VelmoraRuntime");
    return scripts.Find(resourceId);
}
