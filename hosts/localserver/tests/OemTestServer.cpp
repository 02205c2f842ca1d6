// A test-only local server: the runtime's DA server offered under the OEM
// configurator's DA class, its component named for the OEM company so that
// it reads the settings and the "Configuration" pair the OEM configurator
// writes. Tests register it in their state directory and drive it through
// the configurator's Auto Config.
#include <cstdio>
#include <string>

#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/base/public/OutOfMemory.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/scheduling/public/RuntimeThreads.h"
#include "hosts/localserver/LocalServerModule.h"
#include "modbus_driver/component/CModbusComponent.h"
#include "modbus_driver/component/CModbusServerApplication.h"
#include "platform/win/Windows.h"

// The OEM configurator's DA class.
DEFINE_GUID(CLSID_OemDAServer, 0xE5959453, 0x2AA3, 0x11D5, 0xB0, 0xEB, 0x00, 0x90, 0x27, 0x24, 0x2C, 0x59);

namespace {

class COemComponent : public CModbusComponent {
public:
    std::u16string GetCompanyName() override { return u"Tesca Corvello"; }
};

class COemApplication : public CModbusServerApplication {
public:
    HRESULT CreateComponent(DWORD index, IOPCComponentInternal** component) override
    {
        if (component == nullptr) return E_POINTER;
        *component = nullptr;
        if (index != 0) return E_FAIL;
        CComObject<COemComponent>* object = nullptr;
        const HRESULT hr = CountOutOfMemory(CComObject<COemComponent>::CreateInstance(&object));
        if (FAILED(hr)) return hr;
        CComPtr<IUnknown> hold(object->GetUnknown());
        return object->QueryInterface(IID_IOPCComponentInternal, reinterpret_cast<void**>(component));
    }
};

} // namespace

COemApplication theApplication;
LocalServerModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_OemDAServer, COPCServer)
END_OBJECT_MAP()

int main(int argc, char** argv)
{
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    _Module.SetTypeLibDescription(&g_VelmoraRuntimeTypeLib);
    _Module.Init(ObjectMap, nullptr, &LIBID_VelmoraRuntimeLib);
    const LONG result = _Module.WinMain(commandLine);
    EndRuntimeThreads();
    _Module.Term();
    if (FAILED(result)) std::fprintf(stderr, "OemTestServer: 0x%08X\n", unsigned(result));
    ExitProcess(UINT(result & 0xFF));
}
