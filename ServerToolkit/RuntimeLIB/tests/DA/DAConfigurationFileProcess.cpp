// A client in another process than the runtime program while the file under
// the runtime's configured name is replaced, deleted, destroyed or locked:
// the runtime serves the file that stands there, traces each trouble once
// when it starts and once when it ends, and keeps serving meanwhile. The
// device is simulated on 127.0.0.1 by this process; the runtime checks its
// configuration every 50 ms.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "CModbusSimulator.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DeviceClientSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/GroupTestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/db/CCommand.h"
#include "platform/db/CRowset.h"
#include "platform/db/tests/DbTestSupport.h"
#include "platform/registry/CRegKey.h"
#include "platform/service/tests/ServiceTestSupport.h"

namespace {

using daclient::CChange;
using daclient::CRecordingSink;
using daclient::Find;
using Call = std::vector<CChange>;

constexpr OPCHANDLE kLevelItem = 1; // in every file: holding register 1
constexpr OPCHANDLE kOld = 2;       // only in the first file: holding register 2
constexpr OPCHANDLE kNew = 3;       // only in the replacement: holding register 3
constexpr DWORD kCheckMs = 50;
constexpr auto kTraceWait = std::chrono::seconds(30);

std::u16string Text(long long n)
{
    return win::Utf8ToUtf16(std::to_string(n));
}

// A configuration with device Plant on port, its item Level (holding
// register levelAddress) and one more item (name, ID, holding register); the
// "$" sequences then add up to total.
HRESULT MakeConfiguration(const std::string& path, std::uint16_t port, const std::u16string& item, int id, LONG total,
                          int levelAddress = 1)
{
    const std::u16string script =
        u"INSERT INTO Devices (ID, ParentID, Name, IPAddress, TCPPort, Address, Type, SuspendPeriod) VALUES (1, 1, "
        u"'Plant', '127.0.0.1', " +
        Text(port) +
        u", 1, 10, 0);"
        u"INSERT INTO DataItemsRoot (ID, ParentID, Name, LocationType, StartingAddress, ModbusType, UseConversion) "
        u"VALUES (1, 1, 'Level', 4, " +
        Text(levelAddress) + u", 3, 0), (" + Text(id) + u", 1, '" + item + u"', 4, " + Text(id) + u", 3, 0);";
    HRESULT hr = daclient::MakeDatabase(path, script, {u"Devices", u"DataItemsRoot"});
    if (FAILED(hr)) return hr;
    db::CDataSource source;
    auto session = dbtest::OpenSession(source, win::Utf8ToUtf16(path), db::DbAccess::ReadWrite);
    if (!session) return E_FAIL;
    // "$Conversions" takes up the difference: this table has no rows.
    const LONG others = LONG(dbtest::QueryInteger(
        *session, u"SELECT SUM(ID - 1) FROM IDSequences WHERE SeqName LIKE '$%' AND SeqName <> '$Conversions'"));
    return session->Execute(u"UPDATE IDSequences SET ID = " + Text(total - others + 1) +
                            u" WHERE SeqName = '$Conversions'");
}

void WriteText(const std::u16string& subkey, LPCWSTR name, const std::u16string& value)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, std::u16string(daclient::kProductKey) + u"\\" + subkey), ERROR_SUCCESS);
    EXPECT_EQ(key.SetStringValue(name, value), ERROR_SUCCESS);
}

// Whether session's database now uses a rollback journal: the mode in force
// comes back, the old one while another connection has the file open.
bool SwitchToRollback(db::CSession& session)
{
    db::CCommand command(session);
    command.SetCommandText(u"PRAGMA journal_mode = DELETE");
    std::unique_ptr<db::CRowset> rows;
    db::CDbValue mode;
    return SUCCEEDED(command.Execute(rows)) && rows && rows->MoveNext() == S_OK && SUCCEEDED(rows->GetValue(1, mode)) &&
           mode.Type() == db::DbValueType::Text && mode.GetText() == u"delete";
}

bool HasExactly(const Call& call, OPCHANDLE handle, double value)
{
    const CChange* change = Find(call, handle);
    return change && change->quality == OPC_QUALITY_GOOD && change->value == value;
}

// The runtime program on a configuration with Level and Old, its trace at
// level 800 in a file, and a client subscribed to both items at 10 ms.
class ConfigurationFileTest : public ::testing::Test {
protected:
    static constexpr LONG kTotal = 100;

    ConfigurationFileTest()
    {
        EXPECT_EQ(RunProgram({RUNTIME_PROGRAM, "-RegServer"}).exitCode, 0);
        EXPECT_EQ(MakeConfiguration(m_path, m_device.Port(), u"Old", 2, kTotal), S_OK);
        EXPECT_TRUE(daclient::MakeActive(win::Utf8ToUtf16(m_path)));
        EXPECT_TRUE(daclient::WriteSetting(u"ConfigurationUpdateRate", kCheckMs));
        WriteText(u"Trace", u"Output", win::Utf8ToUtf16(m_tracePath));
        EXPECT_TRUE(daclient::WriteSetting(u"Level", 800, u"Trace"));
        m_device.SetHoldingRegister(0, 11);
        m_device.SetHoldingRegister(1, 22);
        m_device.SetHoldingRegister(2, 33);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(m_server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
        if (!m_server) return;
        da::CAddedGroup added = da::AddGroup(m_server, u"Plant", 10);
        EXPECT_EQ(added.hr, S_OK);
        m_group = added.group;
        CComObject<CRecordingSink>* sink = nullptr;
        EXPECT_NE(daclient::Advise(m_group, &sink), 0u);
        m_sink.Attach(sink);
        EXPECT_TRUE(daclient::AddItems(m_group, {u"Plant.Level", u"Plant.Old"}));
    }
    ~ConfigurationFileTest() override
    {
        m_group.Release();
        m_server.Release();
        CoUninitialize();
    }

    // The lines of the trace that hold text.
    size_t TraceLines(const std::string& text) const
    {
        std::ifstream in(m_tracePath);
        size_t count = 0;
        for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
        return count;
    }
    std::string TraceText() const
    {
        std::ifstream in(m_tracePath);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits until the device's value of Level (at register) reaches the client.
    bool LevelArrives(short value, std::uint16_t reg = 0)
    {
        m_device.SetHoldingRegister(reg, value);
        return m_sink->WaitFor([value](const Call& call) { return HasExactly(call, kLevelItem, value); });
    }
    // Adds item under handle once the runtime serves it.
    bool AddWhenServed(LPCWSTR item, OPCHANDLE handle)
    {
        CComQIPtr<IOPCItemMgt> items(m_group);
        return items && test::WaitUntil([&] {
                   OPCITEMDEF def{};
                   def.szItemID = const_cast<LPWSTR>(item);
                   def.bActive = TRUE;
                   def.hClient = handle;
                   OPCITEMRESULT* results = nullptr;
                   HRESULT* errors = nullptr;
                   const HRESULT hr = items->AddItems(1, &def, &results, &errors);
                   CoTaskMemFree(results);
                   CoTaskMemFree(errors);
                   return hr == S_OK;
               });
    }
    size_t ConfigErrors(OPCHANDLE handle)
    {
        size_t count = 0;
        for (const Call& call : m_sink->Calls())
            if (const CChange* change = Find(call, handle)) count += change->quality == OPC_QUALITY_CONFIG_ERROR;
        return count;
    }

    CServiceTestDir m_stateDir;
    const std::string m_path = m_stateDir.Path() + "/plant.mdb";
    const std::string m_tracePath = m_stateDir.Path() + "/trace.log";
    modbussim::CModbusSimulator m_device;
    CComPtr<IOPCServer> m_server;
    CComPtr<IOPCGroupStateMgt> m_group;
    CComPtr<CComObject<CRecordingSink>> m_sink;
};

// Another configuration moved over the configured name, with a sequence
// total smaller than, equal to or larger than the first one's: the runtime
// serves it whole. Old, which it lacks, gives quality 0x04 once; Level,
// which it has under the same ID, goes on delivering, from the register the
// new file gives it; New is served.
class ReplacedFileTest : public ConfigurationFileTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(ReplacedFileTest, IsServedWholeAndTheClientStaysConnected)
{
    ASSERT_TRUE(m_sink);
    ASSERT_TRUE(m_sink->WaitFor([](const Call& call) { return HasExactly(call, kOld, 22); }));
    ASSERT_TRUE(LevelArrives(12));

    const std::string incoming = m_stateDir.Path() + "/incoming.mdb";
    ASSERT_EQ(MakeConfiguration(incoming, m_device.Port(), u"New", 3, kTotal + GetParam(), 5), S_OK);
    const auto moved = std::chrono::steady_clock::now();
    std::filesystem::rename(incoming, m_path);
    EXPECT_TRUE(AddWhenServed(u"Plant.New", kNew));
    const auto served = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_sink->WaitFor([](const Call& call) { return HasExactly(call, kNew, 33); }));
    std::printf("[ figures  ] replaced (total %+ld) to served: %lld ms\n", long(GetParam()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(served - moved).count()));

    EXPECT_TRUE(m_sink->WaitFor([](const Call& call) {
        const CChange* old = Find(call, kOld);
        return old && old->quality == OPC_QUALITY_CONFIG_ERROR;
    }));
    EXPECT_TRUE(LevelArrives(13, 4));
    EXPECT_TRUE(LevelArrives(14, 4));
    EXPECT_EQ(ConfigErrors(kOld), 1u);
    EXPECT_EQ(ConfigErrors(kLevelItem), 0u);
    EXPECT_EQ(TraceLines("is not the file that was loaded"), 1u);
    EXPECT_EQ(TraceLines("DBExchange"), 0u);
}

INSTANTIATE_TEST_SUITE_P(SequenceTotal, ReplacedFileTest, ::testing::Values(-40, 0, 40));

// Each trouble with the file gives one line when it starts and one when it
// ends, with the path and the reason; the client is served all the while.
TEST_F(ConfigurationFileTest, TroubleIsTracedOnceWhenItStartsAndOnceWhenItEnds)
{
    ASSERT_TRUE(m_sink);
    ASSERT_TRUE(LevelArrives(12));
    const std::string away = m_path + ".away";
    std::string header(16, '\0');
    std::ifstream(m_path, std::ios::binary).read(header.data(), std::streamsize(header.size()));
    db::CDataSource lockSource;
    std::unique_ptr<db::CSession> lock;
    const struct {
        const char* name;
        std::string reason;
        std::function<void()> start, end;
    } cases[] = {
        {"deleted", "the file does not exist", [&] { std::filesystem::rename(m_path, away); },
         [&] { std::filesystem::rename(away, m_path); }},
        {"header destroyed", "the file is not a database",
         [&] { std::fstream(m_path, std::ios::in | std::ios::out | std::ios::binary).write("destroyed header", 16); },
         [&] { std::fstream(m_path, std::ios::in | std::ios::out | std::ios::binary).write(header.data(), 16); }},
        // Held beyond the database's busy time-out of 5 s. Readers wait for
        // a writer only in rollback mode, and leaving write-ahead logging
        // needs a moment when no check of the runtime reads the file.
        {"locked", "another process holds the database locked",
         [&] {
             EXPECT_TRUE(test::WaitUntil([&] {
                 lock.reset();
                 lockSource.Close();
                 return SUCCEEDED(lockSource.Open(win::Utf8ToUtf16(m_path), db::DbAccess::ReadWrite)) &&
                        SUCCEEDED(lockSource.CreateSession(lock)) && SwitchToRollback(*lock) &&
                        lock->ExecuteScript(u"BEGIN EXCLUSIVE;") == S_OK;
             }));
         },
         [&] {
             lock.reset();
             lockSource.Close();
         }},
    };
    const std::string file = "Configuration database \"" + m_path + "\"";
    short level = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string started = file + " can't be read: " + c.reason + ".";
        c.start();
        // A check that finds the file locked first waits out the database's
        // busy time-out; on a loaded machine it may start late too.
        EXPECT_TRUE(test::WaitUntil([&] { return TraceLines(started) == 1; }, kTraceWait));
        EXPECT_TRUE(LevelArrives(++level));
        c.end();
        EXPECT_TRUE(test::WaitUntil([&] { return TraceLines(file + " can be read again") == 1; }, kTraceWait));
        EXPECT_TRUE(LevelArrives(++level));
        EXPECT_EQ(TraceLines(started), 1u) << TraceText();
        EXPECT_EQ(TraceLines(file), 2u) << TraceText();
        EXPECT_EQ(ConfigErrors(kLevelItem), 0u);
        // The next case counts its own lines.
        std::ofstream(m_tracePath, std::ios::trunc);
    }
    EXPECT_EQ(ConfigErrors(kOld), 0u);
}

} // namespace
