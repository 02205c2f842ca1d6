// The service build of the runtime: a service or a COM local server
// that offers the DA server, the AE server and the administrator object.
#include <cstdio>
#include <string>

#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventServer.h"
#include "ServerToolkit/RuntimeLIB/component/public/COPCTKManager.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"
#include "hosts/service/ServiceModule.h"
#include "modbus_driver/component/CModbusServerApplication.h"
#include "platform/win/HeapArenas.h"
#include "platform/win/Windows.h"

CModbusServerApplication theApplication;
ServiceModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_VelmoraRuntimeServer, COPCServer)
OBJECT_ENTRY(CLSID_VelmoraRuntimeEventServer, COPCEventServer)
OBJECT_ENTRY(CLSID_VelmoraRuntimeManager, COPCTKManager)
END_OBJECT_MAP()

namespace {

// The exit status carries the low 8 bits of the result; a failure is also
// written out in full.
int ExitStatus(LONG result)
{
    if (result < 0)
        std::fprintf(stderr, "%s: 0x%08X %s\n", ServiceModule::kServiceName, unsigned(result),
                     win::SystemMessageText(DWORD(result)).c_str());
    else if (result > 0)
        std::fprintf(stderr, "%s: error %ld %s\n", ServiceModule::kServiceName, long(result),
                     win::SystemMessageText(DWORD(result)).c_str());
    return int(result & 0xFF);
}

} // namespace

int main(int argc, char** argv)
{
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    // Before any thread: the heap stays flat over bulk item additions and removals.
    win::UseOneHeapArena();
    _Module.Init(ObjectMap, &LIBID_VelmoraRuntimeLib);
    const LONG result = _Module.WinMain(commandLine);
    // Released event subscriptions are torn down now, while the runtime
    // they use is still there.
    EndRuntimeThreads();
    _Module.Term();
    // Object-layer workers may still be finishing a client's last call:
    // they end with the process, before the globals they use go away.
    ExitProcess(UINT(ExitStatus(result)));
}
