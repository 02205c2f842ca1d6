/*
 * Checks CXmlDocument as a writer, a file saver and a reader. The writing tests build a tree by
 * calls and compare the exact output text, and on disk the exact bytes. The loading tests cover
 * positions of syntax errors, access to text and attributes, and the rule that parsing reaches
 * neither local files nor the network and does not multiply out entities. Those last tests plant
 * something observable, a marked file or a listening socket, and then look for traces of it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testsupport/CTempDir.h"
#include "platform/testsupport/Unprivileged.h"
#include "platform/xml/XmlDocument.h"

using namespace xml;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(CXmlDocument, WritesNodesInCallOrderWithoutIndentation)
{
    CXmlDocument doc;
    CXmlElement root = doc.CreateElement("Configuration");
    doc.SetDocumentElement(root);
    // The comment is added after the root was set, yet the expected text has it in front of the
    // root.
    doc.AppendComment("company=\"Veltrix\"");
    CXmlElement second = doc.CreateElement("B");
    CXmlDocument::AppendChild(root, second);
    CXmlElement first = doc.CreateElement("A");
    // A is created after B but inserted before it, so the output follows the position in the tree
    // and not the order of creation.
    CXmlDocument::InsertBefore(first, second);
    CXmlDocument::SetAttribute(first, "z", "1");
    CXmlDocument::SetAttribute(first, "a", "<&\"x\">");
    // The two escaped bytes are one UTF-8 character. They must be written as they are and not as a
    // character reference, while the ampersand is escaped.
    CXmlDocument::SetText(second, "Tank \xC3\xA4 & 1");
    EXPECT_EQ(doc.GetXml(), "<?xml version=\"1.0\"?>\n<!--company=\"Veltrix\"-->\n"
                            "<Configuration><A z=\"1\" a=\"&lt;&amp;&quot;x&quot;&gt;\"/>"
                            "<B>Tank \xC3\xA4 &amp; 1</B></Configuration>\n");
}

TEST(CXmlDocument, SaveReplacesTheFileOnlyWhenWritten)
{
    test::CTempDir dir;
    const std::string path = dir.File("out.xml");
    CXmlDocument doc;
    doc.SetDocumentElement(doc.CreateElement("R"));
    ASSERT_EQ(doc.Save(path), S_OK);
    EXPECT_EQ(ReadFile(path), doc.GetXml());

    // A folder that does not exist: a failure, nothing left behind.
    EXPECT_TRUE(FAILED(doc.Save(dir.File("missing/out.xml"))));
    // A folder its owner may not write: a failure, the file as it was. Run
    // as a user without privileges, whom the folder's mode binds.
    const std::string saved = doc.GetXml();
    EXPECT_TRUE(test::RunUnprivileged(
        [&] {
            // Mode 0500 leaves the folder readable but lets no entry be created, renamed or
            // removed in it.
            if (chmod(dir.Path().c_str(), 0500) != 0) return false;
            CXmlDocument other;
            other.SetDocumentElement(other.CreateElement("Other"));
            // The file is read while the folder is still locked, and only if the save was refused;
            // its content must be that of the first document.
            const bool refused = FAILED(other.Save(path)) && ReadFile(path) == saved;
            // Restores write access, which later removal of the folder's entries needs.
            chmod(dir.Path().c_str(), 0700);
            return refused;
        },
        {dir.Path(), path}));
    // The single entry shows that neither failed save left a partial or temporary file in the
    // folder.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.xml"});
}

TEST(CXmlDocument, LoadReportsWhereAFileIsNotWellFormed)
{
    // Lines count from 1, even for empty text. In the second case two line breaks precede the
    // element with the doubled attribute, hence 3.
    const struct {
        const char* text;
        long line;
    } cases[] = {
        {"<a><b></a>", 1},
        {"<a>\n\n<b x='1' x='2'/></a>", 3},
        {"", 1},
        {"<a/><b/>", 1},
        {"<?xml version=\"1.0\"?>\n<a>&undefined;</a>", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CXmlDocument doc;
        CXmlParseError error;
        EXPECT_FALSE(doc.LoadXml(c.text, error));
        EXPECT_NE(error.errorCode, 0);
        EXPECT_EQ(error.line, c.line);
        EXPECT_FALSE(error.reason.empty());
    }
    CXmlDocument doc;
    CXmlParseError error;
    EXPECT_FALSE(doc.Load("/nonexistent/file.xml", error));
    EXPECT_EQ(error.errorCode, kXmlErrorRead);
}

TEST(CXmlDocument, LoadNeitherReadsLocalFilesNorExpandsEntities)
{
    test::CTempDir dir;
    const std::string secret = dir.File("secret.txt");
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // any parsing starts.
    std::ofstream(secret) << "TOPSECRET";
    // The same file is named in four ways: as a file URL, as a bare path, as the external DTD and
    // through a parameter entity.
    const std::string cases[] = {
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret + "\">]><a>&e;</a>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + secret + "\">]><a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"" + secret + "\"><a/>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + secret + "\"> %p;]><a/>",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        CXmlDocument doc;
        CXmlParseError error;
        // Loading may succeed or fail; what counts is that the marker shows up in no output, the
        // error reason included.
        if (doc.LoadXml(text, error)) {
            EXPECT_EQ(doc.GetDocumentElement().Text().find("TOPSECRET"), std::string::npos);
            EXPECT_EQ(doc.GetXml().find("TOPSECRET"), std::string::npos);
        }
        EXPECT_EQ(error.reason.find("TOPSECRET"), std::string::npos);
    }

    // Nested entities are left as references, never multiplied out.
    std::string bomb = "<!DOCTYPE a [<!ENTITY x0 \"hahahahahahahahahaha\">";
    // Each level refers ten times to the one below, so x9 fully expanded would hold 10^9 copies of
    // x0. The text itself stays under a thousand characters, far below the limit of 10000 checked
    // at the end.
    for (int i = 1; i < 10; ++i)
        bomb += "<!ENTITY x" + std::to_string(i) + " \"" + [&] {
            std::string refs;
            for (int j = 0; j < 10; ++j) refs += "&x" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    bomb += "]><a>&x9;</a>";
    CXmlDocument doc;
    CXmlParseError error;
    if (doc.LoadXml(bomb, error)) { EXPECT_LT(doc.GetXml().size(), 10000u); }
}

TEST(CXmlDocument, LoadMakesNoNetworkAccessForAnExternalDtd)
{
    // Non-blocking, so that accept below returns at once when nobody has connected.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, which makes the system pick a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/c.dtd";

    for (const std::string& text :
         {"<!DOCTYPE a SYSTEM \"" + url + "\"><a/>", "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + url + "\">]><a>&e;</a>"}) {
        CXmlDocument doc;
        CXmlParseError error;
        // The external DTD is left unread, and that alone must not make the load fail.
        EXPECT_TRUE(doc.LoadXml(text, error)) << error.reason;
    }
    // A connection would be waiting by now: the parser works synchronously.
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    // EAGAIN says that the queue was empty, and rules out that accept failed for some other
    // reason.
    EXPECT_EQ(errno, EAGAIN);
    close(listener);
}

TEST(CXmlDocument, ReadsElementsAttributesAndText)
{
    CXmlDocument doc;
    CXmlParseError error;
    ASSERT_TRUE(doc.LoadXml("<r a='1' b='x&amp;y'>one<c/>two<!--n--><d/></r>", error)) << error.reason;
    CXmlElement root = doc.GetDocumentElement();
    EXPECT_EQ(root.Name(), "r");
    // Text joins the element's own text nodes across the child and the comment between them.
    EXPECT_EQ(root.Text(), "onetwo");
    EXPECT_EQ(root.GetAttribute("b"), "x&y");
    // A missing attribute reads as an empty string, so this call cannot tell it from an empty one.
    EXPECT_EQ(root.GetAttribute("none"), "");
    EXPECT_EQ(root.FirstAttribute().Name(), "a");
    EXPECT_EQ(root.FirstAttribute().Next().Name(), "b");
    EXPECT_FALSE(root.FirstAttribute().GetTypedValue());
    EXPECT_EQ(root.FirstChildElement().Name(), "c");
    EXPECT_EQ(root.FirstChildElement().NextSiblingElement().Name(), "d");
    EXPECT_FALSE(root.FirstChildElement().NextSiblingElement().NextSiblingElement());

    // The first text node alone (a CDATA section is none) and the whole text.
    ASSERT_TRUE(doc.LoadXml("<r><![CDATA[cd]]>one<c>in<d>deep</d></c>two</r>", error)) << error.reason;
    // Fetched again, because the earlier handle belonged to the tree that the second load
    // replaced.
    root = doc.GetDocumentElement();
    EXPECT_EQ(root.FirstText(), "one");
    // In document order: "cd", "one", "in", "deep", "two", with the CDATA section included.
    EXPECT_EQ(root.DeepText(), "cdoneindeeptwo");
    EXPECT_EQ(root.FirstChildElement().FirstChildElement().FirstText(), "deep");
    ASSERT_TRUE(doc.LoadXml("<r><c>x</c></r>", error));
    // Text inside a child does not count as the element's own.
    EXPECT_EQ(doc.GetDocumentElement().FirstText(), "");
}
