// The main window's menu 128, its accelerators and its two toolbars as
// tables, and the wx menu bar built from them for an edition.
#pragma once

#include <vector>

#include "platform/win/WinTypes.h"

class wxMenuBar;
class wxAcceleratorTable;

namespace configapp {

// One line of a menu: depth 0 is a menu of the bar, deeper lines belong to
// the popup above them. A line with id 0 and a caption opens a popup, one
// with neither is a separator.
struct MENU_LINE {
    int depth;
    UINT id;
    const char* caption;
};
const std::vector<MENU_LINE>& MainMenuTable();
// Whether the main window marks this command with a check (the list's
// mode, the monitor pane, the bars): a menu showing it needs a check item.
bool IsCheckedCommand(UINT id);
// The monitor list's context menu (24625, "Monitoring"): lines of depth 0,
// id 0 a separator.
const std::vector<MENU_LINE>& MonitorMenuTable();

struct ACCEL_LINE {
    int flags; // wxACCEL_CTRL, wxACCEL_SHIFT, wxACCEL_ALT
    int key;   // a character or a WXK_ code
    UINT id;
};
const std::vector<ACCEL_LINE>& MainAcceleratorTable();

// The buttons of the standard (128) and data (148) toolbars; 0 separates.
const std::vector<UINT>& StandardToolbarButtons();
const std::vector<UINT>& DataToolbarButtons();

// Menu 128 as the edition shows it, in the language in force: the standard edition lacks the OEM
// popup of "&File" and "&Auto Config..." with the separator before it.
wxMenuBar* BuildMainMenuBar(bool oemEdition);
wxAcceleratorTable BuildMainAccelerators();

} // namespace configapp
