/*
 * Carries out the XML commands from command id to closing message box. Each handler asks for a
 * file name, does its work and reports the outcome through the user-interface seam; leaving the
 * file dialog ends the command without a message. Import and validation share LoadValidated, so a
 * file reaches the database only after it passed the check that the validate command runs. Export
 * and import also record in m_cancelled whether the user broke them off.
 */
#include "configurator/io/CXmlCommands.h"

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/io/CXmlExport.h"
#include "configurator/io/CXmlSchemaBuilder.h"
#include "configurator/io/XmlFileNames.h"
#include "configurator/io/XmlLoad.h"

namespace configio {

namespace {
enum : UINT {
    IDS_XML_IMPORT_TITLE = 40053,
    IDS_XML_FILTER = 40054,
    IDS_XML_VALIDATE_TITLE = 40058,
    IDS_XML_VALID = 40059,
    IDS_XML_EXPORT_TITLE = 40060,
    IDS_XML_SCHEMA_TITLE = 40061,
    IDS_XML_EXPORT_FAILED = 40062,
    IDS_XML_SCHEMA_EXPORT_FAILED = 40063,
    IDS_XML_IMPORTED = 40064,
    IDS_XML_EXPORTED = 40065,
    IDS_XML_SCHEMA_EXPORTED = 40066,
    IDS_XML_EXPORT_CANCELLED = 40067,
    IDS_READ_ONLY = 50245,
};

// "XML Files (*.xml)\t*.XML\t...": description and pattern by turns.
std::vector<configuiseam::CFileDialogFilter> XmlFilters()
{
    std::vector<configuiseam::CFileDialogFilter> filters;
    const std::string text = configuiseam::LoadConfigString(IDS_XML_FILTER);
    std::vector<std::string> parts;
    // Only text closed by a tab becomes a part, so anything after the last tab is dropped.
    for (size_t start = 0, tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
        parts.push_back(text.substr(start, tab - start));
    // Parts are taken in pairs, and a description without a pattern is left out. "*.XML" is cut
    // after its last dot to "XML"; a pattern without a dot is passed on whole.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        const size_t dot = parts[i + 1].rfind('.');
        filters.push_back({parts[i], dot == std::string::npos ? parts[i + 1] : parts[i + 1].substr(dot + 1)});
    }
    return filters;
}

void Inform(UINT id)
{
    configuiseam::GetConfigUI().MessageBox(configuiseam::LoadConfigString(id),
                                           configuiseam::MB_OK | configuiseam::MB_ICONINFORMATION);
}
void Warn(UINT id)
{
    configuiseam::GetConfigUI().MessageBox(configuiseam::LoadConfigString(id),
                                           configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION);
}
} // namespace

void ShowXmlError(UINT id, const xml::CXmlParseError* error)
{
    std::string text = configuiseam::LoadConfigString(id) + "\n\n";
    if (error && error->errorCode != 0) text += error->reason;
    configuiseam::GetConfigUI().MessageBox(text, configuiseam::MB_OK | configuiseam::MB_ICONEXCLAMATION);
}

// True means the id is one of these commands, not that the command succeeded. The enabled state is
// not looked at here; the import and export handlers check it themselves.
bool CXmlCommands::OnCommand(UINT id)
{
    switch (id) {
    case ID_XML_IMPORT: OnImportXml(); return true;
    case ID_XML_VALIDATE: OnValidateXml(); return true;
    case ID_XML_EXPORT: OnExportXml(); return true;
    case ID_XML_EXPORT_SCHEMA: OnExportXmlSchema(); return true;
    default: return false;
    }
}

// Validation and the schema need only the table definitions, so they work without a connection.
// Export needs an open database, and import one that is not read-only as well.
bool CXmlCommands::IsCommandEnabled(UINT id) const
{
    switch (id) {
    case ID_XML_VALIDATE:
    case ID_XML_EXPORT_SCHEMA: return true;
    case ID_XML_EXPORT: return m_doc.IsConnected();
    case ID_XML_IMPORT: return m_doc.IsConnected() && !m_doc.IsReadOnly();
    default: return false;
    }
}

// On save, path enters the dialog with the default name and gets the extension afterwards; a file
// to open is taken as chosen.
bool CXmlCommands::PromptXmlFileName(std::string& path, UINT titleId, bool save, const std::string& defaultName)
{
    path = save ? defaultName : std::string();
    configuiseam::IConfigUI& ui = configuiseam::GetConfigUI();
    if (!(save ? ui.SaveFileDialog(path, configuiseam::LoadConfigString(titleId), "xml", XmlFilters())
               : ui.OpenFileDialog(path, XmlFilters())))
        return false;
    if (save) path = AddXmlExtension(path);
    return true;
}

bool CXmlCommands::LoadValidated(const std::string& path, xml::CXmlDocument& data)
{
    xml::CXmlParseError error;
    // A load failure is shown without a reason, while the other failures pass error on so that its
    // reason appears in the box. A result not listed counts as an invalid file.
    switch (LoadXmlFile(m_doc.GetTablesDef(), path, data, error)) {
    case 0: return true;
    case IDS_XML_LOAD_FAILED: ShowXmlError(IDS_XML_LOAD_FAILED, nullptr); return false;
    case IDS_XML_SCHEMA_FAILED: ShowXmlError(IDS_XML_SCHEMA_FAILED, &error); return false;
    default: ShowXmlError(IDS_XML_NOT_VALID, &error); return false;
    }
}

void CXmlCommands::OnImportXml()
{
    if (!m_doc.IsConnected()) return;
    if (m_doc.IsReadOnly()) {
        configuiseam::GetConfigUI().MessageBox(configuiseam::LoadConfigString(IDS_READ_ONLY),
                                               configuiseam::MB_OK | configuiseam::MB_ICONSTOP);
        return;
    }
    std::string path;
    if (m_importDialog) {
        // The dialog works on a copy, so cancelling it leaves the remembered options as they were.
        CXmlImportOptions chosen = m_importOptions;
        if (!m_importDialog(path, configuiseam::LoadConfigString(IDS_XML_IMPORT_TITLE), XmlFilters(), chosen)) return;
        m_importOptions = chosen;
    } else if (!configuiseam::GetConfigUI().OpenFileDialog(path, XmlFilters())) {
        return;
    }
    // Reset only once a file is chosen: after a dismissed dialog both members still describe the
    // run before. A file that fails validation leaves them at false and 0.
    m_cancelled = false;
    m_importWalks = 0;
    xml::CXmlDocument data;
    if (!LoadValidated(path, data)) return;
    CXmlImport import(m_doc, m_importOptions);
    bool failed = false;
    try {
        m_cancelled = !import.Import(data);
    } catch (const std::exception&) {
        // What was stored stays.
        failed = true;
    }
    // Read after the try block, so that the walks of a failed import are kept as well.
    m_importWalks = import.GetWalks();
    if (failed)
        ShowXmlError(IDS_XML_LOAD_FAILED, nullptr);
    else if (!m_cancelled)
        Inform(IDS_XML_IMPORTED);
}

void CXmlCommands::OnValidateXml()
{
    std::string path;
    if (!PromptXmlFileName(path, IDS_XML_VALIDATE_TITLE, false, {})) return;
    configuiseam::CWaitCursor wait;
    xml::CXmlDocument data;
    if (LoadValidated(path, data)) Inform(IDS_XML_VALID);
}

void CXmlCommands::OnExportXml()
{
    if (!IsCommandEnabled(ID_XML_EXPORT)) return;
    std::string path;
    if (!PromptXmlFileName(path, IDS_XML_EXPORT_TITLE, true, GetDefaultXmlFileName(m_doc.GetPathName(), false))) return;
    m_cancelled = false;
    const HRESULT hr = CXmlExport(m_doc, CXmlStamp::Make(m_clock)).ExportXmlData(path);
    // E_ABORT is itself a failure code, so it has to be tested before FAILED; otherwise a cancel
    // would show the export warning.
    if (hr == E_ABORT) {
        // Nothing was written: an existing file is as it was.
        m_cancelled = true;
        Inform(IDS_XML_EXPORT_CANCELLED);
    } else if (FAILED(hr)) {
        Warn(IDS_XML_EXPORT_FAILED);
    } else {
        Inform(IDS_XML_EXPORTED);
    }
}

void CXmlCommands::OnExportXmlSchema()
{
    std::string path;
    if (!PromptXmlFileName(path, IDS_XML_SCHEMA_TITLE, true, GetDefaultXmlFileName(m_doc.GetPathName(), true))) return;
    configuiseam::CWaitCursor wait;
    xml::CXmlDocument schema;
    CXmlSchemaBuilder(m_doc.GetTablesDef(), CXmlStamp::Make(m_clock)).Build(schema);
    if (FAILED(schema.Save(path)))
        Warn(IDS_XML_SCHEMA_EXPORT_FAILED);
    else
        Inform(IDS_XML_SCHEMA_EXPORTED);
}

} // namespace configio
