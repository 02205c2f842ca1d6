// The registrar scripts of the service build: the AppID, and the three
// classes as local servers of this program.
#include "ServerToolkit/RuntimeLIB/runtime/RegistryScripts.h"

namespace {

constexpr char16_t kDAServerScript[] = uR"(HKCR
{
    Veltrix.VelmoraDA.2 = s 'VelmoraDA'
    {
        CLSID = s '{9BC87883-EEDA-11D3-9FDE-006067705B5A}'
        OPC
        {
            val Vendor = s 'Veltrix'
        }
    }
    Veltrix.VelmoraDA = s 'VelmoraDA'
    {
        CLSID = s '{9BC87883-EEDA-11D3-9FDE-006067705B5A}'
        CurVer = s 'Veltrix.VelmoraDA.2'
        OPC
        {
            val Vendor = s 'Veltrix'
        }
    }
    NoRemove CLSID
    {
        ForceRemove {9BC87883-EEDA-11D3-9FDE-006067705B5A} = s 'VelmoraDA'
        {
            ProgID = s 'Veltrix.VelmoraDA.2'
            VersionIndependentProgID = s 'Veltrix.VelmoraDA'
            ForceRemove 'Programmable'
            LocalServer32 = s '%MODULE%'
            val AppID = s '{F0C92A47-6539-48f0-AEC9-B76DF8CA95A4}'
        }
    }
})";

constexpr char16_t kAEServerScript[] = uR"(HKCR
{
    Veltrix.VelmoraAE.1 = s 'VelmoraAE'
    {
        CLSID = s '{9BC87884-EEDA-11D3-9FDE-006067705B5A}'
    }
    Veltrix.VelmoraAE = s 'VelmoraAE'
    {
        CLSID = s '{9BC87884-EEDA-11D3-9FDE-006067705B5A}'
        CurVer = s 'Veltrix.VelmoraAE.1'
    }
    NoRemove CLSID
    {
        ForceRemove {9BC87884-EEDA-11D3-9FDE-006067705B5A} = s 'VelmoraAE'
        {
            ProgID = s 'Veltrix.VelmoraAE.1'
            VersionIndependentProgID = s 'Veltrix.VelmoraAE'
            ForceRemove 'Programmable'
            LocalServer32 = s '%MODULE%'
            val AppID = s '{F0C92A47-6539-48f0-AEC9-B76DF8CA95A4}'
        }
    }
})";

constexpr char16_t kAppIdScript[] = uR"(HKCR
{
    NoRemove AppID
    {
        {F0C92A47-6539-48f0-AEC9-B76DF8CA95A4} = s 'VelmoraDA and VelmoraAE'
        {
            val RunAs = s 'Interactive User'
        }
        'VelmoraRuntimeLocalServer.EXE'
        {
            val AppID = s '{F0C92A47-6539-48f0-AEC9-B76DF8CA95A4}'
        }
    }
})";

constexpr char16_t kManagerScript[] = uR"(HKCR
{
    Veltrix.VelmoraRuntime.Manager.1 = s 'VelmoraRuntime Administrator'
    {
        CLSID = s '{B17D464C-5C13-4289-9D4E-0985BC90335E}'
    }
    Veltrix.VelmoraRuntime.Manager = s 'VelmoraRuntime OPC Administrator'
    {
        CLSID = s '{B17D464C-5C13-4289-9D4E-0985BC90335E}'
        CurVer = s 'Veltrix.VelmoraRuntime.Manager.1'
    }
    NoRemove CLSID
    {
        ForceRemove {B17D464C-5C13-4289-9D4E-0985BC90335E} = s 'VelmoraRuntime OPC Administrator'
        {
            ProgID = s 'Veltrix.VelmoraRuntime.Manager.1'
            VersionIndependentProgID = s 'Veltrix.VelmoraRuntime.Manager'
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
        return kDAServerScript;
    case IDR_VELMORAAE:
        return kAEServerScript;
    case IDR_APPID:
        return kAppIdScript;
    case IDR_VELMORAMANAGER:
        return kManagerScript;
    default:
        return nullptr;
    }
}
