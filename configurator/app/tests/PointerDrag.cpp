// Drags by the pointer, paced by this process: the next step goes only
// once the display's events, GTK's deferred drag updates and wx's own
// events have all been taken.
#include "configurator/app/tests/ConfiguratorGuiSupport.h"

// After the platform's types: GLib defines TRUE and FALSE only when unset.
#include <gtk/gtk.h>

#include <utility>

namespace configapp::test {
namespace {

struct CSteps {
    const char* xdotool = nullptr;
    std::vector<std::vector<std::string>> steps;
    size_t next = 0;
    size_t release = 0;
    std::function<void()> beforeRelease;
    int status = 0;
};

// One xdotool run to its end; its exit status. It speaks to the display
// alone, so this process need not take events meanwhile.
int RunStep(const char* xdotool, const std::vector<std::string>& args)
{
    const pid_t pid = SpawnProgram(xdotool, args, "/dev/null");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "xdotool did not end";
            return -1;
        }
        wxMilliSleep(1);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A timer of the lowest priority: it runs only when every event source,
// GTK's deferred drag update and redraw went first; also in the drag's
// own loop. (An idle source would keep loops that pump while anything is
// pending from ever ending.)
gboolean TakeNextStep(gpointer data)
{
    auto* run = static_cast<CSteps*>(data);
    GdkDisplay* display = gdk_display_get_default();
    // After the round trip, whatever the display sent before waits here.
    gdk_display_sync(display);
    if (gdk_display_has_pending(display) || wxTheApp->HasPendingEvents()) return G_SOURCE_CONTINUE;
    if (run->next == run->release && run->beforeRelease) std::exchange(run->beforeRelease, nullptr)();
    const int status = RunStep(run->xdotool, run->steps[run->next++]);
    if (run->status == 0) run->status = status;
    return run->next < run->steps.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

} // namespace

int DragByPointer(const char* xdotool, const wxPoint& start, const wxPoint& end, bool ctrl, int button,
                  std::function<void()> beforeRelease)
{
    const std::string pressed = std::to_string(button);
    CSteps run;
    run.xdotool = xdotool;
    run.steps.push_back({"mousemove", std::to_string(start.x), std::to_string(start.y)});
    run.steps.push_back({"mousedown", pressed});
    if (ctrl) run.steps.push_back({"keydown", "ctrl"});
    for (int step = 1; step <= 10; ++step) {
        const wxPoint at = start + (end - start) * step / 10;
        run.steps.push_back({"mousemove", std::to_string(at.x), std::to_string(at.y)});
    }
    run.release = run.steps.size();
    run.beforeRelease = std::move(beforeRelease);
    run.steps.push_back({"mouseup", pressed});
    if (ctrl) run.steps.push_back({"keyup", "ctrl"});
    const guint source = g_timeout_add_full(G_PRIORITY_LOW, 5, TakeNextStep, &run, nullptr);
    if (!PumpUntil([&] { return run.next == run.steps.size(); }, std::chrono::seconds(60))) {
        g_source_remove(source);
        ADD_FAILURE() << "the drag stopped at step " << run.next;
        return -1;
    }
    Settle();
    return run.status;
}

} // namespace configapp::test
