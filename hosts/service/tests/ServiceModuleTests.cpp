// The service host's module in this process, with object maps of the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

#include "ServerToolkit/RuntimeLIB/component/public/COPCTKManager.h"
#include "ServerToolkit/RuntimeLIB/component/public/OPCComponent.h"
#include "ServerToolkit/RuntimeLIB/component/public/RuntimeApplication.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "hosts/service/ServiceModule.h"
#include "platform/com/ComProcessHooks.h"
#include "platform/registry/Registry.h"
#include "platform/service/CServiceHandle.h"
#include "platform/service/EventLog.h"

// Drives one module object inside the test process through its command line, as an administrator,
// COM or the service manager would. A case first registers with a switch, then calls WinMain
// again, on a second thread where the call blocks in the run loop, and checks the result, the
// registry and what was printed or logged. The module and the application are shared by the cases,
// so the fixture initialises the module and clears the injected failures before each case and
// terminates it afterwards. A run that serves has to be ended by its own case, by releasing the
// last object or by a service stop.
RuntimeApplication theApplication;
ServiceModule _Module;

namespace {

// The injected results are globals because the object map reaches the class through plain function
// pointers. A success value means that the call goes through to the real implementation.
HRESULT g_classObjectResult = S_OK;
HRESULT g_unregisterResult = S_OK;

// The administrator class, whose class object and unregistration can be
// made to fail.
class CFaultyManager : public COPCTKManager {
public:
    // Only unregistration can be made to fail. It then returns before the base class runs, so the
    // class's own keys stay in the registry.
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister)
    {
        if (!bRegister && FAILED(g_unregisterResult)) return g_unregisterResult;
        return COPCTKManager::UpdateRegistry(bRegister);
    }
    static HRESULT WINAPI CreateClassObject(void* pv, REFIID riid, LPVOID* ppv)
    {
        // Fails before a class factory exists, so the class cannot be offered to clients.
        if (FAILED(g_classObjectResult)) return g_classObjectResult;
        return _ClassFactoryCreatorClass::CreateInstance(pv, riid, ppv);
    }
};

// Init is given no count, so the entry of nulls marks the end of the map.
_ATL_OBJMAP_ENTRY g_objectMap[] = {
    {&CLSID_VelmoraRuntimeManager, &CFaultyManager::UpdateRegistry, &CFaultyManager::CreateClassObject,
     &CFaultyManager::_CreatorClass::CreateInstance, nullptr, 0, &CFaultyManager::GetObjectDescription,
     &CFaultyManager::GetCategoryMap, &CFaultyManager::ObjectMain},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

// Looks under HKEY_CLASSES_ROOT. A key that cannot be opened for any reason counts as absent, not
// only a missing one.
bool KeyExists(const char* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The state directory is a member, so it exists before the constructor body calls Init and is
// removed only after the destructor body has called Term.
class ServiceModuleTest : public ::testing::Test {
protected:
    ServiceModuleTest()
    {
        g_classObjectResult = S_OK;
        g_unregisterResult = S_OK;
        _Module.Init(g_objectMap, &LIBID_VelmoraRuntimeLib);
    }
    ~ServiceModuleTest() override { _Module.Term(); }

    test::CTestStateDir m_stateDir;
};

TEST_F(ServiceModuleTest, SwitchesCountOnlyAtTheEnd)
{
    const struct {
        const char* commandLine;
        LONG result;
        bool registered;
    } cases[] = {
        {"", ERROR_FILE_NOT_FOUND, false},
        {"-RegServer extra", ERROR_FILE_NOT_FOUND, false}, // not a switch: a start before registration
        {"/regserver", S_OK, true},
        {"-UnregServer", S_OK, false},
        {"x -REGSERVER", S_OK, true},
    };
    // The rows depend on their order, since they share one registry: the first two find nothing
    // registered, the third registers, the fourth removes that again and the last registers anew.
    // They also show that a switch may start with - or /, in either case, and may follow another
    // word.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        EXPECT_EQ(_Module.WinMain(c.commandLine), c.result);
        EXPECT_EQ(KeyExists("CLSID\\{B17D464C-5C13-4289-9D4E-0985BC90335E}\\LocalServer32"), c.registered);
        EXPECT_EQ(KeyExists("Veltrix.VelmoraRuntime.Manager"), c.registered);
    }
}

TEST_F(ServiceModuleTest, UnregistrationReportsItsFailure)
{
    ASSERT_EQ(_Module.WinMain("-RegServer"), S_OK);
    g_unregisterResult = E_ACCESSDENIED;
    // The failure of the one class has to come back as the result of the whole switch, even though
    // the work goes on after it.
    EXPECT_EQ(_Module.WinMain("-UnregServer"), E_ACCESSDENIED);
    // The other steps still ran.
    EXPECT_FALSE(KeyExists("AppID\\{F0C92A47-6539-48F0-AEC9-B76DF8CA95A4}"));
}

TEST_F(ServiceModuleTest, UnofferedClassesStopTheServerWithTheirFailure)
{
    ASSERT_EQ(_Module.WinMain("-RegServer"), S_OK);
    // Set after the registration, so that the failure hits the start of the server. WinMain must
    // then return on this thread; if it entered the run loop, nothing here would end it.
    g_classObjectResult = E_OUTOFMEMORY;
    testing::internal::CaptureStdout();
    EXPECT_EQ(_Module.WinMain(""), E_OUTOFMEMORY);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // no "Service started"
}

// A local server runs until its last object is released.
TEST_F(ServiceModuleTest, LocalServerEndsWithItsLastObject)
{
    ASSERT_EQ(_Module.WinMain("-RegServer"), S_OK);
    testing::internal::CaptureStdout();
    // WinMain blocks until the run loop ends, so it gets its own thread while this one acts as the
    // client. The capture began earlier, so the start message cannot be missed.
    auto run = std::async(std::launch::async, [] { return _Module.WinMain("-Embedding"); });

    // Activate only once the class is offered here: before, COM would start
    // the registered program (this test) in another process.
    ASSERT_TRUE(test::WaitUntil([] {
        const std::vector<CLSID> offered = com::PublishedClasses();
        return std::find(offered.begin(), offered.end(), CLSID_VelmoraRuntimeManager) != offered.end();
    }));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CComPtr<IOPCTKManager> manager;
    ASSERT_EQ(manager.CoCreateInstance(CLSID_VelmoraRuntimeManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    // Holds the runtime and lets it go once, so that the server's end is tested after the runtime
    // has been started and stopped.
    EXPECT_EQ(manager->put_HoldDA(1), S_OK);
    EXPECT_EQ(manager->put_HoldDA(0), S_OK);
    // This is the last object: its release is what ends the run loop, so it has to come before the
    // wait.
    manager.Release();
    EXPECT_EQ(run.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(run.get(), S_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Service started\n");
    CoUninitialize();
}

// The event log of this process, kept in place of syslog.
class CEventJournal : public svc::IEventLogWriter {
public:
    // Takes the place of the event log writer for this object's lifetime; the destructor gives the
    // place back.
    CEventJournal() { svc::SetEventLogWriter(this); }
    ~CEventJournal() override { svc::SetEventLogWriter(nullptr); }
    void Write(const std::string& source, WORD, const std::string& text) override
    {
        // An entry joins source and text, as in "VelmoraRuntime Service: Service started"; the
        // event type is dropped.
        m_journal.Add(source + ": " + text);
    }
    test::Journal m_journal;
};

// Run as the service control manager runs it: the start and the stop go to
// the event log, and the runtime runs from start to stop.
TEST_F(ServiceModuleTest, ServiceLogsItsStartAndStop)
{
    ASSERT_EQ(_Module.WinMain("-Service"), S_OK);
    CEventJournal events;
    ::setenv("VELMORA_SERVICE_NAME", ServiceModule::kServiceName, 1);
    // Declared after the journal, so it is destroyed first: the future of std::async waits for its
    // thread, which therefore cannot write to a journal that is gone.
    auto run = std::async(std::launch::async, [] { return _Module.WinMain(""); });
    ASSERT_TRUE(events.m_journal.WaitFor("VelmoraRuntime Service: Service started"));

    CComPtr<IOPCComponentInternal> component;
    // The start may be logged before the component can be fetched, so the lookup is repeated until
    // it succeeds.
    ASSERT_TRUE(test::WaitUntil([&] { return SUCCEEDED(theApplication.GetComponent(0, &component)); }));
    static_cast<COPCComponent*>(component.p)->SetShutdownDelay(0);
    // The test must not keep the component alive over the stop, and the pointer has to be empty
    // when the last check passes it again.
    component.Release();
    {
        CServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        CServiceHandle service(OpenServiceA(manager, ServiceModule::kServiceName, SERVICE_STOP));
        SERVICE_STATUS status{};
        EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    }
    ASSERT_EQ(run.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(run.get(), S_OK);
    // Comparing the whole list also rules out further entries, such as an error logged between
    // start and stop.
    EXPECT_EQ(events.m_journal.Entries(), (std::vector<std::string>{"VelmoraRuntime Service: Service started",
                                                                    "VelmoraRuntime Service: Service stopped"}));
    EXPECT_FALSE(SUCCEEDED(theApplication.GetComponent(0, &component))); // the runtime stopped with it
}

} // namespace
