// The registry against careless or hostile input and other users: private
// files, names stored exactly or refused, the depth limit, enumeration that
// follows changes, all-or-nothing batches, deep and older hives.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryBatch.h"
#include "platform/registry/reg/RegFile.h"
#include "platform/sqlite/CSqliteDb.h"
#include "platform/sqlite/CSqliteStatement.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

namespace {

// A second connection to a hive file, as another program (or an older
// version of this one) would have it.
class CHiveFile {
public:
    // Creates the file when it is missing, so a test can lay down a hive before the registry first
    // opens it.
    explicit CHiveFile(const std::string& path)
    {
        EXPECT_EQ(m_db.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 10000), SQLITE_OK);
    }
    // A failed statement fails the test with SQLite's own message but does not stop it. One string
    // may hold several statements, as the old-hive test passes its whole schema at once.
    void Exec(const std::string& sql) { EXPECT_EQ(m_db.Exec(sql.c_str()), SQLITE_OK) << sqlite3_errmsg(m_db.Handle()); }
    // The first column of the first row. Both a statement that does not prepare and an empty
    // result give -1, so a check for a count of 0 cannot pass on a failed query.
    long long Number(const std::string& sql)
    {
        sqlite::CSqliteStatement stmt;
        if (stmt.Prepare(m_db.Handle(), sql) != SQLITE_OK || sqlite3_step(stmt.Handle()) != SQLITE_ROW) return -1;
        return sqlite3_column_int64(stmt.Handle(), 0);
    }

private:
    sqlite::CSqliteDb m_db;
};

// Runs fn on a thread whose stack holds stackBytes.
void RunOnSmallStack(size_t stackBytes, std::function<void()> fn)
{
    // fn is handed over by address and the join comes before the return, so it outlives the
    // thread. An exception leaving fn would end the process, so the caller has to catch its own
    // inside fn.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    // pthread_create takes a plain function pointer, which only a lambda without captures converts
    // to; the std::function therefore travels through the void pointer.
    auto run = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    // Leaves this helper, not the calling test, when no thread could be made; there is then
    // nothing to join.
    ASSERT_EQ(pthread_create(&thread, &attr, run, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Each test runs on a fixture object of its own, and so on its own m_dir. Handles from Key()
// gather in m_keys and are closed in TearDown, which runs before the members are destroyed, so no
// handle collected there is still open when m_dir goes.
class RegistryHardening : public ::testing::Test {
protected:
    // The key, made afresh for each test and closed after it.
    HKEY Key(LPCWSTR path, HKEY root = HKEY_CURRENT_USER)
    {
        HKEY key = nullptr;
        // ASSERT needs a function returning void, so a failure here is only recorded and the test
        // goes on with whatever handle it got.
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        m_keys.push_back(key);
        return key;
    }
    static LONG SetDword(HKEY key, LPCWSTR name, DWORD v)
    {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    }
    // Every value name by RegEnumValueW; change runs once index at has been
    // read.
    static std::vector<std::u16string> ValueNames(HKEY key, int at = -1, const std::function<void()>& change = {})
    {
        // The listing ends at the first error of any kind, so a read that fails halfway shows up
        // as a list that is too short. Callers compare the whole list or its size.
        std::vector<std::u16string> names;
        WCHAR name[64];
        for (DWORD i = 0;; ++i) {
            // Reset for each call: it goes in as the room in the buffer and comes back as the
            // name's length without the terminator, which the next line but one uses.
            DWORD cch = 64;
            if (RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name, cch);
            // With the default at of -1 no index matches, so the empty default function is not
            // called.
            if (int(i) == at) change();
        }
        return names;
    }
    static bool Exists(HKEY root, LPCWSTR path)
    {
        HKEY key = nullptr;
        // Any failure to open counts as absent, not just a key that was not found.
        if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    // HKEY_LOCAL_MACHINE keys live in this file and HKEY_CURRENT_USER keys in the one below, named
    // by the real user id. Tests that need two hives use one key under each root.
    std::string MachineHive() const { return m_dir.Path() + "/machine.hive.db"; }
    std::string UserHive() const { return m_dir.Path() + "/user-" + std::to_string(::getuid()) + ".hive.db"; }
    void TearDown() override
    {
        for (HKEY key : m_keys) RegCloseKey(key);
    }
    test::CTestStateDir m_dir;
    std::vector<HKEY> m_keys;
};

TEST_F(RegistryHardening, StateFilesArePrivateWhateverTheUmask)
{
    ::chmod(m_dir.Path().c_str(), 0755);
    // With no umask the files get exactly the modes they are created with, so the privacy checked
    // below has to come from the registry itself. The mask must be cleared before the first key is
    // made, as that is when the hive appears.
    const mode_t old = ::umask(0);
    HKEY key = Key(u"Software\\Private");
    EXPECT_EQ(SetDword(key, u"secret", 7), ERROR_SUCCESS);
    ::umask(old);
    struct stat st {};
    // A state directory of ours that others could read is closed.
    ASSERT_EQ(::stat(m_dir.Path().c_str(), &st), 0);
    // 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        if (!entry.is_regular_file()) continue;
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        // 077 covers the group's and others' bits; the owner's may be anything.
        EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
        // Counted so that the loop cannot pass by finding no files at all.
        ++files;
    }
    EXPECT_GE(files, 2); // the hive and its write-ahead log at least
}

TEST_F(RegistryHardening, NamesThatCannotBeStoredAsGivenAreRefused)
{
    HKEY key = Key(u"Software\\Names");
    // 0xD800 is the first half of a surrogate pair, and u'b' is not a second half, so the name has
    // no valid UTF-8 form.
    const char16_t lone[] = {u'a', char16_t(0xD800), u'b', 0};
    HKEY sub = nullptr;
    EXPECT_EQ(SetDword(key, lone, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(key, lone, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_INVALID_PARAMETER);
    const DWORD one = 1;
    // 0xC3 opens a two-byte UTF-8 sequence, and the bracket after it is not a continuation byte.
    EXPECT_EQ(RegSetValueExA(key, "bad\xC3(", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_INVALID_PARAMETER);
    // The byte 0xFF occurs nowhere in valid UTF-8.
    EXPECT_EQ(RegCreateKeyExA(key, "\xFFkey", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_INVALID_PARAMETER);
    // Shows that the refused names were not stored in some altered form either.
    EXPECT_TRUE(ValueNames(key).empty());
    // A well-formed name outside the ASCII range is kept exactly.
    EXPECT_EQ(SetDword(key, u"\u00e9\U0001F600", 1), ERROR_SUCCESS);
    // Three UTF-16 units: one for the first character and a surrogate pair for the second, so a
    // proper pair must pass where the lone half above was refused.
    EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u"\u00e9\U0001F600"});
}

TEST_F(RegistryHardening, KeysGoNoDeeperThan512Levels)
{
    std::u16string path = u"Software"; // level 1
    // Adds 511 keys below Software, which makes 512 levels, the deepest path still accepted.
    for (int level = 2; level <= 512; ++level) path += u"\\k";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    HKEY deeper = nullptr;
    // One short name below an open handle: the depth has to be counted from the root, not from the
    // handle the call is given.
    EXPECT_EQ(RegCreateKeyExW(key, u"k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
    // Refused as a whole: nothing of a too-deep path is left behind.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Other" + path.substr(8) + u"\\k").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
              ERROR_INVALID_PARAMETER);
    // The refused path had 513 levels: substr(8) takes off the 8 letters of Software, Other takes
    // their place, and one more k follows the 511. Had its keys been made one at a time until the
    // limit was met, Other would exist now.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Other", 0, KEY_READ, &deeper), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryHardening, EnumerationFollowsChangesMadeDuringIt)
{
    // More values than enumeration reads at once; after index at, v0 goes and
    // "late" comes, by each kind of writer. The indexes after it are what
    // counting from the start gives then: v(at + 2) on, "late" last.
    constexpr int kValues = 600;
    const std::string userHive = UserHive();
    // Each change gets both the handle being enumerated and its path and uses the one its kind of
    // writer needs. Results ignored in the first two show up in the compared list, should a call
    // have failed.
    const struct {
        const char* writer;
        std::function<void(HKEY, const std::u16string&)> change;
    } cases[] = {
        {"the same handle",
         [](HKEY key, const std::u16string&) {
             RegDeleteValueW(key, u"v0");
             SetDword(key, u"late", 1);
         }},
        {"another handle",
         [](HKEY, const std::u16string& path) {
             HKEY other = nullptr;
             RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &other);
             RegDeleteValueW(other, u"v0");
             SetDword(other, u"late", 1);
             RegCloseKey(other);
         }},
        {"another process",
         [](HKEY key, const std::u16string&) {
             // The child inherits the handle and writes through it. It leaves by _exit, so neither
             // the fixture's cleanup nor the test runner's runs a second time.
             pid_t child = ::fork();
             if (child == 0)
                 ::_exit(RegDeleteValueW(key, u"v0") == ERROR_SUCCESS && SetDword(key, u"late", 1) == ERROR_SUCCESS
                             ? 0
                             : 1);
             int status = -1;
             ::waitpid(child, &status, 0);
             // The raw status is 0 only for a normal exit with code 0, so a child ended by a
             // signal fails here too.
             EXPECT_EQ(status, 0);
         }},
        {"another program",
         [&](HKEY, const std::u16string& path) {
             // The path ends in the case's digit, so Software\Enum3 gives enum3, the lower-case
             // form held in the folded column.
             const std::string name = "enum" + win::Utf16ToUtf8(path.substr(path.size() - 1));
             CHiveFile file(userHive);
             // Goes straight to the tables, so no registry call of any process takes part in this
             // change.
             file.Exec("DELETE FROM vals WHERE folded = 'v0' AND key = (SELECT id FROM keys WHERE folded = '" + name +
                       "')");
             // Type 4 with the bytes 01 00 00 00 is the REG_DWORD value 1, the same as the other
             // writers store.
             file.Exec("INSERT INTO vals(key, name, folded, type, data) SELECT id, 'late', 'late', 4, x'01000000' "
                       "FROM keys WHERE folded = '" +
                       name + "'");
         }},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        for (int at : {1, 255, 400}) {
            SCOPED_TRACE(std::string(cases[c].writer) + " after index " + std::to_string(at));
            const std::u16string path = u"Software\\Enum" + std::u16string(1, char16_t(u'0' + c));
            // Clears what the previous round left under this path, so rowids and order start anew.
            // In the first round there is nothing to delete, and the result is not looked at.
            RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
            HKEY key = Key(path.c_str());
            std::vector<std::u16string> all, expected;
            {
                // One batch makes the 600 writes a single commit. It ends with this block, so the
                // enumeration and the other writers run outside it.
                reg::CRegistryBatch batch;
                for (int i = 0; i < kValues; ++i) {
                    all.push_back(u"v" + win::Utf8ToUtf16(std::to_string(i)));
                    ASSERT_EQ(SetDword(key, all.back().c_str(), 1), ERROR_SUCCESS);
                }
                ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
            }
            // For at = 1, v0 and v1 have been read when v0 is deleted. Every later value then
            // moves down one place, so index 2 now holds v3 and v2 is passed over: v0, v1, v3 to
            // v599, then late, 600 names in all.
            expected.assign(all.begin(), all.begin() + at + 1);
            expected.insert(expected.end(), all.begin() + at + 2, all.end());
            expected.push_back(u"late");
            EXPECT_EQ(ValueNames(key, at, [&] { cases[c].change(key, path); }), expected);
        }
    }
}

TEST_F(RegistryHardening, ThreadsEnumeratingOneHandleWhileItGrowsSeeEveryValueInOrder)
{
    // Values are only added meanwhile, so every index of the first ones
    // stays where it was: each listing starts with them, in order.
    constexpr int kValues = 600;
    HKEY key = Key(u"Software\\Shared");
    std::vector<std::u16string> first;
    {
        reg::CRegistryBatch batch;
        for (int i = 0; i < kValues; ++i) {
            first.push_back(u"v" + win::Utf8ToUtf16(std::to_string(i)));
            ASSERT_EQ(SetDword(key, first.back().c_str(), 1), ERROR_SUCCESS);
        }
        ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
    }
    // Must be true before the writer starts, as it is the writer's only condition for going on.
    std::atomic<bool> listing{true};
    std::thread writer([&] {
        for (int i = 0; listing; ++i) SetDword(key, (u"added" + win::Utf8ToUtf16(std::to_string(i))).c_str(), 1);
    });
    std::vector<std::thread> readers;
    std::atomic<int> good{0};
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                const std::vector<std::u16string> names = ValueNames(key);
                // The size is tested first because this form of std::equal reads as many names as
                // first holds, and would run past the end of a shorter listing.
                if (names.size() >= first.size() && std::equal(first.begin(), first.end(), names.begin())) ++good;
            }
        });
    // The readers are joined before the flag is cleared, so the writer is kept going until the
    // last listing is done; clearing it first would leave them a key at rest.
    for (auto& reader : readers) reader.join();
    listing = false;
    writer.join();
    // Three readers with five listings each.
    EXPECT_EQ(good, 15);
}

TEST_F(RegistryHardening, BatchIsAllOrNothing)
{
    HKEY key = Key(u"Software\\Batch");
    {
        // Leaves the block without Commit, which has to drop its changes. The key was made before
        // the batch, so it stays and can be listed afterwards.
        reg::CRegistryBatch batch;
        EXPECT_EQ(SetDword(key, u"a", 1), ERROR_SUCCESS);
        // A failing call inside the batch is undone alone.
        EXPECT_EQ(RegDeleteValueW(key, u"missing"), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(SetDword(key, u"b", 2), ERROR_SUCCESS);
        // Calls made inside the batch see its own uncommitted values: a and b, with the failed
        // delete between them having undone neither.
        EXPECT_EQ(ValueNames(key).size(), 2u);
    }
    EXPECT_TRUE(ValueNames(key).empty());
    {
        reg::CRegistryBatch batch;
        EXPECT_EQ(SetDword(key, u"a", 1), ERROR_SUCCESS);
        EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u"a"});
}

TEST_F(RegistryHardening, ImportFailingHalfwayLeavesBothHivesAsTheyWere)
{
    // Changes that no file check refused: the last one fails in the registry.
    using regtool::CRegChange;
    regtool::CKeyPath machine, user;
    ASSERT_TRUE(regtool::ParseKeyPath("HKLM\\Software\\Imported", machine));
    ASSERT_TRUE(regtool::ParseKeyPath("HKCU\\Software\\Imported", user));
    const regtool::CRegValue value{"v", REG_DWORD, {1, 0, 0, 0}};
    // One character over the longest name allowed. ApplyChanges gets it directly, without a file
    // having been parsed.
    const regtool::CRegValue tooLong{std::string(reg::kMaxValueNameChars + 1, 'v'), REG_DWORD, {1, 0, 0, 0}};
    // The order matters: both hives have taken a key and a value by the time the last change
    // fails, so both have something to undo.
    std::vector<CRegChange> changes = {
        {CRegChange::CreateKey, machine, {}}, {CRegChange::SetValue, machine, value}, {CRegChange::CreateKey, user, {}},
        {CRegChange::SetValue, user, value},  {CRegChange::SetValue, user, tooLong},
    };
    EXPECT_THROW(regtool::ApplyChanges(changes), regtool::CToolError);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Imported"));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Imported"));
    // The same list without the long name goes through, which shows that nothing else in it caused
    // the failure.
    changes.pop_back();
    EXPECT_NO_THROW(regtool::ApplyChanges(changes));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Imported"));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Imported"));
}

TEST_F(RegistryHardening, BatchOverTwoHivesThatCannotBothBeWrittenChangesNeither)
{
    HKEY machine = Key(u"Software\\Both", HKEY_LOCAL_MACHINE);
    HKEY user = Key(u"Software\\Both");
    // The user hive's log cannot grow to the large value (files end at
    // 512 KiB here), found only once the changes are written out; the machine
    // hive, joined first, takes its small value.
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Set in the child only, so the parent can still write. SIGXFSZ is ignored above, so a
        // write beyond the limit returns an error to the caller instead of ending the process.
        const rlimit limit{512 * 1024, 512 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        reg::CRegistryBatch batch;
        const std::vector<BYTE> large(1024 * 1024, 0x5a);
        // Code 2 means a write was refused before Commit, which is not the case under test; code 1
        // means both were accepted and Commit reported the failure.
        if (SetDword(machine, u"small", 1) != ERROR_SUCCESS ||
            RegSetValueExW(user, u"large", 0, REG_BINARY, large.data(), DWORD(large.size())) != ERROR_SUCCESS)
            ::_exit(2);
        ::_exit(batch.Commit() == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The small value would have fitted, so finding it here would mean that one hive was committed
    // without the other.
    EXPECT_TRUE(ValueNames(machine).empty());
    EXPECT_TRUE(ValueNames(user).empty());
}

// The step at which the child below ends itself.
reg::BatchStep g_endAt = reg::BatchStep::Journaled;

// For each order of joining and each step, a child runs the same batch and ends itself at that
// step; a second child then opens the hives and reports what it finds. The keys are put back to
// the starting state before every round.
TEST_F(RegistryHardening, BatchOverTwoHivesEndedBetweenItsCommitsIsCompletedOnReopening)
{
    HKEY machine = Key(u"Software\\Cut", HKEY_LOCAL_MACHINE);
    HKEY user = Key(u"Software\\Cut");
    // In a new process (the hives opened afresh): 0 when both hives show
    // the batch, 1 when neither does, 2 for anything between.
    const auto shown = [&] {
        pid_t child = ::fork();
        if (child == 0) {
            // Three signs for each of the two hives: v is 7, old is gone, Sub exists. All six mean
            // the whole batch and none means nothing of it; one finished hive beside an untouched
            // one gives 3 and so code 2.
            int seen = 0;
            for (HKEY key : {machine, user}) {
                DWORD v = 0, size = 4;
                const bool set =
                    RegQueryValueExW(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS;
                const bool oldGone =
                    RegQueryValueExW(key, u"old", nullptr, nullptr, nullptr, nullptr) == ERROR_FILE_NOT_FOUND;
                HKEY sub = nullptr;
                const bool made = RegOpenKeyExW(key, u"Sub", 0, KEY_READ, &sub) == ERROR_SUCCESS;
                RegCloseKey(sub);
                seen += (set && v == 7) + oldGone + made;
            }
            ::_exit(seen == 6 ? 0 : seen == 0 ? 1 : 2);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        // A child ended by a signal gives -1, which matches none of the expected codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The second number is the code shown() must return. A batch ended at Journaled has to vanish
    // from both hives; from FirstCommitted on it has to appear in both, although the second hive
    // had not been committed by then.
    const struct {
        reg::BatchStep step;
        int shown;
    } steps[] = {
        {reg::BatchStep::Journaled, 1},
        {reg::BatchStep::FirstCommitted, 0},
        {reg::BatchStep::Committed, 0},
        {reg::BatchStep::JournalCleared, 0},
    };
    for (bool machineFirst : {true, false}) {
        for (const auto& c : steps) {
            SCOPED_TRACE(std::string(machineFirst ? "machine" : "user") + " hive first, ended at step " +
                         std::to_string(int(c.step)));
            // Undoes the previous round, which may have left the batch applied or not. The deletes
            // find nothing in some rounds, so their results are not checked; the check of shown()
            // below confirms the starting state.
            for (HKEY key : {machine, user}) {
                RegDeleteValueW(key, u"v");
                RegDeleteTreeW(key, u"Sub");
                ASSERT_EQ(SetDword(key, u"old", 1), ERROR_SUCCESS);
            }
            ASSERT_EQ(shown(), 1);
            pid_t child = ::fork();
            if (child == 0) {
                // Set after the fork, so the parent's copy and its own batches are untouched by
                // the hook.
                g_endAt = c.step;
                reg::SetBatchStepHook([](reg::BatchStep step) {
                    // _exit runs no destructors, so the batch gets no chance to roll back or tidy
                    // up, much as if the process had been killed.
                    if (step == g_endAt) ::_exit(9);
                });
                reg::CRegistryBatch batch;
                // The hive written first is the one that joins the batch first, so the order of
                // this list picks it.
                for (HKEY key : machineFirst ? std::vector<HKEY>{machine, user} : std::vector<HKEY>{user, machine}) {
                    HKEY sub = nullptr;
                    if (SetDword(key, u"v", 7) != ERROR_SUCCESS || RegDeleteValueW(key, u"old") != ERROR_SUCCESS ||
                        RegCreateKeyExW(key, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) !=
                            ERROR_SUCCESS)
                        ::_exit(2);
                    RegCloseKey(sub);
                }
                batch.Commit();
                ::_exit(0);
            }
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            // 9 comes only from the hook. 0 would mean that Commit returned without reaching the
            // step, and 2 that a write failed before it.
            EXPECT_EQ(WEXITSTATUS(status), 9);
            // Has to come before the checks below: the child started by shown() is the process
            // whose opening of the hives settles the batch.
            EXPECT_EQ(shown(), c.shown);
            // Nothing is left pending once a process has opened the hives.
            EXPECT_EQ(CHiveFile(MachineHive()).Number("SELECT count(*) FROM batch_ops"), 0);
            EXPECT_EQ(CHiveFile(UserHive()).Number("SELECT count(*) FROM batch_ops"), 0);
            EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path() + "/batches"));
        }
    }
}

TEST_F(RegistryHardening, ProcessHoldingBothHivesSeesABatchEndedBetweenItsCommitsCompleted)
{
    // This process has both hives open before and while another one is
    // ended between the commits of its batch.
    HKEY machine = Key(u"Software\\Held", HKEY_LOCAL_MACHINE);
    HKEY user = Key(u"Software\\Held");
    // An absent value gives -1, so in the first round both hives compare equal before anything has
    // been written.
    const auto value = [](HKEY key) {
        DWORD v = 0, size = 4;
        return RegQueryValueExW(key, u"n", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS
                   ? long(v)
                   : -1L;
    };
    // Each round writes its own number, so a value left from the round before cannot pass for the
    // new one.
    for (DWORD round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(value(machine), value(user));
        pid_t child = ::fork();
        if (child == 0) {
            reg::SetBatchStepHook([](reg::BatchStep step) {
                // Ends the child when one hive has the new number and the other does not yet, the
                // state the parent must not get to see.
                if (step == reg::BatchStep::FirstCommitted) ::_exit(9);
            });
            reg::CRegistryBatch batch;
            if (SetDword(machine, u"n", round) != ERROR_SUCCESS || SetDword(user, u"n", round) != ERROR_SUCCESS)
                ::_exit(2);
            batch.Commit();
            ::_exit(0);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 9);
        // Either hive read first: both show the batch.
        if (round % 2) {
            EXPECT_EQ(value(user), long(round));
            EXPECT_EQ(value(machine), long(round));
        } else {
            EXPECT_EQ(value(machine), long(round));
            EXPECT_EQ(value(user), long(round));
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path() + "/batches"));
}

TEST_F(RegistryHardening, BatchesOfTwoThreadsJoiningTheHivesInOppositeOrdersBothComplete)
{
    HKEY machine = Key(u"Software\\Order", HKEY_LOCAL_MACHINE);
    HKEY user = Key(u"Software\\Order");
    // Each batch writes to first and then to second, so the two threads take the hives in opposite
    // orders. If each held one hive while waiting for the other, neither could go on; a failed
    // call ends the thread's run with false.
    const auto batches = [&](HKEY first, HKEY second, LPCWSTR name) {
        for (int i = 0; i < 100; ++i) {
            reg::CRegistryBatch batch;
            if (SetDword(first, name, DWORD(i)) != ERROR_SUCCESS || SetDword(second, name, DWORD(i)) != ERROR_SUCCESS ||
                batch.Commit() != ERROR_SUCCESS)
                return false;
        }
        return true;
    };
    bool machineFirst = false, userFirst = false;
    std::thread one([&] { machineFirst = batches(machine, user, u"a"); });
    std::thread two([&] { userFirst = batches(user, machine, u"b"); });
    one.join();
    two.join();
    EXPECT_TRUE(machineFirst);
    EXPECT_TRUE(userFirst);
    // Which thread wrote first is not fixed, so the names are sorted. There are only two, since
    // the 100 rounds of a thread write the same name again.
    std::vector<std::u16string> names = ValueNames(machine);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(RegistryHardening, ToolWalksAHiveDeeperThanTheCallStackAllows)
{
    // A hive written before the depth limit: a chain of 5,000 keys, on a
    // stack of 52 bytes a level, far less than a call per level would take.
    constexpr int kLevels = 5000;
    HKEY top = Key(u"Software\\Deep", HKEY_LOCAL_MACHINE);
    {
        CHiveFile hive(MachineHive());
        // Deep is the key made last and so has the highest id, which makes it the parent of the
        // chain.
        const long long base = hive.Number("SELECT max(id) FROM keys");
        // Row i gets the id base + i and the parent base + i - 1: the first hangs from Deep and
        // each later one from the row before, 5,000 keys in one line. Writing the rows directly
        // passes by the 512-level limit of the registry calls.
        hive.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(kLevels) + ") INSERT INTO keys(id, parent, name, folded, written) SELECT " +
                  std::to_string(base) + " + i, " + std::to_string(base) + " + i - 1, 'k', 'k', 0 FROM n");
    }
    regtool::CKeyPath path;
    ASSERT_TRUE(regtool::ParseKeyPath("HKLM\\Software\\Deep", path));
    size_t visited = 0, deepest = 0;
    std::string failure;
    RunOnSmallStack(256 * 1024, [&] {
        // Caught here because an exception must not leave the thread; the message is carried out
        // and compared after the join.
        try {
            regtool::ForEachKey(path, top, [&](const regtool::CKeyPath& at, HKEY) {
                ++visited;
                // Software\Deep has one backslash and each level below adds one, so the last key
                // has 5,001. The visits also come to 5,001, Deep itself and the 5,000 below it.
                deepest = std::max(deepest, size_t(std::count(at.subKey.begin(), at.subKey.end(), '\\')));
            });
        } catch (const regtool::CToolError& e) {
            failure = e.message;
        }
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(visited, size_t(kLevels + 1));
    EXPECT_EQ(deepest, size_t(kLevels + 1));
}

TEST_F(RegistryHardening, HiveFromBeforeTheOrderIndexGetsItAndKeepsItsValues)
{
    // The tables as an older version made them, without vals_in_order.
    {
        // Written before any registry call of this test, so the registry finds the old tables in
        // place instead of making its own.
        CHiveFile hive(MachineHive());
        hive.Exec("PRAGMA journal_mode=WAL;"
                  "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
                  " name TEXT NOT NULL, folded TEXT NOT NULL, written INTEGER NOT NULL);"
                  "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, folded);"
                  "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL,"
                  " type INTEGER NOT NULL, data BLOB NOT NULL);"
                  "CREATE UNIQUE INDEX vals_by_key ON vals(key, folded);"
                  "INSERT INTO keys VALUES(1, 0, '', '', 0), (2, 1, 'SOFTWARE', 'software', 0),"
                  " (3, 2, 'Classes', 'classes', 0), (4, 2, 'Old', 'old', 0);"
                  "INSERT INTO vals VALUES(4, 'Zeta', 'zeta', 4, x'01000000'), (4, 'alpha', 'alpha', 4, x'02000000'),"
                  " (4, 'Mid', 'mid', 4, x'03000000');");
    }
    HKEY key = nullptr;
    // The key is stored as SOFTWARE and opened as Software, so the lookup has to go by the folded
    // name.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Old", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    m_keys.push_back(key);
    // The order in which the rows were inserted; sorted by name, alpha would come first.
    EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"Zeta", u"alpha", u"Mid"}));
    DWORD v = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"ALPHA", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(SetDword(key, u"new", 4), ERROR_SUCCESS);
    // A value added after the upgrade still goes to the end of the order.
    EXPECT_EQ(ValueNames(key).back(), u"new");
    CHiveFile hive(MachineHive());
    EXPECT_EQ(hive.Number("SELECT count(*) FROM sqlite_master WHERE name = 'vals_in_order'"), 1);
    // Opening the old hive must not add a second Classes key beside the one it already had.
    EXPECT_EQ(hive.Number("SELECT count(*) FROM keys WHERE parent = 2 AND folded = 'classes'"), 1);
}

} // namespace
