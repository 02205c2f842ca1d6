// The registrar scripts of the local-server build.
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"

LPCOLESTR LoadRegistryScript(UINT resourceId)
{
    static const CRuntimeScripts scripts(CRuntimeScripts::Server::Program, u"Velmora");
    return scripts.Find(resourceId);
}
