/*
 * Turns the toolkit's drag events into calls on an IDropView and reports the effect back. OnEnter,
 * OnDragOver and OnLeave go through DragEnter, DragOver and DragLeave, which keep the data object,
 * the last point and the view's last answer while a timer drives scrolling. A drop comes in two
 * steps: OnDrop settles the effect and ends the hover state, then OnData reads the bundle and
 * performs the drop with that effect. A set m_data marks a drag in progress; m_dropEffect carries
 * the choice from the first step to the second.
 */
#include "configurator/app/views/dragdrop/CDropTarget.h"

#include <algorithm>
#include <string>

#include <wx/menu.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include "configurator/app/common/AppIds.h"
#include "configurator/app/views/dragdrop/CDragData.h"
#include "configurator/app/views/dragdrop/CDragSource.h"

namespace configapp {
namespace {

using Support = configdoc::CDragDropScrollSupport;

wxDragResult ResultOf(DWORD effect)
{
    return effect == Support::DROPEFFECT_COPY   ? wxDragCopy
           : effect == Support::DROPEFFECT_MOVE ? wxDragMove
                                                : wxDragNone;
}

UINT RunPopup(wxWindow& window, const std::vector<configdoc::CDropMenuItem>& items, const wxPoint& point)
{
    wxMenu menu;
    for (const configdoc::CDropMenuItem& item : items) {
        if (item.command == 0)
            menu.AppendSeparator();
        else
            menu.Append(WxId(item.command), wxString::FromUTF8(item.text));
    }
    // The ids went through WxId when the items were added, so the choice goes back through
    // CommandId; a dismissed menu becomes 0.
    const int chosen = window.GetPopupMenuSelectionFromUser(menu, point);
    return chosen == wxID_NONE ? 0 : CommandId(chosen);
}

} // namespace

DWORD TrackRightDropMenu(wxWindow& window, const wxPoint& point, DWORD defaultEffect, DWORD allowedEffects,
                         const CDropMenuRunner& runner)
{
    const std::vector<configdoc::CDropMenuItem> items = Support::GetRightDropMenu(defaultEffect, allowedEffects);
    const UINT command = runner ? runner(window, items, point) : RunPopup(window, items, point);
    // Only a command the menu showed counts.
    const bool shown = std::any_of(items.begin(), items.end(),
                                   [&](const configdoc::CDropMenuItem& item) { return item.command == command; });
    return shown ? Support::GetDropMenuEffect(command) : Support::DROPEFFECT_NONE;
}

// The base class owns the CDragDataObject passed here; OnData later casts GetDataObject() back to
// that type.
CDropTarget::CDropTarget(wxWindow& window, IDropView& view, configdoc::CDragDropScrollSupport& scroll)
    : wxDropTarget(new CDragDataObject), m_window(window), m_view(view), m_scroll(scroll), m_timer(*this)
{
}

CDropTarget* CDropTarget::Attach(wxWindow& window, IDropView& view, configdoc::CDragDropScrollSupport& scroll)
{
    auto* target = new CDropTarget(window, view, scroll);
    window.SetDropTarget(target);
    return target;
}

DWORD CDropTarget::DragEnter(IDataObject* data, bool complete, bool rightButton, const wxPoint& point, bool ctrl)
{
    m_leavePending = false;
    m_data = data;
    m_complete = complete;
    m_rightButton = rightButton;
    m_scroll.ResetScroll();
    m_timer.Start(int(Support::kScrollInterval));
    // Ends in DragOver so that m_lastEffect is the view's answer for this drag, not one left from
    // the drag before.
    return DragOver(point, ctrl);
}

DWORD CDropTarget::DragOver(const wxPoint& point, bool ctrl)
{
    if (!m_data) return Support::DROPEFFECT_NONE;
    m_point = point;
    if (configdoc::IDragScrollView* scrollView = m_view.GetDragScrollView()) {
        const wxSize size = m_window.GetClientSize();
        m_scroll.DoDragScroll(*scrollView, Support::GetScrollCode(point.x, point.y, size.x, size.y));
    }
    const DWORD proposed = ctrl ? Support::DROPEFFECT_COPY : Support::DROPEFFECT_MOVE;
    const DWORD effect = m_view.OnDragOver(m_data, m_complete, point, proposed);
    // An answer other than exactly copy or move, such as both bits together, counts as a refusal.
    m_lastEffect =
        (effect == Support::DROPEFFECT_COPY || effect == Support::DROPEFFECT_MOVE) ? effect : Support::DROPEFFECT_NONE;
    return m_lastEffect;
}

void CDropTarget::DragLeave()
{
    m_leavePending = false;
    m_timer.Stop();
    // The view hears of a leave only while data is held, so a second call, as when a deferred
    // leave ran while the menu was open, does not notify it twice.
    if (m_data) m_view.OnDragLeave();
    m_data.Release();
    m_scroll.ResetScroll();
}

void CDropTarget::OnTimer()
{
    if (!m_data) {
        m_timer.Stop();
        return;
    }
    if (configdoc::IDragScrollView* scrollView = m_view.GetDragScrollView()) m_scroll.OnScrollTimer(*scrollView);
    // A resting pointer may send no events, so the tick uses the point of the last DragOver.
    m_view.OnDragTimer(m_point);
}

DWORD CDropTarget::ChooseDropEffect(const wxPoint& point)
{
    if (!m_data) return Support::DROPEFFECT_NONE;
    DWORD effect = m_lastEffect;
    // The image goes before the menu or the drop's own messages.
    EndDragImage();
    if (m_rightButton) {
        // The menu runs its own event loop, which would keep delivering ticks and scroll the view
        // beneath it.
        m_timer.Stop();
        effect = TrackRightDropMenu(m_window, point, m_lastEffect, Support::DROPEFFECT_COPY | Support::DROPEFFECT_MOVE,
                                    m_menuRunner);
    }
    // The highlight goes before the drop is done.
    DragLeave();
    return effect;
}

DWORD CDropTarget::PerformDrop(IDataObject* data, const wxPoint& point, DWORD effect)
{
    if (data == nullptr || effect == Support::DROPEFFECT_NONE) return Support::DROPEFFECT_NONE;
    const bool dropped = m_view.OnDrop(data, point, effect);
    // For a drag started in this process, RunDrag returns this effect in place of the toolkit's
    // result, so a refused drop is recorded too, as none.
    if (CLocalDrag* local = GetLocalDrag()) {
        local->dropped = true;
        local->effect = dropped ? effect : Support::DROPEFFECT_NONE;
    }
    return dropped ? effect : Support::DROPEFFECT_NONE;
}

// ---- wx ----

wxDragResult CDropTarget::OnEnter(wxCoord x, wxCoord y, wxDragResult)
{
    const bool ctrl = wxGetKeyState(WXK_CONTROL);
    if (CLocalDrag* local = GetLocalDrag())
        return ResultOf(DragEnter(local->data, true, local->rightButton, wxPoint(x, y), ctrl));
    // Another process: the offered formats by name, without content.
    std::vector<CNamedFormat> offered;
    bool rightButton = false;
    const std::string rightName = Support().GetRightDragFormatName();
    if (m_dragContext != nullptr)
        for (const GList* target = gdk_drag_context_list_targets(m_dragContext); target; target = target->next) {
            const std::string name = wxDataFormat(GdkAtom(target->data)).GetId().utf8_string();
            if (name == CDragDataObject::BundleName()) continue;
            // The right-drag name serves as a marker: its presence among the targets is how a drag
            // from another process tells that the right button is used.
            rightButton = rightButton || name == rightName;
            offered.push_back({name, std::nullopt});
        }
    // The names pass the view's filter here and the contents pass it again in OnData, so hover and
    // drop are judged by the same list of formats.
    return ResultOf(DragEnter(MakeDropData(FilterNamedFormats(std::move(offered), m_view.GetDropFormatNames())), false,
                              rightButton, wxPoint(x, y), ctrl));
}

wxDragResult CDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult)
{
    return ResultOf(DragOver(wxPoint(x, y), wxGetKeyState(WXK_CONTROL)));
}

// The toolkit sends a leave just before the drop; the drop still needs the
// drag, so the leave waits for the next turn of the loop and a drop (or a
// new enter) in the meantime takes its place.
void CDropTarget::OnLeave()
{
    m_leavePending = true;
    m_window.CallAfter([this] {
        if (m_leavePending) DragLeave();
    });
}

bool CDropTarget::OnDrop(wxCoord x, wxCoord y)
{
    // ChooseDropEffect runs DragLeave, which also cancels the waiting leave and releases m_data;
    // only m_dropEffect is left for OnData.
    m_dropEffect = ChooseDropEffect(wxPoint(x, y));
    if (m_dropEffect == Support::DROPEFFECT_NONE) return false;
    // The source learns the chosen effect (the menu may differ from the
    // effect shown while dragging).
    if (m_dragContext != nullptr)
        gdk_drag_status(m_dragContext, m_dropEffect == Support::DROPEFFECT_COPY ? GDK_ACTION_COPY : GDK_ACTION_MOVE,
                        m_dragTime);
    return true;
}

wxDragResult CDropTarget::OnData(wxCoord x, wxCoord y, wxDragResult)
{
    // Taken and cleared at once, so one choice serves one drop; data arriving without a new OnDrop
    // finds no effect and is turned down.
    const DWORD effect = m_dropEffect;
    m_dropEffect = Support::DROPEFFECT_NONE;
    // GetData fills the data object from the toolkit, so it has to succeed before GetReceived is
    // read.
    if (effect == Support::DROPEFFECT_NONE || !GetData()) return wxDragNone;
    const std::vector<BYTE>& bundle = static_cast<CDragDataObject*>(GetDataObject())->GetReceived();
    auto formats = DecodeDragBundle(bundle.data(), bundle.size());
    if (!formats) return wxDragNone;
    return ResultOf(PerformDrop(MakeDropData(FilterNamedFormats(std::move(*formats), m_view.GetDropFormatNames())),
                                wxPoint(x, y), effect));
}

} // namespace configapp
