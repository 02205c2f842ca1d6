// A compiled XML-Data Reduced schema and the validation of documents
// against it, for the constructs the configurator writes: Schema,
// ElementType (content eltOnly, mixed, textOnly or empty; model open or
// closed), element (type, minOccurs, maxOccurs), attribute (type, required),
// AttributeType (dt:type, default, required) and the data types id, idref,
// i1, i2, i4, ui1, ui2, ui4, r4, r8, number, dateTime.tz, boolean and
// string. Declarations may stand in any order. In an open model, elements
// and attributes the content model does not list pass; an eltOnly content
// is a sequence of its listed elements, mixed takes them in any order and
// number. Validation gives each declared attribute its typed value and adds
// no schema default to the document.
// Immutable once compiled: validations may run on several threads.
#pragma once

#include <memory>
#include <string>

#include "platform/xml/XmlDocument.h"

namespace xml {

class CXdrSchema {
public:
    CXdrSchema();
    ~CXdrSchema();
    CXdrSchema(const CXdrSchema&) = delete;
    CXdrSchema& operator=(const CXdrSchema&) = delete;

    // False with error (kXmlErrorSchema) when the schema is not one of the
    // supported form.
    bool Compile(const CXmlDocument& schema, CXmlParseError& error);
    // False with error (kXmlErrorInvalid, the line and the reason) at the
    // first fault.
    bool Validate(CXmlDocument& document, CXmlParseError& error) const;

    struct CCompiled;

private:
    std::unique_ptr<CCompiled> m_compiled;
};

} // namespace xml
