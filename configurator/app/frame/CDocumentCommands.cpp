/*
 * Connects menu ids to document operations. The constructor binds each command to a handler that
 * calls the document and, where a state exists, to an update handler that sets the menu entry.
 * Plain commands and OEM commands come from tables, the CSV and XML ones from their ids, which are
 * passed on as they are. The OEM part is added if the document turns out to be of that class, and
 * the dialogs lent to it are taken back in the destructor. The document must outlive this object.
 */
#include "configurator/app/frame/CDocumentCommands.h"

#include <functional>
#include <utility>

#include "configurator/app/common/AppIds.h"
#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/io/ui/IoDialogs.h"

namespace configapp {

CDocumentCommands::CDocumentCommands(configdoc::COPCDocument& document, std::function<void()> closeMonitorView)
    : m_document(document)
{
    using Doc = configdoc::COPCDocument;
    struct CCommand {
        UINT id;
        void (Doc::*run)();
        bool (Doc::*can)(); // null: always enabled
    };
    // The table is static and shared, so it holds member pointers and no document; the handlers
    // below supply m_document. A new plain command needs one row here.
    static const CCommand commands[] = {
        {ID_FILE_NEW, &Doc::OnFileNew, nullptr},
        {ID_FILE_OPEN, &Doc::OnFileOpen, nullptr},
        {ID_FILE_SAVE_AS, &Doc::OnFileSaveAs, &Doc::CanFileSaveAs},
        {ID_GLOBAL_REFRESH, &Doc::OnGlobalRefresh, &Doc::CanGlobalRefresh},
        {ID_SUBTREE_REFRESH, &Doc::OnSubtreeRefresh, &Doc::CanSubtreeRefresh},
        {ID_DIALOG_VIEW, &Doc::OnDialogView, nullptr},
        {ID_MAKE_ACTIVE, &Doc::OnMakeActive, &Doc::CanMakeActive},
        {ID_EXPORT_ALL, &Doc::OnExportAll, &Doc::CanExportAll},
        {ID_DB_PROPERTIES, &Doc::OnDBProperties, &Doc::CanDBProperties},
    };
    for (const CCommand& command : commands) {
        // run is copied into the handler because the loop variable is gone when a command arrives.
        Bind(
            wxEVT_MENU, [this, run = command.run](wxCommandEvent&) { std::invoke(run, m_document); }, WxId(command.id));
        // A row without a can function gets no update handler, and so nothing here changes the
        // state of its entry.
        if (command.can)
            Bind(
                wxEVT_UPDATE_UI,
                [this, can = command.can](wxUpdateUIEvent& event) { event.Enable(std::invoke(can, m_document)); },
                WxId(command.id));
    }
    // Compaction, reached by its id alone.
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { m_document.OnCompactRepair(); }, WxId(ID_COMPACT_REPAIR));
    // The CSV commands of the File menu, as the edition offers them.
    for (UINT id = configdoc::ID_EXPORT_CSV_FIRST; id <= configdoc::ID_IMPORT_CSV_LAST; ++id) {
        // The loop takes each number from the first export id to the last import id; these two are
        // left out, so their events pass through this object unhandled.
        if (id == ID_EXPORT_CSV_DEVICES || id == ID_IMPORT_CSV_DEVICES) continue;
        Bind(
            wxEVT_MENU, [this, id](wxCommandEvent&) { m_document.OnCsvCommand(id); }, WxId(id));
        Bind(
            wxEVT_UPDATE_UI, [this, id](wxUpdateUIEvent& event) { event.Enable(m_document.IsCsvCommandEnabled(id)); },
            WxId(id));
    }
    // The XML commands, reached by their ids alone.
    m_xml = std::make_unique<configio::CXmlCommands>(document);
    // Comes before the commands are bound, so that an import has its dialog by the time it can be
    // started.
    configui::InstallXmlImportDialog(*m_xml);
    for (UINT id : {configio::ID_XML_IMPORT, configio::ID_XML_VALIDATE, configio::ID_XML_EXPORT,
                    configio::ID_XML_EXPORT_SCHEMA}) {
        Bind(
            wxEVT_MENU, [this, id](wxCommandEvent&) { m_xml->OnCommand(id); }, WxId(id));
        Bind(
            wxEVT_UPDATE_UI, [this, id](wxUpdateUIEvent& event) { event.Enable(m_xml->IsCommandEnabled(id)); },
            WxId(id));
    }
    // The OEM edition's Auto Config and its own CSV file.
    auto* oem = dynamic_cast<configauto::CCorvelloConfiguratorDoc*>(&document);
    // For another document class the set-up ends here, and closeMonitorView is dropped unused.
    if (oem == nullptr) return;
    using Oem = configauto::CCorvelloConfiguratorDoc;
    m_autoConfigDialogs = std::make_unique<CAutoConfigDialogs>(std::move(closeMonitorView));
    // The document gets a plain pointer while the ownership stays here; the destructor has to
    // clear it.
    oem->SetAutoConfigDialogs(m_autoConfigDialogs.get());
    static const std::pair<UINT, void (Oem::*)()> oemCommands[] = {
        {configauto::ID_EDIT_AUTO_CONFIG, &Oem::OnAutoConfig},
        {configauto::ID_FILE_CORVELLO_EXPORT_CSV, &Oem::OnExportCsv},
        {configauto::ID_FILE_CORVELLO_REEXPORT_CSV, &Oem::OnReexportCsv},
        {configauto::ID_FILE_CORVELLO_IMPORT_CSV, &Oem::OnImportCsv},
        {configauto::ID_FILE_CORVELLO_REIMPORT_CSV, &Oem::OnReimportCsv},
    };
    for (const auto& [id, run] : oemCommands) {
        // run = run makes a copy: a structured binding refers to the table row, and the explicit
        // capture avoids relying on it. oem is the same object as m_document.
        Bind(
            wxEVT_MENU, [oem, run = run](wxCommandEvent&) { std::invoke(run, oem); }, WxId(id));
        Bind(
            wxEVT_UPDATE_UI, [oem, id = id](wxUpdateUIEvent& event) { event.Enable(oem->IsOemCommandEnabled(id)); },
            WxId(id));
    }
}

CDocumentCommands::~CDocumentCommands()
{
    // Runs before the members are destroyed, so the document lets go of the dialogs while they
    // still exist. It reaches into the document, which must therefore be alive.
    if (auto* oem = dynamic_cast<configauto::CCorvelloConfiguratorDoc*>(&m_document))
        oem->SetAutoConfigDialogs(nullptr);
}

} // namespace configapp
