/*
 * Builds a modal question with three buttons and turns each way of leaving it into a plain number.
 * The constructor lays out the controls and ties the buttons, Escape and the close box to
 * EndModal. ShowYesToAllMessage keeps the box on the stack for one call, runs it and maps the
 * result that belongs to no button.
 */
#include "configurator/app/dialogs/CYesToAllMsgBox.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace configapp {

CYesToAllMsgBox::CYesToAllMsgBox(wxWindow* parent, const std::string& caption, const std::string& text)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(caption))
{
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, 1009, wxArtProvider::GetBitmap(wxART_QUESTION, wxART_MESSAGE_BOX)), 0, wxALL, 10);
    top->Add(new wxStaticText(this, 1008, wxString::FromUTF8(text)), 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* yes = new wxButton(this, ID_YES, "&Yes");
    buttons->Add(yes, 0, wxRIGHT, 6);
    buttons->Add(new wxButton(this, ID_YES_TO_ALL, "Yes to &All"), 0, wxRIGHT, 6);
    buttons->Add(new wxButton(this, ID_NO, "&No"), 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(top, 1, wxEXPAND);
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(sizer);
    yes->SetDefault();
    yes->SetFocus();
    // The button's id is itself the modal result, so ShowModal hands back 6, 4 or 7 directly.
    for (int id : {ID_YES, ID_YES_TO_ALL, ID_NO})
        Bind(
            wxEVT_BUTTON, [this, id](wxCommandEvent&) { EndModal(id); }, id);
    // Escape and the close box answer 2 (there is no Cancel button).
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        // Other keys must be skipped, or the hook would swallow them before the buttons see Tab or
        // Enter.
        if (event.GetKeyCode() == WXK_ESCAPE)
            EndModal(wxID_CANCEL);
        else
            event.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(wxID_CANCEL); });
    CentreOnParent();
}

int ShowYesToAllMessage(const std::string& caption, const std::string& text, wxWindow* parent)
{
    CYesToAllMsgBox box(parent, caption, text);
    const int answer = box.ShowModal();
    // Button ids pass through unchanged: Yes to All stays 4.
    return answer == wxID_CANCEL ? 2 : answer;
}

} // namespace configapp
