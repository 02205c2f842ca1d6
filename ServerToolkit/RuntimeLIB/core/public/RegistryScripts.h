// The registrar scripts of the runtime's classes. Each runtime build (the
// service, the local server and the in-process library) registers the same
// classes with scripts of its own: the build supplies LoadRegistryScript.
#pragma once

#include "platform/com/Atl.h"

// Resource ids of the scripts.
inline constexpr UINT IDR_VELMORADA = 100;
inline constexpr UINT IDR_VELMORAAE = 101;
inline constexpr UINT IDR_APPID = 103;
inline constexpr UINT IDR_VELMORAMANAGER = 218;

// The script of resource id of the binary being built; null when it has none.
LPCOLESTR LoadRegistryScript(UINT resourceId);

// The scripts that the service and local-server builds share: the DA and AE
// server classes with LocalServer32 and the AppID, and the AppID itself.
extern const char16_t kLocalServerDAScript[];
extern const char16_t kLocalServerAEScript[];
extern const char16_t kAppIdScript[];

// Unregisters every class of the module's object map (script and category
// map) and, with typeLib, the module's type library; goes on past failures
// and returns the first.
HRESULT UnregisterModuleClasses(CComModule& module, bool typeLib = true);

// The class's registration hook: the script of resource id.
#define DECLARE_REGISTRY_RESOURCEID(id)                                       \
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister)                      \
    {                                                                         \
        LPCOLESTR script = LoadRegistryScript(id);                            \
        if (_pAtlModule == nullptr || script == nullptr) return E_UNEXPECTED; \
        return _pAtlModule->UpdateRegistryFromScript(script, bRegister);      \
    }
