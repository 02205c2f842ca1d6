// The document's XML commands, reached by their command ids (no menu entry,
// toolbar button or accelerator carries them): 40049 checks a file against
// the schema of the current table definitions, 40050 exports the
// configuration, 40051 writes the schema. File dialogs, message boxes, the
// wait cursor and progress go through the user-interface seam.
// User-interface thread only.
#pragma once

#include <string>

#include "configurator/app/document/COPCDocument.h"
#include "configurator/io/XmlStamp.h"
#include "platform/xml/XmlDocument.h"

namespace configio {

enum : UINT {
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
    // The last export was cancelled by the user.
    bool WasCancelled() const { return m_cancelled; }

private:
    void OnValidateXml();
    void OnExportXml();
    void OnExportXmlSchema();
    bool PromptXmlFileName(std::string& path, UINT titleId, bool save, const std::string& defaultName);

    configdoc::COPCDocument& m_doc;
    CLocalClock m_clock;
    bool m_cancelled = false;
};

// One warning box: the string of id and, when error has a code, two line
// breaks and its reason.
void ShowXmlError(UINT id, const xml::CXmlParseError* error);

} // namespace configio
