// File names of the XML commands. Paths are cut at their last "/"; a
// backslash is an ordinary character of a name.
#pragma once

#include <string>

namespace configio {

// The proposed name of an export: the document file's title cut at its
// first "." ("Plant" for /data/x.y/Plant.mdb), "Schema" appended for the
// schema; "XmlData" or "Schema" when the document has no path; then ".xml".
std::string GetDefaultXmlFileName(const std::string& documentPath, bool schema);

// A saved name whose last part has no "." gets ".xml".
std::string AddXmlExtension(const std::string& path);

} // namespace configio
