// A DA client in its own process reads items of the runtime program while
// the configurator edits the active database and the runtime reloads it;
// the devices are simulated in this process. An item reads what its ID
// names now, its property items follow it, a late device's answers reach
// the groups in the order they were asked for, every entry of a property
// request gets its value, and a device deleted under a client stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CModbusSimulator.h"
#include "CRuntimeClientTest.h"
#include "ServerToolkit/RuntimeLIB/core/public/VelmoraRuntimeLib.h"
#include "ServerToolkit/RuntimeLIB/tests/support/CRecordingSink.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "modbus_driver/tests/AlarmFixture.h"
#include "platform/com/ole/AtlCom.h"
#include "platform/com/oleaut/ComVariant.h"
#include "platform/opc/Opc.h"
#include "platform/opc/OpcError.h"
#include "platform/service/tests/ServiceTestSupport.h"
#include "platform/win/WinString.h"

namespace liveedit {

using drvtest::Text;

constexpr WORD kGood = OPC_QUALITY_GOOD;
constexpr WORD kConfigError = OPC_QUALITY_CONFIG_ERROR;

// The configuration, the two simulated devices and the registered program,
// made anew for each run of the tests (--gtest_repeat) in one state
// directory for the whole program: COM in this process stays bound to the
// state directory it started with. A run ends the servers it started, so
// that the next one starts its own on its configuration.
//
//   Dev (prompt)
//     Moves1 .. Moves4 (folders)
//       Sub (folder)
//         MoveMe   holding register 10 + k (k = 1 .. 4)
//     Tanks (folder)
//       Level      holding register 31
//     Top          holding register 41
//     Soak (folder)
//       Item       holding register 51
//   Late (each answer 20 ms late; every read counts its registers up)
//     Counter      holding register 1
//     Far          holding register 2001 (never in one request with Counter)
//   Gone (deleted and created again by a test, new IDs each time)
//     Value        holding register 61
struct CInstallation {
    CInstallation()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const std::u16string device = u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, SuspendPeriod";
        db.Insert(u"Devices", 1, device, u"1, 'Dev', '127.0.0.1', " + Text(prompt.Port()) + u", 1, 10, 5000, 0");
        db.Insert(u"Devices", 2, device, u"1, 'Late', '127.0.0.1', " + Text(late.Port()) + u", 1, 10, 5000, 0");
        AddGone(3);
        for (LONG k = 1; k <= 4; ++k) {
            db.Insert(u"Folders", k, u"ParentID, Name", u"1, 'Moves" + Text(k) + u"'");
            db.Insert(u"Folders", 10 + k, u"ParentID, RecursiveParentID, Name", u"1, " + Text(k) + u", 'Sub'");
            AddItem(u"DataItems", k, 10 + k, u"MoveMe", 10 + k);
        }
        db.Insert(u"Folders", 30, u"ParentID, Name", u"1, 'Tanks'");
        AddItem(u"DataItems", 30, 30, u"Level", 31);
        db.Insert(u"Folders", 40, u"ParentID, Name", u"1, 'Soak'");
        AddItem(u"DataItems", 40, 40, u"Item", 51);
        AddItem(u"DataItemsRoot", 1, 1, u"Top", 41);
        AddItem(u"DataItemsRoot", 2, 2, u"Counter", 1);
        AddItem(u"DataItemsRoot", 3, 2, u"Far", 2001);
        drvtest::SetProductString(u"Configuration", u"FileName", db.Path());
        drvtest::SetProductDword(u"", u"ConfigurationUpdateRate", 100);
        registered = RunProgram({SERVICE_PROGRAM, "-RegServer"}).exitCode == 0;
    }
    ~CInstallation()
    {
        CoUninitialize();
        stateDir.EndProcesses();
    }

    static CServiceTestDir& ProgramStateDir()
    {
        static CServiceTestDir dir;
        return dir;
    }

    // The device Gone (row id) and its item (row kGoneItem + id).
    static constexpr LONG kGoneItem = 1000;
    void AddGone(LONG id)
    {
        db.Insert(u"Devices", id, u"ParentID, Name, IPAddress, TCPPort, Address, Type, ReadTimeout, SuspendPeriod",
                  u"1, 'Gone', '127.0.0.1', " + Text(gone.Port()) + u", 1, 10, 5000, 0");
        AddItem(u"DataItemsRoot", kGoneItem + id, id, u"Value", 61);
    }

    // A holding register of INT under parent (a folder, or a device for
    // DataItemsRoot), at address (one-based, as the configurator shows it).
    void AddItem(const std::u16string& table, LONG id, LONG parent, const std::u16string& name, LONG address)
    {
        db.Insert(table, id, u"ParentID, Name, LocationType, StartingAddress, ModbusType",
                  Text(parent) + u", '" + name + u"', 4, " + Text(address) + u", 3");
    }

    CServiceTestDir& stateDir = ProgramStateDir();
    modbussim::CModbusSimulator prompt;
    modbussim::CModbusSimulator late;
    modbussim::CModbusSimulator gone;
    test::CTempDir dir;
    drvtest::CFixtureDatabase db{dir, "edits.mdb"};
    bool registered = false;
};

// A group of the client with a recording sink; removed with the object.
class CClientGroup {
public:
    CClientGroup(IOPCServer* server, DWORD rateMs, const std::vector<std::u16string>& ids, BOOL active = TRUE)
        : m_server(server)
    {
        CComPtr<IUnknown> unknown;
        DWORD revised = 0;
        EXPECT_EQ(server->AddGroup(u"", active, rateMs, 0, nullptr, nullptr, 0, &m_handle, &revised, IID_IOPCItemMgt,
                                   &unknown),
                  S_OK);
        m_items = unknown;
        m_io = unknown;
        if (!m_items || !m_io) return;
        CComObject<daclient::CRecordingSink>* sink = nullptr;
        EXPECT_NE(daclient::Advise(unknown, &sink), 0u);
        m_sink.Attach(sink);
        addResult = Add(ids);
    }
    // Adds active items, their client handles counting on from the last.
    HRESULT Add(const std::vector<std::u16string>& ids)
    {
        if (!m_items) return E_FAIL;
        std::vector<OPCITEMDEF> defs(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            defs[i].szAccessPath = const_cast<LPWSTR>(u"");
            defs[i].szItemID = const_cast<LPWSTR>(ids[i].c_str());
            defs[i].bActive = TRUE;
            defs[i].hClient = OPCHANDLE(m_handles.size() + i + 1);
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr = m_items->AddItems(DWORD(defs.size()), defs.data(), &results, &errors);
        for (size_t i = 0; results && i < ids.size(); ++i) m_handles.push_back(results[i].hServer);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        return hr;
    }
    // Removes the item of client handle (1, 2, ...).
    HRESULT Remove(OPCHANDLE client)
    {
        if (!m_items || client == 0 || client > m_handles.size()) return E_INVALIDARG;
        HRESULT* errors = nullptr;
        const HRESULT hr = m_items->RemoveItems(1, &m_handles[client - 1], &errors);
        CoTaskMemFree(errors);
        return hr;
    }
    ~CClientGroup()
    {
        m_items.Release();
        m_io.Release();
        m_sink.Release();
        if (m_handle != 0) { EXPECT_EQ(m_server->RemoveGroup(m_handle, FALSE), S_OK); }
    }

    struct CRead {
        HRESULT hr = E_FAIL;
        WORD quality = 0;
        double value = std::nan("");
    };
    // IOPCSyncIO::Read of every item of the group: what the one with client
    // handle (1, 2, ...) got.
    CRead Read(OPCDATASOURCE source, OPCHANDLE client)
    {
        CRead read;
        if (!m_io || client == 0 || client > m_handles.size()) return read;
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr = m_io->Read(source, DWORD(m_handles.size()), m_handles.data(), &states, &errors);
        read.hr = FAILED(hr) ? hr : errors[client - 1];
        for (size_t i = 0; states && i < m_handles.size(); ++i) {
            if (i == client - 1) {
                read.quality = states[i].wQuality;
                CComVariant number;
                if (SUCCEEDED(number.ChangeType(VT_R8, &states[i].vDataValue))) read.value = number.dblVal;
            }
            VariantClear(&states[i].vDataValue);
        }
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
        return read;
    }

    // Waits until the item of client handle was delivered with that quality
    // (and value, unless NaN).
    bool Delivered(OPCHANDLE client, WORD quality, double value = std::nan(""))
    {
        return m_sink && m_sink->WaitFor([&](const std::vector<daclient::CChange>& call) {
            const daclient::CChange* change = daclient::Find(call, client);
            return change && change->quality == quality && (std::isnan(value) || change->value == value);
        });
    }
    std::vector<std::vector<daclient::CChange>> Calls() { return m_sink ? m_sink->Calls() : decltype(Calls()){}; }

    HRESULT addResult = E_FAIL;

private:
    IOPCServer* m_server;
    OPCHANDLE m_handle = 0;
    CComQIPtr<IOPCItemMgt> m_items;
    CComQIPtr<IOPCSyncIO> m_io;
    CComPtr<CComObject<daclient::CRecordingSink>> m_sink;
    std::vector<OPCHANDLE> m_handles;
};

class LiveEditsAcrossProcesses : public CRuntimeClientTest<CInstallation> {
protected:
    // The configuration is loaded once its device's items resolve.
    bool Loaded() override { return Resolves(u"Dev.Top"); }

    // The ID names an item of the address space as the runtime holds it
    // now (asks the address space only, no tag).
    bool Resolves(const std::u16string& id)
    {
        DWORD count = 0;
        DWORD* ids = nullptr;
        LPWSTR* descriptions = nullptr;
        VARTYPE* types = nullptr;
        const HRESULT hr =
            m_properties->QueryAvailableProperties(const_cast<LPWSTR>(id.c_str()), &count, &ids, &descriptions, &types);
        for (DWORD i = 0; i < count; ++i) CoTaskMemFree(descriptions[i]);
        CoTaskMemFree(ids);
        CoTaskMemFree(descriptions);
        CoTaskMemFree(types);
        return hr == S_OK;
    }
    // The configurator's edit, then the wait until the runtime shows it.
    void Edit(const std::function<void(drvtest::CFixtureDatabase&)>& edit, const std::u16string& id, bool resolves)
    {
        edit(s_installation->db);
        ASSERT_TRUE(test::WaitUntil([&] { return Resolves(id) == resolves; })) << win::Utf16ToUtf8(id);
    }

    static CInstallation& Installation() { return *s_installation; }
};

// An item read and removed (its tag left unused), then its ID edited away
// and back within the time an unused tag is kept: a client that adds the ID
// now reads the device.
TEST_F(LiveEditsAcrossProcesses, AnItemWhoseIdComesBackReadsTheDevice)
{
    using Db = drvtest::CFixtureDatabase;
    struct CStep {
        std::function<void(Db&)> edit;
        std::u16string shows; // an ID that resolves (or no longer does) once the runtime has the edit
        bool resolves;
    };
    struct CScenario {
        const char* name;
        std::function<std::vector<CStep>(LONG k, const std::u16string& folder)> steps;
    };
    const CScenario scenarios[] = {
        {"the folder renamed and renamed back",
         [](LONG k, const std::u16string& folder) {
             return std::vector<CStep>{
                 {[k](Db& db) { db.Update(u"Folders", 10 + k, u"Name = 'Elsewhere'"); }, folder + u".Elsewhere.MoveMe",
                  true},
                 {[k](Db& db) { db.Update(u"Folders", 10 + k, u"Name = 'Sub'"); }, folder + u".Sub.MoveMe", true}};
         }},
        {"the item deleted and created again",
         [](LONG k, const std::u16string& folder) {
             return std::vector<CStep>{{[k](Db& db) { db.Delete(u"DataItems", k); }, folder + u".Sub.MoveMe", false},
                                       {[k](Db& db) {
                                            db.Insert(u"DataItems", 10 + k,
                                                      u"ParentID, Name, LocationType, StartingAddress, ModbusType",
                                                      Text(10 + k) + u", 'MoveMe', 4, " + Text(10 + k) + u", 3");
                                        },
                                        folder + u".Sub.MoveMe", true}};
         }},
        {"the item renamed and renamed back",
         [](LONG k, const std::u16string& folder) {
             return std::vector<CStep>{
                 {[k](Db& db) { db.Update(u"DataItems", k, u"Name = 'Moved'"); }, folder + u".Sub.Moved", true},
                 {[k](Db& db) { db.Update(u"DataItems", k, u"Name = 'MoveMe'"); }, folder + u".Sub.MoveMe", true}};
         }},
        {"the folder replaced by a new one of its name",
         [](LONG k, const std::u16string& folder) {
             return std::vector<CStep>{
                 {[k](Db& db) { db.Update(u"Folders", 10 + k, u"Name = 'Old'"); }, folder + u".Old.MoveMe", true},
                 {[k](Db& db) {
                      db.Insert(u"Folders", 20 + k, u"ParentID, RecursiveParentID, Name",
                                u"1, " + Text(k) + u", 'Sub'");
                      db.Insert(u"DataItems", 20 + k, u"ParentID, Name, LocationType, StartingAddress, ModbusType",
                                Text(20 + k) + u", 'MoveMe', 4, " + Text(10 + k) + u", 3");
                  },
                  folder + u".Sub.MoveMe", true}};
         }},
    };
    LONG k = 0;
    for (const CScenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        ++k;
        const std::u16string folder = u"Dev.Moves" + Text(k);
        const std::u16string id = folder + u".Sub.MoveMe";
        const std::uint16_t address = std::uint16_t(9 + k);
        Installation().prompt.SetHoldingRegister(address, 39);
        {
            CClientGroup first(m_server, 50, {id});
            ASSERT_EQ(first.addResult, S_OK);
            ASSERT_TRUE(first.Delivered(1, kGood, 39));
        }
        for (const CStep& step : scenario.steps(k, folder)) {
            Edit(step.edit, step.shows, step.resolves);
            if (HasFatalFailure()) return;
        }
        Installation().prompt.SetHoldingRegister(address, 1001);
        CClientGroup again(m_server, 50, {id});
        ASSERT_EQ(again.addResult, S_OK);
        const CClientGroup::CRead read = again.Read(OPC_DS_DEVICE, 1);
        EXPECT_EQ(read.hr, S_OK);
        EXPECT_EQ(read.quality, kGood);
        EXPECT_EQ(read.value, 1001);
        EXPECT_TRUE(again.Delivered(1, kGood, 1001));
        const CClientGroup::CRead cached = again.Read(OPC_DS_CACHE, 1);
        EXPECT_EQ(cached.quality, kGood);
        EXPECT_EQ(cached.value, 1001);
    }
}

// A group subscribed to property items of an item whose folder a reload
// renames: they end with the item (bad, configuration error, told by a
// callback and read so from the cache), and the property items of the new
// ID read the device.
TEST_F(LiveEditsAcrossProcesses, PropertyItemsFollowTheirItemAcrossARename)
{
    modbussim::CModbusSimulator& device = Installation().prompt;
    device.SetHoldingRegister(30, 39);
    CClientGroup plain(m_server, 50, {u"Dev.Tanks.Level"});
    CClientGroup properties(m_server, 50, {u"Dev.Tanks.Level.Value", u"Dev.Tanks.Level.ItemID"});
    ASSERT_EQ(properties.addResult, S_OK);
    ASSERT_TRUE(properties.Delivered(1, kGood, 39));
    ASSERT_TRUE(properties.Delivered(2, kGood));
    device.SetHoldingRegister(30, 1001);
    ASSERT_TRUE(properties.Delivered(1, kGood, 1001));

    Edit([](drvtest::CFixtureDatabase& db) { db.Update(u"Folders", 30, u"Name = 'Vessels'"); }, u"Dev.Vessels.Level",
         true);
    EXPECT_TRUE(plain.Delivered(1, kConfigError));
    for (OPCHANDLE client : {OPCHANDLE(1), OPCHANDLE(2)}) {
        SCOPED_TRACE(client);
        EXPECT_TRUE(properties.Delivered(client, kConfigError));
        EXPECT_EQ(properties.Read(OPC_DS_CACHE, client).quality, kConfigError);
    }

    device.SetHoldingRegister(30, 1002);
    CClientGroup renamed(m_server, 50, {u"Dev.Vessels.Level.Value", u"Dev.Vessels.Level.ItemID"});
    ASSERT_EQ(renamed.addResult, S_OK);
    EXPECT_TRUE(renamed.Delivered(1, kGood, 1002));
    EXPECT_TRUE(renamed.Delivered(2, kGood));
    const CClientGroup::CRead read = renamed.Read(OPC_DS_DEVICE, 1);
    EXPECT_EQ(read.hr, S_OK);
    EXPECT_EQ(read.value, 1002);
}

// Two groups at 100 ms and 30 ms and a loop of synchronous device reads on
// a device that answers 20 ms late and counts its register up with every
// answer: no group is ever given an older answer than one it was given. The
// synchronous read asks for two far apart registers, two requests, between
// which a poll gets its turn.
TEST_F(LiveEditsAcrossProcesses, LateAnswersReachTheGroupsInTheirOrder)
{
    modbussim::CModbusSimulator& device = Installation().late;
    device.SetCountingReads(true);
    device.SetFault({.fault = modbussim::Fault::LateAnswer, .delay = std::chrono::milliseconds(20)});
    const char* seconds = std::getenv("VELMORA_ORDER_SECONDS");
    const auto run = std::chrono::seconds(seconds ? std::atoi(seconds) : 3);

    CClientGroup slow(m_server, 100, {u"Late.Counter"});
    CClientGroup fast(m_server, 30, {u"Late.Counter"});
    CClientGroup reader(m_server, 1000, {u"Late.Counter", u"Late.Far"}, FALSE);
    ASSERT_EQ(slow.addResult, S_OK);
    ASSERT_EQ(fast.addResult, S_OK);
    ASSERT_EQ(reader.addResult, S_OK);
    size_t reads = 0, failed = 0, backwards = 0;
    double last = -1;
    for (const auto end = std::chrono::steady_clock::now() + run; std::chrono::steady_clock::now() < end;) {
        const CClientGroup::CRead read = reader.Read(OPC_DS_DEVICE, 1);
        ++reads;
        if (read.hr != S_OK || read.quality != kGood) {
            ++failed;
            continue;
        }
        // The synchronous reader gets its own answers, in order too.
        if (read.value < last) ++backwards;
        last = read.value;
    }
    device.ClearFault();
    EXPECT_GT(reads, 10u);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(backwards, 0u);

    for (CClientGroup* group : {&slow, &fast}) {
        size_t good = 0, older = 0;
        double delivered = -1;
        for (const auto& call : group->Calls())
            if (const daclient::CChange* change = daclient::Find(call, 1); change && change->quality == kGood) {
                ++good;
                if (change->value < delivered) ++older;
                delivered = std::max(delivered, change->value);
            }
        EXPECT_GT(good, 10u);
        EXPECT_EQ(older, 0u) << "of " << good << " good values";
        std::printf("%zu good values, %zu older than one delivered before; %zu synchronous reads\n", good, older,
                    reads);
    }
}

// Clients each add, read and remove an item once after every edit, so that
// its tag is left unused when the next edit comes, while its folder is
// renamed back and forth: every item added after an edit was seen, and read
// before the next one, reads the device.
TEST_F(LiveEditsAcrossProcesses, ItemsAddedBetweenEditsReadTheDevice)
{
    const char* seconds = std::getenv("VELMORA_SOAK_SECONDS");
    const char* clientCount = std::getenv("VELMORA_SOAK_CLIENTS");
    const char* editMs = std::getenv("VELMORA_SOAK_EDIT_MS");
    const auto run = std::chrono::seconds(seconds ? std::atoi(seconds) : 5);
    const int clients = clientCount ? std::atoi(clientCount) : 3;
    const auto editEvery = std::chrono::milliseconds(editMs ? std::atoi(editMs) : 1000);
    Installation().prompt.SetHoldingRegister(50, 505);
    // Odd while an edit is on its way to the runtime; the ID valid while even.
    std::atomic<unsigned> generation{0};
    std::u16string ids[2] = {u"Dev.Soak.Item", u"Dev.Soaked.Item"};
    std::atomic<bool> stop{false};
    std::atomic<size_t> clean{0}, dead{0}, disturbed{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                CComPtr<IOPCServer> server;
                if (server.CoCreateInstance(CLSID_VelmoraRuntimeServer, nullptr, CLSCTX_LOCAL_SERVER) != S_OK) {
                    ++dead;
                    stop = true;
                }
                for (unsigned done = ~0u; !stop;) {
                    const unsigned before = generation.load();
                    if (before % 2 != 0 || before == done) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the next edit's pace
                        continue;
                    }
                    done = before;
                    CClientGroup group(server, 50, {ids[before / 2 % 2]});
                    const CClientGroup::CRead read = group.Read(OPC_DS_DEVICE, 1);
                    const bool good =
                        group.addResult == S_OK && read.hr == S_OK && read.quality == kGood && read.value == 505;
                    if (generation.load() != before)
                        ++disturbed;
                    else if (good)
                        ++clean;
                    else
                        ++dead;
                }
            }
            CoUninitialize();
        });
    size_t edits = 0;
    for (const auto end = std::chrono::steady_clock::now() + run; std::chrono::steady_clock::now() < end;) {
        const auto next = std::chrono::steady_clock::now() + editEvery;
        ++generation;
        const bool toSoaked = edits % 2 == 0;
        s_installation->db.Update(u"Folders", 40, toSoaked ? u"Name = 'Soaked'" : u"Name = 'Soak'");
        const std::u16string& now = ids[toSoaked ? 1 : 0];
        const std::u16string& before = ids[toSoaked ? 0 : 1];
        const bool seen = test::WaitUntil([&] { return Resolves(now) && !Resolves(before); });
        ++generation;
        ++edits;
        if (!seen) {
            ADD_FAILURE() << "the runtime did not show edit " << edits;
            break;
        }
        std::this_thread::sleep_until(next); // the edits' pace, not a wait for an outcome
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    std::printf("%d clients, %zu edits: %zu items added between edits read the device, %zu stayed dead, %zu "
                "met an edit\n",
                clients, edits, clean.load(), dead.load(), disturbed.load());
    EXPECT_GT(clean.load(), 0u);
    EXPECT_EQ(dead.load(), 0u);
}

// The threads of a process.
std::size_t ThreadCount(pid_t process)
{
    std::error_code error;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// Looks at condition every 20 ms until it holds, at most for bound.
template <class Condition> bool Eventually(Condition condition, std::chrono::seconds bound)
{
    for (const auto end = std::chrono::steady_clock::now() + bound; !condition();) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the pace of the look, not an outcome
    }
    return true;
}

// A client holds an item of a device in a 200 ms group while the device is
// deleted and created again (same name, same item, new rows), four times,
// and after each time adds the item anew and removes the one of the deleted
// device: that one is told and asks the device nothing more, and once the
// client has left the device has one connection, gets no request, and the
// runtime's threads are back where they were. The control edits the
// device's settings (dropping its connection) and never deletes it. Another
// client's group on another device keeps the device layer on throughout, so
// that no connection closes with it.
TEST_F(LiveEditsAcrossProcesses, ADeviceDeletedUnderAClientStops)
{
    CInstallation& installation = Installation();
    modbussim::CModbusSimulator& device = installation.gone;
    device.SetHoldingRegister(60, 606);
    const pid_t runtime = FindProgramProcess(SERVICE_PROGRAM, installation.stateDir.Path());
    ASSERT_NE(runtime, 0);
    CClientGroup other(m_server, 1000, {u"Dev.Top"});
    ASSERT_EQ(other.addResult, S_OK);
    const std::u16string id = u"Gone.Value";
    LONG row = 3; // the device's
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted and created again" : "edited");
        std::size_t threadsBefore = 0, threadsLast = 0;
        {
            CClientGroup client(m_server, 200, {id});
            ASSERT_EQ(client.addResult, S_OK);
            for (OPCHANDLE item = 1; item <= 4; ++item) {
                ASSERT_TRUE(client.Delivered(item, kGood, 606));
                if (item == 1) threadsBefore = ThreadCount(runtime);
                if (!deleted) {
                    // A new suspension period drops the connection: the
                    // next poll's connection shows that the runtime has it.
                    const std::size_t connections = device.ConnectionCount();
                    installation.db.Update(u"Devices", row,
                                           u"ReadTimeout = " + Text(4000 + item) + u", MaxMergeWords = " +
                                               Text(10 + item) + u", SuspendPeriod = " + Text(1000 + item));
                    EXPECT_TRUE(
                        Eventually([&] { return device.ConnectionCount() > connections; }, std::chrono::seconds(10)));
                } else {
                    const LONG gone = row;
                    Edit(
                        [&](drvtest::CFixtureDatabase& db) {
                            db.Delete(u"DataItemsRoot", CInstallation::kGoneItem + gone);
                            db.Delete(u"Devices", gone);
                        },
                        id, false);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(client.Delivered(item, kConfigError));
                    if (item == 1) {
                        const std::size_t asked = device.RequestCount();
                        EXPECT_FALSE(device.WaitForRequests(asked + 1, std::chrono::seconds(1)))
                            << "an item of the deleted device still polls it";
                    }
                    row = 100 + LONG(item);
                    Edit([&](drvtest::CFixtureDatabase&) { installation.AddGone(row); }, id, true);
                    ASSERT_FALSE(HasFatalFailure());
                }
                EXPECT_EQ(client.Add({id}), S_OK);
                EXPECT_EQ(client.Remove(item), S_OK);
            }
            ASSERT_TRUE(client.Delivered(5, kGood, 606));
            threadsLast = ThreadCount(runtime);
        }
        // The client has left. A poll under way then may still ask.
        std::size_t asked = device.RequestCount();
        const bool quiet = Eventually(
            [&] { return !device.WaitForRequests((asked = device.RequestCount()) + 1, std::chrono::seconds(1)); },
            std::chrono::seconds(10));
        EXPECT_TRUE(quiet) << "the device is still asked";
        EXPECT_FALSE(device.WaitForRequests(asked + 1, std::chrono::seconds(2)))
            << device.RequestCount() - asked << " requests after the client left";
        EXPECT_LE(device.OpenConnectionCount(), 1u);
        EXPECT_TRUE(Eventually([&] { return ThreadCount(runtime) <= threadsBefore + 1; }, std::chrono::seconds(30)))
            << ThreadCount(runtime) << " threads, " << threadsBefore << " before";
        std::printf("%s: %zu connections open of %zu made, %zu requests in 2 s after the client left; threads %zu "
                    "before, %zu at the last cycle, %zu after\n",
                    deleted ? "deleted and created again" : "edited", device.OpenConnectionCount(),
                    device.ConnectionCount(), device.RequestCount() - asked, threadsBefore, threadsLast,
                    ThreadCount(runtime));
    }
}

// The same property ID asked twice, through every interface that answers
// property values: each entry gets the value.
TEST_F(LiveEditsAcrossProcesses, EveryEntryOfARepeatedPropertyGetsItsValue)
{
    Installation().prompt.SetHoldingRegister(40, 77);
    std::vector<DWORD> ids{2, 5000, 2, 5000};
    // Per entry: its error, and its value as a number (property 2) or a text.
    struct CEntry {
        HRESULT hr = E_FAIL;
        CComVariant value;
    };
    using Answer = std::vector<CEntry>;
    auto fromProperties = [&](const OPCITEMPROPERTIES& properties) {
        Answer answer;
        for (DWORD j = 0; j < properties.dwNumProperties; ++j) {
            OPCITEMPROPERTY& property = properties.pItemProperties[j];
            answer.push_back({property.hrErrorID, CComVariant(property.vValue)});
            CoTaskMemFree(property.szItemID);
            CoTaskMemFree(property.szDescription);
            VariantClear(&property.vValue);
        }
        CoTaskMemFree(properties.pItemProperties);
        return answer;
    };
    const std::u16string top = u"Dev.Top";
    const struct {
        const char* name;
        std::function<Answer()> call;
    } interfaces[] = {
        {"IOPCItemProperties::GetItemProperties",
         [&] {
             VARIANT* values = nullptr;
             HRESULT* errors = nullptr;
             Answer answer;
             if (m_properties->GetItemProperties(const_cast<LPWSTR>(top.c_str()), DWORD(ids.size()), ids.data(),
                                                 &values, &errors) == S_OK)
                 for (size_t i = 0; i < ids.size(); ++i) {
                     answer.push_back({errors[i], CComVariant(values[i])});
                     VariantClear(&values[i]);
                 }
             CoTaskMemFree(values);
             CoTaskMemFree(errors);
             return answer;
         }},
        {"IOPCBrowse::GetProperties",
         [&] {
             LPWSTR itemIds[] = {const_cast<LPWSTR>(top.c_str())};
             OPCITEMPROPERTIES* result = nullptr;
             Answer answer;
             if (m_browse->GetProperties(1, itemIds, TRUE, DWORD(ids.size()), ids.data(), &result) == S_OK)
                 answer = fromProperties(result[0]);
             CoTaskMemFree(result);
             return answer;
         }},
        {"IOPCBrowse::Browse",
         [&] {
             LPWSTR continuation = nullptr;
             BOOL more = FALSE;
             DWORD count = 0;
             OPCBROWSEELEMENT* elements = nullptr;
             Answer answer;
             if (m_browse->Browse(const_cast<LPWSTR>(u"Dev"), &continuation, 0, OPC_BROWSE_FILTER_ITEMS,
                                  const_cast<LPWSTR>(u"Top"), const_cast<LPWSTR>(u""), FALSE, TRUE, DWORD(ids.size()),
                                  ids.data(), &more, &count, &elements) == S_OK &&
                 count == 1)
                 answer = fromProperties(elements[0].ItemProperties);
             for (DWORD e = 0; e < count; ++e) {
                 CoTaskMemFree(elements[e].szName);
                 CoTaskMemFree(elements[e].szItemID);
             }
             CoTaskMemFree(elements);
             CoTaskMemFree(continuation);
             return answer;
         }},
        {"IOPCItemIO::Read",
         [&] {
             const std::u16string value = top + u".Value", itemId = top + u".ItemID";
             LPCWSTR read[] = {value.c_str(), itemId.c_str(), value.c_str(), itemId.c_str()};
             DWORD maxAge[] = {0, 0, 0, 0};
             VARIANT* values = nullptr;
             WORD* qualities = nullptr;
             FILETIME* times = nullptr;
             HRESULT* errors = nullptr;
             Answer answer;
             if (m_io->Read(4, read, maxAge, &values, &qualities, &times, &errors) == S_OK)
                 for (size_t i = 0; i < 4; ++i) {
                     answer.push_back({errors[i], CComVariant(values[i])});
                     VariantClear(&values[i]);
                 }
             for (void* block : {static_cast<void*>(values), static_cast<void*>(qualities), static_cast<void*>(times),
                                 static_cast<void*>(errors)})
                 CoTaskMemFree(block);
             return answer;
         }},
    };
    for (const auto& each : interfaces) {
        SCOPED_TRACE(each.name);
        const Answer answer = each.call();
        ASSERT_EQ(answer.size(), ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(answer[i].hr, S_OK);
            if (ids[i] == 2) {
                CComVariant number;
                EXPECT_EQ(number.ChangeType(VT_R8, &answer[i].value), S_OK);
                EXPECT_EQ(number.dblVal, 77);
            } else {
                ASSERT_EQ(answer[i].value.vt, VT_BSTR);
                EXPECT_EQ(std::u16string(answer[i].value.bstrVal), top);
            }
        }
    }
}

} // namespace liveedit
