// The picture a drag shows at the pointer: the dragged item's picture and
// name on a plain label, its upper left corner at the pointer.
// User-interface thread only.
#pragma once

#include <wx/bitmap.h>
#include <wx/imaglist.h>
#include <wx/window.h>

namespace configapp {

// The label of the picture (image of the list; -1 or no list: none) and the
// name, in the window's font; not ok when there is neither.
wxBitmap MakeDragImage(const wxWindow& window, const wxImageList* images, int image, const wxString& name);

} // namespace configapp
