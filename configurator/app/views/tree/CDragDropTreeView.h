// A tree pane that takes part in drag and drop: it drags nodes with either
// mouse button, takes drops through the shared drop target, highlights the
// node under the pointer, opens a closed node the pointer rests on and
// scrolls at its edges. What a drag carries, where data may go and what a
// drop does, a derived view decides. User-interface thread only.
#pragma once

#include <functional>

#include "configurator/app/common/CPaneView.h"
#include "configurator/document/CDragDropScrollSupport.h"
#include "configurator/app/views/dragdrop/CDropTarget.h"
#include "configurator/app/views/dragdrop/IDropView.h"
#include "configurator/app/views/tree/CItemTreeCtrl.h"

namespace configapp {

class CDragDropTreeView : public CPaneView,
                          public configdoc::CDragDropScrollSupport,
                          public IDropView,
                          public configdoc::IDragScrollView {
public:
    using CClock = configdoc::CDragDropScrollSupport::CClock;

    CDragDropTreeView(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass,
                      long treeStyle);

    CItemTreeCtrl& GetTree() const { return *m_tree; }
    CDropTarget& GetTreeDropTarget() const { return *m_dropTarget; }
    // The document's handle of a node (0 for none).
    DWORD GetNodeHandle(const wxTreeItemId& node) const;
    // The node under a point of the tree's client area.
    wxTreeItemId HitTestNode(const wxPoint& point) const;
    wxTreeItemId GetDropHighlight() const { return m_dropHighlight; }
    // Replaces the clock of the rest before a node opens (tests).
    void SetRestClock(CClock clock) { m_clock = std::move(clock); }

    // Opens the node.
    virtual void ExpandItem(const wxTreeItemId& node) { m_tree->Expand(node); }
    // How long the pointer rests on a closed node before it opens (ms).
    virtual DWORD GetExpandDelay() const { return 1000; }

    // IDropView
    DWORD OnDragOver(IDataObject* data, bool complete, const wxPoint& point, DWORD proposed) override;
    void OnDragLeave() override;
    bool OnDrop(IDataObject* data, const wxPoint& point, DWORD effect) override;
    void OnDragTimer(const wxPoint& point) override;
    configdoc::IDragScrollView* GetDragScrollView() override { return this; }
    // IDragScrollView
    bool GetScrollInfo(int bar, int& minimum, int& maximum, int& limit, int& position) override;
    void ScrollLine(int bar, int code, int position) override;

protected:
    // The view's answers for a node: the effect of a drop there (the
    // proposed one or none), the drop itself, and the start of a drag.
    virtual DWORD GetNodeDropEffect(const wxTreeItemId& node, IDataObject* data, bool complete, DWORD proposed) = 0;
    virtual bool DropOnNode(const wxTreeItemId& node, IDataObject* data, DWORD effect) = 0;
    virtual bool BeginDragItem(const wxTreeItemId& node, DWORD handle, bool rightButton) = 0;

private:
    void SetDropHighlight(const wxTreeItemId& node);
    // Opens the highlighted node once the pointer rested long enough.
    void CheckRest();

    CItemTreeCtrl* m_tree;
    CDropTarget* m_dropTarget;
    CClock m_clock;
    wxTreeItemId m_dropHighlight;
    bool m_resting = false; // timing the rest on the highlighted node
    DWORD m_restStart = 0;
};

} // namespace configapp
