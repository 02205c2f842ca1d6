// Builds the XDR schema of the XML configuration file from the table tree:
// one element type per SQL table (the folder and data-item clones of the
// tree share their master's), one attribute type per exported column, the
// nesting of tables, and id/idref types for the references between rows.
// Each declaration stands before the one that uses it. Columns read from a
// connected database add "required" and "default"; without one the tree
// alone decides. User-interface thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "configurator/database/CTablesDef.h"
#include "configurator/io/XmlStamp.h"
#include "platform/xml/XmlDocument.h"

namespace configio {

class CXmlSchemaBuilder {
public:
    CXmlSchemaBuilder(const configdb::CTablesDef& tables, CXmlStamp stamp);

    // Fills an empty document.
    void Build(xml::CXmlDocument& schema);

private:
    struct CTableEntry {
        const configdb::CDataAccessBase* table = nullptr;
        bool level = false;
        std::vector<std::string> children; // SQL names, in tree order, once each
    };

    void Collect(const configdb::CDABLeaf& node, std::vector<std::string>& into);
    void AddSchemaInfoType(xml::CXmlElement schemaElement);
    void AddSchemaElementType(xml::CXmlElement parentType, const std::vector<std::string>& children);
    void AddSchemaTableAttributes(xml::CXmlElement type, const std::string& tableName,
                                  const configdb::CDataAccessBase& table);
    void AddSchemaAttributeType(xml::CXmlElement type, const std::string& name, const char* dataType,
                                const std::string* defaultText, bool nullable);

    const configdb::CTablesDef& m_tables;
    CXmlStamp m_stamp;
    xml::CXmlDocument* m_doc = nullptr;
    xml::CXmlElement m_insertionPoint;
    std::map<std::string, CTableEntry> m_entries;
    std::vector<std::string> m_rootTables;
    std::map<std::string, bool> m_declared;
};

} // namespace configio
