// The service build's program, run as administrators and COM run it: each
// test in a fresh state directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/CShutdownSink.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ProgramSignalSupport.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/opc/Opc.h"
#include "platform/registry/Registry.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/win/WinString.h"

namespace {

// Runs the built program as a child process and judges it from outside, by its exit status, its
// error output, the registry, the service tool's output and COM calls made from the test process.
// The fixture's state directory holds the registry, so registrations do not carry over between
// tests. A test therefore starts by registering with -RegServer or -Service, and only then
// activates, starts or stops the server. The tests that act as COM clients use a derived fixture
// that also initialises COM. Since the exit status carries just the low 8 bits of a result, larger
// error codes are checked both in that form and in full in the error output.
const std::string kProgram = SERVICE_PROGRAM;
const std::string kServiceName = "VelmoraRuntime Service";

// An empty argument is left out, so RunService() is the plain start without a switch.
CRunResult RunService(const std::string& argument = {})
{
    std::vector<std::string> args{kProgram};
    if (!argument.empty()) args.push_back(argument);
    return RunProgram(args);
}

const std::string kDA = "CLSID\\{9BC87883-EEDA-11D3-9FDE-006067705B5A}";
const std::string kAE = "CLSID\\{9BC87884-EEDA-11D3-9FDE-006067705B5A}";
const std::string kManager = "CLSID\\{B17D464C-5C13-4289-9D4E-0985BC90335E}";
// Registry key names ignore case, so 48F0 finds the key here. The data compared below is matched
// exactly and has to keep the lower-case 48f0.
const std::string kAppId = "AppID\\{F0C92A47-6539-48F0-AEC9-B76DF8CA95A4}";

class ServiceProgramTest : public ::testing::Test {
protected:
    CServiceTestDir m_stateDir;
};

TEST_F(ServiceProgramTest, RegistersAndUnregistersItsClasses)
{
    CRunResult early = RunService();
    EXPECT_EQ(early.exitCode, 2); // no AppID yet: the registry's "file not found"
    // A positive result is printed as "error" with its decimal code; a failed HRESULT would appear
    // as hexadecimal instead.
    EXPECT_NE(early.err.find("error 2"), std::string::npos);

    ASSERT_EQ(RunService("-RegServer").exitCode, 0);
    // The registration leaves no large write-ahead log for every later
    // process to read.
    const std::string wal = m_stateDir.Path() + "/machine.hive.db-wal";
    // A log that does not exist counts as 0 bytes; otherwise it may hold up to 262144.
    EXPECT_LE(std::filesystem::exists(wal) ? std::filesystem::file_size(wal) : 0u, 256u * 1024u);
    // A null value name stands for the key's default value.
    const struct {
        std::string key;
        const char* value;
        std::string data;
    } expected[] = {
        {"Veltrix.VelmoraDA.2", nullptr, "VelmoraDA"},
        {"Veltrix.VelmoraDA.2\\OPC", "Vendor", "Veltrix"},
        {"Veltrix.VelmoraDA\\CurVer", nullptr, "Veltrix.VelmoraDA.2"},
        {"Veltrix.VelmoraAE.1\\CLSID", nullptr, "{9BC87884-EEDA-11D3-9FDE-006067705B5A}"},
        {"Veltrix.VelmoraAE\\CurVer", nullptr, "Veltrix.VelmoraAE.1"},
        {"Veltrix.VelmoraRuntime.Manager.1", nullptr, "VelmoraRuntime Administrator"},
        {"Veltrix.VelmoraRuntime.Manager\\CurVer", nullptr, "Veltrix.VelmoraRuntime.Manager.1"},
        {kDA + "\\LocalServer32", nullptr, kProgram},
        {kDA, "AppID", "{F0C92A47-6539-48f0-AEC9-B76DF8CA95A4}"},
        {kAE + "\\ProgID", nullptr, "Veltrix.VelmoraAE.1"},
        {kManager, nullptr, "VelmoraRuntime OPC Administrator"},
        {kManager + "\\LocalServer32", nullptr, kProgram},
        {kManager + "\\VersionIndependentProgID", nullptr, "Veltrix.VelmoraRuntime.Manager"},
        {kAppId, nullptr, "VelmoraDA and VelmoraAE"},
        {kAppId, "RunAs", "Interactive User"},
        {"AppID\\VelmoraRuntimeLocalServer.EXE", "AppID", "{F0C92A47-6539-48f0-AEC9-B76DF8CA95A4}"},
        {"Component Categories\\{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}", "409", "OPC Data Access Servers Version 1.0"},
        {"Component Categories\\{58E13251-AC87-11D1-84D5-00608CB8A7E9}", "409", "OPC Alarm & Event Server Version 1.0"},
        {"TypeLib\\{C93542E8-EEDB-11D3-9FDE-006067705B5A}\\1.0", nullptr, "VelmoraRuntime 1.0 Type Library"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        EXPECT_EQ(ClassesValue(e.key, e.value), e.data);
    }
    // Servers browsers find by the categories their classes implement.
    for (const char* category : {"{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}", "{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}",
                                 "{CC603642-66D7-48F1-B69A-B625E73652D7}"})
        EXPECT_TRUE(ClassesKeyExists(kDA + "\\Implemented Categories\\" + category)) << category;
    EXPECT_TRUE(ClassesKeyExists(kAE + "\\Implemented Categories\\{58E13251-AC87-11D1-84D5-00608CB8A7E9}"));
    EXPECT_TRUE(ClassesKeyExists(kAE + "\\Programmable"));

    // What an administrator sees.
    CRunResult query = RunProgram({REG_TOOL, "query", "HKCR\\" + kManager, "/s"});
    EXPECT_EQ(query.exitCode, 0);
    EXPECT_NE(query.out.find("LocalServer32\n    (Default)    REG_SZ    " + kProgram), std::string::npos) << query.out;

    ASSERT_EQ(RunService("-UnregServer").exitCode, 0);
    for (const std::string& key :
         {std::string("Veltrix.VelmoraDA.2"), std::string("Veltrix.VelmoraDA"), std::string("Veltrix.VelmoraAE.1"),
          std::string("Veltrix.VelmoraAE"), std::string("Veltrix.VelmoraRuntime.Manager.1"),
          std::string("Veltrix.VelmoraRuntime.Manager"), kDA, kAE, kManager, kAppId,
          std::string("AppID\\VelmoraRuntimeLocalServer.EXE"),
          std::string("TypeLib\\{C93542E8-EEDB-11D3-9FDE-006067705B5A}")})
        EXPECT_FALSE(ClassesKeyExists(key)) << key;
    // The program is back where it began: without its AppID, a plain start fails with 2 again.
    EXPECT_EQ(RunService().exitCode, 2);
}

TEST_F(ServiceProgramTest, RegistersAndRemovesTheService)
{
    ASSERT_EQ(RunService("-Service").exitCode, 0);
    // With LocalService in the AppID, COM starts the named service instead of the LocalServer32
    // program, and hands it ServiceParameters as its arguments.
    EXPECT_EQ(ClassesValue(kAppId, "LocalService"), kServiceName);
    EXPECT_EQ(ClassesValue(kAppId, "ServiceParameters"), "-Service");
    CRunResult config = RunSc({"qc", kServiceName});
    EXPECT_EQ(ScField(config.out, "START_TYPE"), "3   DEMAND_START");
    EXPECT_EQ(ScField(config.out, "DEPENDENCIES"), "RPCSS");
    // The service's command is quoted, so a path with spaces stays one word; LocalServer32 holds
    // the same path without quotes.
    EXPECT_EQ(ScField(config.out, "BINARY_PATH_NAME"), "\"" + kProgram + "\"");

    // A registration as local server takes the service away again.
    ASSERT_EQ(RunService("/regserver").exitCode, 0);
    // The value must go together with the service, or COM would go on trying to start a service
    // that no longer exists.
    EXPECT_EQ(ClassesValue(kAppId, "LocalService"), "<none>");
    EXPECT_NE(RunSc({"query", kServiceName}).exitCode, 0);
}

TEST_F(ServiceProgramTest, CorruptHiveEndsTheServiceWithItsError)
{
    ASSERT_EQ(RunService("-RegServer").exitCode, 0);
    const std::string hive = m_stateDir.Path() + "/machine.hive.db";
    // With the write-ahead log left in place, the database could take intact pages from it and the
    // damage below might go unnoticed. Removing a file that is not there does no harm.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(hive + suffix);
    {
        // Opening with r+b overwrites only the first 100 bytes and keeps the rest; a mode that
        // truncates would leave a short file instead of a damaged one.
        std::FILE* f = std::fopen(hive.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const std::string garbage(100, 'x');
        std::fwrite(garbage.data(), 1, garbage.size(), f);
        std::fclose(f);
    }
    // The failure is reported and is the exit status; no signal ends it.
    CRunResult run = RunService("-Service");
    // ERROR_BADDB is 1009, and 1009 & 0xFF is 241. The full code can be seen only in the error
    // output, which the next check reads.
    EXPECT_EQ(run.exitCode, int(ERROR_BADDB & 0xFF)) << run.err;
    EXPECT_NE(run.err.find("error " + std::to_string(ERROR_BADDB)), std::string::npos) << run.err;
}

// COM is initialised after the base class has made the state directory and ended before that is
// removed. Interface pointers belong in the test bodies, so that they are released before
// CoUninitialize.
class ClientTest : public ServiceProgramTest {
protected:
    ClientTest() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ClientTest() override { CoUninitialize(); }
};

TEST_F(ClientTest, StoppingTheServiceAsksItsClientsToShutDown)
{
    ASSERT_EQ(RunService("-Service").exitCode, 0);
    // The service is already running when the client activates the class, so the object comes from
    // the process that is stopped below.
    ASSERT_EQ(RunSc({"start", kServiceName}).exitCode, 0);

    CComPtr<IOPCCommon> server;
    ASSERT_EQ(server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    DWORD count = 0;
    LCID* locales = nullptr;
    // The callee allocates the array and the caller frees it with CoTaskMemFree; the same holds
    // for the error string. Of the two locales, 0 is the neutral one and 2048 (0x0800) the system
    // default.
    ASSERT_EQ(server->QueryAvailableLocaleIDs(&count, &locales), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(locales[0], 0u);
    EXPECT_EQ(locales[1], 2048u);
    CoTaskMemFree(locales);
    LPWSTR text = nullptr;
    ASSERT_EQ(server->GetErrorString(OPC_E_INVALID_PID, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"The server does not recognize the passed property ID.");
    CoTaskMemFree(text);

    CShutdownSink* sink = nullptr;
    // holdSink keeps the sink alive; the raw pointer only gives access to the recorded reasons and
    // is valid as long as holdSink is.
    CComPtr<IOPCShutdown> holdSink = CShutdownSink::Advise(server, &sink);

    CRunResult stop = RunSc({"stop", kServiceName});
    EXPECT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    // Read without waiting: the clients have to be told before the stop command returns, and
    // exactly once.
    EXPECT_EQ(sink->Reasons(), std::vector<std::u16string>{u"Service being stopped"});
    // sc stop returns once the handler has; the process reports STOPPED as it ends.
    std::string state;
    // Asks at once and then every 10 ms, up to 1000 times, which allows about ten seconds plus the
    // time of the queries.
    for (int i = 0; i < 1000 && state != "1  STOPPED"; ++i) {
        if (i > 0) Sleep(10);
        state = ScField(RunSc({"query", kServiceName}).out, "STATE");
    }
    EXPECT_EQ(state, "1  STOPPED");
}

// A program that COM started ends on SIGTERM or SIGINT the way the service
// stops: its clients are asked to shut down first.
TEST_F(ClientTest, SignalToAnActivatedProgramAsksItsClientsToShutDown)
{
    ASSERT_EQ(RunService("-RegServer").exitCode, 0);
    // Both signals use the one registration, so the second round also shows that the first stop
    // left it usable.
    for (int signal : {SIGTERM, SIGINT}) ExpectSignalStopsLikeTheService(kProgram, m_stateDir.Path(), signal);
}

// A client's release reaches the runtime before the call it makes next: a
// group the client let go of is removed at once, never "still in use".
TEST_F(ClientTest, GroupReleasedJustBeforeItsRemovalIsRemoved)
{
    ASSERT_EQ(RunService("-RegServer").exitCode, 0);
    CComPtr<IOPCServer> server;
    ASSERT_EQ(server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    std::vector<std::string> failures;
    // The order of release and removal is a matter of timing, so it is tried 1000 times. Five
    // failures are enough to report and end the loop early.
    for (int round = 0; round < 1000 && failures.size() < 5; ++round) {
        OPCHANDLE handle = 0;
        DWORD rate = 0;
        CComPtr<IUnknown> group;
        // The name is the same in every round, so a group left over from an earlier round would
        // show up here as a duplicate name.
        const HRESULT added =
            server->AddGroup(u"G", FALSE, 1000, 0, nullptr, nullptr, 0, &handle, &rate, IID_IUnknown, &group.p);
        if (added != S_OK) {
            failures.push_back("round " + std::to_string(round) + ": AddGroup " + std::to_string(added));
            // Without a group there is no handle to remove, so the round ends here.
            continue;
        }
        group.Release();
        // Without force, removing a group that is still referenced gives OPC_S_INUSE. That is a
        // success code, so the result is compared with S_OK and not tested with SUCCEEDED.
        const HRESULT removed = server->RemoveGroup(handle, FALSE);
        if (removed != S_OK)
            failures.push_back("round " + std::to_string(round) + ": RemoveGroup " + std::to_string(removed));
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
}

// systemd starting the unit while the service runs, or while it is disabled,
// gets a program that ends with the reason: it never serves beside the
// service, nor as a plain server in its place.
TEST_F(ClientTest, TheUnitsStartBesideTheServiceOrOfADisabledOneEndsWithoutServing)
{
    ASSERT_EQ(RunService("-Service").exitCode, 0);
    const CUnitCommand unit = ReadUnitCommand(RunSc({"systemd", kServiceName}).out);
    // The unit runs the program without a switch, so it is the program itself that has to notice
    // that it must not serve.
    ASSERT_EQ(unit.args, std::vector<std::string>{kProgram});
    CRunResult started = RunSc({"start", kServiceName});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    // Kept to prove later that this same process, and no second one, goes on serving.
    const pid_t serving = std::atoi(ScField(started.out, "PID").c_str());

    const std::string output = m_stateDir.Path() + "/unit output";
    pid_t refused = StartUnitCommand(unit, output);
    ASSERT_GT(refused, 0);
    // ERROR_SERVICE_ALREADY_RUNNING is 1056, and 1056 & 0xFF is 32.
    EXPECT_EQ(WaitChild(refused, 30000), int(ERROR_SERVICE_ALREADY_RUNNING & 0xFF));
    EXPECT_NE(ReadWholeFile(output).find("error 1056"), std::string::npos) << ReadWholeFile(output);
    CComPtr<IOPCCommon> server;
    // The refused start must not have disturbed the service: a new client still gets an object and
    // an answer from it.
    ASSERT_EQ(server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    LPWSTR text = nullptr;
    EXPECT_EQ(server->GetErrorString(OPC_E_INVALID_PID, &text), S_OK);
    CoTaskMemFree(text);
    // An exact list of one pid shows both that the refused program is gone and that the activation
    // started no other.
    EXPECT_EQ(ProgramProcesses(kProgram, m_stateDir.Path()), std::vector<pid_t>{serving});
    EXPECT_EQ(ScField(RunSc({"query", kServiceName}).out, "PID"), std::to_string(serving));
    server.Release();
    ASSERT_EQ(RunSc({"stop", kServiceName}).exitCode, 0);
    EXPECT_TRUE(WaitForExit(serving, 30000));
    // The stop leaves no process behind, so one found after the next refused start could only come
    // from that start.
    EXPECT_EQ(ProgramProcesses(kProgram, m_stateDir.Path()), std::vector<pid_t>{});

    ASSERT_EQ(RunSc({"config", kServiceName, "start=", "disabled"}).exitCode, 0);
    refused = StartUnitCommand(unit, output);
    ASSERT_GT(refused, 0);
    // ERROR_SERVICE_DISABLED is 1058, and 1058 & 0xFF is 34.
    EXPECT_EQ(WaitChild(refused, 30000), int(ERROR_SERVICE_DISABLED & 0xFF));
    EXPECT_NE(ReadWholeFile(output).find("error 1058"), std::string::npos) << ReadWholeFile(output);
    EXPECT_EQ(ScField(RunSc({"query", kServiceName}).out, "STATE"), "1  STOPPED");
    EXPECT_EQ(ProgramProcesses(kProgram, m_stateDir.Path()), std::vector<pid_t>{});
}

TEST_F(ClientTest, ActivationStartsTheRegisteredService)
{
    ASSERT_EQ(RunService("-Service").exitCode, 0);
    ASSERT_EQ(ScField(RunSc({"query", kServiceName}).out, "STATE"), "1  STOPPED");

    CComPtr<IOPCCommon> server;
    ASSERT_EQ(server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    // Asked once, without polling: when the activation returns, the service already has to report
    // that it is running.
    EXPECT_EQ(ScField(RunSc({"query", kServiceName}).out, "STATE"), "4  RUNNING");
    server.Release();
    // A service does not end with its last object as a local server does. The stop must still find
    // it running after the release, and it also keeps the process from outliving the test.
    EXPECT_EQ(RunSc({"stop", kServiceName}).exitCode, 0);
}

} // namespace

namespace {

TEST_F(ClientTest, AdministratorStartsTheProgramAndHoldsTheRuntime)
{
    ASSERT_EQ(RunService("-RegServer").exitCode, 0);
    CComPtr<IOPCTKManager> manager;
    // Activates by the version-independent ProgID, so the registered way from that name to the
    // class is tested as well.
    ASSERT_EQ(manager.CoCreateInstance(u"Veltrix.VelmoraRuntime.Manager", nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    // The pid has to be taken while the program runs; it is needed at the end to see that process
    // exit.
    const pid_t server = FindProgramProcess(kProgram, m_stateDir.Path());
    ASSERT_NE(server, 0);

    CComPtr<IOPCTKComponentManager> admin;
    EXPECT_EQ(manager->GetComponentManager(&admin), E_FAIL); // no runtime yet
    // Holding DA is what starts the runtime. The same call to GetComponentManager fails before it
    // and succeeds after it.
    ASSERT_EQ(manager->put_HoldDA(1), S_OK);
    ASSERT_EQ(manager->GetComponentManager(&admin), S_OK);

    LONG threads = 0;
    EXPECT_EQ(admin->get_Counter(165, &threads), S_OK);
    EXPECT_EQ(threads, 5);
    EXPECT_EQ(admin->get_Counter(235, &threads), E_INVALIDARG);
    ULONG state = 0, bandWidth = 0;
    DATE now = 0, start = 0;
    USHORT major = 0, minor = 0, build = 0;
    BSTR vendor = nullptr;
    ASSERT_EQ(admin->GetServerStatus(&state, &now, &start, &bandWidth, &major, &minor, &build, &vendor), S_OK);
    EXPECT_EQ(state, ULONG(OPC_STATUS_RUNNING));
    EXPECT_LE(start, now);
    EXPECT_EQ(bandWidth, 0xFFFFFFFFu);
    // Folds the version into one number: major 3, minor 12 and build 0 give 300 + 120 + 0 = 420.
    EXPECT_EQ(major * 100 + minor * 10 + build, 3 * 100 + 12 * 10);
    EXPECT_EQ(std::u16string(vendor), u"Veltrix VelmoraDA and VelmoraAE");
    // The caller owns the returned string and frees it; the CComBSTR below frees its own.
    SysFreeString(vendor);
    CComBSTR company;
    EXPECT_EQ(admin->GetCompanyName(&company), S_OK);
    EXPECT_EQ(std::u16string(company), u"Veltrix");
    EXPECT_EQ(admin->ClearCounters2(999, 2), E_INVALIDARG);
    EXPECT_EQ(admin->ClearCounters2(0, 1000), S_OK);
    // Given up before the hold ends, so that the client keeps no reference into the runtime that
    // is about to stop, and the pointer is empty for the next call.
    admin.Release();

    // Ends the runtime but not the program: the manager object still lives and answers the next
    // call, and only its release lets the process exit.
    ASSERT_EQ(manager->put_HoldDA(0), S_OK);
    EXPECT_EQ(manager->GetComponentManager(&admin), E_FAIL); // the runtime stopped
    manager.Release();
    EXPECT_TRUE(WaitForExit(server, 10000)); // the last object is gone
}

} // namespace
