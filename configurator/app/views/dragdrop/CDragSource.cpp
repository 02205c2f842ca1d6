#include "configurator/app/views/dragdrop/CDragSource.h"

#include <wx/dnd.h>
#include <wx/timer.h>

#include <gtk/gtk.h>

#include "configurator/document/CDragDropScrollSupport.h"
#include "configurator/app/views/dragdrop/CDragData.h"

namespace configapp {
namespace {

CLocalDrag* g_localDrag = nullptr;

// Puts the picture on the drag once it runs: wx sets an icon of its own
// when the drag begins, and GTK draws a picture it is given itself.
class CDragIcon final : public wxTimer {
public:
    CDragIcon(wxDropSource& source, const wxBitmap& image) : m_source(source), m_image(image) {}
    void Show()
    {
        if (m_image.IsOk()) Start(1, wxTIMER_ONE_SHOT);
    }
    void Notify() override { Set(m_image.GetPixbuf()); }
    // The picture goes; the drag runs on.
    void End()
    {
        Stop();
        if (!m_image.IsOk()) return;
        m_image = wxNullBitmap;
        GdkPixbuf* blank = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
        gdk_pixbuf_fill(blank, 0);
        Set(blank);
        g_object_unref(blank);
    }

private:
    void Set(GdkPixbuf* picture)
    {
        if (m_source.m_dragContext != nullptr && picture != nullptr)
            gtk_drag_set_icon_pixbuf(m_source.m_dragContext, picture, 0, 0);
    }

    wxDropSource& m_source;
    wxBitmap m_image;
};

} // namespace

CLocalDrag* GetLocalDrag()
{
    return g_localDrag;
}

void EndDragImage()
{
    if (g_localDrag != nullptr && g_localDrag->endImage) g_localDrag->endImage();
}

DWORD RunDrag(wxWindow& window, IDataObject* data, bool rightButton, const wxBitmap& image)
{
    using Support = configdoc::CDragDropScrollSupport;
    if (data == nullptr || g_localDrag != nullptr) return Support::DROPEFFECT_NONE;
    std::vector<std::string> extra;
    if (rightButton) extra.push_back(Support().GetRightDragFormatName());
    CDragDataObject offered(data, extra);
    wxDropSource source(offered, &window);
    CDragIcon icon(source, image);
    CLocalDrag local{data, rightButton, false, 0, [&icon] { icon.End(); }};
    g_localDrag = &local;
    icon.Show();
    const wxDragResult result = source.DoDragDrop(wxDrag_AllowMove);
    icon.Stop();
    g_localDrag = nullptr;
    // A target here knows what it did; one elsewhere tells the desktop.
    if (local.dropped) return local.effect;
    if (result == wxDragCopy) return Support::DROPEFFECT_COPY;
    if (result == wxDragMove) return Support::DROPEFFECT_MOVE;
    return Support::DROPEFFECT_NONE;
}

} // namespace configapp
