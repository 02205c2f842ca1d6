// The registrar scripts of the in-process build.
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"

LPCOLESTR LoadRegistryScript(UINT resourceId)
{
    static const CRuntimeScripts scripts(CRuntimeScripts::Server::Library, u"Velmora");
    return scripts.Find(resourceId);
}
