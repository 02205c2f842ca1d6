// The in-process build of the runtime: a COM in-process server library whose
// runtime (components, device scanning, groups and subscriptions with their
// threads) runs inside the client's process.
#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventServer.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/component/public/COPCTKManager.h"
#include "ServerToolkit/RuntimeLIB/core/public/ComponentCategories.h"
#include "ServerToolkit/RuntimeLIB/core/public/RegistryScripts.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"
#include "modbus_driver/component/CModbusServerApplication.h"

CComModule _Module;

namespace {

CModbusServerApplication theApplication;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_VelmoraRuntimeServer, COPCServer)
OBJECT_ENTRY(CLSID_VelmoraRuntimeEventServer, COPCEventServer)
OBJECT_ENTRY(CLSID_VelmoraRuntimeManager, COPCTKManager)
END_OBJECT_MAP()

// Initialised when the library is loaded, terminated when it is unloaded.
struct CModuleLifetime {
    CModuleLifetime() { _Module.Init(ObjectMap, nullptr, &LIBID_VelmoraRuntimeLib); }
    ~CModuleLifetime() { _Module.Term(); }
} g_moduleLifetime;

} // namespace

// Unloadable only when no object, class factory or lock is left and no
// thread of the runtime still runs library code.
STDAPI DllCanUnloadNow()
{
    if (_Module.GetLockCount() != 0) return S_FALSE;
    return JoinEndedRuntimeThreads() == 0 ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) return E_POINTER;
    return _Module.GetClassObject(rclsid, riid, ppv);
}

STDAPI DllRegisterServer()
{
    RegisterComponentCategories(g_RuntimeCategories);
    g_pServerApplication->AfterRegister();
    return _Module.RegisterServer(FALSE);
}

STDAPI DllUnregisterServer()
{
    g_pServerApplication->AfterUnregister();
    return UnregisterModuleClasses(_Module, false);
}
