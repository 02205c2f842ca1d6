// The registrar scripts of the runtime's classes. Each runtime build (the
// service, the local server and the in-process library) registers the same
// classes, served by its program or by the library, the administrator under
// the build's own names: the build supplies LoadRegistryScript, most simply
// from a CRuntimeScripts.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/Atl.h"

// Resource ids of the scripts.
inline constexpr UINT IDR_VELMORADA = 100;
inline constexpr UINT IDR_VELMORAAE = 101;
inline constexpr UINT IDR_APPID = 103;
inline constexpr UINT IDR_VELMORAMANAGER = 218;

// The script of resource id of the binary being built; null when it has none.
LPCOLESTR LoadRegistryScript(UINT resourceId);

// The scripts of one build: the DA and AE servers and the administrator
// (ProgIDs Veltrix.<managerName>.Manager) as classes of the program, with
// the AppID and its script, or of the library, free-threaded, no AppID.
class CRuntimeScripts {
public:
    enum class Server { Program, Library };
    CRuntimeScripts(Server server, std::u16string_view managerName);
    // The script of resource id; null when the build has none.
    LPCOLESTR Find(UINT resourceId) const;

private:
    std::u16string m_da, m_ae, m_manager, m_appId;
};

// Unregisters every class of the module's object map (script and category
// map) and, with typeLib, the module's type library; goes on past failures
// and returns the first.
HRESULT UnregisterModuleClasses(CComModule& module, bool typeLib = true);

// The class's registration hook: the script of resource id.
#define DECLARE_REGISTRY_RESOURCEID(id)                                                                                \
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister)                                                               \
    {                                                                                                                  \
        LPCOLESTR script = LoadRegistryScript(id);                                                                     \
        if (_pAtlModule == nullptr || script == nullptr) return E_UNEXPECTED;                                          \
        return _pAtlModule->UpdateRegistryFromScript(script, bRegister);                                               \
    }
