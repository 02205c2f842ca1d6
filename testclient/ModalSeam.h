// The seam through which the test client shows its modal dialogs and message
// boxes. The program shows them; a GUI test installs handlers that fill and
// end each dialog, or record each message, instead. User-interface thread.
#pragma once

#include <functional>
#include <string>

class wxDialog;

namespace testclient {

// Shows the dialog modally (or hands it to the test's handler); its result.
int RunModal(wxDialog& dialog);
// An owner-less message box with an OK button; an empty caption is the
// program's. The icon is the error icon unless information is asked.
void ShowMessage(const std::string& text, const std::string& caption);

using ModalHandler = std::function<int(wxDialog& dialog)>;
using MessageHandler = std::function<void(const std::string& text, const std::string& caption)>;
// Empty handlers restore the real windows.
void SetModalHandler(ModalHandler handler);
void SetMessageHandler(MessageHandler handler);

} // namespace testclient
