/*
 * Checks that a writer in one process can commit while a reader in another is in the middle of its
 * query. The parent makes a table of 100 rows, switches it to write-ahead logging and forks a
 * child that stops on its first row. Two pipes fix the order: the child reports that row, the
 * parent commits an insert and a delete, and only then is the child told to read on. The outcome
 * comes back as the child's exit code.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "platform/db/tests/DbTestSupport.h"

using namespace dbtest;

namespace {

// The reading child: reads the first row, tells the parent, waits until the
// parent has committed, then reads on. Exit code 0 when it saw exactly the
// rows of its snapshot.
[[noreturn]] void ReaderProcess(const std::u16string& path, int toParent, int fromParent)
{
    // 1 remains when opening, reading the first row or the pipe exchange fails; 2 means that the
    // iteration ended with an error or another row count. The inner scope destroys the database
    // objects first, because _exit runs no destructors.
    int code = 1;
    {
        db::CDataSource source;
        std::unique_ptr<db::CSession> session;
        std::unique_ptr<db::CRowset> rowset;
        if (source.Open(path, db::DbAccess::Read) == S_OK && source.CreateSession(session) == S_OK) {
            db::CCommand command(*session);
            command.SetCommandText(u"SELECT ID FROM T ORDER BY ID");
            if (command.Execute(rowset) == S_OK && rowset->MoveNext() == S_OK) {
                char c = 'r';
                if (::write(toParent, &c, 1) == 1 && ::read(fromParent, &c, 1) == 1 && c == 'c') {
                    // Starts at 1 for the row fetched before the signal, so 99 further rows give
                    // 100.
                    int rows = 1;
                    HRESULT hr;
                    while ((hr = rowset->MoveNext()) == S_OK) ++rows;
                    code = hr == DB_S_ENDOFROWSET && rows == 100 ? 0 : 2;
                }
            }
        }
    }
    ::_exit(code);
}

} // namespace

TEST(DbConcurrency, WriterCommitsWhileAReaderInAnotherProcessIterates)
{
    test::CTempDir dir;
    std::u16string path = dir.WFile("shared.mdb");
    MakeDatabase(path, u"CREATE TABLE T (ID INTEGER PRIMARY KEY);"
                       u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
                       u" INSERT INTO T SELECT i FROM n;");
    {
        // The scope closes this connection before the fork, as a SQLite connection must not be
        // carried into a child process.
        db::CDataSource writer; // the first read-write open switches to WAL
        ASSERT_EQ(writer.Open(path, db::DbAccess::ReadWrite), S_OK);
    }
    // "up" carries the child's signal to the parent and "down" the parent's to the child; index 0
    // is the reading end and 1 the writing end.
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // ReaderProcess never returns, so the child can't run the rest of the test or report results
    // of its own.
    if (child == 0) ReaderProcess(path, up[1], down[0]);

    char c = 0;
    ASSERT_EQ(::read(up[0], &c, 1), 1); // the reader is on its first row
    {
        db::CDataSource writer;
        auto session = OpenSession(writer, path, db::DbAccess::ReadWrite);
        ASSERT_TRUE(session);
        ASSERT_EQ(session->StartTransaction(), S_OK) << FirstError(*session);
        EXPECT_EQ(session->Execute(u"INSERT INTO T (ID) VALUES (1000)"), S_OK) << FirstError(*session);
        EXPECT_EQ(session->Execute(u"DELETE FROM T WHERE ID = 50"), S_OK) << FirstError(*session);
        EXPECT_EQ(session->Commit(), S_OK) << FirstError(*session);
        EXPECT_EQ(QueryInteger(*session, u"SELECT count(*) FROM T"), 100);
    }
    c = 'c';
    ASSERT_EQ(::write(down[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only when the child ended by exiting and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the reader did not see its snapshot to the end";
    for (int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);
}
