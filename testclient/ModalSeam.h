// The seam through which the test client shows its modal dialogs and message
// boxes. A GUI test installs a handler that runs once each dialog is up in
// its modal loop (it fills the controls and clicks a button, as a user
// would), and one that records each message instead of showing its box.
// User-interface thread.
#pragma once

#include <functional>
#include <string>

class wxDialog;

namespace testclient {

// Shows the dialog modally; its result.
int RunModal(wxDialog& dialog);
// An owner-less message box with an OK button; an empty caption is the
// program's. The icon is the error icon unless information is asked.
void ShowMessage(const std::string& text, const std::string& caption);

using ModalHandler = std::function<void(wxDialog& dialog)>;
using MessageHandler = std::function<void(const std::string& text, const std::string& caption)>;
// Empty handlers restore the real windows.
void SetModalHandler(ModalHandler handler);
void SetMessageHandler(MessageHandler handler);

} // namespace testclient
