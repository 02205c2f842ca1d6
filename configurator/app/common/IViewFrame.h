// What a view may ask of the main window it stands in, so that no view
// knows the frame's class: the edition, the active view, its context menu
// shown through the window's command routing, and an edit command handed
// on to the tree. The main frame implements it. User-interface thread only.
#pragma once

#include "platform/win/WinTypes.h"

class wxMenu;
class wxPoint;
class wxWindow;

namespace configapp {

class CPaneView;

class IViewFrame {
public:
    virtual ~IViewFrame() = default;

    virtual bool IsOemEdition() const = 0;
    // The view the user last focused or pressed a mouse button in.
    virtual CPaneView* GetActiveView() const = 0;
    virtual void SetActiveView(CPaneView* view) = 0;
    // Makes view the active one and shows menu at a point on the screen;
    // its commands take the frame's routing. The menu must stay until its
    // command has run.
    virtual void ShowContextMenu(CPaneView& view, wxMenu& menu, const wxPoint& screenPoint) = 0;
    // Posts an edit command (Cut, Copy, Paste) to the tree view; false when
    // the frame shows none.
    virtual bool PostToTree(UINT commandId) = 0;
};

// The frame of the top-level window that holds window; null when that
// window is no frame of views.
IViewFrame* ViewFrameOf(wxWindow* window);

} // namespace configapp
