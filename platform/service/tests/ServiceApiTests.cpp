/*
 * Drives the Windows service API on a host with Unix users and paths, and checks both the result
 * and the last error of its calls. Tests that record services open with a CServiceTestDir and then
 * a manager handle. C++ destroys locals in reverse order, so the handles close before that
 * directory object goes. Services are created through one helper, reached again by name or handle,
 * and compared with the stored record. Path quoting, command line splitting and account lookup are
 * plain functions, so tables of inputs cover them without any service.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/registry/Registry.h"
#include "platform/service/CServiceHandle.h"
#include "platform/service/ServiceRecord.h"
#include "platform/service/WinSvc.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/testsupport/Unprivileged.h"
#include "platform/win/WinError.h"

namespace {

// Returns a raw handle that the caller must own. The display name and account are passed as null,
// so tests can see what the record fills in for them. The dependencies are a list of strings
// closed by an empty one, hence "RPCSS\0", whose literal adds the second null itself.
SC_HANDLE Create(SC_HANDLE manager, const char* name, const char* binPath, const char* dependencies = nullptr,
                 DWORD start = SERVICE_DEMAND_START)
{
    return CreateServiceA(manager, name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                          SERVICE_ERROR_NORMAL, binPath, nullptr, nullptr, dependencies, nullptr, nullptr);
}

TEST(ServiceRecord, IsKeptAsWindowsKeepsItAndNamesIgnoreCase)
{
    CServiceTestDir dir;
    CServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_NE(manager, nullptr);
    // As the service host installs itself: the program path unquoted, RPCSS
    // as its dependency.
    CServiceHandle created(Create(manager, "VelmoraRuntime Service", SERVICE_TEST_PROGRAM, "RPCSS\0"));
    ASSERT_NE(created, nullptr) << GetLastError();

    svc::CServiceRecord record;
    // Looked up in a different case than it was created in, while the display name below must keep
    // the case given at creation.
    ASSERT_EQ(svc::CServiceRecord::Load("velmoraruntime SERVICE", record), ERROR_SUCCESS);
    EXPECT_EQ(record.imagePath, "\"" SERVICE_TEST_PROGRAM "\"");
    EXPECT_EQ(record.displayName, "VelmoraRuntime Service");
    EXPECT_EQ(record.start, SERVICE_DEMAND_START);
    // The list's closing empty string must not show up as a second dependency.
    EXPECT_EQ(record.dependencies, std::vector<std::string>{"RPCSS"});
    // No account was passed to the create call, so the record names the one that installed the
    // service.
    EXPECT_EQ(record.objectName, svc::InstallingAccount());

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\VelmoraRuntime Service", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    char data[64] = {};
    // Goes in as the buffer's capacity, 64, and comes back as the number of bytes stored, which
    // the comparison below relies on.
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "DependOnService", nullptr, &type, reinterpret_cast<LPBYTE>(data), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_MULTI_SZ);
    // Five letters, the null ending the string and the null ending the list make 7 bytes. Both
    // lengths are given explicitly, because a string built from a bare pointer would stop at the
    // first null and hide a missing terminator.
    EXPECT_EQ(std::string(data, size), std::string("RPCSS\0\0", 7));
    RegCloseKey(key);

    CServiceHandle duplicate(Create(manager, "VELMORARUNTIME SERVICE", "/bin/true"));
    EXPECT_EQ(duplicate, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

    // DELETE is asked for because the same handle removes the service further down, and
    // SERVICE_QUERY_STATUS because it is queried first.
    CServiceHandle opened(OpenServiceA(manager, "VELMORARUNTIME service", DELETE | SERVICE_QUERY_STATUS));
    ASSERT_NE(opened, nullptr);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(opened, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwServiceType, SERVICE_WIN32_OWN_PROCESS);

    // The record goes at once, although two handles to the service are still open. From then on
    // the error depends on the route: a handle opened earlier reports the service as marked for
    // deletion, while opening by name finds nothing.
    ASSERT_TRUE(DeleteService(opened));
    EXPECT_EQ(svc::CServiceRecord::Find("VelmoraRuntime Service"), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_FALSE(DeleteService(opened));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(OpenServiceA(manager, "VelmoraRuntime Service", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// Only root records "LocalSystem" or another user; others record themselves.
TEST(ServiceRecord, AccountIsLocalSystemOnlyForRoot)
{
    // Folds the checks into one bool. Order matters: the empty request must succeed first, since
    // the last two comparisons read the account it filled in.
    auto nonRootChecks = [] {
        std::string account;
        return svc::ResolveAccount("LocalSystem", account) == ERROR_INVALID_SERVICE_ACCOUNT &&
               svc::ResolveAccount("root", account) == ERROR_INVALID_SERVICE_ACCOUNT &&
               svc::ResolveAccount("", account) == ERROR_SUCCESS && account == svc::InstallingAccount() &&
               account != "LocalSystem";
    };
    EXPECT_TRUE(test::RunUnprivileged(nonRootChecks));
    // The table below holds what root gets, so any other user stops after the unprivileged checks.
    if (::geteuid() != 0) return;
    // An empty request gives root LocalSystem, and ".\localsystem" is reduced to the same
    // spelling, without its prefix and with its case restored. An unknown user is an error, not a
    // name to be stored as given.
    const struct {
        std::string requested;
        DWORD rc;
        std::string account;
    } cases[] = {
        {"", ERROR_SUCCESS, "LocalSystem"},
        {".\\localsystem", ERROR_SUCCESS, "LocalSystem"},
        {"nobody", ERROR_SUCCESS, "nobody"},
        {"no-such-velmora-user", ERROR_INVALID_SERVICE_ACCOUNT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        // Fresh for each case, so the empty account expected on failure shows that nothing was
        // written.
        std::string account;
        EXPECT_EQ(svc::ResolveAccount(c.requested, account), c.rc);
        EXPECT_EQ(account, c.account);
    }
}

TEST(ServiceRecord, ImagePathGetsTheProgramQuoted)
{
    const std::string program = SERVICE_TEST_PROGRAM;
    // The second case shows the whole treatment: outer blanks are dropped, the program gains
    // quotes and "-Service" follows unchanged. A program already in quotes is kept as it is, even
    // if no such file exists. A relative program, an unclosed quote, an empty path and a line
    // break are refused.
    const struct {
        std::string binaryPath;
        DWORD rc;
        std::string imagePath;
    } cases[] = {
        {program, ERROR_SUCCESS, "\"" + program + "\""},
        {"  " + program + " -Service ", ERROR_SUCCESS, "\"" + program + "\" -Service"},
        {"\"/opt/my app/run\" -a \"b c\"", ERROR_SUCCESS, "\"/opt/my app/run\" -a \"b c\""},
        // Not a file as a whole: the first word is the program, never a
        // guess at a longer prefix.
        {"/opt/my app/run -a", ERROR_SUCCESS, "\"/opt/my\" app/run -a"},
        {"run -a", ERROR_INVALID_PARAMETER, ""},
        {"\"/opt/run", ERROR_INVALID_PARAMETER, ""},
        {"", ERROR_INVALID_PARAMETER, ""},
        {"/bin/true\n-x", ERROR_INVALID_PARAMETER, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binaryPath);
        // Starts empty in each round, so a refused path must leave no partial result behind.
        std::string imagePath;
        EXPECT_EQ(svc::QuoteImagePath(c.binaryPath, imagePath), c.rc);
        EXPECT_EQ(imagePath, c.imagePath);
    }
}

TEST(ServiceRecord, CommandLineSplitsWithoutAShell)
{
    // Runs of blanks and tabs separate arguments, so the second line gives three, with "$", ";"
    // and backquotes kept as plain characters. Inside quotes a backslash before a quote yields the
    // quote, and "" counts as an empty argument. An unclosed quote or a line of blanks fails.
    const struct {
        std::string line;
        bool ok;
        std::vector<std::string> args;
    } cases[] = {
        {"\"/a b/prog\" x \"y z\"", true, {"/a b/prog", "x", "y z"}},
        {"/prog  $HOME;rm\t`x`", true, {"/prog", "$HOME;rm", "`x`"}},
        {"/prog \"say \\\"hi\\\"\" \"\"", true, {"/prog", "say \"hi\"", ""}},
        {"/prog \"open", false, {}},
        {"   ", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args;
        EXPECT_EQ(svc::SplitCommandLine(c.line, args), c.ok);
        // On failure the list's content is left open, so only the result counts.
        if (c.ok) { EXPECT_EQ(args, c.args); }
    }
}

TEST(ServiceControl, HandlesAllowOnlyTheirAccess)
{
    CServiceTestDir dir;
    // Connecting is enough to open existing services, as done further down, but not to create one.
    CServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    CServiceHandle refused(Create(manager, "Velmora Access", "/bin/true"));
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    CServiceHandle full(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    CServiceHandle created(Create(full, "Velmora Access", "/bin/true"));
    ASSERT_NE(created, nullptr);
    // Opened through the connect-only manager: a service handle's rights come from its own open
    // call. Query-config covers neither start, stop nor delete, so each is refused below.
    CServiceHandle queryOnly(OpenServiceA(manager, "Velmora Access", SERVICE_QUERY_CONFIG));
    ASSERT_NE(queryOnly, nullptr);
    SERVICE_STATUS status{};
    EXPECT_FALSE(StartServiceA(queryOnly, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ControlService(queryOnly, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteService(queryOnly));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The refused delete must not have touched the record.
    EXPECT_EQ(svc::CServiceRecord::Find("Velmora Access"), DWORD(ERROR_SUCCESS));

    // A manager handle is no service handle, and a closed handle is none.
    EXPECT_FALSE(QueryServiceStatus(full, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Held raw on purpose. The test closes it by hand and then uses the stale value, and an owning
    // CServiceHandle would close it a second time at the end of the scope.
    SC_HANDLE closed = OpenServiceA(full, "Velmora Access", SERVICE_QUERY_STATUS);
    ASSERT_TRUE(CloseServiceHandle(closed));
    EXPECT_FALSE(QueryServiceStatus(closed, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // Another machine or an unknown database name gives no manager, even when only a connection is
    // asked for.
    EXPECT_EQ(OpenSCManagerA("otherhost", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(OpenSCManagerA(nullptr, "Elsewhere", SC_MANAGER_CONNECT), nullptr);
}

TEST(ServiceControl, AnOpenHandleReportsARegistryThatCannotBeRead)
{
    CServiceTestDir dir;
    CServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    CServiceHandle service(Create(manager, "Velmora Corrupt", "/bin/true"));
    ASSERT_NE(service, nullptr);

    // The machine hive turns into something that is not a database while the
    // handle is open: the state directory moves to one holding such a hive.
    test::CTempDir corrupt("service corrupt");
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before any call reads it.
    std::ofstream(corrupt.File("machine.hive.db"), std::ios::binary) << std::string(8192, 'x');
    SERVICE_STATUS status{};
    SERVICE_STATUS_PROCESS process{};
    DWORD needed = 0;
    // The calls capture the buffers above by reference, so those must outlive the loop.
    const struct {
        const char* call;
        std::function<BOOL()> run;
    } cases[] = {
        {"QueryServiceStatus", [&] { return QueryServiceStatus(service, &status); }},
        {"QueryServiceStatusEx",
         [&] {
             return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&process),
                                         sizeof process, &needed);
         }},
        {"interrogate", [&] { return ControlService(service, SERVICE_CONTROL_INTERROGATE, &status); }},
        {"stop", [&] { return ControlService(service, SERVICE_CONTROL_STOP, &status); }},
        {"DeleteService", [&] { return DeleteService(service); }},
    };
    // The broken directory is in force only around the call itself. The good one is back before
    // the checks, so every case starts from a readable registry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        ::setenv("VELMORA_STATE_DIR", corrupt.Path().c_str(), 1);
        const BOOL ok = c.run();
        // Taken before the environment is restored and anything is checked, so that no later call
        // can replace the error.
        const DWORD error = GetLastError();
        ::setenv("VELMORA_STATE_DIR", dir.Path().c_str(), 1);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, DWORD(ERROR_BADDB));
    }
    // With the good directory back, the service is still recorded, so the failed delete removed
    // nothing.
    EXPECT_EQ(svc::CServiceRecord::Find("Velmora Corrupt"), DWORD(ERROR_SUCCESS));
}

TEST(CServiceHandle, ClosesWhatItHoldsOnceWhenMovedOrReplaced)
{
    CServiceTestDir dir;
    CServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    CServiceHandle created(Create(manager, "Velmora Owner", "/bin/true"));
    ASSERT_NE(created, nullptr);
    // Asks the API about the raw value, which stays testable after its owner has given it up. The
    // handle needs the query-status right, or an open one would look closed.
    const auto isOpen = [](SC_HANDLE handle) {
        SERVICE_STATUS status{};
        return QueryServiceStatus(handle, &status) != FALSE;
    };

    // Copied before the move, since the owner reads as null afterwards.
    const SC_HANDLE first = created;
    CServiceHandle moved(std::move(created));
    EXPECT_EQ(created, nullptr);
    // Closing the emptied owner must do nothing; the next check would fail if it still closed the
    // handle that was moved out.
    created.Close();
    EXPECT_TRUE(isOpen(first));

    // The new handle is opened while the old one is still held, so the two values differ. The
    // assignment must then close the old one.
    moved = CServiceHandle(OpenServiceA(manager, "Velmora Owner", SERVICE_QUERY_STATUS));
    EXPECT_FALSE(isOpen(first));
    const SC_HANDLE second = moved;
    ASSERT_TRUE(isOpen(second));
    {
        // Takes the handle over and closes it at the end of the block, which leaves "moved" with
        // nothing to close later.
        CServiceHandle last(std::move(moved));
    }
    EXPECT_FALSE(isOpen(second));
}

TEST(ServiceDispatcher, FailsInAProgramNotStartedAsAService)
{
    CServiceTestDir dir;
    // A writable array, because the service table takes a non-const string.
    char name[] = "Velmora Test";
    // The entry of two nulls ends the table. The service main fails the test if it is ever
    // entered.
    SERVICE_TABLE_ENTRYA table[] = {{name, [](DWORD, LPSTR*) { FAIL() << "ServiceMain ran"; }}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));

    // The process is not running as a service, so even a handler for the name in the table is
    // refused.
    EXPECT_EQ(RegisterServiceCtrlHandlerA(name, [](DWORD) {}), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
    // The value 1 was never handed out as a status handle, so it must be rejected and not followed
    // as a pointer.
    EXPECT_FALSE(SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(ULONG_PTR{1}), &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
