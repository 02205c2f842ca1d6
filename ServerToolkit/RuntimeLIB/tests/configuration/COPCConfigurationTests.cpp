/*
 * Drives the configuration object through its COM interfaces against real database files in a
 * scratch directory and checks when it asks for a reload. The usual path is to create a database,
 * load it directly or through a data link, alter it behind the object's back, and then compare the
 * change check's answer with unchanged, rows changed or other database. The address space and its
 * tables are fakes that record the loads they receive and can be told to fail, so a test sees both
 * whether a load ran and whether it was incremental. Sequence numbers in the file drive most
 * answers, and the component collects the traces written on the way.
 */
#include "ServerToolkit/RuntimeLIB/tests/support/ConfigurationTestSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using cfgtest::ConfigurationTest;
using Load = cfgtest::CFakeDriverAddressSpace::Load;

namespace {

// Expectations here are non-fatal, so a value is returned even after a mismatch. The -99 start
// value then reaches the caller's own comparison and can't be mistaken for a real sequence such as
// 0 or 1.
LONG Sequence(IOPCTKConfiguration* configuration, LPCWSTR name, HRESULT expected = S_OK)
{
    LONG value = -99;
    EXPECT_EQ(configuration->GetSequence(name, &value), expected) << win::Utf16ToUtf8(name);
    return value;
}

// Under the COM contract S_OK comes with the name of the current file and S_FALSE with a default
// prompt such as *.mdb, so the caller has to state which of the two it expects. The name arrives
// in task memory and is turned into a string by the support code.
std::u16string CurFile(IPersistFile* persist, HRESULT expected)
{
    LPOLESTR name = nullptr;
    EXPECT_EQ(persist->GetCurFile(&name), expected);
    return StringFromCoTaskMem(name);
}

} // namespace

TEST_F(ConfigurationTest, LoadReadsBookkeepingDefinitionsAndNodeTables)
{
    const auto database = NewDatabase("config.mdb");
    ASSERT_EQ(LoadFile(database), S_OK);

    // The configurator keeps the next sequence it will stamp; the template's
    // built-in conversion row is the only one stamped.
    EXPECT_EQ(Sequence(m_configuration, u"$Conversions"), 1);
    EXPECT_EQ(Sequence(m_configuration, u"$Devices"), 0);
    EXPECT_EQ(Sequence(m_configuration, u"$Del$Devices"), 0);
    Sequence(m_configuration, u"Devices", E_FAIL); // only "$" names are kept
    LONG tableId = 0;
    EXPECT_EQ(m_configuration->GetTableID(u"Devices", &tableId), S_OK);
    EXPECT_EQ(tableId, 6);
    EXPECT_EQ(m_configuration->GetTableID(u"NoSuchTable", &tableId), E_INVALIDARG);

    // The first number is the total over the kept sequences: $Conversions gives 1 and the others
    // 0.
    EXPECT_EQ(m_object->m_loadTables, (std::vector<std::pair<LONG, LONG>>{{1, 0}}));
    EXPECT_EQ(m_object->m_addressSpace->m_loads, (std::vector<Load>{{win::Utf16ToUtf8(database), 0}}));

    CComPtr<IOPCTKConversion> conversion;
    EXPECT_EQ(m_configuration->FindConversion(1, &conversion), S_OK);
    EXPECT_TRUE(conversion);
    // An address that is never dereferenced. It shows that a failed lookup leaves the caller's
    // pointer alone instead of setting it to null.
    auto* untouched = reinterpret_cast<IOPCTKConversion*>(0x1234);
    IOPCTKConversion* missing = untouched;
    EXPECT_EQ(m_configuration->FindConversion(99, &missing), E_FAIL);
    EXPECT_EQ(missing, untouched);
    IOPCTKValueSource* signal = nullptr;
    EXPECT_EQ(m_configuration->FindSimulationSignal(0, &signal), E_FAIL);
    IUnknown* reserved = nullptr;
    EXPECT_EQ(m_configuration->FindReservedObject2(1, &reserved), E_FAIL);
    // Both outputs start with values that an empty answer must overwrite. With no alarm
    // definitions the call still succeeds and has to write a count of 0 and a null array.
    LONG count = -1;
    LONG* ids = reinterpret_cast<LONG*>(0x1);
    EXPECT_EQ(m_configuration->GetDigitalAlarmDefinitionIDs(&count, &ids), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ids, nullptr);

    CComQIPtr<IPersistFile> persist(m_configuration.p);
    EXPECT_EQ(CurFile(persist, S_OK), database);
}

TEST_F(ConfigurationTest, ChangeCheckAnswersUnchangedRowsChangedAndOtherDatabase)
{
    const auto database = NewDatabase("config.mdb");
    const auto other = NewDatabase("other.mdb");
    ASSERT_EQ(LoadFile(database), S_OK);
    EXPECT_EQ(Changed(), kConfigurationUnchanged);

    // The file stores the next stamp, so 5 means the last one used was 4. The total over all
    // sequences rises from 1 to 5, which reads as new rows in the same database.
    SetSequence(database, u"$Devices", 5);
    EXPECT_EQ(Changed(), kConfigurationRowsChanged);
    EXPECT_EQ(Sequence(m_configuration, u"$Devices"), 4); // the check refreshed the map

    // The component reloads incrementally; then nothing is new.
    ASSERT_EQ(m_configuration->SetIncrementalLoad(1), S_OK);
    // The flag set just before travels through the load to the address space, which records 1
    // instead of 0.
    ASSERT_EQ(LoadFile(database), S_OK);
    EXPECT_EQ(m_object->m_addressSpace->m_loads.back(), (Load{win::Utf16ToUtf8(database), 1}));
    EXPECT_EQ(Changed(), kConfigurationUnchanged);

    // Only the component's configured name changes here and nothing is loaded, so the check must
    // compare that name with the one it loaded.
    m_component->m_fileName = other;
    EXPECT_EQ(Changed(), kConfigurationOtherDatabase);
    // A name that differs only in case is another file here.
    m_component->m_fileName = NewDatabase("CONFIG.mdb");
    EXPECT_EQ(Changed(), kConfigurationOtherDatabase);
    // Returning to the loaded name is enough for an unchanged answer, because the two checks under
    // other names did not replace what is remembered as loaded.
    m_component->m_fileName = database;
    EXPECT_EQ(Changed(), kConfigurationUnchanged);
}

// Guards the comparison of totals when they pass the end of the signed 32-bit range.
TEST_F(ConfigurationTest, SequenceTotalComparesAcrossTheWrap)
{
    const auto database = NewDatabase("config.mdb");
    // $Devices holds 2147483646 and $Conversions 1: the total is the largest
    // 32-bit value, and one more stamp makes it wrap.
    SetSequence(database, u"$Devices", 2147483647);
    ASSERT_EQ(LoadFile(database), S_OK);
    EXPECT_EQ(m_object->m_loadTables.back().first, 2147483647);
    EXPECT_EQ(Changed(), kConfigurationUnchanged);

    // Stored 3 means last stamp 2, so the total becomes 2147483646 + 1 + 2 = 2147483649, which is
    // -2147483647 as a signed 32-bit value. A plain "greater than" would take it for a smaller
    // total and miss the new rows.
    SetSequence(database, u"$Folders", 3);
    EXPECT_EQ(Changed(), kConfigurationRowsChanged);
}

// A sequence that went back (an older copy under the same name) has the
// file loaded whole, whatever the total did; a database without sequences
// has nothing to report afterwards.
TEST_F(ConfigurationTest, SequencesThatWentBackAskForAFullLoad)
{
    const auto database = NewDatabase("config.mdb");
    SetSequence(database, u"$Devices", 10);
    ASSERT_EQ(LoadFile(database), S_OK);
    // $Devices falls from 9 to 2 while $Folders rises to 29, so the total grows from 10 to 32.
    // Judged by the total alone this would pass for added rows; the single sequence that fell has
    // to decide.
    SetSequence(database, u"$Devices", 3);
    SetSequence(database, u"$Folders", 30);
    EXPECT_EQ(Changed(), kConfigurationOtherDatabase);
    ASSERT_EQ(LoadFile(database), S_OK);
    EXPECT_EQ(m_object->m_addressSpace->m_loads.back(), (Load{win::Utf16ToUtf8(database), 0}));
    EXPECT_EQ(Changed(), kConfigurationUnchanged);

    // Removing the "$" rows drops the total to 0, which counts as going back. After the full load
    // 0 is the new base, so the following check does not ask for yet another load.
    Exec(database, u"DELETE FROM IDSequences WHERE SeqName LIKE '$%'");
    EXPECT_EQ(Changed(), kConfigurationOtherDatabase);
    ASSERT_EQ(LoadFile(database), S_OK);
    EXPECT_EQ(m_object->m_loadTables.back().first, 0);
    EXPECT_EQ(Changed(), kConfigurationUnchanged);
}

TEST_F(ConfigurationTest, UnopenableDatabaseIsKeptAndRetriedByTheCheck)
{
    const std::u16string database = m_dir.WFile("later.mdb");
    CComQIPtr<IPersistFile> persist(m_configuration.p);
    // Before any load there is no current file, so only the prompt comes back.
    EXPECT_EQ(CurFile(persist, S_FALSE), u"*.mdb");
    // A missing file gives S_FALSE, not an error code, and the name still becomes the current
    // file. Without that the later check would have nothing to retry.
    EXPECT_EQ(LoadFile(database), S_FALSE);
    EXPECT_EQ(CurFile(persist, S_OK), database);
    // The preset value shows that a failing check does not write a result, so callers must look at
    // the HRESULT first.
    WORD result = 0xFFFF;
    EXPECT_TRUE(FAILED(m_configuration->IsConfigurationChanged(&result)));
    EXPECT_EQ(result, 0xFFFF);
    // The failed load and the failed check both met the missing file, yet there is a single trace.
    EXPECT_EQ(Traces(), (std::vector<std::u16string>{u"Configuration database \"" + database +
                                                     u"\" can't be read: the file does not exist. The runtime goes "
                                                     u"on with the configuration it has."}));

    // Once the file is there, it is loaded whole.
    ASSERT_EQ(NewDatabase("later.mdb"), database);
    EXPECT_EQ(Changed(), kConfigurationOtherDatabase);
    EXPECT_EQ(Traces().back(),
              u"Configuration database \"" + database + u"\" can be read again; it is loaded anew in full.");
}

// A load that failed on the file's rows is not repeated while the file
// stays as it is; once it changes, the load that never completed runs whole.
TEST_F(ConfigurationTest, FailedLoadWaitsForTheFileToChange)
{
    const auto database = NewDatabase("config.mdb");
    // The fake address space now refuses the node load, which the configuration reports as
    // S_FALSE.
    m_object->m_addressSpace->m_result = E_FAIL;
    EXPECT_EQ(LoadFile(database), S_FALSE);
    // Any other answer would make the caller repeat the same failing load at every check.
    for (int check = 0; check < 3; ++check) EXPECT_EQ(Changed(), kConfigurationUnchanged);
    // More rows in the same file would normally be answered with rows changed. As no load has
    // completed, there is no position an incremental load could go on from, so the answer asks for
    // a full one.
    SetSequence(database, u"$Devices", 5);
    EXPECT_EQ(Changed(), kConfigurationOtherDatabase);

    m_object->m_addressSpace->m_result = S_OK;
    // Now the definition tables fail, a step that comes before the node load. The single recorded
    // load is still the one from the first attempt.
    m_object->m_tablesResult = E_FAIL;
    EXPECT_EQ(LoadFile(database), S_FALSE);
    EXPECT_EQ(m_object->m_addressSpace->m_loads.size(), 1u); // no node load after failed definitions
    EXPECT_EQ(Changed(), kConfigurationUnchanged);

    m_object->m_tablesResult = S_OK;
    SetSequence(database, u"$Devices", 6);
    EXPECT_EQ(Changed(), kConfigurationOtherDatabase);
    EXPECT_EQ(LoadFile(database), S_OK);
    EXPECT_EQ(Changed(), kConfigurationUnchanged);
    // Once a load has completed, the same kind of edit is again answered with rows changed.
    SetSequence(database, u"$Devices", 7);
    EXPECT_EQ(Changed(), kConfigurationRowsChanged);
}

// Another file moved over the configured name is loaded whole, whether its
// sequence total is smaller, equal or larger; the move is traced once, and
// an incremental load is never run on the positions of the file before.
TEST_F(ConfigurationTest, FileMovedOverTheNameIsLoadedWhole)
{
    // The loaded file has a total of 10 (9 for $Devices plus 1 for $Conversions), and the
    // replacements have 5, 10 and 15. By sequences alone, the equal one would look unchanged and
    // the larger one would look like added rows, so the file's identity has to be compared too.
    const struct {
        const char* name;
        LONG sequence;
    } cases[] = {{"smaller", 5}, {"equal", 10}, {"larger", 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto database = NewDatabase("config.mdb");
        SetSequence(database, u"$Devices", 10);
        ASSERT_EQ(m_configuration->SetIncrementalLoad(0), S_OK);
        ASSERT_EQ(LoadFile(database), S_OK);
        const auto replacement = NewDatabase("replacement.mdb");
        SetSequence(replacement, u"$Devices", c.sequence);
        // The rename replaces the existing target, so the configured name now leads to a different
        // file while the name itself stays the same.
        std::filesystem::rename(win::Utf16ToUtf8(replacement), win::Utf16ToUtf8(database));
        m_component->m_traces.clear();

        const size_t loads = m_object->m_addressSpace->m_loads.size();
        // An incremental load asked for directly, without a check before it, must be refused as
        // well: S_FALSE comes back and the count of node loads stays where it was.
        ASSERT_EQ(m_configuration->SetIncrementalLoad(1), S_OK);
        EXPECT_EQ(LoadFile(database), S_FALSE);
        EXPECT_EQ(m_object->m_addressSpace->m_loads.size(), loads);

        EXPECT_EQ(Changed(), kConfigurationOtherDatabase);
        // The answer holds until a full load has been done; asking once does not use it up. The
        // refused load and both checks together leave one trace.
        EXPECT_EQ(Changed(), kConfigurationOtherDatabase);
        EXPECT_EQ(Traces(), (std::vector<std::u16string>{u"Configuration database \"" + database +
                                                         u"\" is not the file that was loaded, or its sequences went "
                                                         u"back; it is loaded anew in full."}));
        ASSERT_EQ(m_configuration->SetIncrementalLoad(0), S_OK);
        ASSERT_EQ(LoadFile(database), S_OK);
        EXPECT_EQ(m_object->m_addressSpace->m_loads.back(), (Load{win::Utf16ToUtf8(database), 0}));
        EXPECT_EQ(Changed(), kConfigurationUnchanged);
        EXPECT_EQ(Traces().size(), 1u);
    }
}

// A file that is gone or no database is traced when the trouble starts and
// when it ends, however many checks fail meanwhile (120 checks: a minute at
// the default rate of the tests' runtime); what is back is loaded whole.
TEST_F(ConfigurationTest, TroubleWithTheFileIsTracedOnceWhenItStartsAndOnceWhenItEnds)
{
    const struct {
        const char* name;
        std::u16string reason;
        // A plain function pointer is enough because the lambdas below capture nothing; the file
        // to damage is passed in.
        void (*start)(const std::string& file);
    } cases[] = {
        {"deleted", u"the file does not exist", [](const std::string& file) { std::filesystem::remove(file); }},
        {"header destroyed", u"the file is not a database",
         [](const std::string& file) {
             // Opening for both reading and writing does not truncate, so only the first 16 bytes
             // are overwritten and the rest of the file stays in place.
             std::fstream(file, std::ios::in | std::ios::out | std::ios::binary).write("destroyed header", 16);
         }},
    };
    const auto database = NewDatabase("config.mdb");
    const std::string file = win::Utf16ToUtf8(database);
    ASSERT_EQ(LoadFile(database), S_OK);
    // Keeps the intact content so that each case can put it back. The temporary stream lives until
    // the end of this statement, long enough for the iterator to read its buffer.
    const std::vector<char> bytes(std::istreambuf_iterator<char>(std::ifstream(file, std::ios::binary).rdbuf()), {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_component->m_traces.clear();
        c.start(file);
        for (int check = 0; check < 120; ++check) {
            WORD result = 0xFFFF;
            EXPECT_TRUE(FAILED(m_configuration->IsConfigurationChanged(&result)));
        }
        // The very same bytes return, and still the answer is a full load: after such trouble,
        // equal content is not taken as proof of the same file.
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        EXPECT_EQ(Changed(), kConfigurationOtherDatabase);
        EXPECT_EQ(Changed(), kConfigurationOtherDatabase);
        EXPECT_EQ(Traces(),
                  (std::vector<std::u16string>{u"Configuration database \"" + database + u"\" can't be read: " +
                                                   c.reason + u". The runtime goes on with the configuration it has.",
                                               u"Configuration database \"" + database +
                                                   u"\" can be read again; it is loaded anew in full."}));
        for (const auto& [text, level] : m_component->m_traces) EXPECT_EQ(level, 800);
        // The full load ends the repeated answer and gives the next case a loaded, readable file
        // to start from.
        ASSERT_EQ(LoadFile(database), S_OK);
        EXPECT_EQ(Changed(), kConfigurationUnchanged);
    }
}

// A lock held by another connection beyond the database's busy time-out:
// the first check that meets it says so, the next says nothing, and the
// first after the lock is gone says it is over; the file stays the one loaded.
TEST_F(ConfigurationTest, LockedDatabaseIsTracedOnceWhenItStartsAndOnceWhenItEnds)
{
    const auto database = NewDatabase("config.mdb");
    ASSERT_EQ(LoadFile(database), S_OK);
    {
        // The inner scope ends the session and with it the exclusive transaction, so the check
        // after it meets an unlocked file.
        db::CDataSource source;
        auto session = dbtest::OpenSession(source, database, db::DbAccess::ReadWrite);
        ASSERT_TRUE(session);
        // The journal mode matters: in SQLite's WAL mode an exclusive transaction still lets other
        // connections read, and the check would not be blocked.
        ASSERT_EQ(session->ExecuteScript(u"PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE;"), S_OK);
        for (int check = 0; check < 2; ++check) {
            WORD result = 0xFFFF;
            EXPECT_EQ(m_configuration->IsConfigurationChanged(&result), DB_E_TABLEINUSE);
        }
    }
    // Unlike a file that was deleted or damaged, a lock casts no doubt on which file it is. The
    // check goes back to unchanged, and the closing trace says nothing of a new load.
    EXPECT_EQ(Changed(), kConfigurationUnchanged);
    EXPECT_EQ(Traces(), (std::vector<std::u16string>{
                            u"Configuration database \"" + database +
                                u"\" can't be read: another process holds the database locked. The runtime goes on "
                                u"with the configuration it has.",
                            u"Configuration database \"" + database + u"\" can be read again."}));
}

// Absent bookkeeping tables are tolerated without a trace: the nodes are loaded, and only the
// lookup of a sequence fails.
TEST_F(ConfigurationTest, MissingBookkeepingTablesDoNotStopTheLoad)
{
    const auto database = NewDatabase("config.mdb");
    Exec(database, u"DROP TABLE IDSequences");
    Exec(database, u"DROP TABLE TableIDs");
    EXPECT_EQ(LoadFile(database), S_OK);
    Sequence(m_configuration, u"$Conversions", E_FAIL);
    EXPECT_EQ(m_object->m_addressSpace->m_loads.size(), 1u);
    EXPECT_TRUE(m_component->m_traces.empty());
}

TEST_F(ConfigurationTest, UnreadableSequenceRowIsTracedAndFailsTheLoad)
{
    const auto database = NewDatabase("config.mdb");
    Exec(database, u"DROP TABLE IDSequences");
    // The table is there, but its ID column is text so that it can hold a word no number can be
    // read from. In contrast to a missing table, this stops the load before the address space is
    // reached.
    Exec(database, u"CREATE TABLE IDSequences (SeqName TEXT, ID TEXT)");
    Exec(database, u"INSERT INTO IDSequences VALUES ('$Devices', 'seven')");
    EXPECT_EQ(LoadFile(database), S_FALSE);
    EXPECT_TRUE(m_object->m_addressSpace->m_loads.empty());
    ASSERT_EQ(m_component->m_traces.size(), 1u);
    EXPECT_EQ(m_component->m_traces[0].first,
              u"Failed loading records for \"IDSequences\" in COPCConfiguration::ReadSequenceIDTable.");
    EXPECT_EQ(m_component->m_traces[0].second, 800);
}

TEST_F(ConfigurationTest, TableIDsAreReadOncePerObject)
{
    const auto database = NewDatabase("config.mdb");
    ASSERT_EQ(LoadFile(database), S_OK);
    // Renames the row between two loads of the same object. The old name still gives 6 after the
    // second load, so that load did not read the table again.
    Exec(database, u"UPDATE TableIDs SET TableName = 'Renamed' WHERE TableName = 'Devices'");
    ASSERT_EQ(LoadFile(database), S_OK);
    LONG tableId = 0;
    EXPECT_EQ(m_configuration->GetTableID(u"Devices", &tableId), S_OK);
    EXPECT_EQ(tableId, 6);
}

TEST_F(ConfigurationTest, DataLinkIsComparedByTheDatabaseItNames)
{
    const auto database = NewDatabase("config.mdb");
    const auto other = NewDatabase("other.mdb");
    const auto dataLink = NewDataLink("config.udl", database);
    m_component->m_fileName = m_dir.WFile("default.mdb"); // the component's default, not loaded
    ASSERT_EQ(LoadDataLink(dataLink), S_OK);
    // The recorded load names the database the link points to, not the link file.
    EXPECT_EQ(m_object->m_addressSpace->m_loads, (std::vector<Load>{{win::Utf16ToUtf8(database), 0}}));

    CComPtr<IOPCTKConfigurationAux> aux;
    ASSERT_EQ(m_configuration->QueryInterface(&aux), S_OK);
    // The link's name is reported through the auxiliary interface only. The file interface keeps
    // answering with its prompt, as no database was loaded by name.
    EXPECT_EQ(CurFile(aux, S_OK), dataLink);
    CComQIPtr<IPersistFile> persist(m_configuration.p);
    EXPECT_EQ(CurFile(persist, S_FALSE), u"*.mdb");

    // Unchanged checks do not reload the whole configuration every time.
    EXPECT_EQ(Changed(), kConfigurationUnchanged);
    SetSequence(database, u"$Devices", 5);
    EXPECT_EQ(Changed(), kConfigurationRowsChanged);

    // The link keeps its name and only its content changes, so comparing link names would miss
    // this.
    NewDataLink("config.udl", other);
    EXPECT_EQ(Changed(), kConfigurationOtherDatabase);
    NewDataLink("config.udl", database);
    // The link leads to the loaded database again, so only the cleared link name can cause the
    // answer below: the component is left with default.mdb, which was never loaded.
    m_component->m_dataLinkName.clear();
    EXPECT_EQ(Changed(), kConfigurationOtherDatabase);
}

TEST_F(ConfigurationTest, FailedDataLinkLoadKeepsThePreviousSource)
{
    const auto database = NewDatabase("config.mdb");
    ASSERT_EQ(LoadFile(database), S_OK);
    // A missing link is a real failure, where a missing database gives S_FALSE. The link name is
    // not kept either, and the database loaded before remains the one that checks compare with.
    EXPECT_TRUE(FAILED(LoadDataLink(m_dir.WFile("missing.udl"))));
    CComPtr<IOPCTKConfigurationAux> aux;
    ASSERT_EQ(m_configuration->QueryInterface(&aux), S_OK);
    EXPECT_EQ(CurFile(aux, S_FALSE), u"*.udl");
    EXPECT_EQ(Changed(), kConfigurationUnchanged);
}

TEST_F(ConfigurationTest, AttachAndDetachTheAddressSpace)
{
    CComPtr<IOPCTKAddressSpace> addressSpace;
    ASSERT_EQ(m_configuration->GetAddressSpace(&addressSpace), S_OK);
    ASSERT_TRUE(addressSpace);
    CComPtr<IOPCTKConfiguration> back;
    EXPECT_EQ(addressSpace->GetConfiguration(&back), S_OK);
    // Compares COM identity, since two interface pointers to one object need not be equal.
    EXPECT_TRUE(back.IsEqualObject(m_configuration));
    // Emptied before it is used as an output again; writing over a filled smart pointer would lose
    // the reference it holds.
    back.Release();
    CComPtr<IOPCComponentInternal> component;
    EXPECT_EQ(m_configuration->GetComponent(&component), S_OK);
    EXPECT_TRUE(component.IsEqualObject(m_componentUnknown));
    component.Release();

    // Detaching cuts the links in both directions, while the test's own reference keeps the
    // address space usable. The getters then succeed with null, so callers must test the pointer
    // and not just the HRESULT.
    ASSERT_EQ(m_configuration->Attach(nullptr), S_OK);
    EXPECT_EQ(addressSpace->GetConfiguration(&back), S_OK);
    EXPECT_FALSE(back);
    CComPtr<IOPCTKAddressSpace> none;
    EXPECT_EQ(m_configuration->GetAddressSpace(&none), S_OK);
    EXPECT_FALSE(none);
    WORD result = 0;
    // Without a component there is no configured name to compare, and the check fails with
    // E_POINTER.
    EXPECT_EQ(m_configuration->IsConfigurationChanged(&result), E_POINTER);
    ASSERT_EQ(m_configuration->Attach(m_component), S_OK);
}

TEST_F(ConfigurationTest, CounterSettingsAreKept)
{
    // Starting at -1 tells a default of 0 that was really written from an output left untouched.
    LONG value = -1;
    EXPECT_EQ(m_configuration->GetCreateCounters(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(m_configuration->SetCreateCounters(1), S_OK);
    EXPECT_EQ(m_configuration->SetShowCounters(1), S_OK);
    EXPECT_EQ(m_configuration->GetCreateCounters(&value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(m_configuration->GetShowCounters(&value), S_OK);
    EXPECT_EQ(value, 1);
}
