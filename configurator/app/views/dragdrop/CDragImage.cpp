/*
 * Builds a drag's label in two passes over one memory DC: it measures the picture and the
 * shortened name to size the bitmap, then paints background, border, picture and text into it.
 */
#include "configurator/app/views/dragdrop/CDragImage.h"

#include <algorithm>

#include <wx/control.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

namespace configapp {

namespace {
constexpr int kPadding = 3;
constexpr int kMaxTextWidth = 300; // long names are cut with an ellipsis
} // namespace

wxBitmap MakeDragImage(const wxWindow& window, const wxImageList* images, int image, const wxString& name)
{
    // An index outside the list counts as no picture, so the label then shows the name alone.
    const bool hasPicture = images != nullptr && image >= 0 && image < images->GetImageCount();
    if (!hasPicture && name.empty()) return wxNullBitmap;
    wxSize picture(0, 0);
    if (hasPicture) picture = images->GetSize();
    wxMemoryDC dc;
    dc.SetFont(window.GetFont());
    // The font is set first because both the cut and the measuring below go by the DC's font.
    const wxString text = wxControl::Ellipsize(name, dc, wxELLIPSIZE_END, kMaxTextWidth);
    const wxSize textSize = text.empty() ? wxSize(0, 0) : dc.GetTextExtent(text);
    const int gap = hasPicture && !text.empty() ? kPadding : 0;
    // A 16x16 picture and a 50x14 text give 22 high (16 + 6) and 75 wide (16 + 3 + 50 + 6).
    const int height = std::max(picture.y, textSize.y) + 2 * kPadding;
    const int width = picture.x + gap + textSize.x + 2 * kPadding;
    // Opaque: the desktop shows the drag icon without blending.
    wxBitmap bitmap(width, height, 24);
    dc.SelectObject(bitmap);
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
    dc.Clear();
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, width, height);
    if (hasPicture) dc.DrawBitmap(images->GetBitmap(image), kPadding, (height - picture.y) / 2, true);
    if (!text.empty()) {
        dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
        dc.DrawText(text, kPadding + picture.x + gap, (height - textSize.y) / 2);
    }
    // The bitmap must leave the DC before it is used elsewhere.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

} // namespace configapp
