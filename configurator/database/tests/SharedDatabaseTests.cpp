// A configuration database used by two programs at once, as a user with two
// configurators (or a configurator and the runtime) on one file meets it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "RecordingUI.h"
#include "TemplateTestSupport.h"
#include "configurator/database/CDBConnect.h"
#include "configurator/database/RegistryOptions.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/testsupport/Unprivileged.h"
#include "platform/db/CDatabaseLock.h"

using namespace configdb;
using namespace configuiseam;
using configdbtest::RunScript;
using configdbtest::WriteTemplate;

namespace {

// Another program: a child process that runs its steps when told to and
// reports how each went. It ends with _exit, so that nothing of it is
// closed but by the system, as for a program that dies.
class COtherProgram {
public:
    using Step = std::function<bool()>;

    explicit COtherProgram(std::vector<Step> steps)
    {
        int toChild[2], toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            for (const Step& step : steps) {
                char go = 0;
                if (::read(toChild[0], &go, 1) != 1) ::_exit(2);
                char done = 0;
                try {
                    done = step() ? 1 : 0;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "other program: %s\n", e.what());
                }
                if (::write(toParent[1], &done, 1) != 1) ::_exit(2);
            }
            char end = 0;
            while (::read(toChild[0], &end, 1) == 1) {} // until the test lets go
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        m_toChild = toChild[1];
        m_fromChild = toParent[0];
    }
    ~COtherProgram()
    {
        Kill();
        ::close(m_toChild);
        ::close(m_fromChild);
    }
    // Runs the next step; whether it succeeded.
    bool Run()
    {
        const char go = 1;
        char done = 0;
        return ::write(m_toChild, &go, 1) == 1 && ::read(m_fromChild, &done, 1) == 1 && done == 1;
    }
    void Kill()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
};

class CSharedTestConnect : public CDBConnect {
protected:
    std::string GetModulePath() const override { return "/nonexistent/VelmoraConfigurator"; }
};

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> Snapshot(const test::CTempDir& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& name : dir.Entries()) files[name] = Bytes(dir.File(name));
    return files;
}

class SharedDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetRegistryCompanyKey("Veltrix");
        GetMachineOptions().m_ForceUseMDBTemplateFile = 0;
        m_path = m_dir.File("plant.mdb");
        WriteTemplate(m_path);
    }
    LONGLONG Count(const std::u16string& sql)
    {
        db::CDataSource source;
        auto session = dbtest::OpenSession(source, win::Utf8ToUtf16(m_path), db::DbAccess::Read);
        return session ? dbtest::QueryInteger(*session, sql) : -1;
    }
    std::string Box() const { return m_ui.boxes.empty() ? "(no box)" : m_ui.boxes.back().text; }

    test::CTestStateDir m_state;
    configdbtest::CRecordingUI m_ui;
    test::CTempDir m_dir;
    std::string m_path;
};

// The other program opens the database as the configurator does and later
// saves a device.
std::vector<COtherProgram::Step> OpenThenSave(const std::string& path, std::shared_ptr<CSharedTestConnect> other)
{
    return {[=] { return other->Open(path); },
            [=] {
                return SUCCEEDED(other->GetSession()->Execute(
                    u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (77, 1, 'Saved by A', 0)"));
            }};
}

} // namespace

TEST_F(SharedDatabase, SaveAsAndNewOntoADatabaseOpenElsewhereAreRefused)
{
    const std::string mine = m_dir.File("mine.mdb");
    for (bool saveAs : {true, false}) {
        SCOPED_TRACE(saveAs ? "Save As" : "New");
        WriteTemplate(m_path);
        COtherProgram a(OpenThenSave(m_path, std::make_shared<CSharedTestConnect>()));
        ASSERT_TRUE(a.Run());

        WriteTemplate(mine);
        CSharedTestConnect b;
        ASSERT_TRUE(b.Open(mine));
        m_ui.boxes.clear();
        m_ui.paths.push_back(m_path);
        EXPECT_FALSE(saveAs ? b.SaveAs() : b.CreateNew());
        EXPECT_EQ(Box(), std::string(saveAs ? "Failed to save configuration database '"
                                            : "Failed to create new configuration database '") +
                             m_path +
                             "'. Details:\nThe process cannot access the file because it is being used by "
                             "another process.");
        EXPECT_TRUE(b.IsConnected());

        // A's later save lands in the file A has open.
        ASSERT_TRUE(a.Run());
        a.Kill();
        EXPECT_EQ(Count(u"SELECT count(*) FROM Devices WHERE Name = 'Saved by A'"), 1);
        for (const auto& entry : m_dir.Entries()) EXPECT_EQ(entry.find(".new-"), std::string::npos) << entry;

        // A program that died holds the file no longer.
        m_ui.paths.push_back(m_path);
        EXPECT_TRUE(saveAs ? b.SaveAs() : b.CreateNew()) << Box();
        b.Close();
    }
}

TEST_F(SharedDatabase, RefusedAndDeclinedFilesKeepEveryByte)
{
    const struct {
        const char* what;
        const char16_t* script;
    } cases[] = {
        {"too new", u"INSERT INTO DBVersions VALUES ('VELMORA', 2, 2, 'newer', 0);"},
        {"invalid structure", u"DROP TABLE SimulationSignals;"},
        {"upgrade declined", u"DELETE FROM DBVersions; INSERT INTO DBVersions VALUES ('VELMORA', 2, 0, 'older', 0);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteTemplate(m_path);
        // In rollback mode, as a file copied from elsewhere may be.
        RunScript(m_path, std::u16string(c.script) + u"PRAGMA journal_mode = DELETE;");
        const auto before = Snapshot(m_dir);
        CSharedTestConnect connect;
        EXPECT_FALSE(connect.Open(m_path));
        EXPECT_FALSE(connect.IsConnected());
        EXPECT_EQ(Snapshot(m_dir), before);
    }
    EXPECT_EQ(m_ui.upgradeQuestions.size(), 1u);
}

TEST_F(SharedDatabase, WritableFileInAFolderThatCannotBeWrittenOpensReadOnlyAfterTheOffer)
{
    // As a user who may write the file but not its folder (the tests may run
    // as root, whom no permission stops: the check runs as "nobody").
    const std::string folder = m_dir.File("shared");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/plant.mdb";
    WriteTemplate(path);
    RunScript(path, u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (5, 1, 'Pump', 0)");
    ::chmod(m_dir.Path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    ::chmod(path.c_str(), 0666);

    EXPECT_TRUE(test::RunUnprivileged([&] {
        m_ui.answers.push_back(IDYES);
        CSharedTestConnect connect;
        if (!connect.Open(path) || !connect.IsReadOnly()) return false;
        if (m_ui.boxes.size() != 1 || m_ui.boxes[0].text != "Can't open configuration database '" + path +
                                                                "' for writing.\n\nDo you want to open it in Read "
                                                                "Only mode?")
            return false;
        return dbtest::QueryInteger(*connect.GetSession(), u"SELECT count(*) FROM Devices WHERE Name = 'Pump'") == 1;
    }));
    ::chmod(folder.c_str(), 0755);
}

TEST_F(SharedDatabase, LeftoversOfAnInterruptedCompactionOrSaveAreRemovedAtTheNextOpen)
{
    // Copies with their journals as a killed compaction and a killed save
    // leave them, and one that a live program is still writing.
    auto copyBeingWritten = [&](const std::string& pattern) {
        return [=] {
            static db::CDatabaseLock writing;
            std::string name = pattern;
            if (!writing.CreateLockedTemporary(name, 0644)) return false;
            std::ofstream(name) << "part of a copy";
            std::ofstream(name + "-journal") << "its journal";
            return true;
        };
    };
    COtherProgram compaction({copyBeingWritten(m_dir.File(".plant.mdb.compact-XXXXXX"))});
    COtherProgram save({copyBeingWritten(m_path + ".new-XXXXXX")});
    COtherProgram live({copyBeingWritten(m_dir.File(".plant.mdb.compact-XXXXXX"))});
    ASSERT_TRUE(compaction.Run());
    ASSERT_TRUE(save.Run());
    ASSERT_TRUE(live.Run());
    compaction.Kill();
    save.Kill();
    std::ofstream(m_dir.File("other.mdb.new-abcdef")) << "not ours";
    ASSERT_EQ(m_dir.Entries().size(), 8u);

    CSharedTestConnect connect;
    ASSERT_TRUE(connect.Open(m_path));
    connect.Close();
    size_t compactCopies = 0;
    for (const auto& entry : m_dir.Entries()) {
        EXPECT_EQ(entry.find("plant.mdb.new-"), std::string::npos) << entry;
        compactCopies += entry.find(".compact-") != std::string::npos;
    }
    EXPECT_EQ(compactCopies, 2u); // the live program's copy and journal
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("other.mdb.new-abcdef")));
    live.Kill();
}

TEST_F(SharedDatabase, AnotherProgramWritingIsWaitedForThenNamedAndTheSaveCanBeRepeated)
{
    auto other = std::make_shared<CSharedTestConnect>();
    const std::string path = m_path;
    COtherProgram a({[=] { return other->Open(path); },
                     [=] {
                         return SUCCEEDED(other->GetSession()->StartTransaction()) &&
                                SUCCEEDED(other->GetSession()->Execute(
                                    u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (70, 1, 'A', 0)"));
                     },
                     [=] { return SUCCEEDED(other->GetSession()->Commit()); }});
    ASSERT_TRUE(a.Run());
    ASSERT_TRUE(a.Run()); // A holds its write transaction open

    // Opening waits for nothing: only writing needs the lock.
    CSharedTestConnect b;
    ASSERT_TRUE(b.Open(m_path)) << Box();
    EXPECT_EQ(m_ui.waitCursors, 0);

    const std::u16string save = u"INSERT INTO Devices (ID, ParentID, Name, Sequence) VALUES (71, 1, 'B', 0)";
    db::CSession& session = *b.GetSession();
    ASSERT_EQ(session.Execute(save), DB_E_TABLEINUSE);
    EXPECT_EQ(m_ui.waitCursors, 1); // the user saw the wait
    ASSERT_FALSE(session.GetErrorRecords().empty());
    EXPECT_EQ(session.GetErrorRecords().back().description,
              u"Another program is writing to the database. Try again when it has finished.");

    ASSERT_TRUE(a.Run()); // A commits
    EXPECT_EQ(session.Execute(save), S_OK);
    EXPECT_EQ(Count(u"SELECT count(*) FROM Devices WHERE ID IN (70, 71)"), 2);
}
