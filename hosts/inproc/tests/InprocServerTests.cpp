// The in-process library as COM clients and registration tools meet it: its
// exports, its registration, a server made through it in this process, and
// when it may be unloaded.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/IOTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"
#include "platform/service/tests/ServiceTestSupport.h"

namespace {

const std::string kLibrary = INPROC_SERVER_LIBRARY;
const std::string kDA = "CLSID\\{9BC87883-EEDA-11D3-9FDE-006067705B5A}";
const std::string kManager = "CLSID\\{B17D464C-5C13-4289-9D4E-0985BC90335E}";

// Loads the library anew for each test and gives the test a state directory of its own. Members
// are built before the constructor body and destroyed after the destructor body, so the directory
// outlasts the library handle.
class InprocServerTest : public ::testing::Test {
protected:
    InprocServerTest()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // A constructor cannot use ASSERT, so a failed load just leaves m_library null and the
        // tests check it before they call Export. RTLD_LOCAL keeps the library's symbols out of
        // the global scope; they are looked up by name instead.
        m_library = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~InprocServerTest() override
    {
        if (m_library) dlclose(m_library);
        CoUninitialize();
    }
    // Function is the bare signature, such as HRESULT(). It must match the export, because dlsym
    // gives an untyped address.
    template <class Function> Function* Export(const char* name)
    {
        return reinterpret_cast<Function*>(dlsym(m_library, name));
    }

    CServiceTestDir m_stateDir;
    void* m_library = nullptr;
};

TEST_F(InprocServerTest, RegistersFreeThreadedClassesWithoutAppId)
{
    ASSERT_NE(m_library, nullptr) << dlerror();
    ASSERT_EQ(Export<HRESULT()>("DllRegisterServer")(), S_OK);
    EXPECT_EQ(ClassesValue(kDA + "\\InprocServer32"), kLibrary);
    EXPECT_EQ(ClassesValue(kDA + "\\InprocServer32", "ThreadingModel"), "Free");
    // Unlike the local-server build, DllRegisterServer runs no AppID script.
    EXPECT_EQ(ClassesValue(kDA, "AppID"), "<none>");
    EXPECT_FALSE(ClassesKeyExists(kDA + "\\LocalServer32"));
    EXPECT_EQ(ClassesValue(kManager + "\\TypeLib"), "{C93542E8-EEDB-11D3-9FDE-006067705B5A}");
    EXPECT_EQ(ClassesValue("Veltrix.Velmora.Manager\\CurVer"), "Veltrix.Velmora.Manager.1");
    EXPECT_TRUE(ClassesKeyExists(kDA + "\\Implemented Categories\\{CC603642-66D7-48F1-B69A-B625E73652D7}"));

    EXPECT_EQ(Export<HRESULT()>("DllUnregisterServer")(), S_OK);
    EXPECT_FALSE(ClassesKeyExists(kDA));
    // Unregistering again must still succeed, with the keys already gone.
    EXPECT_EQ(Export<HRESULT()>("DllUnregisterServer")(), S_OK);
}

TEST_F(InprocServerTest, ClassObjectsAndUnloading)
{
    ASSERT_NE(m_library, nullptr) << dlerror();
    auto getClassObject = Export<HRESULT(REFCLSID, REFIID, LPVOID*)>("DllGetClassObject");
    auto canUnloadNow = Export<HRESULT()>("DllCanUnloadNow");
    EXPECT_EQ(canUnloadNow(), S_OK);
    EXPECT_EQ(getClassObject(CLSID_VelmoraRuntimeServer, IID_IClassFactory, nullptr), E_POINTER);
    // Starts non-null, so that null afterwards proves that the failed call cleared it.
    // IID_IOPCServer names an interface and has no entry in the object map, hence
    // CLASS_E_CLASSNOTAVAILABLE.
    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(IID_IOPCServer, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);

    CComPtr<IClassFactory> first, second;
    ASSERT_EQ(getClassObject(CLSID_VelmoraRuntimeServer, IID_IClassFactory, reinterpret_cast<LPVOID*>(&first)), S_OK);
    ASSERT_EQ(getClassObject(CLSID_VelmoraRuntimeServer, IID_IClassFactory, reinterpret_cast<LPVOID*>(&second)), S_OK);
    // Both requests give the same factory. While it is held the library must stay; once both
    // references are gone the lock count is back at 0.
    EXPECT_EQ(first, second);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    first.Release();
    second.Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(InprocServerTest, ClientMakesTheServerInItsOwnProcess)
{
    ASSERT_NE(m_library, nullptr) << dlerror();
    ASSERT_EQ(Export<HRESULT()>("DllRegisterServer")(), S_OK);
    auto canUnloadNow = Export<HRESULT()>("DllCanUnloadNow");
    {
        // The inner scope releases the server before CoFreeUnusedLibraries runs.
        CComPtr<IOPCServer> server;
        ASSERT_EQ(server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        OPCSERVERSTATUS* status = nullptr;
        ASSERT_EQ(server->GetStatus(&status), S_OK);
        EXPECT_EQ(std::u16string(status->szVendorInfo), u"Veltrix VelmoraDA and VelmoraAE");
        // The caller owns the structure and the string in it. The string goes first, while its
        // pointer can still be read.
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
        // S_FALSE also shows that COM made the server in the copy the fixture loaded, since
        // canUnloadNow reads that copy's lock count.
        EXPECT_EQ(canUnloadNow(), S_FALSE);
    }
    // The fixture's own dlopen handle keeps the library loaded, so canUnloadNow can still be
    // called after COM has let go of it.
    CoFreeUnusedLibraries();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// A device on the simulator with one holding register item, the active
// configuration of the server that the library makes.
class InprocReadTest : public InprocServerTest {
protected:
    // Activates the configuration before the test body makes a server. A failed ASSERT here skips
    // the body.
    void SetUp() override
    {
        ASSERT_NE(m_library, nullptr) << dlerror();
        m_device.SetHoldingRegister(0, 321);
        m_db.AddDevice(1, u"Plant", m_device.Port());
        m_db.AddItem(u"DataItemsRoot", 1, 1, u"Level", 4, 1, 3);
        m_db.Activate();
        ASSERT_EQ(Export<HRESULT()>("DllRegisterServer")(), S_OK);
    }

    modbussim::CModbusSimulator m_device;
    // Built after the base class, whose m_stateDir supplies the path.
    clienttest::CRuntimeDatabase m_db{m_stateDir.Path()};
};

TEST_F(InprocReadTest, ClientReadsAndWritesItemsInItsOwnProcess)
{
    // The local pointers are released when the body ends, before the fixture closes the library
    // whose code their Release runs.
    CComPtr<IOPCServer> server;
    ASSERT_EQ(server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    da::CAddedGroup added = da::AddGroup(server, u"Local", 50);
    ASSERT_EQ(added.hr, S_OK);
    da::CItems items(added.group, {{u"Plant.Level", TRUE, 1}});
    CComQIPtr<IOPCSyncIO> io(added.group);
    ASSERT_TRUE(io);

    da::CReadOne read = da::ReadOne(io, OPC_DS_DEVICE, items[0]);
    EXPECT_EQ(read.error, S_OK);
    EXPECT_EQ(read.quality, OPC_QUALITY_GOOD);
    EXPECT_EQ(read.value, 321);
    // Polled, since the cache need not hold the value at the moment the device read returns.
    EXPECT_TRUE(test::WaitUntil([&] { return da::ReadOne(io, OPC_DS_CACHE, items[0]).value == 321; }));

    OPCHANDLE handle = items[0];
    CComVariant value(LONG(654));
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Write(1, &handle, &value, &errors), S_OK);
    CoTaskMemFree(errors);
    // Read from the simulator rather than through the server, so 654 proves that the write reached
    // the device.
    EXPECT_EQ(m_device.GetHoldingRegister(0), 654);
}

} // namespace
