// The local-server program, run by hand and by COM: its switches, its
// registration, and its idle shutdown.
#include <gtest/gtest.h>

#include <string>

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ProgramSignalSupport.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"
#include "platform/registry/Registry.h"
#include "platform/service/tests/ServiceTestSupport.h"

namespace {

const std::string kProgram = LOCAL_SERVER_PROGRAM;

CRunResult RunLocalServer(const std::string& argument)
{
    std::vector<std::string> args{kProgram};
    if (!argument.empty()) args.push_back(argument);
    return RunProgram(args);
}

const std::string kDA = "CLSID\\{9BC87883-EEDA-11D3-9FDE-006067705B5A}";
const std::string kManager = "CLSID\\{B17D464C-5C13-4289-9D4E-0985BC90335E}";
const std::string kAppId = "AppID\\{F0C92A47-6539-48F0-AEC9-B76DF8CA95A4}";

class LocalServerTest : public ::testing::Test {
protected:
    CServiceTestDir m_stateDir;
};

TEST_F(LocalServerTest, RegistersAndUnregistersItsClasses)
{
    ASSERT_EQ(RunLocalServer("-RegServer").exitCode, 0);
    EXPECT_EQ(ClassesValue(kAppId), "VelmoraDA and VelmoraAE");
    EXPECT_EQ(ClassesValue(kAppId, "RunAs"), "Interactive User");
    EXPECT_EQ(ClassesValue("AppID\\VelmoraRuntimeLocalServer.EXE", "AppID"), "{F0C92A47-6539-48f0-AEC9-B76DF8CA95A4}");
    EXPECT_EQ(ClassesValue(kDA + "\\LocalServer32"), kProgram);
    EXPECT_EQ(ClassesValue(kDA, "AppID"), "{F0C92A47-6539-48f0-AEC9-B76DF8CA95A4}");
    EXPECT_EQ(ClassesValue("Veltrix.Velmora.Manager\\CurVer"), "Veltrix.Velmora.Manager.1");
    EXPECT_EQ(ClassesValue("Veltrix.Velmora.Manager.1"), "Velmora Administrator");
    EXPECT_EQ(ClassesValue(kManager + "\\LocalServer32"), kProgram);
    EXPECT_TRUE(ClassesKeyExists(kDA + "\\Implemented Categories\\{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}"));

    // A switch counts only as the last word: with more after it the program
    // serves (and, with no client, ends by itself).
    ASSERT_EQ(RunLocalServer("/unregserver").exitCode, 0);
    EXPECT_EQ(ClassesValue(kDA), "<none>");
    EXPECT_EQ(ClassesValue("Veltrix.Velmora.Manager"), "<none>");
}

TEST_F(LocalServerTest, StopSwitchExitsAtOnce)
{
    const CRunResult result = RunLocalServer("/OPCStop");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(FindProgramProcess(kProgram, m_stateDir.Path()), 0);
}

TEST_F(LocalServerTest, ProgramWithoutClientsEndsByItself)
{
    const CRunResult result = RunProgram({kProgram, "-OPCStart"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

class LocalServerClientTest : public LocalServerTest {
protected:
    LocalServerClientTest() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~LocalServerClientTest() override { CoUninitialize(); }
};

TEST_F(LocalServerClientTest, LastReleaseEndsTheProgramAfterItsGraceTime)
{
    ASSERT_EQ(RunLocalServer("-RegServer").exitCode, 0);
    CComPtr<IOPCCommon> server;
    ASSERT_EQ(server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    const pid_t first = FindProgramProcess(kProgram, m_stateDir.Path());
    ASSERT_NE(first, 0);
    server.Release();

    // A new object within the grace time is served by the same program.
    ASSERT_EQ(server.CoCreateInstance(CLSID_VelmoraRuntimeEventServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    EXPECT_EQ(FindProgramProcess(kProgram, m_stateDir.Path()), first);
    server.Release();
    EXPECT_TRUE(WaitForExit(first, 20000));
}

// SIGTERM ends the program as a stop of the service does: its clients are
// asked to shut down first.
TEST_F(LocalServerClientTest, SigtermAsksTheClientsToShutDown)
{
    ASSERT_EQ(RunLocalServer("-RegServer").exitCode, 0);
    ExpectSignalStopsLikeTheService(kProgram, m_stateDir.Path(), SIGTERM);
}

} // namespace
