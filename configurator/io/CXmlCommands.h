// The document's XML commands, reached by their command ids (no menu entry,
// toolbar button or accelerator carries them): 40048 imports a file into the
// open database, 40049 checks a file against the schema of the current table
// definitions, 40050 exports the configuration, 40051 writes the schema. The
// import's options live here, as long as the document's commands do. File
// dialogs, message boxes, the wait cursor and progress go through the
// user-interface seam.
// User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "configurator/document/COPCDocument.h"
#include "configurator/io/CXmlImport.h"
#include "configurator/io/XmlStamp.h"
#include "platform/xml/XmlDocument.h"

namespace configio {

enum : UINT {
    ID_XML_IMPORT = 40048,
    ID_XML_VALIDATE = 40049,
    ID_XML_EXPORT = 40050,
    ID_XML_EXPORT_SCHEMA = 40051,
};

class CXmlCommands {
public:
    // clock: the local time written into the files (the current one when
    // empty).
    explicit CXmlCommands(configdoc::COPCDocument& doc, CLocalClock clock = {}) : m_doc(doc), m_clock(std::move(clock))
    {
    }

    // False for an id that is none of these commands.
    bool OnCommand(UINT id);
    bool IsCommandEnabled(UINT id) const;
    // The last export or import was cancelled by the user.
    bool WasCancelled() const { return m_cancelled; }
    // What the import may do, as the import dialog last chose.
    CXmlImportOptions& GetImportOptions() { return m_importOptions; }
    // The walks of the last import.
    int GetImportWalks() const { return m_importWalks; }
    // The import's file dialog with its two choices: path receives the
    // file, options hold the choices in and out; false on cancel. Without
    // one the plain file dialog asks and the choices stay.
    using CImportDialog =
        std::function<bool(std::string& path, const std::string& title,
                           const std::vector<configuiseam::CFileDialogFilter>& filters, CXmlImportOptions& options)>;
    void SetImportDialog(CImportDialog dialog) { m_importDialog = std::move(dialog); }

private:
    void OnImportXml();
    void OnValidateXml();
    void OnExportXml();
    void OnExportXmlSchema();
    // Loads and validates; a failure is shown.
    bool LoadValidated(const std::string& path, xml::CXmlDocument& data);
    bool PromptXmlFileName(std::string& path, UINT titleId, bool save, const std::string& defaultName);

    configdoc::COPCDocument& m_doc;
    CLocalClock m_clock;
    bool m_cancelled = false;
    CXmlImportOptions m_importOptions;
    int m_importWalks = 0;
    CImportDialog m_importDialog;
};

// One warning box: the string of id and, when error has a code, two line
// breaks and its reason.
void ShowXmlError(UINT id, const xml::CXmlParseError* error);

} // namespace configio
