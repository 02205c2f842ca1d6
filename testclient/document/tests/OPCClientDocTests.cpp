// The document's flows against an in-process DA server whose interfaces
// each test chooses.
#include <gtest/gtest.h>

#include "platform/com/ObjBase.h"
#include "platform/opc/OpcError.h"
#include "platform/testsupport/CTestStateDir.h"
#include "testclient/document/ClientStrings.h"
#include "testclient/document/OPCClientDoc.h"
#include "testclient/document/ServerList.h"
#include "testclient/document/tests/FakeDaServer.h"
#include "testclient/document/tests/ScriptedUi.h"

namespace testclient {
namespace {

using fake::CScriptedUi;

// Drives the document as the menu would: a test scripts the answers of m_ui, runs a command and
// then looks at the rows, the messages and the fake server's records. Tests that change what the
// group or server offers do so through State() before Connect, where the document picks its way of
// getting data.
class OPCClientDocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        m_fake = std::make_unique<fake::CFakeRegistration>();
        m_doc = std::make_unique<OPCClientDoc>(m_ui);
    }
    void TearDown() override
    {
        // The document holds interfaces of the server, so it goes first, then the registration,
        // and the apartment last.
        m_doc.reset();
        m_fake.reset();
        CoUninitialize();
    }

    void Connect(bool useDa10 = false)
    {
        m_ui.server = CSelectServerResult{"Fake.DaServer.1", useDa10};
        m_doc->OnConnect();
    }
    // Adds an item and selects it; its client handle.
    OPCHANDLE Add(const char* itemId, VARTYPE requested = VT_EMPTY)
    {
        CAddItemResult request;
        request.itemId = itemId;
        request.requestedType = requested;
        m_ui.addItem = request;
        m_doc->OnAddItem();
        const auto rows = m_doc->Rows();
        // Takes the last row as the new one, since rows keep the order of adding. 0 comes back
        // only while the list is empty; after a refused add to a filled list the result is the row
        // before.
        if (rows.empty()) return 0;
        m_doc->SetSelectedItem(rows.back().hClient);
        return rows.back().hClient;
    }
    // The server handle of the client's item.
    OPCHANDLE ServerHandle(OPCHANDLE hClient)
    {
        // The fake keys its items by server handle, so the client handle has to be searched for; 0
        // means the group holds no such item.
        for (const auto& [hServer, item] : m_fake->Group()->m_items)
            if (item.hClient == hClient) return hServer;
        return 0;
    }
    std::vector<std::string> EnabledCommands() const
    {
        std::vector<std::string> enabled;
        // Relies on the command ids running without gaps from Connect to Refresh; the texts come
        // back in that order.
        for (UINT id = ID_OPC_CONNECT; id <= ID_OPC_REFRESH; ++id)
            if (m_doc->IsCommandEnabled(id)) enabled.emplace_back(CommandMenuText(id));
        return enabled;
    }

    ::test::CTestStateDir m_state;
    CScriptedUi m_ui;
    std::unique_ptr<fake::CFakeRegistration> m_fake;
    std::unique_ptr<OPCClientDoc> m_doc;
};

// Follows the DA 2.0 road from end to end: one callback connection, the first value by a read, the
// next by a data change whose quality is added to the text.
TEST_F(OPCClientDocTest, ConnectsInDa20AndTakesCallbackValues)
{
    EXPECT_EQ(EnabledCommands(), std::vector<std::string>{"Connect..."});
    Connect();
    ASSERT_TRUE(m_doc->IsConnected());
    EXPECT_TRUE(m_doc->IsDa20());
    EXPECT_TRUE(m_ui.messages.empty());
    EXPECT_EQ(m_ui.title, "Fake.DaServer.1");
    EXPECT_EQ(m_fake->Group()->m_name, u"Group one"); // the renaming check ran
    EXPECT_EQ(m_fake->Group()->CallbackCount(), 1u);

    const OPCHANDLE count = Add("Dev.Count");
    ASSERT_NE(count, 0u);
    EXPECT_EQ(m_doc->ValueText(count), "7"); // the first read, from the cache
    m_fake->Group()->FireCallback(count, CComVariant(9), OPC_QUALITY_UNCERTAIN, false);
    EXPECT_EQ(m_doc->ValueText(count), "9 (uncertain)");
    EXPECT_EQ(m_ui.notices, 1);
}

// When the group has no callbacks the document goes over to DA 1.0 by itself and makes two
// advises, for data and for finished writes.
TEST_F(OPCClientDocTest, GroupWithoutCallbacksFallsBackToStreams)
{
    m_fake->State().groupHasCallbacks = false;
    Connect();
    ASSERT_TRUE(m_doc->IsConnected());
    EXPECT_FALSE(m_doc->IsDa20());
    EXPECT_TRUE(m_ui.messages.empty()); // silently
    EXPECT_EQ(m_fake->Group()->m_advises.size(), 2u);

    const OPCHANDLE sine = Add("Dev.Sine");
    m_fake->Group()->FireStream(sine, CComVariant(-1.25), OPC_QUALITY_GOOD);
    EXPECT_EQ(m_doc->ValueText(sine), "-1.25");
    // Read and Refresh go through the DA 1.0 interface and come back as streams.
    m_fake->Group()->m_items[ServerHandle(sine)].value = CComVariant(3.5);
    m_doc->OnReadItem();
    EXPECT_EQ(m_fake->Group()->m_asyncReads, 4);
    EXPECT_EQ(m_doc->ValueText(sine), "3.5");
    // Changed in the fake alone, without firing anything, so the new text has to arrive through
    // the refresh.
    m_fake->Group()->m_items[ServerHandle(sine)].value = CComVariant(4.5);
    m_doc->OnRefresh();
    EXPECT_EQ(m_fake->Group()->m_refreshes, 2);
    EXPECT_EQ(m_doc->ValueText(sine), "4.5");
}

// The group does offer callbacks here; the user's choice alone leads to the streams.
TEST_F(OPCClientDocTest, UseDa10ChoiceSkipsTheCallback)
{
    Connect(true);
    EXPECT_FALSE(m_doc->IsDa20());
    EXPECT_EQ(m_fake->Group()->CallbackCount(), 0u);
    EXPECT_EQ(m_fake->Group()->m_advises.size(), 2u);
}

// Neither road for data exists, yet the connection stays, and one message tells the user that no
// values will be pushed.
TEST_F(OPCClientDocTest, GroupWithoutDataObjectShowsItsMessage)
{
    m_fake->State().groupHasCallbacks = false;
    m_fake->State().groupHasDataObject = false;
    Connect();
    EXPECT_TRUE(m_doc->IsConnected());
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].first,
              "IDataObject not supported by this server\nNo data notifications will take place");
    EXPECT_EQ(m_ui.messages[0].second, "Veltrix Client");
}

// The second advise is tried even after the first was refused, hence two messages, and the
// connection stays.
TEST_F(OPCClientDocTest, RefusedDataAdvisesAreReportedEach)
{
    m_fake->State().refusesDataAdvise = true;
    Connect(true);
    EXPECT_TRUE(m_doc->IsConnected());
    ASSERT_EQ(m_ui.messages.size(), 2u); // the data and the write-complete advise
    for (const auto& [text, caption] : m_ui.messages) {
        EXPECT_EQ(caption, "IDataObject::DAdvise");
        EXPECT_EQ(text, ErrorText(DV_E_FORMATETC));
    }
}

// A server that does not answer for IOPCServer must leave the document unconnected, with Connect
// as the one enabled command.
TEST_F(OPCClientDocTest, ServerWithoutOpcInterfaceStaysNotConnected)
{
    m_fake->State().answersOpcServer = false;
    Connect();
    EXPECT_FALSE(m_doc->IsConnected());
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].first, "You may not have registered the Proxy dll!\n");
    EXPECT_EQ(m_ui.messages[0].second, "");
    EXPECT_EQ(EnabledCommands(), std::vector<std::string>{"Connect..."});
}

TEST_F(OPCClientDocTest, UnknownProgIdIsReportedWithTheCallsName)
{
    m_ui.server = CSelectServerResult{"No.Such.Server", false};
    m_doc->OnConnect();
    EXPECT_FALSE(m_doc->IsConnected());
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].second, "CLSIDFromProgID");
    EXPECT_EQ(m_ui.messages[0].first, ErrorText(CO_E_CLASSSTRING));
}

// The list has to be empty here, as Add would otherwise return the handle of an earlier row.
TEST_F(OPCClientDocTest, UnknownItemAddsNoRow)
{
    Connect();
    EXPECT_EQ(Add("Dev.Nothing"), 0u);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].first, "Invalid OPC Item - Add Items Failed!\n");
    EXPECT_EQ(m_ui.messages[0].second, "Veltrix Client");
    EXPECT_TRUE(m_doc->Rows().empty());
}

// Typed text is converted to the type of the item's value, here VT_I4 because Dev.Count serves the
// int 7. Text that does not convert is stopped before a synchronous or asynchronous write, and the
// message adds TypedValueHint's sentence to the error text.
TEST_F(OPCClientDocTest, WritesConvertToTheValuesType)
{
    Connect();
    const OPCHANDLE count = Add("Dev.Count");
    const OPCHANDLE hServer = ServerHandle(count);
    const struct {
        const char* text;
        bool asynchronous;
        bool sent;
    } cases[] = {
        {"abc", false, false},
        {"abc", true, false},
        {"12", false, true},
        {"13", true, true},
    };
    // The number of writes the fake should have seen so far: 0 through the two refused cases, then
    // exactly 1 more with each sent one.
    size_t writes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m_ui.messages.clear();
        m_ui.writeValue = CWriteValueResult{c.text, c.asynchronous};
        m_doc->OnWriteValue();
        const auto& sent = m_fake->Group()->m_writes;
        if (!c.sent) {
            EXPECT_EQ(sent.size(), writes); // nothing reached the server
            ASSERT_EQ(m_ui.messages.size(), 1u);
            EXPECT_EQ(m_ui.messages[0].first,
                      ErrorText(DISP_E_TYPEMISMATCH) +
                          "\nType a whole number from -2147483648 to 2147483647 (the item's type is Long).");
            continue;
        }
        ASSERT_EQ(sent.size(), ++writes);
        EXPECT_EQ(sent.back().first, hServer);
        EXPECT_EQ(sent.back().second.vt, VT_I4);
        EXPECT_EQ(sent.back().second.lVal, std::stol(c.text));
        EXPECT_TRUE(m_ui.messages.empty());
    }
}

// The value is changed in the fake before each command, so the row shows 8 and then 9 only if the
// server's answer came back. Nothing here resets the counters, so they also include calls sent
// before the command.
TEST_F(OPCClientDocTest, ReadAndRefreshInDa20ComeThroughTheCallback)
{
    Connect();
    const OPCHANDLE level = Add("Dev.Level");
    m_fake->Group()->m_items[ServerHandle(level)].value = CComVariant(8.0);
    m_doc->OnReadItem();
    EXPECT_EQ(m_fake->Group()->m_asyncReads, 2);
    EXPECT_EQ(m_doc->ValueText(level), "8");
    m_fake->Group()->m_items[ServerHandle(level)].value = CComVariant(9.0);
    m_doc->OnRefresh();
    EXPECT_EQ(m_fake->Group()->m_refreshes, 2);
    EXPECT_EQ(m_doc->ValueText(level), "9");
}

// Disconnecting has to undo everything in the server too: both items and the group removed and the
// callback connection ended, without a message.
TEST_F(OPCClientDocTest, DisconnectRemovesEverythingAndLeavesOnlyConnect)
{
    Connect();
    Add("Dev.Count");
    Add("Dev.Sine");
    EXPECT_EQ(EnabledCommands().size(), 8u); // all but Connect
    auto* group = m_fake->Group();
    // Keeps the group alive past its removal, so that CallbackCount can still be read through the
    // plain pointer.
    CComPtr<CComObject<opctest::CFakeDaGroup>> keep(group);
    m_doc->OnDisconnect();
    EXPECT_FALSE(m_doc->IsConnected());
    EXPECT_TRUE(m_doc->Rows().empty());
    EXPECT_EQ(m_doc->SelectedItem(), 0u);
    EXPECT_EQ(EnabledCommands(), std::vector<std::string>{"Connect..."});
    EXPECT_EQ(m_fake->State().removed.size(), 2u);
    EXPECT_TRUE(m_fake->Server()->m_groupRemoved);
    EXPECT_EQ(group->CallbackCount(), 0u);
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(OPCClientDocTest, CallbackNamingARemovedItemChangesNothing)
{
    Connect();
    const OPCHANDLE count = Add("Dev.Count");
    // Held over the disconnect so that the old group can still fire with the old client handle.
    CComPtr<CComObject<opctest::CFakeDaGroup>> group(m_fake->Group());
    m_doc->OnDisconnect();
    // A late delivery on either road, and a handle never given out.
    group->FireCallback(count, CComVariant(99), OPC_QUALITY_GOOD, false);
    group->FireStream(count, CComVariant(99), OPC_QUALITY_GOOD);
    Connect();
    const OPCHANDLE sine = Add("Dev.Sine");
    EXPECT_NE(sine, count); // handles are not reused
    // Now the new group delivers: the first handle belonged to the earlier connection, and neither
    // call may touch the row of Dev.Sine.
    m_fake->Group()->FireCallback(count, CComVariant(99), OPC_QUALITY_GOOD, false);
    m_fake->Group()->FireCallback(0xDEADBEEF, CComVariant(99), OPC_QUALITY_GOOD, false);
    EXPECT_EQ(m_doc->ValueText(sine), "0.5");
    ASSERT_EQ(m_doc->Rows().size(), 1u);
}

TEST_F(OPCClientDocTest, SinksOutlivingTheDocumentReachNothing)
{
    Connect();
    const OPCHANDLE count = Add("Dev.Count");
    // A server may still hold and call the sink after the document went.
    CComPtr<IOPCDataCallback> sink;
    {
        // The sink is private to the document, so the test gets it through the connection point,
        // as the server holds it.
        CComPtr<IEnumConnections> connections;
        ASSERT_EQ(m_fake->Group()->GetConnectionPoint()->EnumConnections(&connections), S_OK);
        CONNECTDATA cd;
        ASSERT_EQ(connections->Next(1, &cd, nullptr), S_OK);
        sink = CComQIPtr<IOPCDataCallback>(cd.pUnk);
        // Next returned pUnk with a reference for the caller; sink holds its own, so this one has
        // to be given back.
        cd.pUnk->Release();
    }
    m_doc.reset();
    const int notices = m_ui.notices;
    VARIANT value = CComVariant(1);
    WORD quality = OPC_QUALITY_GOOD;
    FILETIME time{};
    HRESULT error = S_OK;
    OPCHANDLE handle = count;
    // The arrays are all valid, so it is the cleared document pointer that keeps the values from
    // being applied.
    EXPECT_EQ(sink->OnDataChange(0, 1324, S_OK, S_OK, 1, &handle, &value, &quality, &time, &error), S_OK);
    EXPECT_EQ(m_ui.notices, notices);
}

// The comparison is exact: the key without an OPC subkey must be missing, and the test's registry
// must hold no other server.
TEST_F(OPCClientDocTest, ServerListHoldsKeysWithAnOpcSubkey)
{
    CRegKey plain;
    plain.Create(HKEY_CLASSES_ROOT, u"Plain.Class.1");
    const auto servers = ListOpcServers();
    EXPECT_EQ(servers, std::vector<std::string>{"Fake.DaServer.1"});
}

} // namespace
} // namespace testclient
