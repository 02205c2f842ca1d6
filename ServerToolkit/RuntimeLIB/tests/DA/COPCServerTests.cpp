/*
 * Drives a COPCServer in this process through its COM interfaces and checks how it creates, names,
 * times, clones, lists and removes groups. Tests work on the fixture's m_server; Add returns the
 * result code, group pointer, server handle and revised rate together, and the state is then read
 * back through the group itself. Expected counts and generated names hold only because a test
 * starts without groups, so one more Add early in a test shifts what follows. Strings and
 * structures the server hands out belong to the caller and go back through CoTaskMemFree.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "ServerToolkit/RuntimeLIB/DA/HandleTable.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IDAComponent.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DATestSupport.h"

namespace {

using da::DAServerTest;
using da::NameOf;

TEST_F(DAServerTest, GeneratedNamesCountPerServerAndSkipNamesInUse)
{
    EXPECT_EQ(NameOf(Add(nullptr).group), u"$Group_1");
    // A client may take a name of the generated form itself. The last generated number is 1 here,
    // so $Group_2 would be next; it is in use, and the empty name below gets $Group_3.
    EXPECT_EQ(Add(u"$Group_2").hr, S_OK);
    EXPECT_EQ(NameOf(Add(u"").group), u"$Group_3");
    EXPECT_EQ(NameOf(Add(nullptr).group), u"$Group_4"); // counting went on from 3

    // A second server starts at 1 again although m_server already holds a $Group_1: the counter
    // and the uniqueness of names both belong to one server.
    CComPtr<IOPCServer> other;
    ASSERT_EQ(COPCServer::CreateInstance(&other), S_OK);
    EXPECT_EQ(NameOf(Add(nullptr, 100, nullptr, other).group), u"$Group_1");
}

TEST_F(DAServerTest, AddGroupChecksNamesAndDeadbands)
{
    ASSERT_EQ(Add(u"Line").hr, S_OK);
    EXPECT_EQ(Add(u"Line").hr, OPC_E_DUPLICATENAME);
    EXPECT_EQ(Add(u"LINE").hr, S_OK); // names are case-sensitive

    // The range is 0 to 100 with both ends included. -0.0f compares equal to 0 and passes. NaN
    // makes every ordered comparison false, so a check that only asks for "below 0 or above 100"
    // would let it through.
    const struct {
        FLOAT deadband;
        HRESULT hr;
    } cases[] = {{100.0f, S_OK},         {-0.0f, S_OK},
                 {100.5f, E_INVALIDARG}, {-1.0f, E_INVALIDARG},
                 {150.0f, E_INVALIDARG}, {std::numeric_limits<FLOAT>::quiet_NaN(), E_INVALIDARG}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deadband);
        FLOAT deadband = c.deadband;
        CAdded added = Add(nullptr, 100, &deadband);
        EXPECT_EQ(added.hr, c.hr);
        // A group comes back exactly when the call succeeded; comparing the two conditions covers
        // both directions.
        EXPECT_EQ(added.group == nullptr, FAILED(c.hr));
    }
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(m_server->GetStatus(&status), S_OK);
    // Line, LINE and the groups with deadbands 100 and -0 make four. The duplicate Line and the
    // four refused deadbands must not count.
    EXPECT_EQ(status->dwGroupCount, 4u); // the refused ones left nothing behind
    // The vendor text is an allocation of its own and is freed first, while the structure holding
    // its pointer still exists.
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
}

TEST_F(DAServerTest, AddGroupRevisesRates)
{
    // A request of 0 becomes 50, 1 is raised to 2, and 2 and 1000 are kept. OPC_S_UNSUPPORTEDRATE
    // is a success code: the group exists, only at another rate than asked, so a client has to
    // look at the revised rate.
    const struct {
        DWORD requested;
        HRESULT hr;
        DWORD revised;
    } cases[] = {{0, OPC_S_UNSUPPORTEDRATE, 50}, {1, OPC_S_UNSUPPORTEDRATE, 2}, {2, S_OK, 2}, {1000, S_OK, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        CAdded added = Add(nullptr, c.requested);
        EXPECT_EQ(added.hr, c.hr);
        EXPECT_EQ(added.revisedRate, c.revised);
    }
}

TEST_F(DAServerTest, RevisedRateIsNeverFasterThanItemsArePolled)
{
    // A minimum below the channels' shortest period does not make a group
    // faster than its items are polled.
    m_server.Release();
    // The setting is written after the old server is released and before the new one is created,
    // so the server under test starts with it in place.
    rt::WriteSetting(u"MinUpdateRate", 1);
    ASSERT_EQ(COPCServer::CreateInstance(&m_server), S_OK);
    const struct {
        DWORD requested;
        HRESULT hr;
        DWORD revised;
    } cases[] = {{1, OPC_S_UNSUPPORTEDRATE, 2}, {2, S_OK, 2}, {3, S_OK, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        CAdded added = Add(nullptr, c.requested);
        ASSERT_EQ(added.hr, c.hr);
        EXPECT_EQ(added.revisedRate, c.revised);
        // The same rule is checked in three places: the answer of AddGroup, the rate the group
        // stores, and the same request repeated through SetState. A change to one path alone fails
        // here.
        const da::CGroupState state = da::StateOf(added.group);
        ASSERT_EQ(state.hr, S_OK);
        EXPECT_EQ(state.rate, c.revised);
        DWORD requested = c.requested, revised = 0;
        EXPECT_EQ(added.group->SetState(&requested, &revised, nullptr, nullptr, nullptr, nullptr, nullptr), c.hr);
        EXPECT_EQ(revised, c.revised);
    }
}

TEST_F(DAServerTest, AddGroupOfAnUnknownInterfaceLeavesNoGroup)
{
    // The handle starts nonzero so that the 0 expected below proves the failing call cleared it.
    // The other arguments are valid; only the interface asked for is one a group does not have.
    OPCHANDLE handle = 1;
    IUnknown* unknown = nullptr;
    EXPECT_EQ(m_server->AddGroup(u"G", TRUE, 100, 0, nullptr, nullptr, 0, &handle, nullptr, IID_IOPCServer, &unknown),
              E_NOINTERFACE);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(unknown, nullptr);
    EXPECT_EQ(Add(u"G").hr, S_OK); // the name is free again
}

TEST_F(DAServerTest, GroupStateAfterAddGroup)
{
    // 12.5 is exact in binary floating point, so the value read back can be compared for equality.
    FLOAT deadband = 12.5f;
    CAdded added = Add(u"State", 250, &deadband);
    ASSERT_EQ(added.hr, S_OK);
    DWORD rate = 0, lcid = 0;
    BOOL active = FALSE;
    LPWSTR name = nullptr;
    LONG bias = 0;
    FLOAT readDeadband = 0;
    OPCHANDLE client = 0, server = 0;
    ASSERT_EQ(added.group->GetState(&rate, &active, &name, &bias, &readDeadband, &lcid, &client, &server), S_OK);
    EXPECT_EQ(rate, 250u);
    EXPECT_TRUE(active);
    EXPECT_EQ(std::u16string(name), u"State");
    // This test passes only a name, a rate and a deadband to Add, so the bias, locale and client
    // handle come from outside it. The clone test expects the same three values.
    EXPECT_EQ(bias, 60);
    EXPECT_EQ(readDeadband, 12.5f);
    EXPECT_EQ(lcid, 0x409u);
    EXPECT_EQ(client, 7u);
    EXPECT_EQ(server, added.handle);
    CoTaskMemFree(name);
    // One missing output pointer, here the server handle, is enough to refuse the call.
    EXPECT_EQ(added.group->GetState(&rate, &active, &name, &bias, &readDeadband, &lcid, &client, nullptr),
              E_INVALIDARG);
}

TEST_F(DAServerTest, RemoveGroupHeldByTheClientIsInUseThenRemoved)
{
    CAdded added = Add(u"Held");
    ASSERT_EQ(added.hr, S_OK);
    // The client still holds added.group, so the removal reports OPC_S_INUSE. That is a success
    // code: the group has left the server, and the same handle is unknown the second time.
    EXPECT_EQ(m_server->RemoveGroup(added.handle, FALSE), OPC_S_INUSE);
    EXPECT_EQ(m_server->RemoveGroup(added.handle, FALSE), OPC_E_INVALIDHANDLE);
    DWORD revised = 0, keepAlive = 0;
    // The object lives on while the client has a reference, but its methods answer E_FAIL. The
    // arguments would be good on a live group, so the failure comes from the removal.
    EXPECT_EQ(added.group->SetState(nullptr, &revised, nullptr, nullptr, nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(added.group->SetName(u"Other"), E_FAIL);
    CComQIPtr<IOPCGroupStateMgt2> second(added.group);
    EXPECT_EQ(second->GetKeepAlive(&keepAlive), E_FAIL);

    CAdded released = Add(u"Released");
    const OPCHANDLE handle = released.handle;
    // Giving up the client's reference first is what makes the removal answer S_OK instead of
    // OPC_S_INUSE.
    released.group.Release();
    EXPECT_EQ(m_server->RemoveGroup(handle, FALSE), S_OK);
}

TEST_F(DAServerTest, GroupHandlesBelongToTheirServerAndWrap)
{
    CComPtr<IOPCServer> other;
    ASSERT_EQ(COPCServer::CreateInstance(&other), S_OK);
    CAdded mine = Add(u"Mine");
    CAdded theirs = Add(u"Theirs", 100, nullptr, other);
    // Handles differ between servers too, so a handle passed to the wrong server is refused, even
    // with force, instead of hitting one of that server's own groups.
    EXPECT_NE(mine.handle, theirs.handle);
    EXPECT_EQ(m_server->RemoveGroup(theirs.handle, TRUE), OPC_E_INVALIDHANDLE);
    EXPECT_EQ(NameOf(theirs.group), u"Theirs"); // untouched

    // After the largest handle comes 1, then past the handles in use.
    GroupHandles().SetLastHandle(0xFFFFFFFEu);
    EXPECT_EQ(Add(u"Last").handle, 0xFFFFFFFFu);
    // Counting on from 0xFFFFFFFF would overflow to 0, which must not be handed out. The groups
    // Mine and Theirs still exist, so their handles must be passed over as well. The exact number
    // depends on the handles in use and is not checked.
    const OPCHANDLE wrapped = Add(u"Wrapped").handle;
    EXPECT_NE(wrapped, 0u);
    EXPECT_NE(wrapped, mine.handle);
    EXPECT_NE(wrapped, theirs.handle);
}

TEST_F(DAServerTest, GroupEnumeratorScopes)
{
    // A pointer that is not null shows that the call itself writes null when there is nothing to
    // list. It is overwritten before anything could follow it.
    IUnknown* unknown = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(m_server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumUnknown, &unknown), S_FALSE);
    EXPECT_EQ(unknown, nullptr);
    ASSERT_EQ(Add(u"B").hr, S_OK);
    ASSERT_EQ(Add(u"A").hr, S_OK);
    // 0 and 7 lie just outside the defined scopes, which run from 1 to 6.
    for (DWORD scope : {0u, 7u})
        EXPECT_EQ(m_server->CreateGroupEnumerator(OPCENUMSCOPE(scope), IID_IEnumUnknown, &unknown), E_INVALIDARG);
    // Two groups exist by now, but neither is public. A valid scope without groups gives S_FALSE,
    // not an error.
    for (OPCENUMSCOPE scope : {OPC_ENUM_PUBLIC_CONNECTIONS, OPC_ENUM_PUBLIC}) {
        EXPECT_EQ(m_server->CreateGroupEnumerator(scope, IID_IEnumUnknown, &unknown), S_FALSE);
        EXPECT_EQ(unknown, nullptr);
    }
    EXPECT_EQ(m_server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IOPCServer, &unknown), E_NOINTERFACE);

    ASSERT_EQ(m_server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumString, &unknown), S_OK);
    CComPtr<IEnumString> names;
    // Attach takes over the reference the call returned. A plain assignment would add another, and
    // the enumerator would never be freed.
    names.Attach(static_cast<IEnumString*>(unknown));
    LPOLESTR texts[3] = {};
    ULONG fetched = 0;
    // Three names are asked for and two exist, so S_FALSE means fewer than asked, and fetched
    // tells how many entries are filled.
    EXPECT_EQ(names->Next(3, texts, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(std::u16string(texts[0]), u"A"); // name order
    EXPECT_EQ(std::u16string(texts[1]), u"B");
    CoTaskMemFree(texts[0]);
    CoTaskMemFree(texts[1]);

    ASSERT_EQ(m_server->CreateGroupEnumerator(OPC_ENUM_PRIVATE, IID_IEnumUnknown, &unknown), S_OK);
    CComPtr<IEnumUnknown> groups;
    groups.Attach(static_cast<IEnumUnknown*>(unknown));
    IUnknown* first = nullptr;
    ASSERT_EQ(groups->Next(1, &first, nullptr), S_OK);
    CComQIPtr<IOPCGroupStateMgt> state(first);
    // The smart pointer took its own reference through QueryInterface, so the one from Next is
    // given back here.
    first->Release();
    EXPECT_EQ(NameOf(state), u"A");
}

TEST_F(DAServerTest, GetGroupByNameAndStatus)
{
    ASSERT_EQ(Add(u"Known").hr, S_OK);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(m_server->GetGroupByName(u"Unknown", IID_IOPCGroupStateMgt, &unknown), E_INVALIDARG);
    EXPECT_EQ(m_server->GetGroupByName(u"Known", IID_IOPCGroupStateMgt, nullptr), E_INVALIDARG);
    ASSERT_EQ(m_server->GetGroupByName(u"Known", IID_IOPCGroupStateMgt, &unknown), S_OK);
    unknown->Release();

    EXPECT_EQ(m_server->GetStatus(nullptr), E_INVALIDARG);
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(m_server->GetStatus(&status), S_OK);
    // Joining both halves with OR tests the whole 64-bit time for zero. No group has items here,
    // so there has been no update to date.
    EXPECT_EQ(status->ftLastUpdateTime.dwLowDateTime | status->ftLastUpdateTime.dwHighDateTime, 0u);
    EXPECT_EQ(status->dwGroupCount, 1u);
    EXPECT_EQ(status->wMajorVersion, 3);
    EXPECT_EQ(status->wMinorVersion, 12);
    EXPECT_EQ(status->wBuildNumber, 0);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(std::u16string(status->szVendorInfo).rfind(u"Veltrix ", 0), 0u);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
}

TEST_F(DAServerTest, InterfacesHandedOut)
{
    const struct {
        const IID* iid;
        bool answered;
    } cases[] = {{&IID_IOPCServer, true},
                 {&IID_IOPCCommon, true},
                 {&IID_IPersistFile, true},
                 {&IID_IPersist, true},
                 {&IID_IConnectionPointContainer, true},
                 {&IID_IDAServerInternal, true},
                 {&IID_IOPCServerPublicGroups, false}};
    for (const auto& c : cases) {
        CComPtr<IUnknown> face;
        // Each round has a fresh pointer, which releases the interface when the round ends.
        EXPECT_EQ(m_server->QueryInterface(*c.iid, reinterpret_cast<void**>(&face)), c.answered ? S_OK : E_NOINTERFACE);
    }
    CAdded added = Add(u"G");
    CComPtr<IUnknown> publicFace;
    EXPECT_EQ(added.group->QueryInterface(IID_IOPCPublicGroupStateMgt, reinterpret_cast<void**>(&publicFace)),
              E_NOINTERFACE);
}

TEST_F(DAServerTest, SetStateAppliesOrRefusesAsAWhole)
{
    CAdded added = Add(u"S", 100);
    // One group goes through all rows, so their order matters: the first expects the 100 from
    // creation, and the last accepted row leaves 500 for the check after the loop.
    const struct {
        bool rateGiven;
        DWORD requested;
        FLOAT deadband;
        HRESULT hr;
        DWORD revised;
    } cases[] = {
        {false, 0, 5.0f, S_OK, 100},
        {true, 0, 5.0f, OPC_S_UNSUPPORTEDRATE, 50},
        {true, 1, 5.0f, OPC_S_UNSUPPORTEDRATE, 2},
        {true, 500, 100.0f, S_OK, 500},
        {true, 700, 100.5f, E_INVALIDARG, 0},
        {true, 700, -0.1f, E_INVALIDARG, 0},
        {true, 700, std::numeric_limits<FLOAT>::quiet_NaN(), E_INVALIDARG, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        DWORD requested = c.requested;
        FLOAT deadband = c.deadband;
        // 99 is no expected result, so each row proves that SetState wrote the revised rate, which
        // is 0 when the call is refused.
        DWORD revised = 99;
        EXPECT_EQ(added.group->SetState(c.rateGiven ? &requested : nullptr, &revised, nullptr, nullptr, &deadband,
                                        nullptr, nullptr),
                  c.hr);
        EXPECT_EQ(revised, c.revised);
    }
    DWORD revised = 0;
    // With every input null nothing changes and the call just reports the current rate. The
    // revised rate is the one pointer that may not be null, as the last call shows.
    EXPECT_EQ(added.group->SetState(nullptr, &revised, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(revised, 500u); // the refused 700 changed nothing
    EXPECT_EQ(added.group->SetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(DAServerTest, SetNameRenamesInTheServer)
{
    CAdded first = Add(u"First");
    ASSERT_EQ(Add(u"Second").hr, S_OK);
    // A group's own name is no duplicate of itself. An empty name, for which AddGroup generates
    // one, is refused here.
    EXPECT_EQ(first.group->SetName(u"First"), S_OK);
    EXPECT_EQ(first.group->SetName(u"Second"), OPC_E_DUPLICATENAME);
    EXPECT_EQ(first.group->SetName(u""), E_INVALIDARG);
    EXPECT_EQ(first.group->SetName(u"Renamed"), S_OK);
    EXPECT_EQ(NameOf(first.group), u"Renamed");
    IUnknown* unknown = nullptr;
    // The server's lookup must follow the rename: the new name finds the group, the old one does
    // not and can be used again.
    ASSERT_EQ(m_server->GetGroupByName(u"Renamed", IID_IUnknown, &unknown), S_OK);
    unknown->Release();
    EXPECT_EQ(m_server->GetGroupByName(u"First", IID_IUnknown, &unknown), E_INVALIDARG);
    EXPECT_EQ(Add(u"First").hr, S_OK);
}

TEST_F(DAServerTest, CloneGroupCopiesTheStateIntoAnInactiveGroup)
{
    FLOAT deadband = 20.0f;
    CAdded source = Add(u"Source", 300, &deadband);
    IUnknown* unknown = nullptr;
    // A null name asks for a generated one. Source was named by the client, so the counter has not
    // moved and the clone is $Group_1.
    ASSERT_EQ(source.group->CloneGroup(nullptr, IID_IOPCGroupStateMgt, &unknown), S_OK);
    CComPtr<IOPCGroupStateMgt> clone;
    clone.Attach(static_cast<IOPCGroupStateMgt*>(unknown));
    DWORD rate = 0, lcid = 0;
    // Starts TRUE so that the FALSE read back must come from the clone.
    BOOL active = TRUE;
    LPWSTR name = nullptr;
    LONG bias = 0;
    FLOAT readDeadband = 0;
    OPCHANDLE client = 0, server = 0;
    ASSERT_EQ(clone->GetState(&rate, &active, &name, &bias, &readDeadband, &lcid, &client, &server), S_OK);
    EXPECT_EQ(std::u16string(name), u"$Group_1");
    CoTaskMemFree(name);
    EXPECT_EQ(rate, 300u);
    EXPECT_FALSE(active);
    EXPECT_EQ(bias, 60);
    EXPECT_EQ(readDeadband, 20.0f);
    EXPECT_EQ(lcid, 0x409u);
    EXPECT_EQ(client, 7u);
    EXPECT_NE(server, source.handle);

    // A clone that cannot give the interface asked for must not stay behind under its name.
    EXPECT_EQ(source.group->CloneGroup(u"X", IID_IOPCServer, &unknown), E_NOINTERFACE);
    EXPECT_EQ(m_server->GetGroupByName(u"X", IID_IUnknown, &unknown), E_INVALIDARG);
}

TEST_F(DAServerTest, KeepAliveRevision)
{
    CComQIPtr<IOPCGroupStateMgt2> group(Add(u"K").group);
    DWORD revised = 0;
    // Keep-alive times have the same floor as update rates, so 1 becomes 2. Zero is not raised to
    // that floor: it means no keep-alive and is accepted as it is.
    EXPECT_EQ(group->SetKeepAlive(1, &revised), OPC_S_UNSUPPORTEDRATE);
    EXPECT_EQ(revised, 2u);
    EXPECT_EQ(group->SetKeepAlive(2, &revised), S_OK);
    EXPECT_EQ(group->SetKeepAlive(3000, &revised), S_OK);
    DWORD keepAlive = 0;
    EXPECT_EQ(group->GetKeepAlive(&keepAlive), S_OK);
    EXPECT_EQ(keepAlive, 3000u);
    EXPECT_EQ(group->SetKeepAlive(0, &revised), S_OK);
    EXPECT_EQ(revised, 0u);
}

// A client names files for IPersistFile: Load only reads a database the
// server could read as its configuration; Save writes only the current one.
TEST_F(DAServerTest, PersistFileKeepsClientsToTheServersDatabases)
{
    CComQIPtr<IPersistFile> file(m_server);
    ASSERT_TRUE(file);
    // This file exists and can be read, so Load has to fail on its content and not because it is
    // missing.
    const std::filesystem::path notADatabase = m_stateDir.File("notes.txt");
    std::ofstream(notADatabase) << "not a database";
    const std::u16string notes = win::Utf8ToUtf16(notADatabase.string());
    // Empty and relative names are refused as arguments. A device, a directory and a missing file
    // all answer as not found; /dev/zero in particular has no end, so reading it would not finish.
    const struct {
        std::u16string name;
        HRESULT hr;
    } loads[] = {{u"", E_INVALIDARG},
                 {u"relative.mdb", E_INVALIDARG},
                 {u"/dev/zero", STG_E_FILENOTFOUND},
                 {win::Utf8ToUtf16(m_stateDir.Path()), STG_E_FILENOTFOUND},
                 {u"/nonexistent/x.mdb", STG_E_FILENOTFOUND}};
    for (const auto& c : loads) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.name));
        EXPECT_EQ(file->Load(c.name.c_str(), 0), c.hr);
    }
    EXPECT_TRUE(FAILED(file->Load(notes.c_str(), 0)));
    EXPECT_EQ(file->Load(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(file->Save(notes.c_str(), TRUE), E_ACCESSDENIED);
    EXPECT_EQ(file->SaveCompleted(notes.c_str()), E_ACCESSDENIED);
    EXPECT_EQ(file->Save(nullptr, FALSE), E_NOTIMPL); // the configuration never writes
}

} // namespace
