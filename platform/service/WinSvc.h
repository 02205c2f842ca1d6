// The service control manager as the system's code calls it.
//
// Services are recorded in the machine hive under
// SYSTEM\CurrentControlSet\Services\<name>, with the values Windows keeps
// there; names compare case-insensitively. A service's runtime state (state,
// process id, exit codes, controls accepted) lives in a small file per
// service under the state directory, written by the service process through
// SetServiceStatus, so that every process can query it; a recorded process
// that no longer runs the service's program reads as SERVICE_STOPPED.
//
// StartService starts the ImagePath program detached (its own session, its
// output to a log file beside the state file) and waits, within a bound, for
// it to report SERVICE_RUNNING. ControlService(SERVICE_CONTROL_STOP) sends
// SIGTERM to the service process, and only when that process still runs the
// service's program; inside the service, SIGTERM and SIGINT become
// SERVICE_CONTROL_STOP for the registered handler, which runs on the thread
// that called StartServiceCtrlDispatcher, never inside a signal handler.
//
// The "A" forms take UTF-8, the "W" forms UTF-16; every call sets the last
// error on failure. All calls may be made from any thread.
#pragma once

#include "platform/win/WinTypes.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
using LPSC_HANDLE = SC_HANDLE*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// Standard and generic access rights.
#ifndef DELETE
#define DELETE 0x00010000u
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000u
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#endif
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#endif

// Access rights of the service control manager.
#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu

#define SERVICES_ACTIVE_DATABASEA "ServicesActive"

// Access rights of a service.
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define SERVICE_ALL_ACCESS 0x000F01FFu

// Service types. Only SERVICE_WIN32_OWN_PROCESS services can be created.
#define SERVICE_KERNEL_DRIVER 0x00000001u
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002u
#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
#define SERVICE_INTERACTIVE_PROCESS 0x00000100u

// Start types. Boot and system start belong to drivers.
#define SERVICE_BOOT_START 0x00000000u
#define SERVICE_SYSTEM_START 0x00000001u
#define SERVICE_AUTO_START 0x00000002u
#define SERVICE_DEMAND_START 0x00000003u
#define SERVICE_DISABLED 0x00000004u

// A ChangeServiceConfig value that leaves the recorded one as it is.
#define SERVICE_NO_CHANGE 0xFFFFFFFFu

// Error control.
#define SERVICE_ERROR_IGNORE 0x00000000u
#define SERVICE_ERROR_NORMAL 0x00000001u
#define SERVICE_ERROR_SEVERE 0x00000002u
#define SERVICE_ERROR_CRITICAL 0x00000003u

// Current states.
#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u
#define SERVICE_CONTINUE_PENDING 0x00000005u
#define SERVICE_PAUSE_PENDING 0x00000006u
#define SERVICE_PAUSED 0x00000007u

// Control codes.
#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_PAUSE 0x00000002u
#define SERVICE_CONTROL_CONTINUE 0x00000003u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u
#define SERVICE_CONTROL_SHUTDOWN 0x00000005u

// Controls accepted.
#define SERVICE_ACCEPT_STOP 0x00000001u
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002u
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004u

// Result codes that only the service control manager returns (the others,
// such as ERROR_SERVICE_DOES_NOT_EXIST, come from WinTypes.h).
#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124L
#endif
#ifndef ERROR_DATABASE_DOES_NOT_EXIST
#define ERROR_DATABASE_DOES_NOT_EXIST 1065L
#endif

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
};
using LPSERVICE_STATUS_PROCESS = SERVICE_STATUS_PROCESS*;

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD dwNumServicesArgs, LPSTR* lpServiceArgVectors);
using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD dwNumServicesArgs, LPWSTR* lpServiceArgVectors);
using LPHANDLER_FUNCTION = void (*)(DWORD dwControl);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData, LPVOID lpContext);

// A service table ends with an entry of two null members.
struct SERVICE_TABLE_ENTRYA {
    LPSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
struct SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// ---- Calls of programs that manage services -----------------------------------

// Only the local machine (null, empty or ".") and the active database (null
// or "ServicesActive") exist.
SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);

// Records a new service (ERROR_SERVICE_EXISTS when one of that name, in any
// letter case, is recorded). lpBinaryPathName is the program's absolute path,
// quoted or not, with optional arguments; it is recorded with the program
// path quoted. An unquoted path is the whole text when that names a file,
// else its first blank-separated word. lpDependencies is a list of
// zero-terminated names ending with an empty one. lpServiceStartName null
// records the installing user ("LocalSystem" for root); only root may name
// "LocalSystem" or another user (ERROR_INVALID_SERVICE_ACCOUNT). No password
// is recorded. Load-order tags are not supported (lpdwTagId must be null).
// The service runs as whoever starts it; the account is what a systemd unit
// written for it runs as.
SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCSTR lpBinaryPathName,
                         LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                         LPCSTR lpPassword);
SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                         LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                         LPCWSTR lpServiceStartName, LPCWSTR lpPassword);

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);

// Changes a recorded service (SERVICE_CHANGE_CONFIG access): its start
// type, error control, binary path (taken as CreateService takes it) and
// display name; SERVICE_NO_CHANGE or null leaves a value as it is. A running
// service keeps running as it was started. Load-order group, tag,
// dependencies, account and password cannot be changed (they must be null;
// ERROR_INVALID_PARAMETER otherwise), nor the service type (SERVICE_NO_CHANGE
// or SERVICE_WIN32_OWN_PROCESS).
BOOL ChangeServiceConfigA(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                          LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR lpDependencies,
                          LPCSTR lpServiceStartName, LPCSTR lpPassword, LPCSTR lpDisplayName);
BOOL ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                          LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                          LPCWSTR lpServiceStartName, LPCWSTR lpPassword, LPCWSTR lpDisplayName);

// Removes the service's record at once (a running service keeps running
// until stopped). Needs DELETE access.
BOOL DeleteService(SC_HANDLE hService);

// Starts the service and waits, at most 30 seconds, until it reports
// SERVICE_RUNNING. Start arguments are not supported (dwNumServiceArgs 0).
// Fails with ERROR_SERVICE_ALREADY_RUNNING when it is not stopped,
// ERROR_SERVICE_DISABLED, the program's exec error (ERROR_FILE_NOT_FOUND ...),
// ERROR_PROCESS_ABORTED when the process ends before running (or its reported
// exit code), ERROR_SERVICE_REQUEST_TIMEOUT when the bound passes.
BOOL StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR* lpServiceArgVectors);
BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors);

// SERVICE_CONTROL_STOP signals the service process and waits, at most 30
// seconds, until its handler has returned (or the process has ended), then
// reports the status. SERVICE_CONTROL_INTERROGATE reports the status. Other
// controls cannot be delivered (ERROR_NOT_SUPPORTED).
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
// SC_STATUS_PROCESS_INFO only: a SERVICE_STATUS_PROCESS with the process id.
BOOL QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded);

BOOL CloseServiceHandle(SC_HANDLE hSCObject);

// ---- Calls of the service program -------------------------------------------------

// Connects the process to the service control manager and runs the table's
// first entry's ServiceMain on a thread of its own, with the service name as
// its only argument; the calling thread delivers controls to the registered
// handler until ServiceMain returns, then this returns TRUE. A process not
// started as a service by StartService fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT; a second call with
// ERROR_SERVICE_ALREADY_RUNNING.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* lpServiceStartTable);
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable);

// Registers the handler of the running service (ERROR_SERVICE_DOES_NOT_EXIST
// for another name or outside a dispatcher); from now on SIGTERM and SIGINT
// reach it as SERVICE_CONTROL_STOP.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext);

// Publishes the service's status (the service type is the recorded one).
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);

// The system's code uses the generic names; text is UTF-16. They are
// functions, not macros, so that a method of the same name (an application's
// CreateService hook) keeps its name.
using SERVICE_TABLE_ENTRY = SERVICE_TABLE_ENTRYW;
using LPSERVICE_MAIN_FUNCTION = LPSERVICE_MAIN_FUNCTIONW;
inline SC_HANDLE OpenSCManager(LPCWSTR machine, LPCWSTR database, DWORD access)
{
    return OpenSCManagerW(machine, database, access);
}
inline SC_HANDLE CreateService(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD type,
                               DWORD start, DWORD errorControl, LPCWSTR binaryPath, LPCWSTR group, LPDWORD tagId,
                               LPCWSTR dependencies, LPCWSTR account, LPCWSTR password)
{
    return CreateServiceW(manager, name, displayName, access, type, start, errorControl, binaryPath, group, tagId,
                          dependencies, account, password);
}
inline SC_HANDLE OpenService(SC_HANDLE manager, LPCWSTR name, DWORD access)
{
    return OpenServiceW(manager, name, access);
}
inline BOOL StartService(SC_HANDLE service, DWORD argc, LPCWSTR* argv)
{
    return StartServiceW(service, argc, argv);
}
inline BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRYW* table)
{
    return StartServiceCtrlDispatcherW(table);
}
inline SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(LPCWSTR name, LPHANDLER_FUNCTION handler)
{
    return RegisterServiceCtrlHandlerW(name, handler);
}
inline SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerEx(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, LPVOID context)
{
    return RegisterServiceCtrlHandlerExW(name, handler, context);
}
