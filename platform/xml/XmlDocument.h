// An XML document over libxml2: built in call order, saved unindented under
// <?xml version="1.0"?> in UTF-8, loaded from a file or a text with the
// parser kept from the network, from DTDs and from entity substitution, and
// read back through element and attribute handles. After validation
// (CXdrSchema) each declared attribute carries its typed value. libxml2 in
// this process loads nothing by URL: external entities and DTDs are refused
// whatever a caller asks, and files are read from an open descriptor.
// One thread at a time per document; no locks.
#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/oleaut/ComVariant.h"

struct _xmlDoc;
struct _xmlNode;
struct _xmlAttr;
struct _xmlParserCtxt;

namespace xml {

// Why a load or a validation failed: error code (0: none), line and
// position of the fault (0 where not known) and the reason text.
struct CXmlParseError {
    long errorCode = 0;
    long line = 0;
    long linePos = 0;
    std::string reason;
};

// Error codes of CXmlParseError beside the parser's own.
inline constexpr long kXmlErrorNotWellFormed = 1;
inline constexpr long kXmlErrorRead = 2;
inline constexpr long kXmlErrorInvalid = 3;
inline constexpr long kXmlErrorSchema = 4;

// The typed value of a validated attribute: the declared data type name and
// the value as a VARIANT (numbers, booleans and dates typed; number, string,
// id and idref as text).
struct CXmlTypedValue {
    const char* dataType = "";
    CComVariant value;
};

class CXmlAttribute {
public:
    CXmlAttribute() = default;
    explicit CXmlAttribute(_xmlAttr* attr) : m_attr(attr) {}
    explicit operator bool() const { return m_attr != nullptr; }
    std::string_view Name() const;
    std::string Value() const;
    CXmlAttribute Next() const;
    // Made from the text and the data type that validation recorded; none
    // before validation or for an attribute the schema does not declare.
    std::optional<CXmlTypedValue> GetTypedValue() const;
    // The declared data type name alone; null where GetTypedValue gives none
    // for want of a declaration.
    const char* GetDataType() const;
    _xmlAttr* Get() const { return m_attr; }

private:
    _xmlAttr* m_attr = nullptr;
};

class CXmlElement {
public:
    CXmlElement() = default;
    explicit CXmlElement(_xmlNode* node) : m_node(node) {}
    explicit operator bool() const { return m_node != nullptr; }
    std::string_view Name() const;
    CXmlElement FirstChildElement() const;
    CXmlElement NextSiblingElement() const;
    CXmlAttribute FirstAttribute() const;
    CXmlAttribute FindAttribute(std::string_view name) const;
    // The attribute's text; empty when absent.
    std::string GetAttribute(std::string_view name) const;
    // The element's own text nodes, joined.
    std::string Text() const;
    // The first child node of type text (CDATA sections do not count);
    // empty when there is none.
    std::string FirstText() const;
    // The text of the element and all its descendants, in document order.
    std::string DeepText() const;
    _xmlNode* Get() const { return m_node; }

private:
    _xmlNode* m_node = nullptr;
};

class CXmlDocument {
public:
    CXmlDocument();
    ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // ---- Building (each call appends in order) ----
    CXmlElement CreateElement(std::string_view name);
    void SetDocumentElement(CXmlElement element);
    // A comment before the document element.
    void AppendComment(std::string_view text);
    static void AppendChild(CXmlElement parent, CXmlElement child);
    // Inserts child before ref, a child of the same parent.
    static void InsertBefore(CXmlElement child, CXmlElement ref);
    static void SetAttribute(CXmlElement element, std::string_view name, std::string_view value);
    // Appends one text node.
    static void SetText(CXmlElement element, std::string_view text);

    // ---- Output ----
    std::string GetXml() const;
    // Writes beside the path and renames over it: an existing file stays as
    // it was unless the whole document was written.
    HRESULT Save(const std::string& path) const;

    // ---- Input ----
    // Replaces the content. False with error filled on failure.
    bool Load(const std::string& path, CXmlParseError& error);
    bool LoadXml(std::string_view text, CXmlParseError& error);

    CXmlElement GetDocumentElement() const;

private:
    void Reset(_xmlDoc* doc);
    bool Parse(CXmlParseError& error, const std::function<_xmlDoc*(_xmlParserCtxt*)>& read);

    _xmlDoc* m_doc = nullptr;
};

} // namespace xml
