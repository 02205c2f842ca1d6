// The registrar scripts of the local-server build: the shared class and
// AppID scripts, and the administrator under this build's names.
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"

namespace {

constexpr char16_t kManagerScript[] = uR"(HKCR
{
    Veltrix.Velmora.Manager.1 = s 'Velmora Administrator'
    {
        CLSID = s '{B17D464C-5C13-4289-9D4E-0985BC90335E}'
    }
    Veltrix.Velmora.Manager = s 'Velmora OPC Administrator'
    {
        CLSID = s '{B17D464C-5C13-4289-9D4E-0985BC90335E}'
        CurVer = s 'Veltrix.Velmora.Manager.1'
    }
    NoRemove CLSID
    {
        ForceRemove {B17D464C-5C13-4289-9D4E-0985BC90335E} = s 'Velmora OPC Administrator'
        {
            ProgID = s 'Veltrix.Velmora.Manager.1'
            VersionIndependentProgID = s 'Veltrix.Velmora.Manager'
            ForceRemove 'Programmable'
            LocalServer32 = s '%MODULE%'
            val AppID = s '{F0C92A47-6539-48f0-AEC9-B76DF8CA95A4}'
        }
    }
})";

} // namespace

LPCOLESTR LoadRegistryScript(UINT resourceId)
{
    switch (resourceId) {
    case IDR_VELMORADA:
        return kLocalServerDAScript;
    case IDR_VELMORAAE:
        return kLocalServerAEScript;
    case IDR_APPID:
        return kAppIdScript;
    case IDR_VELMORAMANAGER:
        return kManagerScript;
    default:
        return nullptr;
    }
}
