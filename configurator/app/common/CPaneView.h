// What the panes of the main window show: a window that observes the
// document, named by its view class. The frame creates views through the
// view classes registered with it (CViewClasses) and routes commands to the
// active view first; a view handles a command by binding wxEVT_MENU and
// wxEVT_UPDATE_UI for its id (WxId) on itself. User-interface thread only.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <wx/panel.h>

#include "configurator/document/COPCDocument.h"

namespace configapp {

// The view classes the frame shows in its panes.
inline constexpr char kTreeViewClass[] = "CLeftView";
inline constexpr char kListViewClass[] = "CVelmoraConfiguratorView";
inline constexpr char kMonitorViewClass[] = "CMonitorView";

class CPaneView : public wxPanel, public configdoc::IDocumentView {
public:
    // Registers with the document; unregisters when destroyed.
    CPaneView(wxWindow* parent, configdoc::COPCDocument& document, std::string viewClass);
    ~CPaneView() override;

    const std::string& GetViewClass() const { return m_viewClass; }
    configdoc::COPCDocument& GetDocument() const { return m_document; }
    // After creation and when the document was opened anew.
    virtual void OnInitialUpdate() {}
    void OnUpdate(configdoc::IDocumentView* sender, configdoc::EUpdateHint hint, configdb::CTagItem* item,
                  const configdoc::CDAColVisChanged* column) override
    {
    }

    // The list display of a list view: mode 0 large icons, 1 details,
    // 2 small icons, 3 list; -1 for a view that is no list.
    virtual int GetListMode() const { return -1; }
    virtual void SetListMode(int mode) {}
    // The items a list shows and selects (the status bar counts them).
    virtual int GetItemCount() const { return 0; }
    virtual int GetSelectedCount() const { return 0; }
    // A tree view moves its selection by the Go commands (40030 to 40039):
    // whether it can, and with execute, does.
    virtual bool Go(UINT commandId, bool execute) { return false; }
    // A form saves what it holds; false when that failed.
    virtual bool SaveForm() { return true; }
    // The size a form's controls need unscrolled; none for other views.
    virtual wxSize GetContentSize() const { return wxSize(); }

private:
    configdoc::COPCDocument& m_document;
    std::string m_viewClass;
};

// The view classes by name. A class nobody registered gets a stand-in view
// that shows its name, so that every pane works before its view exists.
class CViewClasses {
public:
    using Factory = std::function<CPaneView*(wxWindow* parent, configdoc::COPCDocument& document)>;
    void Register(const std::string& viewClass, Factory factory) { m_factories[viewClass] = std::move(factory); }
    CPaneView* Create(const std::string& viewClass, wxWindow* parent, configdoc::COPCDocument& document) const;

private:
    std::map<std::string, Factory> m_factories;
};

// The stand-in view: the class name in the middle of the pane; as a list
// it keeps its display mode.
class CStandInView : public CPaneView {
public:
    CStandInView(wxWindow* parent, configdoc::COPCDocument& document, const std::string& viewClass, bool isList);
    int GetListMode() const override { return m_isList ? m_mode : -1; }
    void SetListMode(int mode) override { m_mode = mode; }

private:
    bool m_isList;
    int m_mode = 1;
};

} // namespace configapp
