/*
 * Tests data link files, small UTF-16 texts whose connection string names a provider and a
 * database. Good links are written by CDataLink::Write or by hand and then opened with
 * OpenDataLink, which has to reach the same database. A table of faulty links pairs each text with
 * the expected HRESULT and with words that the error message must contain. Refused writes and
 * opens must leave the old link unchanged and the data source closed.
 */
#include <fstream>

#include "platform/win/ComErrors.h"
#include "platform/db/CDataLink.h"
#include "platform/db/tests/DbTestSupport.h"

using namespace dbtest;

namespace {

class DbDataLink : public ::testing::Test {
protected:
    // The semicolon in the file name is deliberate: it separates properties in a connection
    // string, so an unquoted name would end at "my db".
    void SetUp() override { MakeDatabase(m_dir.WFile("my db;1.mdb"), u"CREATE TABLE T (ID INTEGER);"); }

    // Writes a data link file of the given text as UTF-16LE with a BOM.
    std::u16string WriteUdl(const std::u16string& text, bool bom = true)
    {
        // Truncating matters because the table-driven test writes this same file once per case.
        // The stream is closed on return, so the text is on disk before the caller opens the link.
        std::ofstream out(m_dir.File("link.udl"), std::ios::binary | std::ios::trunc);
        if (bom) out.put(char(0xFF)).put(char(0xFE));
        // Low byte first: '[' is U+005B and becomes the bytes 5B 00.
        for (char16_t c : text) out.put(char(c & 0xFF)).put(char(c >> 8));
        return m_dir.WFile("link.udl");
    }

    test::CTempDir m_dir;
};

} // namespace

TEST_F(DbDataLink, WrittenLinkOpensItsDatabase)
{
    std::u16string udl = m_dir.WFile("config.udl");
    ASSERT_EQ(db::CDataLink::Write(udl, m_dir.WFile("my db;1.mdb")), S_OK);
    db::CDataSource source;
    ASSERT_EQ(source.OpenDataLink(udl, db::DbAccess::ReadWrite), S_OK) << FirstError(source);
    EXPECT_EQ(source.GetDataLinkPath(), udl);
    EXPECT_EQ(source.GetDataSourcePath(), m_dir.WFile("my db;1.mdb"));
    std::unique_ptr<db::CSession> session;
    ASSERT_EQ(source.CreateSession(session), S_OK);
    EXPECT_EQ(session->Execute(u"INSERT INTO T (ID) VALUES (1)"), S_OK);

    // A name that would break the line is refused, and the link stays as it was.
    EXPECT_EQ(db::CDataLink::Write(udl, m_dir.WFile("a\nProvider=x.mdb")), E_INVALIDARG);
    db::CDataLink link;
    std::string error;
    ASSERT_EQ(link.Read(udl, error), S_OK) << error;
    EXPECT_EQ(link.dataSource, m_dir.WFile("my db;1.mdb"));
    // rfind from position 0 tests for a prefix. The dot after "udl" leaves out the link itself and
    // catches files named after it that a write left behind.
    for (const std::string& name : m_dir.Entries()) EXPECT_EQ(name.rfind("config.udl.", 0), std::string::npos) << name;
}

TEST_F(DbDataLink, HandWrittenLinkWithRelativePathAndIgnoredLogin)
{
    // Covers what a person may type: a provider name in lower case, blanks before a keyword,
    // single as well as double quotes, and a semicolon inside a quoted password, which must not
    // split the property. The bare file name is expected to resolve against the folder of the
    // link.
    auto udl = WriteUdl(u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                        u"provider=velmora.sqlite.1; User ID=Admin;Password=\"se;cret\";"
                        u"Data Source='my db;1.mdb';Persist Security Info=False\r\n");
    db::CDataSource source;
    ASSERT_EQ(source.OpenDataLink(udl, db::DbAccess::Read), S_OK) << FirstError(source);
    EXPECT_EQ(source.GetDataSourcePath(), m_dir.WFile("my db;1.mdb"));
}

TEST_F(DbDataLink, MalformedOrForeignLinksAreRefusedClearly)
{
    const std::u16string head = u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n";
    // Each row breaks one rule. The Jet link with its own keywords must fail for its provider and
    // not for an unknown keyword, so the provider is judged first. The NUL is added as a
    // one-character string, because appending a literal that contains it would stop there.
    const struct {
        const char* what;
        std::u16string text;
        bool bom;
        HRESULT hr;
        const char* says;
    } cases[] = {
        {"no BOM", head + u"Provider=Velmora.SQLite.1;Data Source=x.mdb\r\n", false, E_FAIL, "byte-order mark"},
        {"no header", u"Provider=Velmora.SQLite.1;Data Source=x.mdb\r\n", true, E_FAIL, "[oledb]"},
        {"no init string", head, true, E_FAIL, "no initialization string"},
        {"two init strings", head + u"Provider=Velmora.SQLite.1;Data Source=x.mdb\r\nProvider=x\r\n", true, E_FAIL,
         "more than one"},
        {"Jet provider", head + u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb\r\n", true, REGDB_E_CLASSNOTREG,
         "Microsoft.Jet.OLEDB.4.0"},
        {"Jet provider with its own keywords",
         head + u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb;Mode=Share Deny None;Jet OLEDB:Engine Type=5\r\n",
         true, REGDB_E_CLASSNOTREG, "Microsoft.Jet.OLEDB.4.0"},
        {"NUL in the file name",
         head + u"Provider=Velmora.SQLite.1;Data Source=\"my db;1.mdb" + std::u16string(1, u'\0') + u"x\"\r\n", true,
         E_INVALIDARG, "NUL"},
        {"no provider", head + u"Data Source=x.mdb\r\n", true, E_FAIL, "no provider"},
        {"no data source", head + u"Provider=Velmora.SQLite.1\r\n", true, E_FAIL, "no data source"},
        {"unknown keyword", head + u"Provider=Velmora.SQLite.1;Data Sourse=x.mdb\r\n", true, E_FAIL, "Data Sourse"},
        {"unterminated quote", head + u"Provider=Velmora.SQLite.1;Data Source=\"x.mdb\r\n", true, E_FAIL,
         "unterminated"},
        {"empty keyword", head + u"Provider=Velmora.SQLite.1;=x.mdb;Data Source=x.mdb\r\n", true, E_FAIL,
         "without a keyword"},
        {"twice", head + u"Provider=Velmora.SQLite.1;Data Source=a;Data Source=b\r\n", true, E_FAIL, "twice"},
        {"missing database", head + u"Provider=Velmora.SQLite.1;Password=hunter2;Data Source=gone.mdb\r\n", true,
         STG_E_FILENOTFOUND, "gone.mdb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new source for each case, so that no error record of an earlier case can satisfy the
        // search.
        db::CDataSource source;
        EXPECT_EQ(source.OpenDataLink(WriteUdl(c.text, c.bom), db::DbAccess::ReadWrite), c.hr);
        EXPECT_FALSE(source.IsOpen());
        EXPECT_NE(FirstError(source).find(c.says), std::string::npos) << FirstError(source);
        // Only the missing-database case contains this password. Login data from a link must not
        // reach an error text, even when the link is otherwise well formed.
        EXPECT_EQ(FirstError(source).find("hunter2"), std::string::npos);
    }
    db::CDataSource source;
    // A missing link file gives the same code as a link whose database is missing.
    EXPECT_EQ(source.OpenDataLink(m_dir.WFile("none.udl"), db::DbAccess::Read), STG_E_FILENOTFOUND);
}
