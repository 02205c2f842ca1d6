// A service for the tests, built as the runtime's service host is: its
// ServiceMain registers the handler, reports SERVICE_RUNNING and runs a
// message loop; the handler, on SERVICE_CONTROL_STOP, writes the control
// code to the file named by the first argument, reports
// SERVICE_STOP_PENDING and ends the loop; then ServiceMain reports
// SERVICE_STOPPED.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/service/WinSvc.h"
#include "platform/win/Windows.h"

namespace {

std::string g_handlerFile;
DWORD g_loopThread = 0;
SERVICE_STATUS_HANDLE g_status = nullptr;

void Report(DWORD state, DWORD accepted)
{
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, 0, 0};
    SetServiceStatus(g_status, &status);
}

void Handler(DWORD control)
{
    if (control != SERVICE_CONTROL_STOP) return;
    std::ofstream(g_handlerFile) << control;
    Report(SERVICE_STOP_PENDING, 0);
    PostThreadMessage(g_loopThread, WM_QUIT, 0, 0);
}

void ServiceMain(DWORD, LPSTR* argv)
{
    g_loopThread = GetCurrentThreadId();
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE); // makes the thread's queue
    g_status = RegisterServiceCtrlHandlerA(argv[0], Handler);
    if (g_status == nullptr) return;
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {}
    Report(SERVICE_STOPPED, 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    g_handlerFile = argv[1];
    char name[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        std::fprintf(stderr, "StartServiceCtrlDispatcher failed: %u\n", static_cast<unsigned>(GetLastError()));
        return 3;
    }
    return 0;
}
