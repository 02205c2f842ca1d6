// What the document asks of the main window. The application implements
// it with its frame; tests script it. With none installed the document
// behaves as without a main window: nothing is shown and it is never busy.
// User-interface thread only.
#pragma once

#include <string>

#include "configurator/document/CDocumentBase.h"
#include "platform/win/WinTypes.h"

namespace configdoc {

class IMainFrame {
public:
    virtual ~IMainFrame() = default;

    // True while the frame pumps messages on behalf of a long operation;
    // the document then refuses to close.
    virtual bool IsBusy() const = 0;
    // The table of the current level for the dynamic menus (empty: none);
    // rebuilt when asked.
    virtual void UpdateDynamicMenus(const std::string& tableName, bool rebuild) = 0;
    // Saves the form of the right-hand pane when it shows one; false when
    // a form is shown and saving it failed.
    virtual bool SaveItemForm() = 0;
    // The list view class the frame shows on the right-hand side.
    virtual std::string GetListViewClass() const = 0;
    // Shows these view classes on the right-hand side, an empty name for no
    // pane (WM_APP+1).
    virtual void PostShowViews(const std::string& listViewClass, const std::string& formViewClass) = 0;
    // Whether the right-hand side shows a form now.
    virtual bool HasFormPane() const = 0;
    // Activates the form view (WM_APP+2).
    virtual void ActivateFormView() = 0;
    // Posts a command to a view: the tree view, the item list, or the
    // active view (the list when none is active).
    virtual void PostViewCommand(EViewKind target, UINT commandId) = 0;
    // Runs the initial update of every view for the document and shows the
    // frame with its new title.
    virtual void ReinitViews() = 0;
    virtual void AddToRecentFileList(const std::string& path) = 0;
};

} // namespace configdoc
