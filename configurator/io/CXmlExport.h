// Writes the configuration held in the document's item tree as one XML
// file: "Configuration" with "info" and one element per root row, nested as
// the items are, each named after its SQL table, with the item's name as
// its text and its column values as attributes; references between rows
// travel as XML ids (table name, "_", row ID). Progress and cancel go
// through the user-interface seam. A cancelled or failed export writes
// nothing: the file is written beside the target and renamed over it only
// when the whole tree was built. User-interface thread only.
#pragma once

#include <string>

#include "configurator/document/COPCDocument.h"
#include "configurator/io/XmlStamp.h"
#include "platform/xml/XmlDocument.h"

namespace configio {

class CXmlExport {
public:
    CXmlExport(configdoc::COPCDocument& doc, CXmlStamp stamp) : m_doc(doc), m_stamp(std::move(stamp)) {}

    // Builds the whole file in memory; false when the user cancelled.
    bool Build(xml::CXmlDocument& out);
    // Builds and saves: S_OK, E_ABORT when cancelled (nothing written), or
    // the failure of the save (an existing file stays as it was).
    HRESULT ExportXmlData(const std::string& path);

private:
    void AddXmlInfoElement(xml::CXmlElement parent);
    // False when the user cancelled.
    bool AddXmlLevel(xml::CXmlElement parent, configdb::CTagLevel& level);
    bool AddXmlItemElement(xml::CXmlElement parent, configdb::CTagItem& item, xml::CXmlElement& element);
    void AddXmlItemAttributes(xml::CXmlElement element, configdb::CTagItem& item);
    LONG CountRows() const;

    configdoc::COPCDocument& m_doc;
    CXmlStamp m_stamp;
    xml::CXmlDocument* m_out = nullptr;
    size_t m_done = 0;
    size_t m_total = 0;
};

} // namespace configio
