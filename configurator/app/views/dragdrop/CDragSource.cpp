#include "configurator/app/views/dragdrop/CDragSource.h"

#include <wx/dnd.h>

#include "configurator/app/document/CDragDropScrollSupport.h"
#include "configurator/app/views/dragdrop/CDragData.h"

namespace configapp {
namespace {
CLocalDrag* g_localDrag = nullptr;
} // namespace

CLocalDrag* GetLocalDrag() { return g_localDrag; }

DWORD RunDrag(wxWindow& window, IDataObject* data, bool rightButton, const wxIcon& image)
{
    using Support = configdoc::CDragDropScrollSupport;
    if (data == nullptr || g_localDrag != nullptr) return Support::DROPEFFECT_NONE;
    std::vector<std::string> extra;
    if (rightButton) extra.push_back(Support().GetRightDragFormatName());
    CDragDataObject offered(data, extra);
    wxDropSource source(offered, &window, image, image, image);
    CLocalDrag local{data, rightButton};
    g_localDrag = &local;
    const wxDragResult result = source.DoDragDrop(wxDrag_AllowMove);
    g_localDrag = nullptr;
    // A target here knows what it did; one elsewhere tells the desktop.
    if (local.dropped) return local.effect;
    if (result == wxDragCopy) return Support::DROPEFFECT_COPY;
    if (result == wxDragMove) return Support::DROPEFFECT_MOVE;
    return Support::DROPEFFECT_NONE;
}

} // namespace configapp
