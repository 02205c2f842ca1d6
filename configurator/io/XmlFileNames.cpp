/*
 * Derives export file names by plain text handling, without touching the file system.
 */
#include "configurator/io/XmlFileNames.h"

namespace configio {

namespace {
std::string LastPart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

std::string GetDefaultXmlFileName(const std::string& documentPath, bool schema)
{
    std::string title = LastPart(documentPath);
    // A title without "." is kept whole; one that starts with "." becomes empty and takes the
    // default name.
    title = title.substr(0, title.find('.'));
    if (title.empty())
        title = schema ? "Schema" : "XmlData";
    else if (schema)
        title += "Schema";
    return title + ".xml";
}

std::string AddXmlExtension(const std::string& path)
{
    // Only the last part counts, so /data/x.y/Plant still gets the extension.
    return LastPart(path).find('.') == std::string::npos ? path + ".xml" : path;
}

} // namespace configio
