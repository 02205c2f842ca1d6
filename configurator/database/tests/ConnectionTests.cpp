/*
 * Drives CDBConnect through opening, probing, creating and copying databases, and checks the
 * wording of its message boxes. CTestConnect is the connection and its own event receiver,
 * counting openings and closings. The fixture writes a fresh template database to a temporary
 * folder before each test. Dialogs do not wait for a user: a test queues paths and answers in m_ui
 * before the call that asks for them, and reads the recorded boxes and titles afterwards. Contents
 * are checked through separate sessions, independent of the connection under test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "RecordingUI.h"
#include "TemplateTestSupport.h"
#include "configurator/database/CDBConnect.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/testsupport/Unprivileged.h"
#include "platform/db/CDataLink.h"

using namespace configdb;
using namespace configuiseam;
using configdbtest::RunScript;
using configdbtest::WriteTemplate;

namespace {

// A connection whose program lives in a folder of the test.
class CTestConnect : public CDBConnect, public IConnectionEvents {
public:
    // The receiver is detached in the destructor because the counters and overrides are gone by
    // the time ~CDBConnect runs; an event sent then would reach a destroyed object.
    explicit CTestConnect(std::string programDir) : m_programDir(std::move(programDir)) { SetEvents(this); }
    ~CTestConnect() override { SetEvents(nullptr); }
    void OnDatabaseOpened(db::CSession&) override { ++opened; }
    void OnDatabaseClosed() override { ++closed; }

    int opened = 0;
    int closed = 0;

protected:
    // The connection derives names from this path: beside it the template VelmoraConfigurator.src,
    // and VelmoraConfigurator.mdb as the default name of a new database.
    std::string GetModulePath() const override { return m_programDir + "/VelmoraConfigurator"; }

private:
    std::string m_programDir;
};

class Connection : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetRegistryCompanyKey("Veltrix");
        // 0 selects the embedded template, 1 the file beside the program. The options outlive a
        // test, so TearDown resets the value for whichever test comes next.
        GetMachineOptions().m_ForceUseMDBTemplateFile = 0;
        m_path = m_dir.File("config.mdb");
        WriteTemplate(m_path);
    }
    void TearDown() override { GetMachineOptions().m_ForceUseMDBTemplateFile = 0; }
    // A missing box yields a marker text, so the comparison fails with a readable message instead
    // of indexing past the end.
    std::string Box(size_t i = 0) const { return i < m_ui.boxes.size() ? m_ui.boxes[i].text : "(no box)"; }
    static LONGLONG Count(const std::string& path, const std::u16string& sql)
    {
        // Opens the file with a source and session of its own, so what it counts is what the file
        // holds for another reader. -1 means that the file could not be opened; no real count is
        // negative.
        db::CDataSource source;
        auto session = dbtest::OpenSession(source, win::Utf8ToUtf16(path), db::DbAccess::Read);
        return session ? dbtest::QueryInteger(*session, sql) : -1;
    }

    test::CTestStateDir m_state;
    configdbtest::CRecordingUI m_ui;
    test::CTempDir m_dir;
    std::string m_path;
};

} // namespace

TEST_F(Connection, OpensDatabasesByTheirLastThreeLetters)
{
    CTestConnect connect(m_dir.Path());
    ASSERT_TRUE(connect.Open(m_path));
    EXPECT_TRUE(connect.IsConnected());
    EXPECT_FALSE(connect.IsReadOnly());
    EXPECT_EQ(connect.opened, 1);
    int major = 0, minor = 0;
    EXPECT_TRUE(connect.GetDatabaseVersion(major, minor));
    // Major 2 and minor 1 give 21, the version of the template.
    EXPECT_EQ(major * 10 + minor, 21);
    connect.Close();
    EXPECT_EQ(connect.closed, 1);

    // The extension is recognised whatever its letter case.
    const std::string upper = m_dir.File("UPPER.MDB");
    std::filesystem::copy_file(m_path, upper);
    EXPECT_TRUE(connect.Open(upper));

    // The contents are a good copy of the database, so the refusal rests on the name alone: its
    // last three letters are "bak".
    const std::string backup = m_dir.File("config.mdb.bak");
    std::filesystem::copy_file(m_path, backup);
    EXPECT_FALSE(connect.Open(backup));
    EXPECT_EQ(Box(), "Can't use file '" + backup + "' (wrong file type). ");
    EXPECT_TRUE(connect.IsConnected()); // refused before anything was closed
    EXPECT_FALSE(connect.Open(m_dir.File("missing.mdb")));
    EXPECT_TRUE(m_ui.boxes.back().type & MB_ICONSTOP);
}

TEST_F(Connection, DataLinkWithARelativeDataSource)
{
    const std::string udl = m_dir.File("link.udl");
    // The link names config.mdb without a folder. The database is found in m_dir, which holds both
    // the link and the program.
    ASSERT_EQ(db::CDataLink::Write(win::Utf8ToUtf16(udl), u"config.mdb"), S_OK);
    CTestConnect connect(m_dir.Path());
    ASSERT_TRUE(connect.Open(udl));
    EXPECT_TRUE(connect.IsOpenedByDataLink());
    std::string name;
    ASSERT_TRUE(connect.GetDataSourceName(name));
    // The name reported is that of the link, not of the database it leads to.
    EXPECT_EQ(name, udl);
    // Save As is not offered for a data link.
    EXPECT_FALSE(connect.SaveAs());
}

// Run as a user whom the files' modes bind (root writes any file).
TEST_F(Connection, WriteProtectedFileOffersReadOnly)
{
    // Stays writable, so that a database is open when the refusal of a protected one is tried.
    const std::string other = m_dir.File("other.mdb");
    WriteTemplate(other);
    const std::string old = m_dir.File("old.mdb");
    WriteTemplate(old);
    // Makes the version 2.0 instead of 2.1. This has to happen before the permissions below take
    // away the right to write.
    RunScript(old, u"UPDATE DBVersions SET MinorVerNumber = 0");
    for (const std::string& path : {m_path, old})
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
    auto offersReadOnly = [&] {
        CTestConnect connect(m_dir.Path());
        EXPECT_TRUE(connect.Open(other));
        // No answer is queued, which counts as No.
        EXPECT_FALSE(connect.Open(m_path)); // No: the open database stays
        EXPECT_TRUE(connect.IsConnected());
        connect.Close();
        EXPECT_EQ(m_ui.boxes.size(), 1u);
        // Leaves before boxes[0] is read below, which would be out of range. The result travels
        // back through RunUnprivileged to the EXPECT_TRUE at the end.
        if (m_ui.boxes.empty()) return false;
        EXPECT_EQ(Box(), "Can't open configuration database '" + m_path +
                             "' for writing.\n\nDo you want to open it in Read Only mode?");
        EXPECT_EQ(m_ui.boxes[0].type, MB_YESNO | MB_ICONEXCLAMATION);
        EXPECT_FALSE(connect.IsConnected());

        // The answer is queued before Open, which asks the question during the call.
        m_ui.answers.push_back(IDYES);
        EXPECT_TRUE(connect.Open(m_path));
        if (!connect.IsConnected()) return false;
        EXPECT_TRUE(connect.IsReadOnly());
        EXPECT_TRUE(connect.GetSession()->IsReadOnly());
        connect.Close();
        // The read-only state belongs to the open database and ends with it.
        EXPECT_FALSE(connect.IsReadOnly());

        // An old read-only database is not upgraded, and the version
        // check refuses it.
        m_ui.answers.push_back(IDYES);
        // Two boxes appear here, the read-only question and then the refusal, hence back() for the
        // text.
        EXPECT_FALSE(connect.Open(old));
        EXPECT_EQ(m_ui.boxes.back().text,
                  "Can't connect datasource '" + old + "'.\nDatabase is too old and conversion is not available.");
        return !HasFailure();
    };
    EXPECT_TRUE(test::RunUnprivileged(offersReadOnly, {m_dir.Path(), other, m_path, old}));
}

TEST_F(Connection, VersionsDecide)
{
    // The first script opens although it adds rows 1.9 and 3.0 for VELMORA and 9.9 for OTHER. The
    // template's 2.1 still decides: 1.9 is lower, OTHER is a different DatabaseID, and the 3.0 row
    // has 1 in its last column. With 0 there, 2.2 is already too new, and 1.7 as the sole row is
    // too old. A version table that lacks the expected columns, or is missing, counts as an
    // invalid structure.
    struct Case {
        const char16_t* script;
        const char* message; // null: opens
    } cases[] = {
        {u"INSERT INTO DBVersions VALUES ('VELMORA', 1, 9, 'x', 0); INSERT INTO DBVersions VALUES ('OTHER', 9, 9, 'x', "
         u"0);"
         u"INSERT INTO DBVersions VALUES ('VELMORA', 3, 0, 'x', 1);",
         nullptr},
        {u"INSERT INTO DBVersions VALUES ('VELMORA', 2, 2, 'newer', 0);",
         "Database version is too new. Please upgrade the configurator and try again."},
        {u"DELETE FROM DBVersions; INSERT INTO DBVersions VALUES ('VELMORA', 1, 7, 'older', 0);",
         "Database is too old and conversion is not available."},
        {u"DROP TABLE DBVersions; CREATE TABLE DBVersions (DatabaseID TEXT, Major INTEGER);",
         "Database structure is invalid."},
        {u"DROP TABLE DBVersions;", "Database structure is invalid."},
    };
    for (const Case& c : cases) {
        // Each script starts from an untouched template, so the cases do not build on one another.
        WriteTemplate(m_path);
        RunScript(m_path, c.script);
        m_ui.boxes.clear();
        CTestConnect connect(m_dir.Path());
        const bool opened = connect.Open(m_path);
        EXPECT_EQ(opened, c.message == nullptr) << c.message;
        if (c.message) {
            // One box and no more: a refused version is reported once, without a question.
            ASSERT_EQ(m_ui.boxes.size(), 1u) << c.message;
            EXPECT_EQ(Box(), "Can't connect datasource '" + m_path + "'.\n" + c.message);
            EXPECT_FALSE(connect.IsConnected());
        }
    }
}

TEST_F(Connection, InvalidStructureNamesTableOrColumns)
{
    // HighClamp is dropped first, yet the message below names LowClamp first: the order of the
    // list does not follow the order of dropping.
    RunScript(m_path, u"ALTER TABLE Conversions DROP COLUMN HighClamp; ALTER TABLE Conversions DROP COLUMN LowClamp;");
    CTestConnect connect(m_dir.Path());
    EXPECT_FALSE(connect.Open(m_path));
    EXPECT_EQ(Box(),
              "Datasource '" + m_path +
                  "' has invalid structure. Details:\nColumn(s) missing: LowClamp, HighClamp\nIn table: Conversions");
    WriteTemplate(m_path);
    RunScript(m_path, u"DROP TABLE SimulationSignals;");
    // Cleared so that Box() means the box of the second attempt.
    m_ui.boxes.clear();
    EXPECT_FALSE(connect.Open(m_path));
    EXPECT_EQ(Box(),
              "Datasource '" + m_path + "' has invalid structure. Details:\nTable(s) missing: SimulationSignals");
}

// The results are 1 for a usable database, 0 for one whose structure or version does not fit, -1
// for one that can't be opened or while this connection is open, -2 for a missing file and -3 for
// a wrong file type. Probing shows no box and sends no opening event.
TEST_F(Connection, CheckDataSourceResults)
{
    CTestConnect connect(m_dir.Path());
    EXPECT_EQ(connect.CheckDataSource(m_path), 1);
    EXPECT_EQ(connect.CheckDataSource(m_dir.File("missing.mdb")), -2);
    const std::string text = m_dir.File("notes.txt");
    std::ofstream(text) << "x";
    EXPECT_EQ(connect.CheckDataSource(text), -3);
    // The extension is right and the contents are not, so this gets past the check of the file
    // type and fails as a database.
    const std::string junk = m_dir.File("junk.mdb");
    std::ofstream(junk) << "this is no database";
    EXPECT_EQ(connect.CheckDataSource(junk), -1);
    const std::string broken = m_dir.File("broken.mdb");
    WriteTemplate(broken);
    RunScript(broken, u"DROP TABLE Devices;");
    EXPECT_EQ(connect.CheckDataSource(broken), 0);
    const std::string old = m_dir.File("old.mdb");
    WriteTemplate(old);
    // Version 9.9 is higher than the configurator accepts, which gives the same 0 as the missing
    // table above.
    RunScript(old, u"UPDATE DBVersions SET MinorVerNumber = 9, MajorVerNumber = 9;");
    EXPECT_EQ(connect.CheckDataSource(old), 0);
    EXPECT_TRUE(m_ui.boxes.empty());
    EXPECT_EQ(connect.opened, 0);

    // A database that is open is never probed nor closed.
    ASSERT_TRUE(connect.Open(m_path));
    EXPECT_EQ(connect.CheckDataSource(m_path), -1);
    EXPECT_TRUE(connect.IsConnected());
}

TEST_F(Connection, NewFromTheEmbeddedTemplateOrTheFileBesideTheProgram)
{
    CTestConnect connect(m_dir.Path());
    EXPECT_EQ(connect.GetDefaultNewFileName(), "VelmoraConfigurator.mdb");
    EXPECT_EQ(connect.GetTemplatePath(), m_dir.File("VelmoraConfigurator.src"));

    const std::string fresh = m_dir.File("fresh.mdb");
    // The next file dialog returns this path; CreateNew asks for it during the call.
    m_ui.paths.push_back(fresh);
    ASSERT_TRUE(connect.CreateNew());
    EXPECT_EQ(m_ui.dialogTitles.back(), "Save New MS Access Database");
    EXPECT_TRUE(connect.IsConnected());
    // The template brings one row in Conversions, so a count of 1 shows that its contents arrived
    // and not just its tables.
    EXPECT_EQ(Count(fresh, u"SELECT count(*) FROM Conversions"), 1);

    // From the file beside the program when the option says so; a missing
    // one is refused and the open database stays open.
    GetMachineOptions().m_ForceUseMDBTemplateFile = 1;
    m_ui.paths.push_back(m_dir.File("second.mdb"));
    EXPECT_FALSE(connect.CreateNew());
    EXPECT_EQ(m_ui.boxes.back().text, "Failed to create new configuration database '" + m_dir.File("second.mdb") +
                                          "'. Details:\nDatabase template file '" +
                                          m_dir.File("VelmoraConfigurator.src") +
                                          "' doesn't exist. Configurator is not properly installed. Check your "
                                          "installation and try again.");
    EXPECT_TRUE(connect.IsConnected());

    const std::string source = m_dir.File("VelmoraConfigurator.src");
    WriteTemplate(source);
    // The device marks this file's contents, so that the count below can tell it from the embedded
    // template.
    RunScript(source, u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (9, 1, 'FromFile', 0)");
    std::filesystem::permissions(source, std::filesystem::perms::owner_read);
    // The new database can be written whatever the template's mode: run as
    // a user whom that mode binds (root writes any file).
    auto createsAWritableDatabase = [&] {
        CTestConnect other(m_dir.Path());
        m_ui.paths.push_back(m_dir.File("second")); // the extension is added
        // The connection on fresh.mdb is still open; this one is a separate object with a database
        // of its own.
        EXPECT_TRUE(other.CreateNew());
        EXPECT_EQ(Count(m_dir.File("second.mdb"), u"SELECT count(*) FROM Devices WHERE Name = 'FromFile'"), 1);
        EXPECT_FALSE(other.IsReadOnly());
        return !HasFailure();
    };
    EXPECT_TRUE(test::RunUnprivileged(createsAWritableDatabase, {m_dir.Path(), source}));
}

TEST_F(Connection, NewOverTheOpenDatabaseUnderAnotherSpelling)
{
    CTestConnect connect(m_dir.Path());
    ASSERT_TRUE(connect.Open(m_path));
    // The row marks the old contents. It must be gone once the new database has taken their place.
    RunScript(m_path, u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (9, 1, 'Old', 0)");
    const std::string link = m_dir.File("alias.mdb");
    std::filesystem::create_symlink(m_path, link);
    m_ui.paths.push_back(link);
    // The comparison below asks for at least one more closing, not for an exact number.
    const int closedBefore = connect.closed;
    ASSERT_TRUE(connect.CreateNew());
    EXPECT_GT(connect.closed, closedBefore);
    // Counted through the original path: had CreateNew replaced the link by a file of its own, the
    // row 'Old' would still be here.
    EXPECT_EQ(Count(m_path, u"SELECT count(*) FROM Devices"), 0);
    EXPECT_EQ(Count(m_path, u"SELECT count(*) FROM Conversions"), 1);
}

TEST_F(Connection, SaveDialogRefusesOtherExtensions)
{
    CTestConnect connect(m_dir.Path());
    ASSERT_TRUE(connect.Open(m_path));
    m_ui.paths.push_back(m_dir.File("copy.txt"));
    // Answers the question whether to change the extension. The refusal then ends the saving with
    // a second box.
    m_ui.answers.push_back(IDNO);
    EXPECT_FALSE(connect.SaveAs());
    ASSERT_EQ(m_ui.boxes.size(), 2u);
    EXPECT_EQ(Box(0), "Filename '" + m_dir.File("copy.txt") +
                          "' contains extension which is not allowed.\n\nDo you want to change it ?");
    EXPECT_EQ(Box(1), "Can't save database as file '" + m_dir.File("copy.txt") + "'.");
    EXPECT_TRUE(connect.IsConnected());

    // The same file under another spelling is refused; another letter case
    // is another file.
    m_ui.boxes.clear();
    // The two paths differ as texts but lead to one file, so comparing the strings would not be
    // enough to notice it.
    m_ui.paths.push_back(m_dir.Path() + "/./config.mdb");
    EXPECT_FALSE(connect.SaveAs());
    EXPECT_EQ(Box(), "Can't save file " + m_dir.Path() +
                         "/./config.mdb: The destination file is the same as the source file.");
    m_ui.paths.push_back(m_dir.File("CONFIG.mdb"));
    EXPECT_TRUE(connect.SaveAs());
    EXPECT_TRUE(std::filesystem::exists(m_path));
}

TEST_F(Connection, SaveAsCopiesEveryCommittedRowOfADatabaseBeingWritten)
{
    CTestConnect connect(m_dir.Path());
    ASSERT_TRUE(connect.Open(m_path));
    // Another connection writes; its rows stay in the write-ahead log.
    db::CDataSource writerSource;
    auto writer = dbtest::OpenSession(writerSource, win::Utf8ToUtf16(m_path), db::DbAccess::ReadWrite);
    ASSERT_TRUE(writer);
    // Outside a transaction the row is committed at once. The next insert happens inside one that
    // stays open during SaveAs, so A belongs in the copy and B does not.
    ASSERT_EQ(writer->Execute(u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (1, 1, 'A', 0)"), S_OK);
    ASSERT_EQ(writer->StartTransaction(), S_OK);
    ASSERT_EQ(writer->Execute(u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (2, 1, 'B', 0)"), S_OK);
    // Makes sure the test tests something: with the log in place, copying just the main file could
    // miss row A.
    ASSERT_TRUE(std::filesystem::exists(m_path + "-wal"));

    const std::string copy = m_dir.File("copy.mdb");
    m_ui.paths.push_back(copy);
    ASSERT_TRUE(connect.SaveAs());
    // Commits after the copy was made. That it succeeds shows that SaveAs left the writer's
    // transaction alone.
    ASSERT_EQ(writer->Commit(), S_OK);
    std::string name;
    ASSERT_TRUE(connect.GetDataSourceName(name));
    // After saving, the connection works on the copy.
    EXPECT_EQ(name, copy);
    EXPECT_EQ(Count(copy, u"SELECT count(*) FROM Devices WHERE Name = 'A'"), 1);
    EXPECT_EQ(Count(copy, u"SELECT count(*) FROM Devices WHERE Name = 'B'"), 0);
    // No file with ".new-" in its name may be left in the folder.
    for (const auto& entry : m_dir.Entries()) EXPECT_EQ(entry.find(".new-"), std::string::npos) << entry;
}
