// Runs a drag of a document's data object (CreateDragSource) from a view:
// a wxDropSource offering its formats by name, "RightClickDragDrop" for a
// drag with the right button, the drag image (MakeDragImage) as the
// desktop's drag icon, its upper left corner at the pointer, until a drop
// target of this process takes the drop (EndDragImage) or the drag ends.
// Without an image the toolkit's stock page icon shows.
// User-interface thread only.
#pragma once

#include <functional>

#include <wx/bitmap.h>
#include <wx/window.h>

#include "platform/com/ObjIdl.h"

namespace configapp {

// What a drop target of this process learns of the drag running in it.
struct CLocalDrag {
    IDataObject* data = nullptr;
    bool rightButton = false;
    // Set by a drop target of this process that took the drop.
    bool dropped = false;
    DWORD effect = 0;
    // Takes the drag image away (EndDragImage).
    std::function<void()> endImage;
};

// The drag this process runs now; null when none.
CLocalDrag* GetLocalDrag();
// The drag of this process shows its image no longer (before a drop is
// done or its menu shown); nothing without one.
void EndDragImage();

// Runs the drag with copy and move allowed until it ends; the effect the
// target performed (DROPEFFECT_NONE, _COPY or _MOVE).
DWORD RunDrag(wxWindow& window, IDataObject* data, bool rightButton, const wxBitmap& image = wxNullBitmap);

} // namespace configapp
