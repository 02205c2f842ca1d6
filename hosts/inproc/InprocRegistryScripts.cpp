// The registrar scripts of the in-process build: the three classes with
// InprocServer32 in the free-threaded model, no AppID.
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"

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
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Free'
            }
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
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Free'
            }
        }
    }
})";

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
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Free'
            }
            TypeLib = s '{C93542E8-EEDB-11D3-9FDE-006067705B5A}'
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
    case IDR_VELMORAMANAGER:
        return kManagerScript;
    default:
        return nullptr;
    }
}
