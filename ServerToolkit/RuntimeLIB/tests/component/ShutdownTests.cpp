/*
 * Checks that shutdown requests, from a service control or from the administration interface,
 * travel through the component to the sinks that clients advised on their DA and AE servers. Both
 * servers share one component, so a single request reaches sinks of both kinds and two sinks on
 * the same server. The sinks record the reasons they receive, and the tests compare those texts.
 */
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/AE/public/COPCEventServer.h"
#include "ServerToolkit/RuntimeLIB/DA/public/COPCInternalServer.h"
#include "ServerToolkit/RuntimeLIB/tests/support/CShutdownSink.h"
#include "ServerToolkit/RuntimeLIB/tests/support/RuntimeTestSupport.h"
#include "platform/opc/Opc.h"
#include "platform/win/WinString.h"

namespace {

class ShutdownTest : public rt::RuntimeTest {};

TEST_F(ShutdownTest, ServiceStopReachesEveryClientOfEveryServer)
{
    CComPtr<IOPCCommon> da, ae;
    ASSERT_EQ(COPCServer::CreateInstance(&da), S_OK);
    ASSERT_EQ(COPCEventServer::CreateInstance(&ae), S_OK);
    CShutdownSink *daSink = nullptr, *aeSink = nullptr, *secondSink = nullptr;
    auto holdDa = CShutdownSink::Advise(da, &daSink);
    auto holdAe = CShutdownSink::Advise(ae, &aeSink);
    auto holdSecond = CShutdownSink::Advise(da, &secondSink);
    Component()->SetShutdownDelay(0);

    // Interrogation is answered with success but must not disturb the clients.
    EXPECT_EQ(m_application.OnServiceControl(SERVICE_CONTROL_INTERROGATE), S_OK);
    EXPECT_TRUE(daSink->Reasons().empty());
    EXPECT_EQ(m_application.OnServiceControl(SERVICE_CONTROL_STOP), S_OK);
    const std::vector<std::u16string> stopped{u"Service being stopped"};
    EXPECT_EQ(daSink->Reasons(), stopped);
    EXPECT_EQ(secondSink->Reasons(), stopped);
    EXPECT_EQ(aeSink->Reasons(), stopped);
    // One count for each sink reached: two on the DA server and one on the AE server.
    EXPECT_EQ(Counter(Component(), 77), 3);

    CComQIPtr<IOPCTKComponentManager> admin(Component()->GetThis());
    CComBSTR reason(u"Maintenance");
    EXPECT_EQ(admin->ShutdownOPCServerRequest(reason), S_OK);
    EXPECT_EQ(daSink->Reasons().back(), u"Maintenance");
    EXPECT_EQ(m_application.OnServiceControl(SERVICE_CONTROL_SHUTDOWN), S_OK);
    EXPECT_EQ(aeSink->Reasons().back(), u"Service being shutdown");
}

// A sink that is not an IOPCShutdown makes the request report S_FALSE.
TEST_F(ShutdownTest, FailedSinksAreReported)
{
    CComPtr<IOPCCommon> da;
    ASSERT_EQ(COPCServer::CreateInstance(&da), S_OK);
    CShutdownSink* sink = nullptr;
    auto hold = CShutdownSink::Advise(da, &sink);
    test::CountedObject notASink;
    // The object that is no shutdown sink comes first on purpose: the good sink behind it is
    // reached only if the request goes on after a failure.
    CONNECTDATA connections[] = {{&notASink, 1}, {static_cast<IOPCShutdown*>(sink), 2}};
    CComPtr<IEnumConnections> enumerator;
    ASSERT_EQ(CComEnumConnections::CreateInstance(std::begin(connections), std::end(connections), &enumerator), S_OK);
    EXPECT_EQ(Component()->SendShutdownRequest(enumerator, u"x"), S_FALSE);
    EXPECT_EQ(sink->Reasons().size(), 1u);
}

} // namespace
