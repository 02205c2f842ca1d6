/*
 * Dispatches waiting events through the active event loop, or through a temporary one when none is
 * running.
 */
#include "configurator/app/common/MessagePump.h"

#include <wx/app.h>
#include <wx/evtloop.h>

namespace configapp {
namespace {

// A count, not a flag: a dispatched handler may pump again, and commands stay disabled until the
// outermost such call ends.
int g_disabled = 0;

} // namespace

void PumpWaitingMessages(bool disableCommands)
{
    if (disableCommands) ++g_disabled;
    if (wxEventLoopBase* active = wxEventLoopBase::GetActive()) {
        active->YieldFor(wxEVT_CATEGORY_ALL);
    } else {
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        loop.YieldFor(wxEVT_CATEGORY_ALL);
    }
    if (disableCommands) --g_disabled;
}

bool AreCommandsDisabled()
{
    return g_disabled > 0;
}

} // namespace configapp
