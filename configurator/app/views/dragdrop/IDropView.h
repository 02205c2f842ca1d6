// What a view tells the drop target that serves it. The view decides what
// may be dropped where and what a drop does; the target does the rest
// (effects, the right-drop menu, scrolling on a timer).
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include <wx/gdicmn.h>

#include "configurator/document/CDragDropScrollSupport.h"
#include "platform/com/ObjIdl.h"

namespace configapp {

class IDropView {
public:
    virtual ~IDropView() = default;
    // The effect a drop at the point (client coordinates) would have, given
    // the proposed one (copy with Ctrl, else move); DROPEFFECT_NONE refuses.
    // With complete the data render (a drag from this process); otherwise
    // only their formats are known until the drop.
    virtual DWORD OnDragOver(IDataObject* data, bool complete, const wxPoint& point, DWORD proposed) = 0;
    // The drag left the view or dropped: highlights go.
    virtual void OnDragLeave() {}
    // Drops with the effect; false when nothing was dropped.
    virtual bool OnDrop(IDataObject* data, const wxPoint& point, DWORD effect) = 0;
    // Every tick of the drag timer while a drag is over the view.
    virtual void OnDragTimer(const wxPoint& point) {}
    // The names of the formats the view reads; a drop carries only these
    // (other names are not registered). Empty: every registered-style name.
    virtual std::vector<std::string> GetDropFormatNames() { return {}; }
    // What scrolls while a drag rests near an edge; null: nothing.
    virtual configdoc::IDragScrollView* GetDragScrollView() { return nullptr; }
};

} // namespace configapp
