// libFuzzer target: the arguments of a stored-procedure call ("EXECUTE name
// arguments"), which a command text may carry from outside. The input is
// the UTF-8 text after "EXECUTE ". Arguments are literals bound as
// parameters: whatever the text, no statement other than the stored one
// runs, so the database keeps its one table and its rows.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/CDataSource.h"
#include "platform/db/CSession.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/win/WinString.h"

namespace {

struct CDatabase {
    CDatabase()
    {
        const std::u16string path = folder.WFile("calls.mdb");
        if (FAILED(source.Create(path)) || FAILED(source.CreateSession(session)) ||
            FAILED(session->ExecuteScript(u"CREATE TABLE Kept (ID INTEGER PRIMARY KEY, Name TEXT);"
                                          u"INSERT INTO Kept VALUES (1, 'one');")) ||
            FAILED(session->CreateProcedure(u"Pick", u"a, b, c", u"SELECT :a, :b, :c FROM Kept WHERE ID = 1")) ||
            FAILED(session->CreateProcedure(u"Bare", u"", u"SELECT Name FROM Kept")))
            std::abort();
    }
    ~CDatabase()
    {
        session.reset();
        source.Close();
    }
    test::CTempDir folder{"velmora-proc"}; // removed after the database closed
    db::CDataSource source;
    std::unique_ptr<db::CSession> session;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CDatabase database;
    const std::u16string call =
        u"EXECUTE " + win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    database.session->Execute(call);
    LONG rows = 0;
    if (FAILED(database.session->Execute(u"UPDATE Kept SET Name = 'one' WHERE ID = 1", {}, &rows)) || rows != 1)
        std::abort();
    return 0;
}
