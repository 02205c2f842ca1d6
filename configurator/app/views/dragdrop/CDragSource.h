// Runs a drag of a document's data object (CreateDragSource) from a view:
// a wxDropSource offering its formats by name, "RightClickDragDrop" for a
// drag with the right button, the image as the drag icon.
// User-interface thread only.
#pragma once

#include <wx/icon.h>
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
};

// The drag this process runs now; null when none.
CLocalDrag* GetLocalDrag();

// Runs the drag with copy and move allowed until it ends; the effect the
// target performed (DROPEFFECT_NONE, _COPY or _MOVE).
DWORD RunDrag(wxWindow& window, IDataObject* data, bool rightButton, const wxIcon& image = wxNullIcon);

} // namespace configapp
