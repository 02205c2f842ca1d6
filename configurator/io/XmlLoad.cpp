#include "configurator/io/XmlLoad.h"

#include "configurator/io/CXmlSchemaBuilder.h"
#include "platform/xml/XdrSchema.h"

namespace configio {

UINT LoadXmlFile(const configdb::CTablesDef& tables, const std::string& path, xml::CXmlDocument& data,
                 xml::CXmlParseError& error)
{
    // The schema travels as text, as it would through a file, so that what
    // is checked is what an exported schema says.
    xml::CXmlDocument built;
    CXmlSchemaBuilder(tables, CXmlStamp{}).Build(built);
    xml::CXmlDocument schemaDoc;
    xml::CXdrSchema schema;
    if (!schemaDoc.LoadXml(built.GetXml(), error) || !schema.Compile(schemaDoc, error)) return IDS_XML_SCHEMA_FAILED;
    if (!data.Load(path, error)) return IDS_XML_LOAD_FAILED;
    if (!schema.Validate(data, error)) return IDS_XML_NOT_VALID;
    return 0;
}

} // namespace configio
