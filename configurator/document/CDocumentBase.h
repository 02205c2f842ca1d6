// The plain document part under the configurator's document: its path
// name and title, the modified flag (the form of the current item holds
// changes not yet saved) and the views that observe it. Every change is
// announced to every registered view, except the one that made it, with an
// update hint and the item concerned. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "configurator/database/CTagItem.h"

namespace configdoc {

// Where a request came from: the tree view (its context menu is the tree's
// edit menu), the item list, or any other view.
enum class EViewKind { Other, Tree, List };

// What changed, as the document tells its views.
enum class EUpdateHint : int {
    TreeFreed = 1,
    PanesRearranged = 2,
    Inserted = 3,
    Stored = 4,
    Removed = 5,
    SortChanged = 6,
    ColumnVisibility = 7,
    Language = 8,
    EditState = 9,
    SavedUnchanged = 10,
    CutMark = 11,
    BatchBegins = 13,
    BatchEnds = 14,
    Options = 15,
    SubtreeReloaded = 16,
};

// The object of the column-visibility hint: the column key and whether the
// column is shown now.
struct CDAColVisChanged {
    UINT key = 0;
    bool visible = false;
};

// A view of the document.
class IDocumentView {
public:
    virtual ~IDocumentView() = default;
    // item: the one the hint concerns or null; column: set for the
    // column-visibility hint only.
    virtual void OnUpdate(IDocumentView* sender, EUpdateHint hint, configdb::CTagItem* item,
                          const CDAColVisChanged* column) = 0;
    virtual EViewKind GetViewKind() const { return EViewKind::Other; }
};

class CDocumentBase {
public:
    CDocumentBase();
    virtual ~CDocumentBase() = default;
    CDocumentBase(const CDocumentBase&) = delete;
    CDocumentBase& operator=(const CDocumentBase&) = delete;

    void AddView(IDocumentView* view);
    void RemoveView(IDocumentView* view);
    // Tells every view but the sender; a view may add or remove views while
    // it is told (those removed are not told any more).
    void UpdateAllViews(IDocumentView* sender, EUpdateHint hint, configdb::CTagItem* item = nullptr,
                        const CDAColVisChanged* column = nullptr);

    const std::string& GetPathName() const { return m_pathName; }
    // The title becomes the file name of the path.
    void SetPathName(const std::string& path);
    void ClearPathName() { m_pathName.clear(); }
    const std::string& GetTitle() const { return m_title; }
    void SetTitle(const std::string& title) { m_title = title; }
    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified = true) { m_modified = modified; }

private:
    std::vector<IDocumentView*> m_views;
    std::string m_pathName;
    std::string m_title;
    bool m_modified = false;
};

} // namespace configdoc
