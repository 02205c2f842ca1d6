// The registrar scripts that the service and local-server builds share: the
// DA and AE servers as local servers of the program, and the AppID.
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"

extern const char16_t kLocalServerDAScript[];
const char16_t kLocalServerDAScript[] = uR"(HKCR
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

extern const char16_t kLocalServerAEScript[];
const char16_t kLocalServerAEScript[] = uR"(HKCR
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

extern const char16_t kAppIdScript[];
const char16_t kAppIdScript[] = uR"(HKCR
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

HRESULT UnregisterModuleClasses(CComModule& module, bool typeLib)
{
    HRESULT result = S_OK;
    for (_ATL_OBJMAP_ENTRY* entry = module.m_pObjMap; entry && entry->pclsid; ++entry) {
        HRESULT hr = module.RegisterClassCategoriesHelper(*entry->pclsid, entry->pfnGetCategoryMap(), FALSE);
        if (SUCCEEDED(hr)) hr = entry->pfnUpdateRegistry(FALSE);
        if (SUCCEEDED(result) && FAILED(hr)) result = hr;
    }
    const HRESULT hr = typeLib ? module.UnRegisterTypeLib() : S_OK;
    return FAILED(result) ? result : hr;
}
