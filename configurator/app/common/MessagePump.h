// Keeping the windows alive while a long operation runs on the
// user-interface thread: the messages waiting now are dispatched, and with
// disableCommands the main frame disables every command meanwhile (and the
// document sees the frame busy).
#pragma once

namespace configapp {

void PumpWaitingMessages(bool disableCommands);
bool AreCommandsDisabled();

} // namespace configapp
