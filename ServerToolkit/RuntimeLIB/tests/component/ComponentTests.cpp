#include <vector>

#include "ServerToolkit/RuntimeLIB/configuration/public/COPCConfiguration.h"
#include "ServerToolkit/RuntimeLIB/DA/public/ComponentManagerBase.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeTestSupport.h"
#include "platform/db/CDataLink.h"
#include "platform/opc/Opc.h"
#include "platform/win/WinString.h"

namespace {

// A component manager that records its starts and stops; its start can be
// made to fail.
class CRecordingManager : public ComponentManagerBase {
public:
    BEGIN_COM_MAP(CRecordingManager)
    COM_INTERFACE_ENTRY(IOPCComponentManagerInternal)
    END_COM_MAP()
    HRESULT Run() override
    {
        // The start is counted before the result is returned, so a failing start counts as well.
        ++starts;
        return startResult;
    }
    HRESULT Halt() override
    {
        ++stops;
        return S_OK;
    }
    STDMETHOD(ShutdownServers)(LPCWSTR) override { return S_OK; }
    STDMETHOD(DisconnectServers)() override { return S_OK; }

    int starts = 0;
    int stops = 0;
    HRESULT startResult = S_OK;
};

// The configuration object with a scripted change check; loads are recorded.
class CScriptedConfiguration : public COPCConfiguration {
public:
    STDMETHOD(IsConfigurationChanged)(WORD* result) override
    {
        *result = answer;
        return S_OK;
    }
    STDMETHOD(SetIncrementalLoad)(LONG incremental) override
    {
        // The flag is 0 for a full load and 1 for one that takes only the changed rows.
        loads.push_back(incremental);
        return S_OK;
    }
    // Neither way of loading touches a database; the recorded flags are all the tests look at.
    STDMETHOD(Load)(LPCOLESTR, DWORD) override { return S_OK; }
    HRESULT OpenDataLink(LPCWSTR) override { return S_OK; } // the data link's loads

    WORD answer = kConfigurationUnchanged;
    std::vector<LONG> loads; // the incremental flag of each load
};

class CTestComponent : public COPCComponent {
public:
    HRESULT CreateComponentManager(DWORD type, IOPCComponentManagerInternal** manager) override
    {
        // Just the two known types get a manager; the failure for others lets Connect refuse them.
        if (type != kConnectionTypeDA && type != kConnectionTypeAE) return E_FAIL;
        CComObject<CRecordingManager>* made = nullptr;
        HRESULT hr = CComObject<CRecordingManager>::CreateInstance(&made);
        if (FAILED(hr)) return hr;
        (type == kConnectionTypeDA ? da : ae) = made;
        // CreateInstance leaves the reference count at zero, so this call takes the first
        // reference and passes it to the caller.
        return made->QueryInterface(IID_IOPCComponentManagerInternal, reinterpret_cast<void**>(manager));
    }
    HRESULT CreateConfiguration(IOPCTKConfiguration** configuration) override
    {
        CComObject<CScriptedConfiguration>* made = nullptr;
        HRESULT hr = CComObject<CScriptedConfiguration>::CreateInstance(&made);
        if (FAILED(hr)) return hr;
        this->configuration = made;
        return made->QueryInterface(IID_IOPCTKConfiguration, reinterpret_cast<void**>(configuration));
    }

    // These pointers hold no reference and are valid only while the component keeps the objects.
    // The failing-start test uses da before it connects, so the managers have to be created along
    // with the component.
    CRecordingManager* da = nullptr;
    CRecordingManager* ae = nullptr;
    CScriptedConfiguration* configuration = nullptr;
};

class ComponentTest : public rt::RuntimeTest {
protected:
    ComponentTest()
    {
        EXPECT_EQ(CComObject<CTestComponent>::CreateInstance(&m_object), S_OK);
        // The new object has no references yet; this assignment takes the one that keeps it alive.
        // m_object is a plain second pointer for reaching the test members.
        m_component = m_object;
    }
    HRESULT Connect(DWORD type)
    {
        // The manager reference is dropped on return, but the connection stays counted in the
        // component until Disconnect is called.
        CComPtr<IOPCComponentManagerInternal> manager;
        return m_component->Connect(type, &manager);
    }
    HRESULT Disconnect(DWORD type)
    {
        // The component wants the manager back together with the type, so it is fetched first.
        CComPtr<IOPCComponentManagerInternal> manager;
        m_component->GetComponentManager(type, &manager);
        return m_component->Disconnect(type, manager);
    }
    DWORD State()
    {
        DWORD state = 0;
        EXPECT_EQ(m_component->GetServerState(&state), S_OK);
        return state;
    }

    CComObject<CTestComponent>* m_object = nullptr;
    CComPtr<IOPCComponentInternal> m_component;
};

TEST_F(ComponentTest, StartsEachManagerWithItsFirstConnection)
{
    EXPECT_EQ(State(), DWORD(OPC_STATUS_NOCONFIG));
    // S_OK marks the connection that builds the runtime, and S_FALSE one that joins it. The first
    // AE connection below therefore returns S_FALSE although it starts the AE manager.
    EXPECT_EQ(Connect(kConnectionTypeDA), S_OK);
    EXPECT_EQ(State(), DWORD(OPC_STATUS_RUNNING));
    EXPECT_EQ(m_object->configuration->loads, std::vector<LONG>{0});
    EXPECT_EQ(Connect(kConnectionTypeDA), S_FALSE);
    EXPECT_EQ(Connect(kConnectionTypeAE), S_FALSE);
    EXPECT_EQ(m_object->da->starts, 1);
    EXPECT_EQ(m_object->ae->starts, 1);

    // Two DA connections were made, so this one leaves the manager running and the next one stops
    // it. S_OK is returned only when no connection of either type is left.
    EXPECT_EQ(Disconnect(kConnectionTypeDA), S_FALSE);
    EXPECT_EQ(Disconnect(kConnectionTypeDA), S_FALSE); // AE still connected: only DA stops
    EXPECT_EQ(m_object->da->stops, 1);
    EXPECT_EQ(m_object->ae->stops, 0);
    EXPECT_NE(g_ComponentScheduler.Get(), nullptr);

    EXPECT_EQ(Disconnect(kConnectionTypeAE), S_OK);
    EXPECT_EQ(m_object->ae->stops, 1);
    EXPECT_EQ(State(), DWORD(OPC_STATUS_FAILED));
    EXPECT_EQ(g_ComponentScheduler.Get(), nullptr);
    EXPECT_EQ(g_DAComponentScheduler.Get(), nullptr);
    EXPECT_EQ(g_AEComponentScheduler.Get(), nullptr);
    // Nothing is connected any more, so another disconnect is an error and not a silent success.
    EXPECT_EQ(Disconnect(kConnectionTypeAE), E_UNEXPECTED);

    // The same object builds the runtime again.
    EXPECT_EQ(Connect(kConnectionTypeAE), S_OK);
    EXPECT_EQ(Disconnect(kConnectionTypeAE), S_OK);
}

TEST_F(ComponentTest, FailingManagerStartCountsNothing)
{
    // The failure has to be set before connecting, because the start runs inside Connect.
    m_object->da->startResult = E_ACCESSDENIED;
    EXPECT_EQ(Connect(kConnectionTypeDA), E_ACCESSDENIED);
    EXPECT_EQ(State(), DWORD(OPC_STATUS_FAILED));
    EXPECT_EQ(g_ComponentScheduler.Get(), nullptr); // nothing else held the runtime

    ASSERT_EQ(Connect(kConnectionTypeAE), S_OK);
    // With an AE connection open, the same failure must affect only the caller: the state stays
    // running and the scheduler stays alive.
    EXPECT_EQ(Connect(kConnectionTypeDA), E_ACCESSDENIED);
    EXPECT_EQ(State(), DWORD(OPC_STATUS_RUNNING)); // not torn down under the AE connection
    EXPECT_NE(g_ComponentScheduler.Get(), nullptr);
    // The failed connection was not counted, so there is none to give back.
    EXPECT_EQ(Disconnect(kConnectionTypeDA), E_UNEXPECTED);
    EXPECT_EQ(Disconnect(kConnectionTypeAE), S_OK);
}

TEST_F(ComponentTest, UnknownConnectionTypesBuildNothing)
{
    CComPtr<IOPCComponentManagerInternal> manager;
    EXPECT_EQ(m_component->Connect(3, &manager), E_FAIL);
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(g_ComponentScheduler.Get(), nullptr);
    // The qualified name bypasses the override, so this checks the base class's own refusal.
    EXPECT_EQ(m_object->COPCComponent::CreateComponentManager(3, &manager), E_FAIL);
}

TEST_F(ComponentTest, ConfigurationCheckReloadsAsTheAnswerSays)
{
    ASSERT_EQ(Connect(kConnectionTypeDA), S_OK);
    // Each expected list begins with the 0 put in before the check. Changed rows add a 1, another
    // database adds a second 0 for a full load, and an unchanged configuration adds nothing.
    const struct {
        WORD answer;
        std::vector<LONG> loads;
    } cases[] = {
        {kConfigurationUnchanged, {0}},
        {kConfigurationRowsChanged, {0, 1}},
        {kConfigurationOtherDatabase, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        m_object->configuration->loads = {0};
        m_object->configuration->answer = c.answer;
        EXPECT_EQ(m_component->OnConfigurationTimer(), S_OK);
        EXPECT_EQ(m_object->configuration->loads, c.loads);
    }
    EXPECT_EQ(Disconnect(kConnectionTypeDA), S_OK);
}

// A configuration read through a data link reloads only its changed rows
// too, so the clients' items survive a change of the database.
TEST_F(ComponentTest, DataLinkReloadIsIncremental)
{
    // The link file and the setting naming it must exist before Connect, which reads the settings
    // as it builds the runtime.
    const std::u16string link = m_stateDir.WFile("Velmora.udl");
    ASSERT_EQ(db::CDataLink::Write(link, u"Velmora.mdb"), S_OK);
    rt::WriteStringSetting(u"DataLinkName", link, u"Configuration");
    ASSERT_EQ(Connect(kConnectionTypeDA), S_OK);
    // Loads made while connecting are dropped, so the list shows just what the check caused.
    m_object->configuration->loads = {};
    m_object->configuration->answer = kConfigurationRowsChanged;
    m_component->OnConfigurationTimer();
    EXPECT_EQ(m_object->configuration->loads, std::vector<LONG>{1});
    EXPECT_EQ(Disconnect(kConnectionTypeDA), S_OK);
}

TEST_F(ComponentTest, PeriodicCheckFollowsItsSetting)
{
    for (DWORD periodic : {0u, 1u}) {
        SCOPED_TRACE(periodic);
        rt::WriteSetting(u"PeriodicConfigurationUpdate", periodic);
        ASSERT_EQ(Connect(kConnectionTypeDA), S_OK);
        // Beside the scanner's dormant sweep.
        EXPECT_EQ(g_ComponentScheduler.Get()->GetQueuedCount(), periodic + 1);
        EXPECT_EQ(Disconnect(kConnectionTypeDA), S_OK);
    }
}

TEST_F(ComponentTest, SettingsAreReadWhenTheRuntimeIsBuilt)
{
    rt::WriteSetting(u"ComponentNumThreads", 2);
    // Writing the setting alone changes nothing: the counter shows 5 until Connect builds the
    // runtime, and 2 afterwards.
    EXPECT_EQ(Counter(m_component, 165), 5); // the default until the runtime reads the settings
    ASSERT_EQ(Connect(kConnectionTypeDA), S_OK);
    EXPECT_EQ(Counter(m_component, 165), 2);
    EXPECT_EQ(Counter(m_component, 166), 13);
    EXPECT_EQ(Disconnect(kConnectionTypeDA), S_OK);
}

TEST_F(ComponentTest, VendorVersionAndNames)
{
    LPWSTR vendor = nullptr;
    ASSERT_EQ(m_component->GetVendorInfo(&vendor), S_OK);
    EXPECT_EQ(std::u16string(vendor), u"Veltrix RUZ-AV & UDI-VO Vidado Duzuver");
    CoTaskMemFree(vendor);
    // The build number starts at 1, so the expected 0 must have been written by the call.
    WORD major = 0, minor = 0, build = 1;
    EXPECT_EQ(m_component->GetVersion(&major, &minor, &build), S_OK);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 12);
    EXPECT_EQ(build, 0);
}

} // namespace
