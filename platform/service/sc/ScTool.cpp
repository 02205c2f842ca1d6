// sc: installs, starts, stops, queries and removes services, with the
// syntax and output of the Windows sc.exe. Option names end in "=" and take
// the next argument as their value. Exit status 0 on success, 1 on failure.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/service/CServiceHandle.h"
#include "platform/service/ServiceRecord.h"
#include "platform/service/WinSvc.h"
#include "platform/service/sc/SystemdUnit.h"
#include "platform/win/StateDir.h"
#include "platform/win/WinError.h"
#include "platform/win/WinString.h"

namespace {

// Lists the same eight commands that main dispatches, so a command added there needs its line
// here. The systemd command has no counterpart in sc.exe.
const char kUsage[] = "DESCRIPTION:\n"
                      "        SC is a command line program used for communicating with the\n"
                      "        service control manager and services.\n"
                      "USAGE:\n"
                      "        sc <command> [service name] <option1> <option2>...\n"
                      "\n"
                      "        Commands:\n"
                      "          query-----------Queries the status of a service.\n"
                      "          qc--------------Queries the configuration of a service.\n"
                      "          start-----------Starts a service.\n"
                      "          stop------------Sends a STOP request to a service.\n"
                      "          delete----------Deletes a service.\n"
                      "          create----------Creates a service:\n"
                      "                          sc create NAME binPath= \"PROGRAM [ARGS]\"\n"
                      "                             [start= demand|auto|disabled] [DisplayName= \"TEXT\"]\n"
                      "          config----------Changes a service's configuration:\n"
                      "                          sc config NAME [binPath= \"PROGRAM [ARGS]\"]\n"
                      "                             [start= demand|auto|disabled] [DisplayName= \"TEXT\"]\n"
                      "          systemd---------Writes a systemd unit for a service:\n"
                      "                          sc systemd NAME [FILE] (standard output without FILE);\n"
                      "                          an automatic start makes it wanted by multi-user.target\n";

// Goes to stderr with status 1, so a script that reads standard output sees nothing from a
// mistyped command.
int Usage()
{
    std::fputs(kUsage, stderr);
    return 1;
}

int Failed(const char* call, DWORD error)
{
    // The number comes before the message text so that callers can match on it, as in "[SC]
    // OpenService FAILED 1060:".
    std::fprintf(stderr, "[SC] %s FAILED %u:\n\n%s\n\n", call, static_cast<unsigned>(error),
                 win::SystemMessageText(error).c_str());
    return 1;
}

const char* StateName(DWORD state)
{
    static const char* const kNames[] = {"STOPPED",          "START_PENDING", "STOP_PENDING", "RUNNING",
                                         "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    // States count from 1 (SERVICE_STOPPED), the table from 0: RUNNING is 4 and reads kNames[3].
    // The range test comes before the lookup, so state 0 gives "UNKNOWN" and not an index below
    // the table.
    return state >= SERVICE_STOPPED && state <= SERVICE_PAUSED ? kNames[state - 1] : "UNKNOWN";
}

const char* StartTypeName(DWORD start)
{
    static const char* const kNames[] = {"BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START", "DISABLED"};
    // Start types count from 0, so the value is the index itself: 3 gives "DEMAND_START". DWORD is
    // unsigned, which makes the upper bound the one test needed.
    return start <= SERVICE_DISABLED ? kNames[start] : "UNKNOWN";
}

const char* ErrorControlName(DWORD errorControl)
{
    static const char* const kNames[] = {"IGNORE", "NORMAL", "SEVERE", "CRITICAL"};
    // Indexed directly like the start types: 1 gives "NORMAL", and anything above
    // SERVICE_ERROR_CRITICAL gives "UNKNOWN".
    return errorControl <= SERVICE_ERROR_CRITICAL ? kNames[errorControl] : "UNKNOWN";
}

void PrintType(DWORD type)
{
    // The type is shown in hexadecimal without a prefix, so an own-process service, recorded as
    // 16, reads "10  WIN32_OWN_PROCESS".
    std::printf("        TYPE               : %x  %s\n", static_cast<unsigned>(type),
                type == SERVICE_WIN32_OWN_PROCESS ? "WIN32_OWN_PROCESS" : "UNKNOWN");
}

// Shared by query, start and stop. Stop passes withProcess as false, because the status it gets
// from ControlService carries no process id or flags to show.
void PrintStatus(const std::string& name, const SERVICE_STATUS_PROCESS& status, bool withProcess)
{
    const DWORD accepted = status.dwControlsAccepted;
    std::printf("\nSERVICE_NAME: %s\n", name.c_str());
    PrintType(status.dwServiceType);
    std::printf("        STATE              : %u  %s\n", static_cast<unsigned>(status.dwCurrentState),
                StateName(status.dwCurrentState));
    // Each bit of the accepted mask chooses its own word, so a service that takes stop and
    // shutdown but not pause shows (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN).
    std::printf("                                (%s, %s, %s)\n",
                accepted & SERVICE_ACCEPT_STOP ? "STOPPABLE" : "NOT_STOPPABLE",
                accepted & SERVICE_ACCEPT_PAUSE_CONTINUE ? "PAUSABLE" : "NOT_PAUSABLE",
                accepted & SERVICE_ACCEPT_SHUTDOWN ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
    // The same value twice, in decimal and hexadecimal: 1058 reads "1058  (0x422)".
    std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", static_cast<unsigned>(status.dwWin32ExitCode),
                static_cast<unsigned>(status.dwWin32ExitCode));
    std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", static_cast<unsigned>(status.dwServiceSpecificExitCode),
                static_cast<unsigned>(status.dwServiceSpecificExitCode));
    std::printf("        CHECKPOINT         : 0x%x\n", static_cast<unsigned>(status.dwCheckPoint));
    std::printf("        WAIT_HINT          : 0x%x\n", static_cast<unsigned>(status.dwWaitHint));
    if (withProcess) {
        std::printf("        PID                : %u\n", static_cast<unsigned>(status.dwProcessId));
        // The label is printed with no value after it; dwFlags is not shown.
        std::printf("        FLAGS              :\n");
    }
}

// Opens the manager and the service, printing the failure as sc.exe does.
bool OpenNamed(const std::string& name, DWORD access, CServiceHandle& manager, CServiceHandle& service, int& exitCode)
{
    // The manager is opened with the right to connect and no more; what the command wants to do
    // with the service is asked for in the access of OpenServiceA below.
    manager = CServiceHandle(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        // GetLastError is evaluated as an argument, before the body of Failed runs, so the
        // printing there cannot replace the code it reports.
        exitCode = Failed("OpenSCManager", GetLastError());
        return false;
    }
    // Callers declare the manager before the service, so the service handle is destroyed first,
    // ahead of the manager it was opened through.
    service = CServiceHandle(OpenServiceA(manager, name.c_str(), access));
    if (!service) {
        exitCode = Failed("OpenService", GetLastError());
        return false;
    }
    return true;
}

// The handle must have been opened with SERVICE_QUERY_STATUS, or the query fails after the
// command's real work is already done.
int PrintQueried(SC_HANDLE service, const std::string& name)
{
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                              &needed))
        return Failed("QueryServiceStatusEx", GetLastError());
    // The name shown is the one the user typed, in the user's letter case, and not the recorded
    // spelling.
    PrintStatus(name, status, true);
    return 0;
}

int Query(const std::string& name)
{
    CServiceHandle manager, service;
    int exitCode = 0;
    if (!OpenNamed(name, SERVICE_QUERY_STATUS, manager, service, exitCode)) return exitCode;
    return PrintQueried(service, name);
}

int Start(const std::string& name)
{
    CServiceHandle manager, service;
    int exitCode = 0;
    // Asks for the query right along with the start right, since PrintQueried uses this same
    // handle once the service has been started.
    if (!OpenNamed(name, SERVICE_START | SERVICE_QUERY_STATUS, manager, service, exitCode)) return exitCode;
    // No start arguments are passed: the program gets what its recorded command line holds. A
    // failure here, such as 1056 for a service already running, prints no status.
    if (!StartServiceA(service, 0, nullptr)) return Failed("StartService", GetLastError());
    return PrintQueried(service, name);
}

int Stop(const std::string& name)
{
    CServiceHandle manager, service;
    int exitCode = 0;
    // The stop right is enough, because ControlService itself fills in the status that is shown;
    // nothing is queried afterwards.
    if (!OpenNamed(name, SERVICE_STOP, manager, service, exitCode)) return exitCode;
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return Failed("ControlService", GetLastError());
    // The initializer is positional: the seven fields that both structures share, in order, then 0
    // for the process id and 0 for the flags. A change of order here would print values under the
    // wrong labels.
    SERVICE_STATUS_PROCESS shown{status.dwServiceType,
                                 status.dwCurrentState,
                                 status.dwControlsAccepted,
                                 status.dwWin32ExitCode,
                                 status.dwServiceSpecificExitCode,
                                 status.dwCheckPoint,
                                 status.dwWaitHint,
                                 0,
                                 0};
    PrintStatus(name, shown, false);
    // Status 0 means that the stop request was taken, not that the service has ended: the state
    // shown may still be STOP_PENDING.
    return 0;
}

int Delete(const std::string& name)
{
    CServiceHandle manager, service;
    int exitCode = 0;
    // DELETE is the standard Windows access right, the one DeleteService requires of the handle.
    if (!OpenNamed(name, DELETE, manager, service, exitCode)) return exitCode;
    if (!DeleteService(service)) return Failed("DeleteService", GetLastError());
    std::printf("[SC] DeleteService SUCCESS\n");
    return 0;
}

// The record of an existing service, for the commands that read its
// configuration.
bool LoadRecord(const std::string& name, svc::CServiceRecord& record, int& exitCode)
{
    // The service is opened first, though the record is then loaded by name, so that a service
    // that does not exist or cannot be opened is reported as an OpenService failure, as in the
    // other commands. The handles are gone when this returns; the record is the caller's own.
    CServiceHandle manager, service;
    if (!OpenNamed(name, SERVICE_QUERY_CONFIG, manager, service, exitCode)) return false;
    // Load returns its error code, so this passes rc on and does not ask GetLastError. The failure
    // is named QueryServiceConfig for both commands that come through here, qc and systemd.
    if (DWORD rc = svc::CServiceRecord::Load(name, record); rc != ERROR_SUCCESS) {
        exitCode = Failed("QueryServiceConfig", rc);
        return false;
    }
    return true;
}

int QueryConfig(const std::string& name)
{
    svc::CServiceRecord record;
    int exitCode = 0;
    // On false, LoadRecord has already printed the reason and set exitCode, so there is nothing to
    // add.
    if (!LoadRecord(name, record, exitCode)) return exitCode;
    std::printf("[SC] QueryServiceConfig SUCCESS\n\n");
    std::printf("SERVICE_NAME: %s\n", name.c_str());
    PrintType(record.type);
    std::printf("        START_TYPE         : %u   %s\n", static_cast<unsigned>(record.start),
                StartTypeName(record.start));
    std::printf("        ERROR_CONTROL      : %u   %s\n", static_cast<unsigned>(record.errorControl),
                ErrorControlName(record.errorControl));
    std::printf("        BINARY_PATH_NAME   : %s\n", record.imagePath.c_str());
    std::printf("        LOAD_ORDER_GROUP   : %s\n", record.group.c_str());
    // The tag is a constant in the output and does not come from the record.
    std::printf("        TAG                : 0\n");
    std::printf("        DISPLAY_NAME       : %s\n", record.displayName.c_str());
    // Without dependencies the loop below prints nothing, so the label gets its own line here.
    if (record.dependencies.empty()) std::printf("        DEPENDENCIES       :\n");
    // The first dependency stands beside the label and the others beneath it, behind blanks of the
    // same width, so that the colons line up.
    for (size_t i = 0; i < record.dependencies.size(); ++i)
        std::printf("        %s : %s\n", i == 0 ? "DEPENDENCIES      " : "                  ",
                    record.dependencies[i].c_str());
    std::printf("        SERVICE_START_NAME : %s\n", record.objectName.c_str());
    return 0;
}

// Writes the whole text or nothing: a temporary file renamed into place.
DWORD WriteFileWhole(const std::string& path, const std::string& text)
{
    // The temporary name extends the target path and so stays in the target's directory, where
    // rename can replace the target in one step. The process id keeps two runs of sc for the same
    // file from sharing a temporary file.
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    // O_EXCL makes the open fail when the temporary name is already taken, so a file that this run
    // did not create is neither written to nor, on that early return, removed.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return win::Win32ErrorFromErrno(errno);
    // One write has to take the whole text; a short count is treated as a failure, and the target
    // keeps its old content.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int err = ok ? 0 : errno;
    // close can be the first call to report a write error, so it is checked before the rename. The
    // "&& ok" keeps the earlier error when the write had already failed.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Readers of path find either the old file or the complete new one, because the rename comes
    // after all the text has been written and closed.
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return ERROR_SUCCESS;
    // Still ok at this point means that the rename was what failed. Its errno is saved before
    // unlink can change it.
    if (ok) err = errno;
    ::unlink(temp.c_str());
    // A short write need not set errno, so err may be 0 here; EIO stands in for it, so that the
    // failure is not turned into a success code.
    return win::Win32ErrorFromErrno(err ? err : EIO);
}

// What the operator must know of a unit with no [Install] section: true
// whether or not its unit was enabled before.
void TellNotAtBoot(const std::string& name, DWORD start, const std::string& file)
{
    const size_t slash = file.rfind('/');
    // The part after the last slash, as systemctl wants a unit name and not a path:
    // "/etc/systemd/system/velmora.service" gives "velmora.service", and a name without a slash is
    // kept whole. With the unit on standard output its file name is unknown, hence "<unit>".
    const std::string unitName = file.empty() ? "<unit>" : file.substr(slash == std::string::npos ? 0 : slash + 1);
    if (start == SERVICE_DISABLED)
        std::fprintf(stderr,
                     "[SC] The service is disabled: its unit has no [Install] section, and its program ends at\n"
                     "     once (error 1058) however it is started.\n");
    else
        std::fprintf(stderr,
                     "[SC] The service starts on demand: its unit has no [Install] section, so systemctl enable\n"
                     "     does not make systemd start it at boot; sc config \"%s\" start= auto gives it one.\n",
                     name.c_str());
    std::fprintf(stderr,
                 "     A unit enabled before stays enabled, and systemd still starts it at boot, until it is\n"
                 "     disabled:\n"
                 "         systemctl disable %s\n",
                 unitName.c_str());
}

int Systemd(const std::string& name, const std::string& file)
{
    svc::CServiceRecord record;
    int exitCode = 0;
    if (!LoadRecord(name, record, exitCode)) return exitCode;
    std::string unit;
    // The whole unit is built in memory first, so a record that cannot be expressed as a unit
    // leaves the file untouched. The state directory of this run is written into the unit, so the
    // service will use the same one.
    if (DWORD rc = sc::BuildSystemdUnit(record, win::StateDirectory(), unit); rc != ERROR_SUCCESS)
        return Failed("WriteSystemdUnit", rc);
    if (!file.empty())
        if (DWORD rc = WriteFileWhole(file, unit); rc != ERROR_SUCCESS) return Failed("WriteSystemdUnit", rc);
    // The advice goes to stderr, which keeps standard output to the unit alone when no file is
    // named and the output is redirected. It comes after the file is written, so a failed write
    // gives no advice.
    if (record.start != SERVICE_AUTO_START) TellNotAtBoot(name, record.start, file);
    if (file.empty())
        std::fputs(unit.c_str(), stdout);
    else
        std::printf("[SC] WriteSystemdUnit SUCCESS\n");
    return 0;
}

// The options of create and config, each "name=" followed by its value.
struct CServiceOptions {
    // An empty optional means that the option was not given, which differs from one given as "".
    // Config relies on this to tell "leave it" from "clear it".
    std::optional<std::string> binPath;
    std::optional<std::string> displayName;
    std::optional<DWORD> start;
};

// Prints nothing itself: on false the caller shows the usage text and must drop parsed, which may
// hold the options read so far. An option given twice keeps its last value.
bool ParseOptions(const std::vector<std::string>& options, CServiceOptions& parsed)
{
    for (size_t i = 0; i < options.size(); i += 2) {
        const std::string& option = options[i];
        // The empty test must come first, since back() needs a character. "binPath=/bin/true" as
        // one argument does not end in "=" and is refused; a lone "start=" is refused because i +
        // 1 reaches the size, 1.
        if (option.empty() || option.back() != '=' || i + 1 >= options.size()) return false;
        const std::string& value = options[i + 1];
        if (win::EqualNoCase(option, "binPath=")) {
            parsed.binPath = value;
        } else if (win::EqualNoCase(option, "DisplayName=")) {
            parsed.displayName = value;
        } else if (win::EqualNoCase(option, "start=")) {
            // The value is matched in any letter case too. Other start types of Windows, such as
            // boot, end in the usage text.
            if (win::EqualNoCase(value, "demand"))
                parsed.start = SERVICE_DEMAND_START;
            else if (win::EqualNoCase(value, "auto"))
                parsed.start = SERVICE_AUTO_START;
            else if (win::EqualNoCase(value, "disabled"))
                parsed.start = SERVICE_DISABLED;
            else
                return false;
        } else {
            return false;
        }
    }
    return true;
}

int Create(const std::string& name, const std::vector<std::string>& options)
{
    CServiceOptions parsed;
    // Options are checked before the manager is opened, so a usage error changes nothing. Only the
    // presence of binPath is tested; whether its value will do is left to CreateServiceA.
    if (!ParseOptions(options, parsed) || !parsed.binPath) return Usage();
    const std::string displayName = parsed.displayName.value_or("");
    CServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return Failed("OpenSCManager", GetLastError());
    // An empty display name is passed as null, the same as one not given. Without start= the
    // service starts on demand.
    CServiceHandle service(CreateServiceA(manager, name.c_str(), displayName.empty() ? nullptr : displayName.c_str(),
                                          SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                          parsed.start.value_or(SERVICE_DEMAND_START), SERVICE_ERROR_NORMAL,
                                          parsed.binPath->c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) return Failed("CreateService", GetLastError());
    std::printf("[SC] CreateService SUCCESS\n");
    return 0;
}

int Config(const std::string& name, const std::vector<std::string>& options)
{
    CServiceOptions parsed;
    // An empty option list would parse as valid, so it is refused separately: a change that
    // changes nothing is a usage error.
    if (options.empty() || !ParseOptions(options, parsed)) return Usage();
    CServiceHandle manager, service;
    int exitCode = 0;
    if (!OpenNamed(name, SERVICE_CHANGE_CONFIG, manager, service, exitCode)) return exitCode;
    // SERVICE_NO_CHANGE and null leave a setting as it is, so what was not named on the command
    // line stays. Unlike in Create, a display name given as "" is passed as "" and not as null,
    // which would keep the old one.
    if (!ChangeServiceConfigA(service, SERVICE_NO_CHANGE, parsed.start.value_or(SERVICE_NO_CHANGE), SERVICE_NO_CHANGE,
                              parsed.binPath ? parsed.binPath->c_str() : nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, parsed.displayName ? parsed.displayName->c_str() : nullptr))
        return Failed("ChangeServiceConfig", GetLastError());
    std::printf("[SC] ChangeServiceConfig SUCCESS\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Each command takes a service name, so two arguments are the minimum; the references and
    // begin() + 2 below depend on this test.
    if (args.size() < 2) return Usage();
    const std::string& command = args[0];
    const std::string& name = args[1];
    std::vector<std::string> rest(args.begin() + 2, args.end());

    if (win::EqualNoCase(command, "create")) return Create(name, rest);
    if (win::EqualNoCase(command, "config")) return Config(name, rest);
    // With more than one argument after the name this does not match, and the next line answers
    // with the usage text.
    if (win::EqualNoCase(command, "systemd") && rest.size() <= 1) return Systemd(name, rest.empty() ? "" : rest[0]);
    // The commands below take a name and nothing else, so this test has to stay after the three
    // that accept more.
    if (!rest.empty()) return Usage();
    if (win::EqualNoCase(command, "query")) return Query(name);
    if (win::EqualNoCase(command, "qc")) return QueryConfig(name);
    if (win::EqualNoCase(command, "start")) return Start(name);
    if (win::EqualNoCase(command, "stop")) return Stop(name);
    if (win::EqualNoCase(command, "delete")) return Delete(name);
    return Usage();
}
