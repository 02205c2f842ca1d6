#include "platform/xml/XmlDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/win/WinError.h"

namespace xml {

namespace {

const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}
const char* C(const xmlChar* text)
{
    return reinterpret_cast<const char*>(text);
}

std::string Owned(std::string_view text)
{
    return std::string(text);
}

// No document may make the parser open another file or reach a host: every
// external entity and DTD is refused, whatever the options.
xmlParserInputPtr RefuseExternalEntity(const char* url, const char*, xmlParserCtxtPtr ctxt)
{
    return nullptr;
}

void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternalEntity);
    });
}

// Network, DTD loading, entity substitution and huge inputs stay off.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;

std::string Trimmed(const char* message)
{
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

} // namespace

// ---- CXmlAttribute ----

std::string_view CXmlAttribute::Name() const
{
    return C(m_attr->name);
}

std::string CXmlAttribute::Value() const
{
    xmlChar* value = xmlNodeListGetString(m_attr->doc, m_attr->children, 1);
    std::string text = value ? C(value) : "";
    xmlFree(value);
    return text;
}

CXmlAttribute CXmlAttribute::Next() const
{
    return CXmlAttribute(m_attr->next);
}

// ---- CXmlElement ----

std::string_view CXmlElement::Name() const
{
    return C(m_node->name);
}

namespace {
xmlNodePtr NextElement(xmlNodePtr node)
{
    while (node && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}
} // namespace

CXmlElement CXmlElement::FirstChildElement() const
{
    return CXmlElement(NextElement(m_node->children));
}

CXmlElement CXmlElement::NextSiblingElement() const
{
    return CXmlElement(NextElement(m_node->next));
}

CXmlAttribute CXmlElement::FirstAttribute() const
{
    return CXmlAttribute(m_node->properties);
}

CXmlAttribute CXmlElement::FindAttribute(std::string_view name) const
{
    for (xmlAttrPtr attr = m_node->properties; attr; attr = attr->next)
        if (std::string_view(C(attr->name)) == name && attr->ns == nullptr) return CXmlAttribute(attr);
    return CXmlAttribute();
}

std::string CXmlElement::GetAttribute(std::string_view name) const
{
    CXmlAttribute attr = FindAttribute(name);
    return attr ? attr.Value() : std::string();
}

std::string CXmlElement::Text() const
{
    std::string text;
    for (xmlNodePtr child = m_node->children; child; child = child->next)
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
            text += C(child->content);
    return text;
}

std::string CXmlElement::FirstText() const
{
    for (xmlNodePtr child = m_node->children; child; child = child->next)
        if (child->type == XML_TEXT_NODE) return child->content ? C(child->content) : "";
    return {};
}

std::string CXmlElement::DeepText() const
{
    xmlChar* content = xmlNodeGetContent(m_node);
    std::string text = content ? C(content) : "";
    xmlFree(content);
    return text;
}

// ---- CXmlDocument ----

CXmlDocument::CXmlDocument()
{
    InitLibrary();
    m_doc = xmlNewDoc(X("1.0"));
}

CXmlDocument::~CXmlDocument()
{
    Reset(nullptr);
}

void CXmlDocument::Reset(_xmlDoc* doc)
{
    if (m_doc) xmlFreeDoc(m_doc);
    m_doc = doc;
}

CXmlElement CXmlDocument::CreateElement(std::string_view name)
{
    return CXmlElement(xmlNewDocNode(m_doc, nullptr, X(Owned(name).c_str()), nullptr));
}

void CXmlDocument::SetDocumentElement(CXmlElement element)
{
    xmlNodePtr old = xmlDocSetRootElement(m_doc, element.Get());
    if (old) xmlFreeNode(old);
}

void CXmlDocument::AppendComment(std::string_view text)
{
    xmlNodePtr comment = xmlNewDocComment(m_doc, X(Owned(text).c_str()));
    xmlNodePtr root = xmlDocGetRootElement(m_doc);
    if (root)
        xmlAddPrevSibling(root, comment);
    else
        xmlAddChild(reinterpret_cast<xmlNodePtr>(m_doc), comment);
}

void CXmlDocument::AppendChild(CXmlElement parent, CXmlElement child)
{
    xmlAddChild(parent.Get(), child.Get());
}

void CXmlDocument::InsertBefore(CXmlElement child, CXmlElement ref)
{
    xmlAddPrevSibling(ref.Get(), child.Get());
}

void CXmlDocument::SetAttribute(CXmlElement element, std::string_view name, std::string_view value)
{
    xmlSetProp(element.Get(), X(Owned(name).c_str()), X(Owned(value).c_str()));
}

void CXmlDocument::SetText(CXmlElement element, std::string_view text)
{
    xmlNodePtr node = xmlNewDocTextLen(element.Get()->doc, X(text.data()), int(text.size()));
    xmlAddChild(element.Get(), node);
}

std::string CXmlDocument::GetXml() const
{
    std::string out = "<?xml version=\"1.0\"?>\n";
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (save) {
        xmlSaveDoc(save, m_doc);
        xmlSaveClose(save);
        out.append(C(xmlBufferContent(buffer)), size_t(xmlBufferLength(buffer)));
    }
    xmlBufferFree(buffer);
    return out;
}

HRESULT CXmlDocument::Save(const std::string& path) const
{
    const std::string text = GetXml();
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return HRESULT_FROM_WIN32(win::Win32ErrorFromErrno(errno));
    // A replaced file keeps its mode; a new one is readable by all.
    struct stat old {};
    fchmod(fd, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += size_t(n);
    }
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        unlink(temp.c_str());
        return HRESULT_FROM_WIN32(win::Win32ErrorFromErrno(err));
    }
    return S_OK;
}

bool CXmlDocument::Load(const std::string& path, CXmlParseError& error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = {kXmlErrorRead, 0, 0, "The file '" + path + "' cannot be read."};
        return false;
    }
    const bool loaded =
        Parse(error, [fd](xmlParserCtxtPtr ctxt) { return xmlCtxtReadFd(ctxt, fd, nullptr, nullptr, kParseOptions); });
    close(fd);
    return loaded;
}

bool CXmlDocument::LoadXml(std::string_view text, CXmlParseError& error)
{
    if (text.size() > size_t(INT32_MAX)) {
        error = {kXmlErrorRead, 0, 0, "The document is too large."};
        return false;
    }
    return Parse(error, [text](xmlParserCtxtPtr ctxt) {
        return xmlCtxtReadMemory(ctxt, text.data(), int(text.size()), nullptr, nullptr, kParseOptions);
    });
}

bool CXmlDocument::Parse(CXmlParseError& error, const std::function<_xmlDoc*(_xmlParserCtxt*)>& read)
{
    InitLibrary();
    error = {};
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        error = {kXmlErrorRead, 0, 0, "Out of memory."};
        return false;
    }
    xmlDocPtr doc = read(ctxt);
    if (!doc || !ctxt->wellFormed || !xmlDocGetRootElement(doc)) {
        const xmlError* last = xmlCtxtGetLastError(ctxt);
        error.errorCode = last && last->code ? last->code : kXmlErrorNotWellFormed;
        error.line = last ? last->line : 0;
        error.linePos = last ? last->int2 : 0;
        error.reason = last && last->message ? Trimmed(last->message) : "The document has no element.";
        if (doc) xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        return false;
    }
    xmlFreeParserCtxt(ctxt);
    Reset(doc);
    return true;
}

CXmlElement CXmlDocument::GetDocumentElement() const
{
    return CXmlElement(xmlDocGetRootElement(m_doc));
}

} // namespace xml
