/*
 * Runs services as real processes and checks that the reported state follows them. A process is
 * started in one of two ways: by the service manager, through the API or sc, or by running the
 * command from the systemd unit that sc writes. Either way the program connects as its service,
 * and at most one process may hold that role. Tests then compare state, process id and exit code,
 * and wait for a process to end before they look at what it left. The test program gets a file
 * path in the test directory as its argument.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include "platform/service/CServiceHandle.h"
#include "platform/service/ServiceStatusFile.h"
#include "platform/service/WinSvc.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/win/WinError.h"

namespace {

// Records a service and opens it with every right.
SC_HANDLE Install(const std::string& name, const std::string& binPath, DWORD start = SERVICE_DEMAND_START)
{
    // This handle closes on return, while the service handle stays usable and belongs to the
    // caller.
    CServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    return CreateServiceA(manager, name.c_str(), nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                          SERVICE_ERROR_NORMAL, binPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

SERVICE_STATUS_PROCESS QueryProcess(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. If the query fails, the caller gets the zeroed status.
    EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                     &needed));
    return status;
}

pid_t Spawn(const char* program, const char* arg)
{
    // The argument array takes pointers to writable characters, so these strings own the copies it
    // points to while the process is being spawned.
    std::vector<std::string> strings{program, arg};
    char* argv[] = {strings[0].data(), strings[1].data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting -1, so any failure is turned into -1
    // for the callers' check for a positive id.
    return ::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

TEST(ServiceProcess, SigintReachesTheHandlerAsAStopControl)
{
    CServiceTestDir dir;
    const std::string handlerFile = dir.Path() + "/stopped";
    // Program and argument are quoted separately, so a blank in either path does not split it.
    CServiceHandle service(Install("Velmora Sigint", "\"" SERVICE_TEST_PROGRAM "\" \"" + handlerFile + "\""));
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
    // Queried once without polling: a successful start means that the service already runs.
    SERVICE_STATUS_PROCESS running = QueryProcess(service);
    EXPECT_EQ(running.dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(running.dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    ASSERT_GT(running.dwProcessId, 0u);

    // Sent straight to the process, past the service API. The handler must still see a stop.
    ASSERT_EQ(::kill(static_cast<pid_t>(running.dwProcessId), SIGINT), 0);
    // The file and the state are only final once the process has ended.
    ASSERT_TRUE(WaitForExit(static_cast<pid_t>(running.dwProcessId), 10000));
    // 1 is the value of SERVICE_CONTROL_STOP, whereas SIGINT is 2, so the handler got the control
    // and not the signal's number.
    EXPECT_EQ(ReadWholeFile(handlerFile), "1");
    SERVICE_STATUS_PROCESS stopped = QueryProcess(service);
    EXPECT_EQ(stopped.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u);
    EXPECT_EQ(stopped.dwProcessId, 0u);

    SERVICE_STATUS status{};
    // A stop for a service that has already ended is an error, not a silent success.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
}

TEST(ServiceProcess, StartReportsWhyAServiceDidNotRun)
{
    CServiceTestDir dir;
    // The first two programs do launch but end without running as a service, so the start is
    // reported as aborted. A missing program has its own error, and a disabled service is refused
    // although /bin/true exists.
    const struct {
        const char* name;
        std::string binPath;
        DWORD start;
        DWORD error;
    } cases[] = {
        {"Not A Service", "/bin/true", SERVICE_DEMAND_START, ERROR_PROCESS_ABORTED},
        // The test service without its argument exits at once.
        {"Exits", SERVICE_TEST_PROGRAM, SERVICE_DEMAND_START, ERROR_PROCESS_ABORTED},
        {"Missing Program", "/nonexistent/velmora-service", SERVICE_DEMAND_START, ERROR_FILE_NOT_FOUND},
        {"Disabled", "/bin/true", SERVICE_DISABLED, ERROR_SERVICE_DISABLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CServiceHandle service(Install(c.name, c.binPath, c.start));
        ASSERT_NE(service, nullptr) << GetLastError();
        EXPECT_FALSE(StartServiceA(service, 0, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        // A failed start must not leave the service in a pending state.
        EXPECT_EQ(QueryProcess(service).dwCurrentState, SERVICE_STOPPED);
    }
}

// What systemd runs for the service, from the unit sc writes for it.
CUnitCommand UnitOf(const std::string& name)
{
    CRunResult unit = RunSc({"systemd", name});
    EXPECT_EQ(unit.exitCode, 0) << unit.err;
    return ReadUnitCommand(unit.out);
}

// A record left by a process that is not the service (it ended, or its id
// went to another program): a stop signals nothing, and the unit's start is
// not held back by it.
TEST(ServiceProcess, ARecordedProcessThatIsNotTheServiceIsNotStoppedNorHoldsAStartBack)
{
    CServiceTestDir dir;
    CServiceHandle service(Install("Velmora Forged", "\"" SERVICE_TEST_PROGRAM "\" \"" + dir.Path() + "/stopped\""));
    ASSERT_NE(service, nullptr);
    const CUnitCommand unit = UnitOf("Velmora Forged");

    // Reaped right away, so its id no longer names a process, not even an ended one waiting for
    // its parent.
    pid_t dead = Spawn("/bin/true", "");
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    pid_t other = Spawn("/bin/sleep", "60");
    ASSERT_GT(other, 0);
    ULONGLONG otherStart = 0;
    // The real start time is needed so that the second case matches in both id and time and only
    // the program gives it away.
    ASSERT_TRUE(svc::ProcessStartTime(static_cast<DWORD>(other), otherStart));

    // Each case breaks one part of the identity: the id has no process, the program is a different
    // one, or the start time is off by one as it would be if the id had been reused.
    const struct {
        const char* what;
        pid_t pid;
        ULONGLONG startTime;
    } cases[] = {
        {"ended process", dead, otherStart},
        {"another program", other, otherStart},
        {"a later process with the same id", other, otherStart + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        svc::CServiceRuntimeState forged;
        forged.currentState = SERVICE_RUNNING;
        forged.controlsAccepted = SERVICE_ACCEPT_STOP;
        forged.processId = static_cast<DWORD>(c.pid);
        forged.startTime = c.startTime;
        // Written directly, past the service, and over whatever state the previous round left.
        ASSERT_EQ(svc::CServiceStatusFile("Velmora Forged").Write(forged), ERROR_SUCCESS);

        SERVICE_STATUS status{};
        EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
        EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
        // With WNOHANG, 0 means that the child is still running; its id would come back if the
        // stop had killed it.
        EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0) << "the other program was signalled";

        const pid_t started = StartUnitCommand(unit, dir.Path() + "/unit output");
        ASSERT_GT(started, 0);
        // Polls, because the unit's command is only launched here and needs time to report itself
        // as running.
        CRunResult queried = QueryUntil("Velmora Forged", "4  RUNNING");
        EXPECT_EQ(ScField(queried.out, "PID"), std::to_string(started));
        EXPECT_EQ(RunSc({"stop", "Velmora Forged"}).exitCode, 0);
        // Ends and reaps this round's process, so the next forged record meets no live service.
        EXPECT_EQ(WaitChild(started, 10000), 0);
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

bool Runs(const std::string& pid)
{
    // Signal 0 delivers nothing and only tests whether the process exists and may be signalled.
    return ::kill(std::atoi(pid.c_str()), 0) == 0;
}

// The test service ends with 3 when it cannot connect as the service.
constexpr int kRefused = 3;

TEST(ServiceProcess, OneProcessRunsTheServiceWhoeverStartsIt)
{
    CServiceTestDir dir;
    const std::string name = "Velmora One";
    const std::string output = dir.Path() + "/unit output";
    ASSERT_EQ(
        RunSc({"create", name, "binPath=", "\"" SERVICE_TEST_PROGRAM "\" \"" + dir.Path() + "/stopped\""}).exitCode, 0);
    const CUnitCommand unit = UnitOf(name);
    // Program and argument must survive the way through sc and the unit as two words.
    ASSERT_EQ(unit.args.size(), 2u);

    // Started by sc, the service keeps its one process when the unit starts.
    CRunResult started = RunSc({"start", name});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    const std::string pid = ScField(started.out, "PID");
    // Launched while the first process still serves, so it must give up on its own.
    const pid_t refused = StartUnitCommand(unit, output);
    ASSERT_GT(refused, 0);
    EXPECT_EQ(WaitChild(refused, 10000), kRefused);
    // 1056 is ERROR_SERVICE_ALREADY_RUNNING, which tells this refusal from other reasons to end
    // with the same code.
    EXPECT_NE(ReadWholeFile(output).find("failed: 1056"), std::string::npos) << ReadWholeFile(output);
    CRunResult queried = RunSc({"query", name});
    EXPECT_EQ(ScField(queried.out, "STATE"), "4  RUNNING");
    // The refused process must not have put its own id into the state.
    EXPECT_EQ(ScField(queried.out, "PID"), pid);
    EXPECT_TRUE(Runs(pid));
    ASSERT_EQ(RunSc({"stop", name}).exitCode, 0);
    ASSERT_TRUE(WaitForExit(std::atoi(pid.c_str()), 10000));
    // 0 means that no process of the test program is left for this directory.
    EXPECT_EQ(FindProgramProcess(SERVICE_TEST_PROGRAM, dir.Path()), 0);

    // Started by the unit, sc names its process, refuses a second start
    // and stops it.
    const pid_t fromUnit = StartUnitCommand(unit, output);
    ASSERT_GT(fromUnit, 0);
    queried = QueryUntil(name, "4  RUNNING");
    EXPECT_EQ(ScField(queried.out, "PID"), std::to_string(fromUnit));
    CRunResult again = RunSc({"start", name});
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // message begins with the text.
    EXPECT_EQ(again.err.rfind("[SC] StartService FAILED 1056:", 0), 0u) << again.err;
    CRunResult stopped = RunSc({"stop", name});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    // Ending with 0 and not kRefused shows that this process served and was stopped normally.
    EXPECT_EQ(WaitChild(fromUnit, 10000), 0);
    EXPECT_EQ(FindProgramProcess(SERVICE_TEST_PROGRAM, dir.Path()), 0);
}

// However it is started, a disabled service's program ends at once without
// running the service, and leaves no state that names it.
TEST(ServiceProcess, ADisabledServicesProgramEndsWithoutServing)
{
    CServiceTestDir dir;
    const std::string name = "Velmora Disabled";
    const std::string handlerFile = dir.Path() + "/stopped";
    ASSERT_EQ(RunSc({"create", name, "binPath=", "\"" SERVICE_TEST_PROGRAM "\" \"" + handlerFile + "\"",
                     "start=", "disabled"})
                  .exitCode,
              0);
    const std::string output = dir.Path() + "/unit output";
    // The unit's command does not pass through a start call, so the program itself has to find out
    // that it is disabled.
    const pid_t started = StartUnitCommand(UnitOf(name), output);
    ASSERT_GT(started, 0);
    EXPECT_EQ(WaitChild(started, 10000), kRefused);
    // 1058 is ERROR_SERVICE_DISABLED.
    EXPECT_NE(ReadWholeFile(output).find("failed: 1058"), std::string::npos) << ReadWholeFile(output);
    svc::CServiceRuntimeState state;
    // Reads the stored state itself, because a control call already reports a record of an ended
    // process as stopped and could hide a leftover id.
    svc::CServiceStatusFile(name).Read(state);
    EXPECT_EQ(state.currentState, DWORD(SERVICE_STOPPED));
    EXPECT_EQ(state.processId, 0u);
    CRunResult queried = RunSc({"query", name});
    EXPECT_EQ(ScField(queried.out, "STATE"), "1  STOPPED");
}

} // namespace
