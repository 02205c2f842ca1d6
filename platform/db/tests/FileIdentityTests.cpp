/*
 * Checks GetDbFileIdentity by taking the identity of one path at several moments: before and after
 * a write through a session, and after another database has been renamed over it. A table of
 * unusable paths then has to give the right error and a cleared result.
 */
#include <filesystem>

#include "platform/db/DbFileIdentity.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/win/ComErrors.h"

using namespace dbtest;

// Writes through the database keep the file's identity; a file moved over
// the name has another; a name without a regular file has none.
TEST(DbFileIdentity, FollowsTheFileNotTheName)
{
    test::CTempDir dir;
    const std::u16string path = dir.WFile("config.mdb");
    MakeDatabase(path, u"CREATE TABLE T (ID INTEGER PRIMARY KEY);");
    db::CDbFileIdentity first, second;
    ASSERT_EQ(db::GetDbFileIdentity(path, first), S_OK);
    {
        // The scope closes session and source, so the identity is taken again after the connection
        // has finished its work on the file.
        db::CDataSource source;
        auto session = OpenSession(source, path, db::DbAccess::ReadWrite);
        ASSERT_TRUE(session);
        ASSERT_EQ(session->Execute(u"INSERT INTO T (ID) VALUES (1)"), S_OK);
    }
    ASSERT_EQ(db::GetDbFileIdentity(path, second), S_OK);
    EXPECT_EQ(second, first);

    const std::u16string other = dir.WFile("other.mdb");
    MakeDatabase(other, u"CREATE TABLE T (ID INTEGER PRIMARY KEY);");
    // Both files exist side by side until the rename, so the file system can't have given the
    // second one the number of the first.
    std::filesystem::rename(dir.File("other.mdb"), dir.File("config.mdb"));
    ASSERT_EQ(db::GetDbFileIdentity(path, second), S_OK);
    EXPECT_NE(second, first);

    // A path that leads through a regular file counts as not found, just like a missing name.
    const struct {
        std::u16string path;
        HRESULT hr;
    } cases[] = {
        {dir.WFile("missing.mdb"), STG_E_FILENOTFOUND},
        {dir.WFile("config.mdb/below"), STG_E_FILENOTFOUND},
        {dir.WFile(""), STG_E_INVALIDHEADER},
        {u"", E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.path));
        // Starts with values other than the default, so the test notices if a failed call leaves
        // the output untouched.
        db::CDbFileIdentity none{1, 1};
        EXPECT_EQ(db::GetDbFileIdentity(c.path, none), c.hr);
        EXPECT_EQ(none, db::CDbFileIdentity{});
    }
}
