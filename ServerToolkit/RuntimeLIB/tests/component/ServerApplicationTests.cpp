/*
 * Checks how the application counts client connections by type and ties the life of the runtime to
 * them: the first connection creates the component and starts the runtime, and the last
 * disconnection stops it, whichever type it has. g_ComponentScheduler serves as the outward sign
 * that a runtime exists. Further tests cover failed connections, calls made by a worker during the
 * stop, service start and stop, and the administrator object, whose hold properties act as
 * connections of their own.
 */
#include <thread>

#include "ServerToolkit/RuntimeLIB/component/public/COPCTKManager.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/base/FileTimeHelpers.h"
#include "ServerToolkit/RuntimeLIB/scheduling/Scheduler.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeTestSupport.h"
#include "platform/opc/Opc.h"

namespace {

using rt::RuntimeTest;

class ServerApplicationTest : public RuntimeTest {
protected:
    // What one client receives from a connection. The smart pointers keep their references after
    // Disconnect, so a test can still question a component that the application has let go.
    struct CConnection {
        CComPtr<IOPCComponentInternal> component;
        CComPtr<IOPCComponentManagerInternal> manager;
    };
    HRESULT Connect(DWORD type, CConnection& connection)
    {
        return m_application.ConnectComponent(0, &connection.component, type, &connection.manager);
    }
    HRESULT Disconnect(DWORD type, CConnection& connection)
    {
        return m_application.DisconnectComponent(0, connection.component, type, connection.manager);
    }
    DWORD State()
    {
        DWORD state = 0;
        EXPECT_EQ(Component()->GetServerState(&state), S_OK);
        return state;
    }
};

TEST_F(ServerApplicationTest, CountsConnectionsPerTypeAndStopsWithTheLast)
{
    CConnection da1, da2, ae;
    EXPECT_EQ(Connect(kConnectionTypeDA, da1), S_OK); // created the component and built the runtime
    EXPECT_EQ(State(), DWORD(OPC_STATUS_RUNNING));
    EXPECT_NE(g_ComponentScheduler.Get(), nullptr);
    // S_OK is kept for the connection that starts the runtime. S_FALSE means that it was already
    // running, and this also holds for the first connection of another type below.
    EXPECT_EQ(Connect(kConnectionTypeDA, da2), S_FALSE);
    EXPECT_EQ(Connect(kConnectionTypeAE, ae), S_FALSE);
    EXPECT_EQ(da1.component, da2.component);

    EXPECT_EQ(Disconnect(kConnectionTypeDA, da1), S_FALSE);
    EXPECT_EQ(Disconnect(kConnectionTypeDA, da2), S_FALSE); // the AE connection keeps the runtime
    EXPECT_TRUE(HasComponent());
    EXPECT_NE(g_ComponentScheduler.Get(), nullptr);

    // Disconnecting mirrors connecting: S_OK marks the call that stopped the runtime, S_FALSE the
    // ones that left it running.
    EXPECT_EQ(Disconnect(kConnectionTypeAE, ae), S_OK);
    EXPECT_FALSE(HasComponent());
    EXPECT_EQ(g_ComponentScheduler.Get(), nullptr);
    DWORD state = 0;
    // The client's reference keeps the stopped component alive, and from now on it reports the
    // failed state.
    ae.component->GetServerState(&state);
    EXPECT_EQ(state, DWORD(OPC_STATUS_FAILED));

    // A disconnection beyond the connections is refused.
    EXPECT_EQ(Disconnect(kConnectionTypeDA, da1), E_FAIL);
}

TEST_F(ServerApplicationTest, TheNextConnectionMakesANewComponent)
{
    CConnection first, second;
    ASSERT_EQ(Connect(kConnectionTypeDA, first), S_OK);
    ASSERT_EQ(Disconnect(kConnectionTypeDA, first), S_OK);
    ASSERT_EQ(Connect(kConnectionTypeDA, second), S_OK);
    // The first connection still holds its references, so the old objects cannot be freed and
    // their addresses cannot be reused. That makes comparing the pointers a valid test for new
    // objects.
    EXPECT_NE(first.component, second.component);
    EXPECT_NE(first.manager, second.manager);
    EXPECT_EQ(Disconnect(kConnectionTypeDA, second), S_OK);
}

TEST_F(ServerApplicationTest, FailedConnectionsLeaveNoComponent)
{
    CConnection connection;
    EXPECT_EQ(Connect(3, connection), E_FAIL); // no manager of that type
    EXPECT_EQ(connection.component, nullptr);
    EXPECT_EQ(connection.manager, nullptr);
    // The refused connection was the first one, so whatever was set up for it has to be gone
    // again.
    EXPECT_FALSE(HasComponent());
    EXPECT_EQ(g_ComponentScheduler.Get(), nullptr);

    // An application that can create component 0 alone, so that connecting to index 1 fails at the
    // creation step.
    struct CNoSecondComponent : RuntimeApplication {
        HRESULT CreateComponent(DWORD index, IOPCComponentInternal** component) override
        {
            return index == 0 ? RuntimeApplication::CreateComponent(index, component) : E_FAIL;
        }
    } application;
    CComPtr<IOPCComponentInternal> component;
    CComPtr<IOPCComponentManagerInternal> manager;
    EXPECT_EQ(application.ConnectComponent(1, &component, kConnectionTypeDA, &manager), E_FAIL);
    // The failed connection must not leave an entry for index 1 behind.
    EXPECT_EQ(application.GetComponent(1, &component), E_FAIL);
}

DWORD WINAPI DoNothing(void*)
{
    return 0;
}

// True once the scheduler takes no further task: its stop has begun.
bool StopHasBegun(Scheduler& scheduler)
{
    // The probe is due 36000000000 units of 100 ns ahead, which is one hour, so it does not run
    // before it is removed.
    const FILETIME later = UInt64ToFileTime(FileTimeToUInt64(CSystemClock::Instance().Now()) + 36000000000ULL);
    DWORD probe = 0;
    if (scheduler.AddTask(DoNothing, nullptr, &later, 0, &probe, nullptr) == 0) return true;
    // An accepted probe is taken back at once, or the repeated polling would pile up tasks in the
    // scheduler.
    scheduler.RemoveTask(probe, false);
    return false;
}

// A worker of the stopping runtime reaches the application: it is answered
// at once instead of waiting for the stop, which waits for it. Another
// thread waits for the stop and then builds a new runtime.
TEST_F(ServerApplicationTest, WorkersOfAStoppingRuntimeAreNotBlocked)
{
    CConnection connection;
    ASSERT_EQ(Connect(kConnectionTypeDA, connection), S_OK);

    // Shared by the test, the worker and the other thread. The results start as E_UNEXPECTED so
    // that a call that was not made cannot look like an expected answer. The report lives on the
    // test's stack and must outlast both threads.
    struct CWorkerReport {
        ServerApplication* application = nullptr;
        CConnection late, other;
        HRESULT connect = E_UNEXPECTED;
        HRESULT get = E_UNEXPECTED;
        HRESULT disconnect = E_UNEXPECTED;
        HRESULT otherConnect = E_UNEXPECTED;
        std::thread otherThread;
        test::Gate started;
    } report;
    report.application = &m_application;
    const auto worker = [](void* context) -> DWORD {
        auto& r = *static_cast<CWorkerReport*>(context);
        // An own reference keeps the scheduler object valid for polling even after the stop has
        // cleared the global pointer. It has to be taken before the gate opens, because the test
        // starts the stop as soon as it passes the gate.
        const std::shared_ptr<Scheduler> own = g_ComponentScheduler.Get();
        r.started.Open();
        test::WaitUntil([&] { return StopHasBegun(*own); });
        // This thread must not be joined here: it waits for the stop to end, the stop waits for
        // this worker, and a join would close the circle. The test joins it after the stop.
        r.otherThread = std::thread([&r] {
            r.otherConnect =
                r.application->ConnectComponent(0, &r.other.component, kConnectionTypeDA, &r.other.manager);
        });
        r.connect = r.application->ConnectComponent(0, &r.late.component, kConnectionTypeDA, &r.late.manager);
        CComPtr<IOPCComponentInternal> found;
        r.get = r.application->GetComponent(0, &found);
        r.disconnect = r.application->DisconnectComponent(0, found, kConnectionTypeDA, nullptr);
        return 0;
    };
    DWORD taskId = 0;
    ASSERT_EQ(g_ComponentScheduler.Get()->AddTask(worker, &report, nullptr, 0, &taskId, nullptr), 1);
    report.started.Pass();

    // The stop waits for the worker, so the worker's results are complete when this call returns.
    EXPECT_EQ(Disconnect(kConnectionTypeDA, connection), S_OK);
    EXPECT_EQ(report.connect, CO_E_SERVER_STOPPING);
    EXPECT_EQ(report.get, S_OK); // the table is readable during the stop
    EXPECT_EQ(report.disconnect, CO_E_SERVER_STOPPING);

    report.otherThread.join();
    EXPECT_EQ(report.otherConnect, S_OK); // a new component with a new runtime
    EXPECT_NE(report.other.component, connection.component);
    EXPECT_EQ(Disconnect(kConnectionTypeDA, report.other), S_OK);
    EXPECT_FALSE(HasComponent());
}

TEST_F(ServerApplicationTest, ServiceHoldsADAConnectionFromStartToStop)
{
    // OnStart(FALSE) succeeds without connecting, OnStart(TRUE) makes the connection, and OnStop
    // gives it back, which ends the component because no other connection exists.
    EXPECT_EQ(m_application.OnStart(FALSE), S_OK);
    EXPECT_FALSE(HasComponent());
    EXPECT_EQ(m_application.OnStart(TRUE), S_OK);
    ASSERT_TRUE(HasComponent());
    EXPECT_EQ(m_application.OnStop(), S_OK);
    EXPECT_FALSE(HasComponent());
}

class AdministratorTest : public ServerApplicationTest {
protected:
    AdministratorTest()
    {
        EXPECT_EQ(CComObject<COPCTKManager>::CreateInstance(&m_object), S_OK);
        // CreateInstance returns an object whose reference count is still zero, so this assignment
        // takes the first reference and with it the ownership.
        m_manager = m_object;
    }
    // A bare pointer without a reference, valid only as long as m_manager or another reference
    // keeps the object.
    CComObject<COPCTKManager>* m_object = nullptr;
    CComPtr<IOPCTKManager> m_manager;
};

TEST_F(AdministratorTest, HoldDAStartsAndStopsTheRuntime)
{
    CComPtr<IOPCTKDAComponentManager> da;
    // Without a component there is no manager to hand out. The same calls succeed once the hold
    // has started the runtime.
    EXPECT_EQ(m_manager->GetDAComponentManager(&da), E_FAIL);
    CComPtr<IOPCTKComponentManager> admin;
    EXPECT_EQ(m_manager->GetComponentManager(&admin), E_FAIL);

    EXPECT_EQ(m_manager->put_HoldDA(0), S_OK); // unchanged: nothing happens
    EXPECT_FALSE(HasComponent());
    EXPECT_EQ(m_manager->put_HoldDA(1), S_OK);
    ASSERT_TRUE(HasComponent());
    EXPECT_EQ(State(), DWORD(OPC_STATUS_RUNNING));
    EXPECT_EQ(m_manager->GetDAComponentManager(&da), S_OK);
    EXPECT_EQ(m_manager->GetComponentManager(&admin), S_OK);
    CComPtr<IOPCTKAEComponentManager> ae;
    EXPECT_EQ(m_manager->GetAEComponentManager(&ae), S_OK);

    // Another nonzero value keeps the one connection: 0 stops the runtime.
    EXPECT_EQ(m_manager->put_HoldDA(2), S_OK);
    LONG value = 0;
    EXPECT_EQ(m_manager->get_HoldDA(&value), S_OK);
    EXPECT_EQ(value, 2);
    // One 0 ends the runtime although two nonzero values were set, so the change from 1 to 2 added
    // no second connection.
    EXPECT_EQ(m_manager->put_HoldDA(0), S_OK);
    EXPECT_FALSE(HasComponent());
    EXPECT_EQ(g_ComponentScheduler.Get(), nullptr);
}

TEST_F(AdministratorTest, HoldsLastBesideClientsAndEndWithTheAdministrator)
{
    EXPECT_EQ(m_manager->put_HoldAE(1), S_OK);
    CComPtr<IOPCCommon> server;
    ASSERT_EQ(COPCServer::CreateInstance(&server), S_OK);
    server.Release();
    EXPECT_TRUE(HasComponent()); // the AE hold keeps the runtime

    EXPECT_EQ(m_manager->put_HoldDA(1), S_OK);
    // This destroys the object, so m_object must not be used after it.
    m_manager.Release(); // the last reference: both holds are let go
    EXPECT_FALSE(HasComponent());
}

} // namespace
