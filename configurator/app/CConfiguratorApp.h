// The configurator's application: it decides once, from its executable's
// file name, whether it runs as the standard or the OEM edition (registry
// key, menus, toolbar), starts the user options, the document and the main
// window, opens the file named on the command line or else the runtime's
// active database, and saves the options at exit (the active-database pair
// is written by Make Active alone). It is the last stop of the command
// routing (About). User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>

#include "configurator/app/common/CPaneView.h"
#include "configurator/app/frame/CRecentFileList.h"
#include "configurator/app/CWxClipboard.h"
#include "configurator/app/CWxConfigUI.h"
#include "configurator/document/COPCDocument.h"
#include "configurator/document/IDatabaseExporter.h"
#include "configurator/document/ITableCsvTransfer.h"

namespace configapp {

class CMainFrame;

// The OEM edition's executable: this name in any letter case, with or
// without ".EXE"; a path's folders do not count.
bool IsOemExecutableName(const std::string& path);
inline constexpr char kOemExecutableName[] = "CORVELLOETHERNETCONFIGURATOR";

class CConfiguratorApp : public wxApp {
public:
    // The edition from the running executable's name.
    CConfiguratorApp();

    bool OnInit() override;
    int OnExit() override;
    // Start-up once the apartment is joined: options, document, frame, the
    // file of args[0] (or the active database), and the window without a
    // database when that can't be opened; false ends the program.
    bool InitInstance(const std::vector<std::string>& args);
    // Saves the options and the recent-file list; the frame is gone by then.
    void ExitInstance();
    // The frame and its views gone (they observe the document), the options
    // saved, the document closed.
    void ShutDown();

    bool IsOemEdition() const { return m_oem; }
    void SetOemEdition(bool oem) { m_oem = oem; }
    CMainFrame* GetMainFrame() const { return m_frame; }
    configdoc::COPCDocument* GetDocument() const { return m_document.get(); }
    CViewClasses& GetViewClasses() { return m_viewClasses; }
    // The document class of the edition (given the OEM flag).
    using DocumentFactory = std::function<std::unique_ptr<configdoc::COPCDocument>(bool oemEdition)>;
    void SetDocumentFactory(DocumentFactory factory) { m_documentFactory = std::move(factory); }
    const DocumentFactory& GetDocumentFactory() const { return m_documentFactory; }
    // The live monitor's connection to the DA server, in the frame's
    // language (1033 without a frame).
    std::unique_ptr<configdoc::IMonitorConnection> MakeMonitorConnection() const;
    // About: the maker's About component, else dialog 100.
    void OnAppAbout();

private:
    bool m_oem = false;
    bool m_comInitialized = false;
    CWxConfigUI m_ui;
    CWxClipboard m_clipboard;
    CViewClasses m_viewClasses;
    CRecentFileList m_recentFiles;
    DocumentFactory m_documentFactory;
    // What the document runs its file transfers through; they outlive it.
    std::unique_ptr<configdoc::ITableCsvTransfer> m_csvTransfer;
    std::unique_ptr<configdoc::IDatabaseExporter> m_exporter;
    std::unique_ptr<configdoc::COPCDocument> m_document;
    CMainFrame* m_frame = nullptr;
};

// The view classes of the panes, registered at start-up.
void RegisterViewClasses(CViewClasses& classes);

} // namespace configapp
