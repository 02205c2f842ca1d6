// The drop target every view shares: a wxDropTarget that asks the view
// (IDropView) what a drop would do, gives the effect (copy with Ctrl, move
// otherwise), shows the right-drop menu after a drag with the right button,
// scrolls the view while a drag rests near an edge (on a timer, through
// the view's CDragDropScrollSupport) and hands the view the dropped data as
// a data object.
//
// While dragging, GTK shows only the offered formats; for a drag from this
// process the view gets the source's data object itself. The data arrive
// at the drop, where the view (the document) checks them again.
// User-interface thread only.
#pragma once

#include <functional>
#include <vector>

#include <wx/dnd.h>
#include <wx/timer.h>

#include "configurator/document/CDragDropScrollSupport.h"
#include "configurator/app/views/dragdrop/IDropView.h"
#include "platform/com/AtlComPtr.h"

namespace configapp {

// Shows the right-drop menu at the point (client coordinates of the
// window) and answers the chosen command, 0 for none.
using CDropMenuRunner =
    std::function<UINT(wxWindow& window, const std::vector<configdoc::CDropMenuItem>& items, const wxPoint& point)>;

// The right-drop menu for the effects: the effect chosen, DROPEFFECT_NONE
// for "Cancel" or a click outside.
DWORD TrackRightDropMenu(wxWindow& window, const wxPoint& point, DWORD defaultEffect, DWORD allowedEffects,
                         const CDropMenuRunner& runner = nullptr);

class CDropTarget final : public wxDropTarget {
public:
    // Makes the target of the window, which owns it; the view and the
    // scroll support must outlive the window's drop target.
    static CDropTarget* Attach(wxWindow& window, IDropView& view, configdoc::CDragDropScrollSupport& scroll);

    // Replaces the menu of right-button drops (tests answer it).
    void SetMenuRunner(CDropMenuRunner runner) { m_menuRunner = std::move(runner); }
    bool IsDragging() const { return m_data != nullptr; }

    // The steps of a drag without the toolkit (the wx handlers below use
    // them; tests call them directly). The effects are DROPEFFECT values.
    DWORD DragEnter(IDataObject* data, bool complete, bool rightButton, const wxPoint& point, bool ctrl);
    DWORD DragOver(const wxPoint& point, bool ctrl);
    void DragLeave();
    // The effect of the drop at the point: the last answer of the view, or
    // for a right-button drag the menu's choice; none ends the drag.
    DWORD ChooseDropEffect(const wxPoint& point);
    // Hands the view the dropped data; the effect when it dropped them.
    DWORD PerformDrop(IDataObject* data, const wxPoint& point, DWORD effect);
    // A tick of the drag timer.
    void OnTimer();

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override;
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
    void OnLeave() override;
    bool OnDrop(wxCoord x, wxCoord y) override;
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;

private:
    CDropTarget(wxWindow& window, IDropView& view, configdoc::CDragDropScrollSupport& scroll);

    class CTimer : public wxTimer {
    public:
        explicit CTimer(CDropTarget& target) : m_target(target) {}
        void Notify() override { m_target.OnTimer(); }

    private:
        CDropTarget& m_target;
    };

    wxWindow& m_window;
    IDropView& m_view;
    configdoc::CDragDropScrollSupport& m_scroll;
    CDropMenuRunner m_menuRunner;
    bool m_leavePending = false;
    CTimer m_timer;
    CComPtr<IDataObject> m_data; // while a drag is over the window
    bool m_complete = false;
    bool m_rightButton = false;
    wxPoint m_point;
    DWORD m_lastEffect = 0;
    DWORD m_dropEffect = 0;
};

} // namespace configapp
