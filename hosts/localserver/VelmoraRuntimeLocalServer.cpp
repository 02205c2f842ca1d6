// The local-server build of the runtime: a plain COM local server that
// offers the DA server, the AE server and the administrator object and ends
// when it has been idle for a while.
#include <cstdio>
#include <string>

#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventServer.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/component/public/COPCTKManager.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"
#include "hosts/localserver/LocalServerModule.h"
#include "modbus_driver/component/CModbusServerApplication.h"
#include "platform/win/HeapArenas.h"
#include "platform/win/Windows.h"

CModbusServerApplication theApplication;
LocalServerModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_VelmoraRuntimeServer, COPCServer)
OBJECT_ENTRY(CLSID_VelmoraRuntimeEventServer, COPCEventServer)
OBJECT_ENTRY(CLSID_VelmoraRuntimeManager, COPCTKManager)
END_OBJECT_MAP()

int main(int argc, char** argv)
{
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    // Before any thread: the heap stays flat over bulk item additions and removals.
    win::UseOneHeapArena();
    _Module.SetTypeLibDescription(&g_VelmoraRuntimeTypeLib);
    _Module.Init(ObjectMap, nullptr, &LIBID_VelmoraRuntimeLib);
    const LONG result = _Module.WinMain(commandLine);
    // Released event subscriptions are torn down now, while the runtime
    // they use is still there.
    EndRuntimeThreads();
    _Module.Term();
    if (FAILED(result))
        std::fprintf(stderr, "VelmoraRuntimeLocalServer: 0x%08X %s\n", unsigned(result),
                     win::SystemMessageText(DWORD(result)).c_str());
    // Object-layer workers may still be finishing a client's last call:
    // they end with the process, before the globals they use go away.
    ExitProcess(UINT(result & 0xFF));
}
