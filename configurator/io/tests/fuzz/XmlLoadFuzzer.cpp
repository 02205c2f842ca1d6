// Feeds a file's bytes to the safe loader and, when it loads, to the
// validator with the schema of the table definitions (no database).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "configurator/database/CTablesDef.h"
#include "configurator/io/CXmlSchemaBuilder.h"
#include "platform/xml/XdrSchema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const xml::CXdrSchema* schema = [] {
        static configdb::CTablesDef tables;
        static xml::CXdrSchema compiled;
        xml::CXmlDocument built;
        configio::CXmlSchemaBuilder(tables, configio::CXmlStamp{}).Build(built);
        xml::CXmlDocument reread;
        xml::CXmlParseError error;
        if (!reread.LoadXml(built.GetXml(), error) || !compiled.Compile(reread, error)) __builtin_trap();
        return &compiled;
    }();
    xml::CXmlDocument doc;
    xml::CXmlParseError error;
    if (doc.LoadXml(std::string_view(reinterpret_cast<const char*>(data), size), error)) schema->Validate(doc, error);
    return 0;
}
