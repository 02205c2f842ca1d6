/*
 * Runs the sc program as a user would and checks its exit status, its two output streams and what
 * it leaves in the registry. Each test makes its own CServiceTestDir first, which holds the state
 * for that test, and then creates the service it needs, so the tests do not depend on each other.
 * Within a test the order matters: later steps look at the record or the process that earlier ones
 * left. The last tests take the generated systemd unit as far as systemd's own tools.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry/Registry.h"
#include "platform/service/CServiceHandle.h"
#include "platform/service/ServiceRecord.h"
#include "platform/service/WinSvc.h"
#include "platform/service/tests/ServiceTestSupport.h"

namespace {

// The spaces make each command show that it handles a service name of several words.
const std::string kName = "Velmora Test Service";

// Reads one value of the test service straight from the registry, without going through sc.
// Failures come back as text in angle brackets, so a failed comparison says whether the key, the
// value or its type was wrong.
std::string RegistryString(const std::string& value, DWORD expectedType)
{
    HKEY key = nullptr;
    std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + kName;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char data[1024] = {};
    // One byte less than the buffer, which was zeroed, so that the text returned below ends in a
    // zero even if the stored value does not.
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, value.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "<missing>";
    if (type != expectedType) return "<type " + std::to_string(type) + ">";
    // Numbers come back as decimal text so that one helper serves both kinds: a Start of 3 is "3".
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(data));
    return data;
}

TEST(ScTool, InstallsStartsQueriesStopsAndDeletesAService)
{
    CServiceTestDir dir;
    // The space in the file name shows that a quoted argument in binPath reaches the program as
    // one word.
    const std::string handlerFile = dir.Path() + "/handler called.txt";
    const std::string imagePath = "\"" SERVICE_TEST_PROGRAM "\" \"" + handlerFile + "\"";

    CRunResult created = RunSc({"create", kName, "binPath=", imagePath, "DisplayName=", "Velmora Test"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(created.out, "[SC] CreateService SUCCESS\n");

    // The record as Windows keeps it.
    EXPECT_EQ(RegistryString("ImagePath", REG_EXPAND_SZ), imagePath);
    // 16 is SERVICE_WIN32_OWN_PROCESS (0x10), the type sc creates. Start 3 is the demand start
    // used when start= is not given, and ErrorControl 1 is SERVICE_ERROR_NORMAL.
    EXPECT_EQ(RegistryString("Type", REG_DWORD), "16");
    EXPECT_EQ(RegistryString("Start", REG_DWORD), "3");
    EXPECT_EQ(RegistryString("ErrorControl", REG_DWORD), "1");
    EXPECT_EQ(RegistryString("DisplayName", REG_SZ), "Velmora Test");
    EXPECT_EQ(RegistryString("ObjectName", REG_SZ), svc::InstallingAccount());

    CRunResult config = RunSc({"qc", kName});
    ASSERT_EQ(config.exitCode, 0) << config.err;
    EXPECT_EQ(ScField(config.out, "BINARY_PATH_NAME"), imagePath);
    // Three spaces after the number, where STATE has two: the fields follow the spacing of the
    // print formats exactly.
    EXPECT_EQ(ScField(config.out, "START_TYPE"), "3   DEMAND_START");
    EXPECT_EQ(ScField(config.out, "DISPLAY_NAME"), "Velmora Test");
    EXPECT_EQ(ScField(config.out, "SERVICE_START_NAME"), svc::InstallingAccount());

    CRunResult started = RunSc({"start", kName});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    EXPECT_EQ(ScField(started.out, "STATE"), "4  RUNNING");
    // A missing field gives an empty text and so 0, which the check below catches before the
    // number is used to wait for a process.
    const pid_t pid = std::atoi(ScField(started.out, "PID").c_str());
    ASSERT_GT(pid, 0);

    CRunResult queried = RunSc({"query", "velmora TEST service"}); // any letter case
    ASSERT_EQ(queried.exitCode, 0) << queried.err;
    EXPECT_EQ(ScField(queried.out, "STATE"), "4  RUNNING");
    EXPECT_EQ(ScField(queried.out, "PID"), std::to_string(pid));
    EXPECT_NE(queried.out.find("(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"), std::string::npos);

    CRunResult again = RunSc({"start", kName});
    EXPECT_NE(again.exitCode, 0);
    // rfind with position 0 tests whether the text starts this way, leaving the message after the
    // number open. 1056 says that an instance is already running.
    EXPECT_EQ(again.err.rfind("[SC] StartService FAILED 1056:", 0), 0u) << again.err;

    // sc stop returns once the handler has run.
    CRunResult stopped = RunSc({"stop", kName});
    ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
    // Read directly after sc stop, with no waiting: the handler must have written its file by the
    // time the command returns.
    EXPECT_EQ(ReadWholeFile(handlerFile), "1");
    const std::string stopState = ScField(stopped.out, "STATE");
    // The service may or may not have ended when sc stop reads its status, so both states are
    // right.
    EXPECT_TRUE(stopState == "3  STOP_PENDING" || stopState == "1  STOPPED") << stopState;

    // Without this wait the query below could still find the service stopping.
    ASSERT_TRUE(WaitForExit(pid, 10000));
    queried = RunSc({"query", kName});
    EXPECT_EQ(ScField(queried.out, "STATE"), "1  STOPPED");
    EXPECT_EQ(ScField(queried.out, "WIN32_EXIT_CODE"), "0  (0x0)"); // reported, not died
    EXPECT_EQ(ScField(queried.out, "PID"), "0");

    CRunResult deleted = RunSc({"delete", kName});
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "[SC] DeleteService SUCCESS\n");
    // Deleting removes the whole key, not just its values.
    EXPECT_EQ(RegistryString("ImagePath", REG_EXPAND_SZ), "<no key>");
    queried = RunSc({"query", kName});
    EXPECT_NE(queried.exitCode, 0);
    EXPECT_EQ(queried.err.rfind("[SC] OpenService FAILED 1060:", 0), 0u) << queried.err;
}

TEST(ScTool, ReportsFailuresAsScExeDoes)
{
    CServiceTestDir dir;
    // The rows below about a service that is not running, a name already taken and a refused
    // change need a service that exists.
    ASSERT_EQ(RunSc({"create", kName, "binPath=", SERVICE_TEST_PROGRAM}).exitCode, 0);

    // Each row is a command line and the start of what it must print on stderr. 1060 is a service
    // that does not exist, 1062 one that is not running, 1073 a name already taken, even in other
    // letter case, 87 a relative program path and 123 a name with a slash. "DESCRIPTION:" is the
    // usage text, for command lines that sc refuses before it opens anything.
    const struct {
        std::vector<std::string> args;
        std::string errStart;
    } cases[] = {
        {{"query", "No Such Service"}, "[SC] OpenService FAILED 1060:"},
        {{"stop", "No Such Service"}, "[SC] OpenService FAILED 1060:"},
        {{"stop", kName}, "[SC] ControlService FAILED 1062:"},
        {{"create", "VELMORA test service", "binPath=", "/bin/true"}, "[SC] CreateService FAILED 1073:"},
        {{"create", "Relative", "binPath=", "bin/true"}, "[SC] CreateService FAILED 87:"},
        {{"create", "Bad/Name", "binPath=", "/bin/true"}, "[SC] CreateService FAILED 123:"},
        {{"create", "No Path"}, "DESCRIPTION:"},
        {{"create", "Glued", "binPath=/bin/true"}, "DESCRIPTION:"},
        {{"create", "Bad Start", "binPath=", "/bin/true", "start=", "boot"}, "DESCRIPTION:"},
        {{"query", kName, "extra"}, "DESCRIPTION:"},
        {{"config", "No Such Service", "start=", "auto"}, "[SC] OpenService FAILED 1060:"},
        {{"config", kName, "binPath=", "bin/true"}, "[SC] ChangeServiceConfig FAILED 87:"},
        {{"config", kName}, "DESCRIPTION:"},
        {{"config", kName, "start=", "boot"}, "DESCRIPTION:"},
        {{"config", kName, "start="}, "DESCRIPTION:"},
        {{"pause", kName}, "DESCRIPTION:"},
        {{}, "DESCRIPTION:"},
    };
    for (const auto& c : cases) {
        // Reads args[1] of each row that is not empty, so a row must have no arguments or at least
        // two.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + c.args[1]);
        CRunResult result = RunSc(c.args);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << result.err;
        // Failures belong on stderr alone.
        EXPECT_EQ(result.out, "");
    }
    // The refused create must not have left a record behind.
    EXPECT_EQ(svc::CServiceRecord::Find("Relative"), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    // A refused change leaves the record as it was.
    EXPECT_EQ(RegistryString("ImagePath", REG_EXPAND_SZ), "\"" SERVICE_TEST_PROGRAM "\"");
}

TEST(ScTool, ChangesAServicesStartTypeAndKeepsTheRest)
{
    CServiceTestDir dir;
    ASSERT_EQ(RunSc({"create", kName, "binPath=", SERVICE_TEST_PROGRAM, "DisplayName=", "Velmora Test"}).exitCode, 0);
    // The rows run in order on one service, so each is a change from the start type set by the row
    // before. "DISABLED" shows that the value is taken in any letter case.
    const struct {
        const char* start;
        std::string shown;
    } cases[] = {
        {"auto", "2   AUTO_START"},
        {"DISABLED", "4   DISABLED"},
        {"demand", "3   DEMAND_START"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        CRunResult changed = RunSc({"config", kName, "start=", c.start});
        ASSERT_EQ(changed.exitCode, 0) << changed.err;
        EXPECT_EQ(changed.out, "[SC] ChangeServiceConfig SUCCESS\n");
        CRunResult config = RunSc({"qc", kName});
        EXPECT_EQ(ScField(config.out, "START_TYPE"), c.shown);
        // The path was given without quotes and is recorded with them. It is checked in each
        // round, since a change of start type alone must not touch it.
        EXPECT_EQ(ScField(config.out, "BINARY_PATH_NAME"), "\"" SERVICE_TEST_PROGRAM "\"");
        EXPECT_EQ(ScField(config.out, "DISPLAY_NAME"), "Velmora Test");
    }

    // A disabled service does not start.
    ASSERT_EQ(RunSc({"config", kName, "start=", "disabled"}).exitCode, 0);
    // 1058 is ERROR_SERVICE_DISABLED. Setting the type again just above keeps this step
    // independent of how the table ends.
    CRunResult started = RunSc({"start", kName});
    EXPECT_EQ(started.err.rfind("[SC] StartService FAILED 1058:", 0), 0u) << started.err;
}

// Each change either takes whole or leaves the record as it was: text that
// is not UTF-8 would be stored with U+FFFD in place of its bytes, and a
// program path so changed names another program.
TEST(ScTool, ChangesAServicesProgramAndDisplayNameAndRefusesTextThatIsNotUtf8)
{
    CServiceTestDir dir;
    const std::string program = "\"" SERVICE_TEST_PROGRAM "\"";
    ASSERT_EQ(RunSc({"create", kName, "binPath=", SERVICE_TEST_PROGRAM, "DisplayName=", "Velmora Test"}).exitCode, 0);
    // The rows build on each other: each lists the complete record expected after it, including
    // what earlier rows set, so moving a row means new expectations for those that follow. The
    // refused rows repeat the values of the row before. The one with a bad binPath also asks for
    // start= demand, and AUTO_START must stay: a valid option is not applied when another one is
    // refused.
    const struct {
        std::vector<std::string> options;
        std::string errStart; // "" for success
        std::string imagePath;
        std::string displayName;
        std::string startType;
    } cases[] = {
        {{"binPath=", program + " \"a b\" -x"}, "", program + " \"a b\" -x", "Velmora Test", "3   DEMAND_START"},
        {{"DisplayName=", "Velmora \xC3\xA9t\xC3\xA9"},
         "",
         program + " \"a b\" -x",
         "Velmora \xC3\xA9t\xC3\xA9",
         "3   DEMAND_START"},
        // An unquoted path that names a file is taken whole and quoted.
        {{"binPath=", SERVICE_TEST_PROGRAM, "start=", "auto"},
         "",
         program,
         "Velmora \xC3\xA9t\xC3\xA9",
         "2   AUTO_START"},
        // No display name: the service's name.
        {{"DisplayName=", ""}, "", program, kName, "2   AUTO_START"},
        {{"binPath=", "/opt/velmora/\xFF\xFE", "start=", "demand"},
         "[SC] ChangeServiceConfig FAILED 1113:",
         program,
         kName,
         "2   AUTO_START"},
        {{"DisplayName=", "Velmora \xC3"}, "[SC] ChangeServiceConfig FAILED 1113:", program, kName, "2   AUTO_START"},
        {{"DisplayName=", "Velmora \xED\xA0\x80"},
         "[SC] ChangeServiceConfig FAILED 1113:",
         program,
         kName,
         "2   AUTO_START"},
    };
    for (const auto& c : cases) {
        // Uses the first two options, so each row needs at least one name and value.
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> args{"config", kName};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CRunResult changed = RunSc(args);
        if (c.errStart.empty()) {
            EXPECT_EQ(changed.exitCode, 0) << changed.err;
            EXPECT_EQ(changed.out, "[SC] ChangeServiceConfig SUCCESS\n");
        } else {
            EXPECT_NE(changed.exitCode, 0);
            EXPECT_EQ(changed.err.rfind(c.errStart, 0), 0u) << changed.err;
            EXPECT_EQ(changed.out, "");
        }
        // Checked after success and refusal alike. The first two come from the registry itself,
        // the start type through qc.
        EXPECT_EQ(RegistryString("ImagePath", REG_EXPAND_SZ), c.imagePath);
        EXPECT_EQ(RegistryString("DisplayName", REG_SZ), c.displayName);
        EXPECT_EQ(ScField(RunSc({"qc", kName}).out, "START_TYPE"), c.startType);
    }
    // The unit runs the program recorded now.
    const std::string unit = RunSc({"systemd", kName}).out;
    // The line breaks on both sides pin the whole line, so arguments left over from the first row
    // would fail the search.
    EXPECT_NE(unit.find("\nExecStart=" + program + "\n"), std::string::npos) << unit;

    // Create refuses such text too, here in the service's name.
    CRunResult created = RunSc({"create", "Velmora \xFF", "binPath=", SERVICE_TEST_PROGRAM});
    EXPECT_EQ(created.err.rfind("[SC] CreateService FAILED 1113:", 0), 0u) << created.err;
}

// A change writes its values one by one: when a later one cannot be written,
// those written before are put back. The hive refuses the display name's
// write as a damaged or full disk would, for root as for anyone.
TEST(ScTool, PutsBackWhatAChangeWroteWhenALaterValueCannotBeWritten)
{
    CServiceTestDir dir;
    ASSERT_EQ(RunSc({"create", kName, "binPath=", SERVICE_TEST_PROGRAM, "DisplayName=", "Velmora Test"}).exitCode, 0);
    const std::string hive = dir.Path() + "/machine.hive.db";
    // Plants two SQLite triggers in the hive that abort a write of the display name. Both
    // inserting and updating are covered, so the test does not depend on which of them the
    // registry uses to replace a value. The names are compared in their folded, lower-case form.
    CRunResult planted =
        RunProgram({SQLITE3, hive,
                    "CREATE TRIGGER refuse_insert BEFORE INSERT ON vals WHEN NEW.folded = 'displayname' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                    "CREATE TRIGGER refuse_update BEFORE UPDATE ON vals WHEN NEW.folded = 'displayname' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;"});
    ASSERT_EQ(planted.exitCode, 0) << planted.err;

    // All three values change at once, so the refusal of the display name has to undo the start
    // type and the path as well.
    CRunResult changed =
        RunSc({"config", kName, "start=", "auto", "binPath=", "/bin/true -x", "DisplayName=", "Velmora Changed"});
    EXPECT_NE(changed.exitCode, 0);
    EXPECT_EQ(changed.err.rfind("[SC] ChangeServiceConfig FAILED ", 0), 0u) << changed.err;
    EXPECT_EQ(changed.out, "");
    // 3 is the demand start from create; a 2 here would mean that the change was left half done.
    EXPECT_EQ(RegistryString("Start", REG_DWORD), "3");
    EXPECT_EQ(RegistryString("ImagePath", REG_EXPAND_SZ), "\"" SERVICE_TEST_PROGRAM "\"");
    EXPECT_EQ(RegistryString("DisplayName", REG_SZ), "Velmora Test");

    // The values written before the refused one were written: a change of
    // them alone takes.
    CRunResult alone = RunSc({"config", kName, "start=", "auto", "binPath=", "/bin/true -x"});
    EXPECT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_EQ(RegistryString("Start", REG_DWORD), "2");
    // The program is quoted on its own and the argument stays outside the quotes, as "/bin/true
    // -x" names no file as a whole.
    EXPECT_EQ(RegistryString("ImagePath", REG_EXPAND_SZ), "\"/bin/true\" -x");
}

TEST(ScTool, NamesACorruptRegistryInsteadOfAMissingService)
{
    CServiceTestDir dir;
    ASSERT_EQ(RunSc({"create", kName, "binPath=", SERVICE_TEST_PROGRAM}).exitCode, 0);
    const std::string hive = dir.Path() + "/machine.hive.db";
    // SQLite keeps recent pages in the -wal file beside the database. Left there, they could be
    // read in place of the damaged content written next.
    std::filesystem::remove(hive + "-wal");
    std::filesystem::remove(hive + "-shm");
    // Two pages' worth of 4,096 bytes without the header that SQLite looks for, so the file is not
    // empty, which SQLite would take for a new database.
    std::ofstream(hive, std::ios::trunc) << std::string(8192, 'x');
    CRunResult queried = RunSc({"query", kName});
    EXPECT_NE(queried.exitCode, 0);
    // Compared in full, message included. The point is 1009 and not 1060: a registry that cannot
    // be read must not look like a service that was never installed.
    EXPECT_EQ(queried.err, "[SC] OpenService FAILED 1009:\n\nThe configuration registry database is corrupt.\n\n");
}

TEST(ScTool, WritesASystemdUnitForARecordedService)
{
    CServiceTestDir dir;
    // Once the C++ escapes are gone, the second word of binPath is "100% \"sure\" $HOME", which
    // holds the characters that need escaping in a unit: a percent sign, quotes and a dollar sign.
    ASSERT_EQ(RunSc({"create", kName, "binPath=", "\"" SERVICE_TEST_PROGRAM "\" \"100% \\\"sure\\\" $HOME\"",
                     "start=", "auto", "DisplayName=", "Velmora 100%"})
                  .exitCode,
              0);

    CRunResult printed = RunSc({"systemd", kName});
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    const std::string& unit = printed.out;
    EXPECT_NE(unit.find("\nDescription=Velmora 100%%\n"), std::string::npos) << unit;
    // The percent sign and the dollar sign are doubled and the inner quotes keep a backslash, so
    // that systemd hands the program the same argument that sc start would.
    EXPECT_NE(unit.find("\nExecStart=\"" SERVICE_TEST_PROGRAM "\" \"100%% \\\"sure\\\" $$HOME\"\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nEnvironment=\"VELMORA_SERVICE_NAME=" + kName + "\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nEnvironment=\"VELMORA_STATE_DIR=" + dir.Path() + "\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nLimitNOFILE=65536\n"), std::string::npos) << unit;
    // A service installed by root has no User= line; one installed by another account must have
    // it. The test holds for whichever account runs it.
    EXPECT_EQ(unit.find("User=") == std::string::npos, ::geteuid() == 0) << unit;

    const std::string file = dir.Path() + "/velmora.service";
    CRunResult written = RunSc({"systemd", kName, file});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    // The file gets the same text that goes to standard output without one.
    EXPECT_EQ(ReadWholeFile(file), unit);

    // A value with a line break would add settings of its own to the unit.
    {
        // The display name with the line break is accepted when the service is created; the
        // refusal comes when a unit is to be made of it. The block ends the handles before sc
        // runs.
        CServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        CServiceHandle service(CreateServiceA(manager, "Sneaky", "x\nExecStartPre=/bin/sh", SERVICE_ALL_ACCESS,
                                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                              "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(service, nullptr);
    }
    CRunResult refused = RunSc({"systemd", "Sneaky", dir.Path() + "/sneaky.service"});
    EXPECT_NE(refused.exitCode, 0);
    // 13 is ERROR_INVALID_DATA, returned by BuildSystemdUnit.
    EXPECT_EQ(refused.err.rfind("[SC] WriteSystemdUnit FAILED 13:", 0), 0u) << refused.err;
    // The unit is refused before any file is opened, so none may appear.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/sneaky.service"));
}

// The program's path when it is on the search path, else "".
std::string OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    // Splits the search path at its colons. Without a PATH the two usual folders are searched, and
    // empty entries are skipped.
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    return {};
}

// The command sc's advice ends with: "systemctl disable <unit>".
std::string DisableCommand(const std::string& advice)
{
    // Cuts the command out of the advice, from its first word to the end of its line, so that the
    // test sees what an operator would copy. The result is empty when no such command is given.
    const size_t at = advice.rfind("systemctl disable ");
    if (at == std::string::npos) return {};
    const size_t end = advice.find('\n', at);
    return advice.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// What the README's section on the runtime at boot has an operator do: the
// service set to start automatically, its unit written, checked and enabled
// by systemd's own tools (into a root folder of the test's, never the
// machine's); then set on demand, and then disabled, each time the unit
// written again and what sc says done. Only an automatic service's unit is
// left for systemd to start at boot.
TEST(ScTool, TheUnitAndWhatScSaysFollowTheStartTypeToBootAndBack)
{
    const std::string analyze = OnPath("systemd-analyze");
    const std::string systemctl = OnPath("systemctl");
    if (analyze.empty() || systemctl.empty())
        GTEST_SKIP() << "systemd's tools are not installed (scripts/install-deps)";
    CServiceTestDir dir;
    ASSERT_EQ(RunSc({"create", kName, "binPath=", "\"" SERVICE_TEST_PROGRAM "\" -x"}).exitCode, 0);
    const std::string root = dir.Path() + "/root";
    // The layout that systemctl expects below the folder given with --root.
    const std::string units = root + "/etc/systemd/system";
    std::filesystem::create_directories(units);
    const std::string file = units + "/velmora.service";
    // The link that systemctl enable makes for a unit wanted by multi-user.target; its presence is
    // what starts the service at boot.
    const std::string wants = units + "/multi-user.target.wants/velmora.service";
    // With --root systemctl works on the unit files in that folder and needs no running systemd.
    // The first line of its output is the state; the exit status is ignored, as it is not 0 for
    // states such as "disabled".
    auto isEnabled = [&] {
        std::string state = RunProgram({systemctl, "--root=" + root, "is-enabled", "velmora.service"}).out;
        return state.substr(0, state.find('\n'));
    };

    ASSERT_EQ(RunSc({"config", kName, "start=", "auto"}).exitCode, 0);
    CRunResult written = RunSc({"systemd", kName, file});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    // An automatic service needs no advice, so sc must say nothing on stderr.
    EXPECT_EQ(written.err, "");
    const std::string unit = ReadWholeFile(file);
    EXPECT_NE(unit.find("\n[Install]\nWantedBy=multi-user.target\n"), std::string::npos) << unit;
    CRunResult verified = RunProgram({analyze, "verify", file});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err << unit;
    // An empty stderr means that systemd-analyze had no warning about the unit either.
    EXPECT_EQ(verified.err, "") << unit;
    CRunResult enabled = RunProgram({systemctl, "--root=" + root, "enable", "velmora.service"});
    EXPECT_EQ(enabled.exitCode, 0) << enabled.err;
    EXPECT_TRUE(std::filesystem::is_symlink(wants)) << enabled.err;
    EXPECT_EQ(isEnabled(), "enabled");

    // Demand comes first because it is the round that still finds the link made by enable above;
    // by the round for disabled, that link has been removed.
    for (const char* start : {"demand", "disabled"}) {
        SCOPED_TRACE(start);
        ASSERT_EQ(RunSc({"config", kName, "start=", start}).exitCode, 0);
        written = RunSc({"systemd", kName, file});
        ASSERT_EQ(written.exitCode, 0) << written.err;
        EXPECT_EQ(written.out, "[SC] WriteSystemdUnit SUCCESS\n");
        EXPECT_EQ(ReadWholeFile(file).find("[Install]"), std::string::npos);
        EXPECT_EQ(RunProgram({analyze, "verify", file}).exitCode, 0);
        // A link enabled before outlives the [Install] section: sc names the
        // command that removes it, and the operator runs it.
        const std::string command = DisableCommand(written.err);
        EXPECT_EQ(command, "systemctl disable velmora.service") << written.err;
        // Rewriting the unit without [Install] does not remove the link, so the service would
        // still start at boot. This is why sc has to mention systemctl disable.
        if (std::string(start) == "demand") { EXPECT_EQ(isEnabled(), "enabled"); }
        CRunResult disabled = RunProgram({systemctl, "--root=" + root, "disable", "velmora.service"});
        EXPECT_EQ(disabled.exitCode, 0) << disabled.err;
        // exists follows a link and is_symlink looks at the link itself, so together they also
        // catch a link whose target is gone.
        EXPECT_FALSE(std::filesystem::exists(wants) || std::filesystem::is_symlink(wants));
        // "static" is the state systemctl gives a unit that has no [Install] section and no link
        // of its own.
        EXPECT_EQ(isEnabled(), "static");
        // Nor can it be enabled again.
        EXPECT_EQ(RunProgram({systemctl, "--root=" + root, "enable", "velmora.service"}).exitCode, 0);
        EXPECT_FALSE(std::filesystem::is_symlink(wants));
    }
    EXPECT_NE(written.err.find("disabled"), std::string::npos) << written.err;
}

} // namespace
