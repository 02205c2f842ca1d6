/*
 * Routes modal dialogs and message boxes to the screen or to an installed handler. A dialog is
 * shown in either case, with the handler driving it, while a message handler replaces the box.
 */
#include "testclient/ModalSeam.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>

#include "testclient/document/ClientStrings.h"

namespace testclient {
namespace {

ModalHandler& TestModalHandler()
{
    static ModalHandler handler;
    return handler;
}

MessageHandler& TestMessageHandler()
{
    static MessageHandler handler;
    return handler;
}

} // namespace

int RunModal(wxDialog& dialog)
{
    // ShowModal blocks, so the handler is queued beforehand and runs from the modal loop. The
    // lambda owns a copy, which a later SetModalHandler can't change.
    if (TestModalHandler()) dialog.CallAfter([&dialog, handler = TestModalHandler()] { handler(dialog); });
    return dialog.ShowModal();
}

void ShowMessage(const std::string& text, const std::string& caption)
{
    if (TestMessageHandler()) {
        TestMessageHandler()(text, caption);
        return;
    }
    wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption.empty() ? kAppCaption : caption),
                 wxOK | wxICON_ERROR, nullptr);
}

void SetModalHandler(ModalHandler handler)
{
    TestModalHandler() = std::move(handler);
}

void SetMessageHandler(MessageHandler handler)
{
    TestMessageHandler() = std::move(handler);
}

} // namespace testclient
