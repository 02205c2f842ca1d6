/*
 * Turns the document's item tree into an XML tree in memory and saves it only when complete. Build
 * sets up the shared state (m_out and the progress counters), then AddXmlLevel and
 * AddXmlItemElement descend together, one element per item. A cancel travels back as false through
 * the recursion to ExportXmlData, which then skips the save. The helpers that create elements use
 * m_out and so work only while Build runs.
 */
#include "configurator/io/CXmlExport.h"

#include "configurator/uiseam/ConfigStrings.h"
#include "configurator/uiseam/IConfigUI.h"
#include "configurator/io/XmlColumns.h"
#include "configurator/io/XmlValueText.h"

namespace configio {

using xml::CXmlDocument;
using xml::CXmlElement;

namespace {
constexpr UINT IDS_XML_STEP_ITEM = 40068;

} // namespace

// Gives the total for the progress display, 0 without a session. A table that reports a negative
// count adds nothing, so it cannot lower the sum that Build casts to size_t.
LONG CXmlExport::CountRows() const
{
    db::CSession* session = m_doc.GetDatabase().GetSession();
    if (!session) return 0;
    LONG total = 0;
    for (const configdb::CDataAccessBase* table : m_doc.GetTablesDef().GetTableList()) {
        const LONG rows = table->GetRowCount(*session);
        if (rows > 0) total += rows;
    }
    return total;
}

bool CXmlExport::Build(CXmlDocument& out)
{
    m_out = &out;
    m_done = 0;
    m_total = size_t(CountRows());
    CXmlElement root = out.CreateElement("Configuration");
    out.SetDocumentElement(root);
    AddXmlInfoElement(root);
    bool completed = true;
    // Without a root level the file holds just "info", and that counts as completed.
    if (configdb::CRootLevel* level = m_doc.GetRootLevel()) completed = AddXmlLevel(root, *level);
    m_out = nullptr;
    return completed;
}

HRESULT CXmlExport::ExportXmlData(const std::string& path)
{
    CXmlDocument out;
    if (!Build(out)) return E_ABORT;
    return out.Save(path);
}

void CXmlExport::AddXmlInfoElement(CXmlElement parent)
{
    CXmlElement info = m_out->CreateElement("info");
    if (m_stamp.versionRead) {
        CXmlDocument::SetAttribute(info, "company", m_stamp.company);
        CXmlDocument::SetAttribute(info, "product", m_stamp.product);
        CXmlDocument::SetAttribute(info, "version", m_stamp.version);
        CXmlDocument::SetAttribute(info, "date", m_stamp.date);
    }
    CXmlDocument::AppendChild(parent, info);
}

bool CXmlExport::AddXmlLevel(CXmlElement parent, configdb::CTagLevel& level)
{
    // A level whose rows cannot be read was reported by the loader; what
    // it has is written.
    m_doc.LoadLevelChildren(&level);
    for (const auto& child : level.GetLevels()) {
        // Filled by AddXmlItemElement and then used as the parent of the child's own level, which
        // gives the nesting.
        CXmlElement element;
        if (!AddXmlItemElement(parent, *child, element)) return false;
        if (configdb::CTagLevel* childLevel = child->AsLevel())
            if (!AddXmlLevel(element, *childLevel)) return false;
    }
    for (const auto& item : level.GetItems()) {
        CXmlElement element;
        if (!AddXmlItemElement(parent, *item, element)) return false;
    }
    return true;
}

bool CXmlExport::AddXmlItemElement(CXmlElement parent, configdb::CTagItem& item, CXmlElement& element)
{
    std::string path;
    m_doc.GetItemPath(path, &item);
    // Progress also carries the cancel answer. It is asked before the element is created, so a
    // cancelled item leaves nothing in the tree.
    if (!configuiseam::GetConfigUI().Progress(++m_done, m_total,
                                              configuiseam::FormatConfigString(IDS_XML_STEP_ITEM, path.c_str())))
        return false;
    element = m_out->CreateElement(item.GetTable()->GetTableName());
    AddXmlItemAttributes(element, item);
    CXmlDocument::AppendChild(parent, element);
    std::string name;
    m_doc.GetItemName(&item, name, false);
    CXmlDocument::SetText(element, name);
    return true;
}

void CXmlExport::AddXmlItemAttributes(CXmlElement element, configdb::CTagItem& item)
{
    const configdb::CDataAccessBase& table = *item.GetTable();
    const std::string& tableName = table.GetTableName();
    ULONG count = 0;
    const configdb::DAB_COLUMN_INFO* columns = table.GetColumnsInfo(&count);
    for (ULONG i = 0; i < count; ++i) {
        const configdb::DAB_COLUMN_INFO& column = columns[i];
        if (!IsExportedColumn(column)) continue;
        CComVariant value;
        m_doc.GetItemValue(value, &item, int(i), true);
        // The row's own ID is written only if FindReferencedTable finds something for this table.
        // Row 7 of a table "Tag" gets Tag_ID="Tag_7", the same text that a reference to it
        // produces below, so the two match as XML ids.
        if (column.role == configdb::DAB_ROLE_ID) {
            if (!m_doc.GetTablesDef().FindReferencedTable(tableName)) continue;
            if (auto text = XmlValueText(value))
                CXmlDocument::SetAttribute(element, tableName + "_ID", tableName + "_" + *text);
            continue;
        }
        std::optional<std::string> text = XmlValueText(value);
        if (!text) continue;
        if (column.role == configdb::DAB_ROLE_REFERENCE) {
            // An empty or 0 reference gets no attribute. Written out it would become an id such as
            // "Tag_0", and the import would wait for a row with that id.
            if (text->empty() || *text == "0") continue;
            *text = column.refTable + "_" + *text;
        }
        CXmlDocument::SetAttribute(element, tableName + "_" + column.name, *text);
    }
}

} // namespace configio
