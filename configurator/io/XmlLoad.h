// The validating load of an XML configuration file: the schema of the
// current table definitions is built in memory, read back as a schema and
// the file checked against it, every attribute then carrying its typed
// value. The parser reads no other file and reaches no host.
#pragma once

#include <string>

#include "configurator/database/CTablesDef.h"
#include "configurator/io/XmlStamp.h"
#include "platform/xml/XmlDocument.h"

namespace configio {

// Message ids of the outcome.
enum : UINT {
    IDS_XML_LOAD_FAILED = 40055,   // missing, unreadable or not well-formed
    IDS_XML_SCHEMA_FAILED = 40056, // the schema could not be built or read
    IDS_XML_NOT_VALID = 40057,     // the file breaks the schema (with the reason)
};

// Loads and validates path into data: 0, or the message id of the failure
// with error filled (its reason shown for IDS_XML_NOT_VALID).
UINT LoadXmlFile(const configdb::CTablesDef& tables, const std::string& path, xml::CXmlDocument& data,
                 xml::CXmlParseError& error);

} // namespace configio
