// The main window's shortcut keys set aside while an in-place editor is
// open, so that Delete, Ctrl+C, Ctrl+R, F-keys and the like reach the edit
// box: the window's accelerator table and the toolkit's accelerators of its
// menus. F1 alone stays with the window. Begin and End pair up; End also
// runs when the holder goes. User-interface thread only.
#pragma once

#include <memory>
#include <vector>

#include <wx/accel.h>
#include <wx/window.h>

namespace configapp {

class CEditingKeys {
public:
    CEditingKeys() = default;
    ~CEditingKeys() { End(); }
    CEditingKeys(const CEditingKeys&) = delete;
    CEditingKeys& operator=(const CEditingKeys&) = delete;

    // The editor of a view opens: its top window keeps only F1.
    void Begin(wxWindow& view);
    // The editor closed: the window's own keys are back.
    void End();

private:
    wxWindow* m_frame = nullptr;
    std::unique_ptr<wxAcceleratorTable> m_saved;
    // The menus' accelerator groups taken off the window, each held.
    std::vector<void*> m_menuKeys;
};

} // namespace configapp
