/*
 * Reaches a window's view frame by cross-casting its top-level parent.
 */
#include "configurator/app/common/IViewFrame.h"

#include <wx/window.h>

namespace configapp {

IViewFrame* ViewFrameOf(wxWindow* window)
{
    return window ? dynamic_cast<IViewFrame*>(wxGetTopLevelParent(window)) : nullptr;
}

} // namespace configapp
