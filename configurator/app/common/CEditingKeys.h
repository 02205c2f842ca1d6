// The main window's shortcut keys set aside while a box edits text, so that
// the box gets them: the window's accelerator table and the toolkit's
// accelerators of its menus. An in-place editor (a name being renamed in
// the tree or list) takes every key but F1; a text box of a form takes the
// keys a text box knows (Delete, Backspace, Insert, Home, End and the
// arrows with or without Ctrl and Shift; Ctrl+A, C, V, X, Y, Z), and the
// window's other keys (F-keys, Alt+arrows, Ctrl+N...) stay the window's.
// Begin and End pair up; End also runs when the holder goes. Several
// holders of one window share what it had and give it back when the last
// ends. User-interface thread only.
#pragma once

#include <wx/event.h>
#include <wx/window.h>

namespace configapp {

class CEditingKeys {
public:
    enum class EScope {
        kAllButHelp, // an in-place editor
        kTextKeys,   // a text box
    };

    CEditingKeys() = default;
    ~CEditingKeys() { End(); }
    CEditingKeys(const CEditingKeys&) = delete;
    CEditingKeys& operator=(const CEditingKeys&) = delete;

    // The editor or box of a view takes the keys of the view's top window.
    void Begin(wxWindow& view, EScope scope = EScope::kAllButHelp);
    // The editor closed: the window's own keys are back.
    void End();
    EScope GetScope() const { return m_scope; }

private:
    wxWindow* m_frame = nullptr;
    EScope m_scope = EScope::kAllButHelp;
};

// Gives a window's text keys to whichever of its text boxes has the
// keyboard, and back when none has: fed the focus and destroy events of
// every window (an event filter of the top window).
class CTextBoxKeys {
public:
    explicit CTextBoxKeys(wxWindow& window) : m_window(window) {}
    void OnEvent(const wxEvent& event);

private:
    wxWindow& m_window;
    CEditingKeys m_keys;
    const wxWindow* m_box = nullptr; // the box that has the keyboard
};

} // namespace configapp
