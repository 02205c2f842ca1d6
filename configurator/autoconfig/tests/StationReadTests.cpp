// Phase 2 of Auto Config on copies of the template database, against a fake
// DA server registered in the test process under the OEM edition's class:
// the station devices, the loop tables taken by item ID, the retry of items
// the server has not accepted yet, and the failures with their messages.
#include <gtest/gtest.h>

#include <set>

#include "configurator/autoconfig/CCorvelloConfiguratorDoc.h"
#include "configurator/autoconfig/tests/StationItems.h"
#include "configurator/database/COLEDBException.h"
#include "configurator/database/RegistryOptions.h"
#include "configurator/database/tests/RecordingUI.h"
#include "configurator/database/tests/TemplateTestSupport.h"
#include "platform/com/ObjBase.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/win/WinString.h"

using namespace configauto;
using autoconfigtest::CFakeStationServerRegistration;
using opctest::CFakeDaState;

namespace {

// A document that leaves the named "AutoConfig" rows of one device unwritten.
class CSkippingDoc final : public CCorvelloConfiguratorDoc {
public:
    // The parent is the folder of the rows, and the device is the folder's own parent. The row
    // name is built from its pattern and loop number before the lookup, so skipRows holds finished
    // names such as L03T.
    void AddGeneratedItem(Parent parent, const CGeneratedRow& row) override
    {
        std::string device;
        auto* folder = static_cast<configdb::CTagItem*>(parent);
        // Without a folder or a device above it, the device name stays empty and is compared as
        // such.
        if (folder && folder->GetParent()) GetItemName(folder->GetParent(), device, false);
        if (device == skipDevice && skipRows.count(ReplaceLoopNumber(row.namePattern, row.loopNumber))) return;
        CCorvelloConfiguratorDoc::AddGeneratedItem(parent, row);
    }
    // A row is left out only if both its device and its name match; with the defaults skipRows is
    // empty, so every row is written.
    std::string skipDevice;
    std::set<std::string> skipRows;
};

// Used only by the test that drives the client without a document; the fixture registers its fake
// under the class the document asks for.
DEFINE_GUID(CLSID_TestStationServer, 0x3F1C2A77, 0x5B0D, 0x4E61, 0x8A, 0x13, 0x6D, 0x29, 0xC4, 0x71, 0x0E, 0x95);

// Builds the same key that ServeStation stores under: ST1 and L03T give ST1.AutoConfig.L03T.
std::u16string Id(const std::string& station, const std::string& item)
{
    return win::Utf8ToUtf16(station + ".AutoConfig." + item);
}

} // namespace

// Gives each test a fresh template database, an open document and a registered fake server. A test
// fills the fake through Serve, runs Read on a station list, then checks the list, the message
// boxes and the fake's counters.
class StationRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because the fake's registration and the client's connection both need COM on
        // this thread.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        configdb::SetRegistryCompanyKey("Tesca Corvello");
        m_path = m_dir.File("config.mdb");
        configdbtest::WriteTemplate(m_path);
        m_doc = std::make_unique<CSkippingDoc>();
        ASSERT_TRUE(m_doc->OnOpenDocument(m_path)) << m_doc->GetLastErrorText();
        CStationReadSettings settings;
        // Short pauses keep the tests quick: with 5 ms between attempts and a bound of 300 ms, an
        // item that stays refused ends the wait after at most about 60 attempts.
        settings.pause = std::chrono::milliseconds(0);
        settings.retryPause = std::chrono::milliseconds(5);
        settings.retryBound = std::chrono::milliseconds(300);
        // Long compared with the other times, so that ordinary calls finish within it; the test of
        // a server that hangs sets its own, shorter wait.
        settings.serverWait = std::chrono::milliseconds(5000);
        m_doc->SetStationReadSettings(settings);
        m_doc->OpenItemRowsets();
        configdoc::SERVER_IDENT server;
        m_doc->GetDAServerIdent(server);
        // Registered under the class the document itself names, so that the read connects to the
        // fake.
        m_fake = std::make_unique<CFakeStationServerRegistration>(server.clsid);
    }
    void TearDown() override
    {
        // The reverse of SetUp: rowsets before their document, and the fake before COM is shut
        // down.
        m_doc->CloseItemRowsets();
        m_doc.reset();
        m_fake.reset();
        CoUninitialize();
    }
    // Needs a live registration; the failure test drops it in one case and checks m_fake before
    // calling this.
    CFakeDaState& State() { return m_fake->State(); }

    void Serve(const std::string& station, const std::vector<std::tuple<int, int, std::string>>& loops = {})
    {
        autoconfigtest::ServeStation(State(), station, loops);
    }
    static CStationList Stations(const std::vector<std::string>& names)
    {
        CStationList list;
        int host = 5;
        for (const auto& name : names) list.AddTail(CStationInfo(name, "127.0.0." + std::to_string(host++), 1, 0));
        return list;
    }
    // Runs phase 2 as the command does, inside its progress; keeps the
    // progress lines and position.
    BOOL Read(CStationList& list)
    {
        m_doc->BeginProgress(
            CCorvelloConfiguratorDoc::GetServerReadWeight(list, m_doc->GetAutoConfigOptions().autoconfigNew), 2006);
        // Fetched after BeginProgress so that it is this run's progress, and used only until
        // EndProgress.
        configdbtest::CRecordingProgress* progress = m_ui.lastProgress;
        BOOL read = FALSE;
        try {
            read = m_doc->ReadStationConfiguration(list);
        } catch (...) {
            // A cancel arrives as an exception. The lines are saved and the progress is ended
            // before it goes on to the test; m_position keeps its former value.
            m_lines = progress->lines;
            m_doc->EndProgress();
            throw;
        }
        m_lines = progress->lines;
        m_position = progress->position;
        m_doc->EndProgress();
        return read;
    }
    // Refers into the caller's list, which must outlive the result; the index is not checked.
    const CStationInfo& At(const CStationList& list, size_t index) { return *std::next(list.begin(), long(index)); }
    std::vector<std::string> Boxes()
    {
        std::vector<std::string> texts;
        for (const auto& box : m_ui.boxes) texts.push_back(box.text);
        return texts;
    }

    // Members are destroyed in reverse order, so the document goes before the directory that holds
    // its database.
    test::CTestStateDir m_state;
    configdbtest::CRecordingUI m_ui;
    test::CTempDir m_dir;
    std::string m_path;
    std::unique_ptr<CSkippingDoc> m_doc;
    std::unique_ptr<CFakeStationServerRegistration> m_fake;
    std::vector<std::string> m_lines;
    LONG m_position = 0;
};

TEST_F(StationRead, LoopsComeFromTheStationsOwnItemsInOneInactiveGroup)
{
    Serve("ST1", {{1, 1, "FIC101"}, {3, 3, "AI3"}});
    Serve("ST2", {{2, 2, "SEQ2"}, {4, 4, "DI4"}, {5, 5, "PB5"}, {6, 7, "ODD6"}});
    // Read without good quality or with an error: no loop.
    State().values[Id("ST2", "L04T")].quality = OPC_QUALITY_BAD;
    State().values[Id("ST2", "L05TAG")].quality = OPC_QUALITY_UNCERTAIN;
    State().values[Id("ST2", "L06T")].error = E_FAIL;
    // A type that is no number keeps the station's earlier one.
    State().values[Id("ST1", "L03T")].value = CComVariant(u"three");
    // The list is filled in place: Read writes the loop types and tags into these same stations.
    CStationList list = Stations({"ST1", "ST2"});
    ASSERT_TRUE(Read(list)) << (m_ui.boxes.empty() ? "" : m_ui.boxes.front().text);
    EXPECT_TRUE(m_ui.boxes.empty());

    const CStationInfo& st1 = At(list, 0);
    EXPECT_EQ(st1.m_loopType[1], 1);
    EXPECT_EQ(st1.m_loopTag[1], "FIC101");
    // Type and tag are separate items and are judged separately: the unusable type leaves 0, while
    // the tag is still taken.
    EXPECT_EQ(st1.m_loopType[3], 0);
    EXPECT_EQ(st1.m_loopTag[3], "AI3");
    for (int loop : {2, 4, 25}) {
        EXPECT_EQ(st1.m_loopType[loop], 0);
        EXPECT_EQ(st1.m_loopTag[loop], "");
    }
    const CStationInfo& st2 = At(list, 1);
    EXPECT_EQ(st2.m_loopType[2], 2);
    EXPECT_EQ(st2.m_loopTag[2], "SEQ2");
    EXPECT_EQ(st2.m_loopType[4], 0);
    EXPECT_EQ(st2.m_loopTag[4], "DI4");
    // The opposite of loop 4: the type 5 is good and kept, and only the uncertain tag is dropped.
    EXPECT_EQ(st2.m_loopType[5], 5);
    EXPECT_EQ(st2.m_loopTag[5], "");
    EXPECT_EQ(st2.m_loopType[6], 0);
    EXPECT_EQ(st2.m_loopTag[6], "ODD6");

    // One group, one call for all 102 items, added inactive, read once from
    // the devices; the group is removed again.
    EXPECT_EQ(State().addCounts, std::vector<size_t>{102});
    EXPECT_EQ(State().activeItems, 0);
    EXPECT_EQ(State().reads, 1);
    EXPECT_EQ(State().readSource, OPC_DS_DEVICE);
    EXPECT_EQ(State().groupsAdded, 1);
    EXPECT_EQ(State().groupsRemoved, 1);
}

TEST_F(StationRead, ProgressStepsMatchThePhaseTotal)
{
    Serve("ST1");
    Serve("ST2");
    CStationList list = Stations({"ST1", "ST2"});
    // Both passes use the same document, so the second, with autoconfigNew set, starts with the
    // devices the first one wrote.
    for (bool deleteFirst : {false, true}) {
        m_doc->GetAutoConfigOptions().autoconfigNew = deleteFirst;
        ASSERT_TRUE(Read(list));
        // The weight announced before the read has to equal the steps really made, or the bar
        // would stop short or run over.
        EXPECT_EQ(m_position, CCorvelloConfiguratorDoc::GetServerReadWeight(list, deleteFirst)) << deleteFirst;
        EXPECT_EQ(m_lines.back(), "Device ST2\nPreparing loop configuration...");
    }
}

// Values are matched by item ID, not by position, so the row missing from B must not move C's
// values onto the wrong loops.
TEST_F(StationRead, AStationWithoutItsLoopItemsGetsNoLoopsAndDoesNotShiftTheNext)
{
    Serve("A", {{1, 1, "A1"}});
    Serve("B", {{1, 2, "B1"}});
    Serve("C", {{2, 3, "C2"}});
    m_doc->skipDevice = "B";
    m_doc->skipRows = {"L03T"};
    CStationList list = Stations({"A", "B", "C"});
    ASSERT_TRUE(Read(list));
    // The missing item is reported, but the phase still succeeds and the other stations keep their
    // loops.
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{"The loop configuration items of device 'B' are missing; it gets no loops."});
    EXPECT_EQ(At(list, 0).m_loopTag[1], "A1");
    EXPECT_EQ(At(list, 1).m_loopTag[1], "");
    EXPECT_EQ(At(list, 1).m_loopType[1], 0);
    EXPECT_EQ(At(list, 2).m_loopType[2], 3);
    EXPECT_EQ(At(list, 2).m_loopTag[2], "C2");
    // Three stations of 51 items make 153, less the one row left out. B's other 50 items are still
    // added, though none of its loops is used.
    EXPECT_EQ(State().addCounts, std::vector<size_t>{152});
}

TEST_F(StationRead, ItemsTheServerDoesNotKnowYetAreAskedForAgain)
{
    Serve("ST1", {{1, 1, "FIC101"}});
    // The server picks the new device up only after two attempts; its
    // station tag one later still.
    for (auto& [id, value] : State().values) State().refuseTimes[id] = 2;
    // Overrides the count of 2 that the loop above gave to every item, so it has to come after it.
    State().refuseTimes[Id("ST1", "STAG")] = 3;
    CStationList list = Stations({"ST1"});
    ASSERT_TRUE(Read(list));
    EXPECT_TRUE(m_ui.boxes.empty());
    // A station has 25 types, 25 tags and one STAG, 51 items. Attempts one and two are refused
    // whole, the third accepts all but STAG, and the fourth asks for STAG alone. Four attempts
    // have three waits between them.
    EXPECT_EQ(State().addCounts, (std::vector<size_t>{51, 51, 51, 1}));
    EXPECT_EQ(At(list, 0).m_loopTag[1], "FIC101");
    EXPECT_EQ(std::count(m_lines.begin(), m_lines.end(), "Waiting for the server to accept the items..."), 3);
}

TEST_F(StationRead, FailuresEndThePhaseWithTheirMessage)
{
    struct CCase {
        const char* name;
        // Takes the owning pointer by reference so that a case can drop the registration
        // altogether, not just change its state.
        std::function<void(std::unique_ptr<CFakeStationServerRegistration>&)> arrange;
        const char* message;
    };
    const std::vector<CCase> cases{
        {"server not registered", [](auto& fake) { fake.reset(); }, "Cannot connect to the server."},
        {"no group state", [](auto& fake) { fake->State().groupState = false; }, "Cannot connect to the server."},
        // 50 of 51 accepted, after the retry bound.
        {"one item refused", [](auto& fake) { fake->State().refuseTimes[Id("ST1", "STAG")] = 1000000; },
         "Cannot add items to the group."},
        {"read fails", [](auto& fake) { fake->State().readFails = true; }, "Cannot read items from the group."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_ui.boxes.clear();
        // The old registration ends before the new one is made; plain assignment would build the
        // second while the first still held the same class.
        m_fake.reset();
        configdoc::SERVER_IDENT server;
        m_doc->GetDAServerIdent(server);
        m_fake = std::make_unique<CFakeStationServerRegistration>(server.clsid);
        Serve("ST1", {{1, 1, "FIC101"}});
        // Runs after Serve, which needs a live fake and would fail in the case that removes it.
        c.arrange(m_fake);
        CStationList list = Stations({"ST1"});
        EXPECT_FALSE(Read(list));
        EXPECT_EQ(Boxes(), std::vector<std::string>{c.message});
        EXPECT_EQ(At(list, 0).m_loopTag[1], "");
        // The device written before stays.
        EXPECT_NE(m_doc->FindChildLevel(m_doc->GetAddressSpaceRoot(), "Devices", "ST1"), nullptr);
        // Also holds when the failure came before a group was added, as both counts are then 0.
        if (m_fake) { EXPECT_EQ(State().groupsAdded, State().groupsRemoved); }
    }
}

// One item is refused for good, so the read keeps waiting until the cancel. The exception must
// pass through the cleanup that removes the group.
TEST_F(StationRead, ACancelWhileWaitingForItemsRemovesTheGroup)
{
    Serve("ST1");
    State().refuseTimes[Id("ST1", "L01T")] = 1000000;
    CStationList list = Stations({"ST1"});
    // Cancel a few steps into the waiting.
    m_ui.cancelProgressAt = 20;
    EXPECT_THROW(Read(list), configdb::CUserException);
    EXPECT_EQ(m_lines.back(), "Waiting for the server to accept the items...");
    // A cancel is the user's own choice and is not reported as a failure.
    EXPECT_TRUE(m_ui.boxes.empty());
    EXPECT_EQ(State().groupsRemoved, 1);
}

TEST_F(StationRead, AServerThatDoesNotAnswerIsGivenUpAfterTheWait)
{
    Serve("ST1");
    State().hangInRead = true;
    CStationReadSettings settings;
    settings.pause = std::chrono::milliseconds(0);
    settings.serverWait = std::chrono::milliseconds(200);
    // Replaces the fixture's settings as a whole, so the retry times not set here are the defaults
    // again.
    m_doc->SetStationReadSettings(settings);
    CStationList list = Stations({"ST1"});
    EXPECT_FALSE(Read(list));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Cannot read items from the group."});
    // Let go, the given-up worker removes the group and ends by itself.
    State().LetGo();
    // The wait tests its condition under this lock before sleeping, so a group already removed is
    // not missed. It also keeps the fake alive until the worker is done with it, as TearDown
    // destroys it next.
    std::unique_lock guard(State().lock);
    EXPECT_TRUE(State().changed.wait_for(guard, std::chrono::seconds(10), [&] { return State().groupsRemoved == 1; }));
}

// Uses no fixture and therefore sets up COM itself. The inner block destroys the client and the
// fake before COM is shut down.
TEST(AutoConfigClientAlone, AnEmptyListAddsAndReadsNothing)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        CFakeStationServerRegistration fake(CLSID_TestStationServer);
        AutoConfigClient client;
        configdoc::SERVER_IDENT server;
        server.clsid = CLSID_TestStationServer;
        ASSERT_TRUE(client.Connect(server));
        std::unordered_map<std::string, CComVariant> values;
        // An empty list succeeds without a call to the server, as the empty addCounts shows; the
        // read after it likewise leaves the values and the read count untouched.
        EXPECT_TRUE(client.AddItems({}));
        EXPECT_TRUE(client.ReadItems(values));
        EXPECT_TRUE(values.empty());
        EXPECT_TRUE(fake.State().addCounts.empty());
        EXPECT_EQ(fake.State().reads, 0);
    }
    CoUninitialize();
}
