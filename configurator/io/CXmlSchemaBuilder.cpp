/*
 * Turns the tree of table definitions into an XDR schema in two passes: Collect merges the tree
 * nodes into one entry per SQL name, then AddSchemaElementType walks those entries from the root
 * tables and writes the declarations. Element and attribute types of the tables go in front of
 * m_insertionPoint, which then moves to the new node, so a type declared while its parent is being
 * filled lands ahead of that parent. Build sets the document pointer and the insertion point that
 * the Add methods rely on, so those run only beneath it.
 */
#include "configurator/io/CXmlSchemaBuilder.h"

#include <algorithm>

#include "configurator/database/ValueTypes.h"
#include "configurator/io/XmlColumns.h"
#include "configurator/io/XmlValueText.h"

namespace configio {

using configdb::CDataAccessBase;
using xml::CXmlDocument;
using xml::CXmlElement;

CXmlSchemaBuilder::CXmlSchemaBuilder(const configdb::CTablesDef& tables, CXmlStamp stamp)
    : m_tables(tables), m_stamp(std::move(stamp))
{
}

// Merges all nodes below this one into m_entries and lists the names of the direct children in
// into. A table found at several places ends with the union of the children seen there. into may
// itself be the children list of an entry; std::map leaves its elements in place while others are
// inserted, so the reference survives the recursion.
void CXmlSchemaBuilder::Collect(const configdb::CDABLeaf& node, std::vector<std::string>& into)
{
    configdb::CDABBranch* branch = const_cast<configdb::CDABLeaf&>(node).AsBranch();
    if (!branch) return;
    for (const auto& child : branch->GetChildren()) {
        const std::string& name = child->GetTable()->GetTableName();
        if (std::find(into.begin(), into.end(), name) == into.end()) into.push_back(name);
        CTableEntry& entry = m_entries[name];
        // The first table seen stays unless it is a clone and a later node brings one that is not:
        // clone then master gives the master, master then clone changes nothing.
        if (!entry.table || (entry.table->IsClone() && !child->GetTable()->IsClone())) entry.table = child->GetTable();
        // One level node among those sharing the name is enough to make the whole entry a level
        // table.
        entry.level = entry.level || child->IsLevelTable();
        Collect(*child, entry.children);
    }
}

void CXmlSchemaBuilder::Build(CXmlDocument& schema)
{
    m_doc = &schema;
    // Emptied so that a second Build starts afresh; a name left in m_declared would be used
    // without being declared.
    m_entries.clear();
    m_rootTables.clear();
    m_declared.clear();
    if (m_tables.GetRootNode()) Collect(*m_tables.GetRootNode(), m_rootTables);

    CXmlElement root = schema.CreateElement("Schema");
    schema.SetDocumentElement(root);
    if (m_stamp.versionRead) {
        schema.AppendComment("company=\"" + m_stamp.company + "\"");
        schema.AppendComment("product=\"" + m_stamp.product + "\"");
        schema.AppendComment("date=\"" + m_stamp.date + "\"");
    }
    CXmlDocument::SetAttribute(root, "name", "ConfigurationSchema");
    CXmlDocument::SetAttribute(root, "xmlns", "urn:schemas-microsoft-com:xml-data");
    CXmlDocument::SetAttribute(root, "xmlns:dt", "urn:schemas-microsoft-com:datatypes");

    CXmlElement configuration = schema.CreateElement("ElementType");
    CXmlDocument::SetAttribute(configuration, "name", "Configuration");
    CXmlDocument::SetAttribute(configuration, "content", "eltOnly");
    // Placed before any table type to give the inserts a fixed end: table types pile up in front
    // of it, while the info types are appended to the root behind it.
    CXmlDocument::AppendChild(root, configuration);
    m_insertionPoint = configuration;
    AddSchemaInfoType(root);
    AddSchemaElementType(configuration, m_rootTables);
    m_doc = nullptr;
}

void CXmlSchemaBuilder::AddSchemaInfoType(CXmlElement schemaElement)
{
    static constexpr const char* kNames[] = {"company", "product", "version", "date"};
    for (const char* name : kNames) {
        CXmlElement type = m_doc->CreateElement("AttributeType");
        CXmlDocument::SetAttribute(type, "name", name);
        CXmlDocument::AppendChild(schemaElement, type);
    }
    CXmlElement info = m_doc->CreateElement("ElementType");
    CXmlDocument::SetAttribute(info, "name", "info");
    CXmlDocument::SetAttribute(info, "model", "open");
    CXmlDocument::AppendChild(schemaElement, info);
    for (const char* name : kNames) {
        CXmlElement use = m_doc->CreateElement("attribute");
        CXmlDocument::SetAttribute(use, "type", name);
        CXmlDocument::AppendChild(info, use);
    }
}

// Adds one use per child table to parentType and declares a table at its first use only. A table
// under two parents thus has one ElementType and two element uses.
void CXmlSchemaBuilder::AddSchemaElementType(CXmlElement parentType, const std::vector<std::string>& children)
{
    for (const std::string& name : children) {
        const CTableEntry& entry = m_entries[name];
        const bool declare = !m_declared[name];
        // Set before the recursion below, so a table nested under itself is found declared and the
        // descent ends.
        m_declared[name] = true;
        CXmlElement type;
        if (declare) {
            type = m_doc->CreateElement("ElementType");
            CXmlDocument::SetAttribute(type, "name", name);
            CXmlDocument::SetAttribute(type, "content", entry.level ? "mixed" : "textOnly");
            CXmlDocument::InsertBefore(type, m_insertionPoint);
            m_insertionPoint = type;
            // Runs before the children are followed, which puts the attribute uses ahead of the
            // element uses inside the type.
            AddSchemaTableAttributes(type, name, *entry.table);
        }
        CXmlElement use = m_doc->CreateElement("element");
        CXmlDocument::SetAttribute(use, "type", name);
        CXmlDocument::SetAttribute(use, "minOccurs", "0");
        CXmlDocument::AppendChild(parentType, use);
        if (declare && entry.level) AddSchemaElementType(type, entry.children);
    }
}

void CXmlSchemaBuilder::AddSchemaTableAttributes(CXmlElement type, const std::string& tableName,
                                                 const CDataAccessBase& table)
{
    ULONG count = 0;
    const configdb::DAB_COLUMN_INFO* columns = table.GetColumnsInfo(&count);
    if (!columns) return;
    // The key is declared here, not in the loop, which passes over the ID column; a table nobody
    // refers to therefore gets no id attribute.
    if (m_tables.FindReferencedTable(tableName)) AddSchemaAttributeType(type, tableName + "_ID", "id", nullptr, false);
    for (ULONG i = 0; i < count; ++i) {
        const configdb::DAB_COLUMN_INFO& column = columns[i];
        if (!IsExportedColumn(column) || column.role == configdb::DAB_ROLE_ID) continue;
        const std::string name = tableName + "_" + column.name;
        if (column.role == configdb::DAB_ROLE_REFERENCE) {
            AddSchemaAttributeType(type, name, "idref", nullptr, column.nullable);
            continue;
        }
        const VARTYPE vt = configdb::DbTypeToVarType(column.binding.wType);
        std::string defaultText;
        bool hasDefault = false;
        if (column.hasDefault) {
            // This copy only tests that the raw default text converts to the column's type; the
            // value written comes from the evaluation below. If either conversion fails, or the
            // value is empty or null, the attribute is declared without a default.
            CComVariant converted(column.defaultText.c_str());
            if (configdb::TryCoerceVariant(converted, vt)) {
                // In the column's type, so that the default reads as its own
                // attribute does (a Boolean -1 is "1").
                CComVariant value = configdb::EvaluateColumnDefault(column.defaultText);
                if (configdb::TryCoerceVariant(value, vt))
                    if (auto text = XmlValueText(value)) {
                        defaultText = *text;
                        hasDefault = true;
                    }
            }
        }
        AddSchemaAttributeType(type, name, VarTypeToXdrType(vt), hasDefault ? &defaultText : nullptr, column.nullable);
    }
}

// Declares the attribute type beside the element types and its use inside the element type. As
// each declaration goes before the last, columns A and B come out as B, A, element type, while the
// uses keep column order.
void CXmlSchemaBuilder::AddSchemaAttributeType(CXmlElement type, const std::string& name, const char* dataType,
                                               const std::string* defaultText, bool nullable)
{
    CXmlElement attributeType = m_doc->CreateElement("AttributeType");
    CXmlDocument::SetAttribute(attributeType, "name", name);
    CXmlDocument::SetAttribute(attributeType, "dt:type", dataType);
    if (defaultText) CXmlDocument::SetAttribute(attributeType, "default", *defaultText);
    if (nullable) CXmlDocument::SetAttribute(attributeType, "required", "no");
    CXmlDocument::InsertBefore(attributeType, m_insertionPoint);
    m_insertionPoint = attributeType;
    CXmlElement use = m_doc->CreateElement("attribute");
    CXmlDocument::SetAttribute(use, "type", name);
    CXmlDocument::AppendChild(type, use);
}

} // namespace configio
