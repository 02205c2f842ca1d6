/*
 * Drives the in-memory address space over a small fixture tree: Device1 with Folder (holding
 * Value) and the leaf Status, beside Device2. The same nodes are reached in several ways: by table
 * and ID in the node map, by item ID, by branch and leaf handles, and by browse positions that
 * keep their parent chain. Further tests cover links to templates, opening a database directly or
 * through a data link, marking the tree deleted, and making tags. Handles, positions and returned
 * lists belong to the caller, so the tests give them back, and the last test expects no live
 * position at its end.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchHandle.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchPos.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafHandle.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafPos.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNode.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ConfigurationTestSupport.h"
#include "platform/opc/OpcError.h"

using namespace cfgtest;

namespace {

// Reads the owner through the node interface, so the object passed must be a node. A node outside
// any map still answers S_OK and gives a null owner, which is why callers can test the result as a
// boolean.
CComPtr<IOPCTKNodeMap> OwnerOf(IUnknown* object)
{
    CComQIPtr<IOPCTKNode> node(object);
    CComPtr<IOPCTKNodeMap> owner;
    EXPECT_EQ(node->GetOwner(&owner), S_OK);
    return owner;
}

std::u16string TakeText(LPWSTR text)
{
    return StringFromCoTaskMem(text);
}

} // namespace

TEST_F(AddressSpaceTest, InitializeMakesTheRootOwnedByTheNodeMap)
{
    EXPECT_EQ(m_root->IsRoot(), S_OK);
    // The cast turns the class pointer into the interface pointer that GetOwner returns; with
    // several base classes the two addresses may differ, and comparing them uncast would not be a
    // test of identity.
    EXPECT_EQ(OwnerOf(m_root), static_cast<IOPCTKNodeMap*>(m_space));
    DWORD count = 0;
    EXPECT_EQ(m_space->GetPropertyCount(&count), S_OK);
    EXPECT_EQ(count, 45u);
    CComPtr<IOPCTKBranch> fromNull;
    // A null handle stands for the root. The handle lookups further down pass nullptr as the
    // parent or base in the same sense.
    EXPECT_EQ(m_space->GetBranchFromHandle(nullptr, &fromNull), S_OK);
    EXPECT_TRUE(fromNull.IsEqualObject(m_root));
}

TEST_F(AddressSpaceTest, NodeRegistryKeepsOneNodePerTableAndID)
{
    auto first = Make<COPCMemoryFolder>();
    auto second = Make<COPCMemoryFolder>();
    EXPECT_EQ(m_space->RegisterNode(u"Template1FoldersRoot", 7, first), S_OK);
    EXPECT_EQ(OwnerOf(first), static_cast<IOPCTKNodeMap*>(m_space));
    // The pair of table name and ID is taken, so the second node is refused and stays without an
    // owner. That leaves it free to be registered under another table a few steps later.
    EXPECT_EQ(m_space->RegisterNode(u"Template1FoldersRoot", 7, second), E_FAIL);
    EXPECT_FALSE(OwnerOf(second));
    CComPtr<IUnknown> found;
    EXPECT_EQ(m_space->FindNode(u"Template1FoldersRoot", 7, &found), S_OK);
    EXPECT_TRUE(found.IsEqualObject(first));
    found.Release();

    // Table names compare case-sensitively: another table.
    EXPECT_EQ(m_space->RegisterNode(u"template1foldersroot", 7, second), S_OK);
    EXPECT_EQ(m_space->FindNode(u"Template1FoldersRoot", 8, &found), E_FAIL);

    // Unregistering also clears the node's owner. After that the pair is unknown, which
    // UnregisterNode reports as E_INVALIDARG but FindNode as E_FAIL.
    EXPECT_EQ(m_space->UnregisterNode(u"Template1FoldersRoot", 7), S_OK);
    EXPECT_FALSE(OwnerOf(first));
    EXPECT_EQ(m_space->UnregisterNode(u"Template1FoldersRoot", 7), E_INVALIDARG);
    EXPECT_EQ(m_space->FindNode(u"Template1FoldersRoot", 7, &found), E_FAIL);
    // The node with the same ID in the lower-case table is untouched by the removal.
    EXPECT_EQ(m_space->FindNode(u"template1foldersroot", 7, &found), S_OK);

    // A registered object must be a node; nothing is kept otherwise.
    auto notANode = Make<Conversion>();
    EXPECT_EQ(m_space->RegisterNode(u"Devices", 1, notANode), E_NOINTERFACE);
    EXPECT_EQ(m_space->FindNode(u"Devices", 1, &found), E_FAIL);
}

TEST_F(AddressSpaceTest, LinkToNodeShowsTheTemplateUnderTheBranch)
{
    auto templateRoot = Make<COPCMemoryFolder, IOPCTKBranch>();
    AddLeaf(templateRoot, u"Pressure");
    ASSERT_EQ(m_space->RegisterNode(u"Template1FoldersRoot", 3, templateRoot), S_OK);
    // ID 4 was never registered. The failed link must leave the branch usable, since the very next
    // call links the same branch to ID 3.
    EXPECT_EQ(m_space->LinkToNode(m_device2, u"Template1FoldersRoot", 4), E_FAIL);
    ASSERT_EQ(m_space->LinkToNode(m_device2, u"Template1FoldersRoot", 3), S_OK);

    CComPtr<IOPCTKLeaf> leaf;
    ASSERT_EQ(m_space->GetLeafByItemID(u"Device2.Pressure", &leaf), S_OK);
    LPWSTR name = nullptr;
    CComQIPtr<IOPCTKNode>(leaf.p)->GetName(&name);
    // The leaf keeps its own short name; only the item ID used to reach it carries Device2.
    EXPECT_EQ(TakeText(name), u"Pressure");
}

// Both ways of opening must end in the same table load: the database file is given directly first,
// then through a data link that points to it. The fake address space records the path and the
// incremental flag of each load.
TEST_F(AddressSpaceTest, DatabaseOpenRunsTheTableLoadWithTheIncrementalFlag)
{
    test::CTempDir dir;
    auto bytes = dbformat::TemplateDatabase();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the database is opened. Binary mode keeps the bytes from being changed by newline
    // translation.
    std::ofstream(dir.File("config.mdb"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::string database = dir.File("config.mdb");
    ASSERT_EQ(db::CDataLink::Write(dir.WFile("config.udl"), dir.WFile("config.mdb")), S_OK);

    EXPECT_EQ(m_space->OpenDatabaseFile(dir.WFile("config.mdb").c_str()), S_OK);
    // Set between the two opens, so the first load is recorded with 0 and the second with 1.
    EXPECT_EQ(m_space->SetIncrementalLoad(1), S_OK);
    EXPECT_EQ(m_space->OpenDataLink(dir.WFile("config.udl").c_str()), S_OK);
    // A missing file or link must fail before the load starts; otherwise the list compared below
    // would hold more than two entries.
    EXPECT_TRUE(FAILED(m_space->OpenDatabaseFile(dir.WFile("missing.mdb").c_str())));
    EXPECT_TRUE(FAILED(m_space->OpenDataLink(dir.WFile("missing.udl").c_str())));
    using Load = CFakeDriverAddressSpace::Load;
    // The second entry holds the path of the database, not of the data link, which shows that the
    // link was followed before the load was called.
    EXPECT_EQ(m_space->m_loads, (std::vector<Load>{{database, 0}, {database, 1}}));

    // The plain memory address space has no table load of its own.
    COPCMemoryAddressSpace* plain = nullptr;
    // The plain pointer gives access to the class and holds no reference; keep owns the object, so
    // plain may be used only while keep lives.
    auto keep = Make<COPCMemoryAddressSpace, IOPCTKAddressSpace>(&plain);
    EXPECT_EQ(plain->OpenDatabaseFile(dir.WFile("config.mdb").c_str()), E_NOTIMPL);
}

TEST_F(AddressSpaceTest, HandleOperationsOverTheTree)
{
    COPCBranchHandle* found = nullptr;
    EXPECT_EQ(m_space->FindChildBranch(nullptr, u"Nowhere", &found), OPC_E_UNKNOWNITEMID);
    COPCLeafHandle* leafFound = nullptr;
    EXPECT_EQ(m_space->FindChildLeaf(nullptr, u"Nowhere", &leafFound), OPC_E_UNKNOWNITEMID);

    COPCBranchHandle* device1 = BranchHandle(nullptr, u"device1"); // names ignore case
    COPCBranchHandle* folder = BranchHandle(device1, u"Folder");
    LPWSTR text = nullptr;
    // The item ID is built relative to the first handle. A branch relative to itself gives an
    // empty text and S_FALSE, and the text is still set and has to be taken. With a null base the
    // result is the full ID from the root.
    EXPECT_EQ(m_space->GetBranchHandleItemID(folder, folder, &text), S_FALSE);
    EXPECT_EQ(TakeText(text), u"");
    EXPECT_EQ(m_space->GetBranchHandleItemID(nullptr, folder, &text), S_OK);
    EXPECT_EQ(TakeText(text), u"Device1.Folder");
    EXPECT_EQ(m_space->GetBranchHandleName(folder, &text), S_OK);
    EXPECT_EQ(TakeText(text), u"Folder");

    // Device1 is the first of two branches under the root.
    COPCBranchHandle* next = nullptr;
    ASSERT_EQ(m_space->GetNextSiblingBranch(device1, &next), S_OK);
    EXPECT_EQ(m_space->GetBranchHandleName(next, &text), S_OK);
    EXPECT_EQ(TakeText(text), u"Device2");
    // A marker address that is only compared and never followed. It shows that the call at the end
    // of the siblings leaves the output as it was instead of setting it to null.
    auto* untouched = reinterpret_cast<COPCBranchHandle*>(0x10);
    COPCBranchHandle* beyond = untouched;
    // OPC_E_NOBUFFERING serves as the end mark of an enumeration here and in the position calls,
    // so a loop must treat it as the normal end.
    EXPECT_EQ(m_space->GetNextSiblingBranch(next, &beyond), OPC_E_NOBUFFERING);
    EXPECT_EQ(beyond, untouched);

    COPCLeafHandle* value = nullptr;
    ASSERT_EQ(m_space->FindChildLeaf(folder, u"Value", &value), S_OK);
    EXPECT_EQ(m_space->GetLeafHandleItemID(nullptr, value, &text), S_OK);
    EXPECT_EQ(TakeText(text), u"Device1.Folder.Value");
    // With Device1 as the base, the first part of Device1.Folder.Value drops out and Folder.Value
    // remains.
    EXPECT_EQ(m_space->GetLeafHandleItemID(device1, value, &text), S_OK);
    EXPECT_EQ(TakeText(text), u"Folder.Value");
    VARTYPE type = VT_EMPTY;
    EXPECT_EQ(m_space->GetLeafHandleDataType(value, 0, &type), S_OK);
    EXPECT_EQ(type, VT_R4);

    // A leaf without a rate of its own is read at the minimum update rate.
    FLOAT rate = 0;
    EXPECT_EQ(m_space->GetLeafHandleScanRate(value, &rate), S_OK);
    EXPECT_EQ(rate, 2.0f);
    // The rate is changed on the leaf object while the handle stays open. The next read must give
    // 250, so a handle may not keep a copy of the rate from the time it was found.
    m_valueObject->m_scanRate = 250.0f;
    EXPECT_EQ(m_space->GetLeafHandleScanRate(value, &rate), S_OK);
    EXPECT_EQ(rate, 250.0f);

    // One release for each handle obtained. The lookups of Nowhere and the step past Device2 gave
    // no handle, so found, leafFound and beyond are left out.
    for (auto* handle : {device1, folder, next}) m_space->ReleaseBranchHandle(handle);
    m_space->ReleaseLeafHandle(value);
}

TEST_F(AddressSpaceTest, ItemIDLookupsFindBranchesAndLeavesOnly)
{
    CComPtr<IOPCTKBranch> branch;
    EXPECT_EQ(m_space->GetBranchByItemID(u"Device1.Folder", &branch), S_OK);
    EXPECT_TRUE(branch.IsEqualObject(m_folder));
    // Emptied before the next lookup, so that the following comparison can only pass on what that
    // lookup stored.
    branch.Release();
    EXPECT_EQ(m_space->GetBranchByItemID(u"", &branch), S_OK); // the root
    EXPECT_TRUE(branch.IsEqualObject(m_root));
    branch.Release();
    // Browsing can enter Status as a branch, as the position test does, but a lookup by item ID
    // must not hand it out as one.
    EXPECT_EQ(m_space->GetBranchByItemID(u"Device1.Status", &branch), E_FAIL); // a leaf shown as a branch
    EXPECT_TRUE(FAILED(m_space->GetBranchByItemID(u"Device1.Nowhere", &branch)));

    CComPtr<IOPCTKLeaf> leaf;
    EXPECT_EQ(m_space->GetLeafByItemID(u"Device1.Folder.Value", &leaf), S_OK);
    EXPECT_TRUE(leaf.IsEqualObject(m_value));
    leaf.Release();
    // EUUnits is resolved as a property of Value and not as a leaf of its own, so the lookup fails
    // instead of returning the leaf Value.
    EXPECT_EQ(m_space->GetLeafByItemID(u"Device1.Folder.Value.EUUnits", &leaf), E_FAIL); // a property
    EXPECT_TRUE(FAILED(m_space->GetLeafByItemID(u"Device1.Folder", &leaf)));
}

// After the marking, lookups no longer find the old branches, while the root stays without the
// deleted flag and the node map still accepts nodes, so the tree can be filled again.
TEST_F(AddressSpaceTest, MarkAllDeletedEmptiesTheTreeButKeepsTheRoot)
{
    EXPECT_EQ(m_space->MarkAllDeleted(), S_OK);
    COPCBranchHandle* found = nullptr;
    EXPECT_EQ(m_space->FindChildBranch(nullptr, u"Device1", &found), OPC_E_UNKNOWNITEMID);
    DWORD flags = 0;
    EXPECT_EQ(m_root->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags & COPCMemoryNode::kDeletedFlag, 0u);
    EXPECT_EQ(m_space->RegisterNode(u"Template1FoldersRoot", 1, Make<COPCMemoryFolder>()), S_OK);
}

// Status brings its own tag, which must be returned as it is, with the address space's counter
// still at 0. Value has none, so the address space makes one and the counter goes to 1.
TEST_F(AddressSpaceTest, TagIsMadeByTheLeafOrElseByTheAddressSpace)
{
    auto ownTag = Make<CFakeTag, IOPCTKTag>();
    m_statusObject->m_ownTag = ownTag;
    CComPtr<IOPCTKTag> tag;
    ASSERT_EQ(m_unknown->CreateTagForItemID(nullptr, u"", u"Device1.Status", &tag), S_OK);
    EXPECT_TRUE(tag.IsEqualObject(ownTag));
    EXPECT_EQ(m_space->m_createdTags, 0);
    tag.Release();

    ASSERT_EQ(m_unknown->CreateTagForItemID(nullptr, u"", u"Device1.Folder.Value", &tag), S_OK);
    EXPECT_EQ(m_space->m_createdTags, 1);
    // The tree holds the leaf and the leaf holds the tag, so leaving the tag in place would close
    // a circle of references that never reaches zero.
    m_statusObject->m_ownTag.Release(); // the tag holds the address space
}

TEST_F(AddressSpaceTest, BrowsePositionsMoveDownUpAndToAPath)
{
    IOPCTKAddressSpace* space = m_unknown;
    auto name = [space](COPCBranchPos* position) {
        LPWSTR text = nullptr;
        EXPECT_EQ(space->GetBranchName(position, &text), S_OK);
        return TakeText(text);
    };
    COPCBranchPos* root = nullptr;
    ASSERT_EQ(space->GetRootBranchPos(&root), S_OK);
    EXPECT_EQ(space->IsRootPos(root), S_OK);

    // Down, by name without case, and back up through the stored parents.
    COPCBranchPos* device1 = nullptr;
    COPCBranchPos* folder = nullptr;
    ASSERT_EQ(space->FindBranchPos(root, u"device1", &device1), S_OK);
    ASSERT_EQ(space->FindBranchPos(device1, u"Folder", &folder), S_OK);
    EXPECT_EQ(name(folder), u"Folder");
    COPCBranchPos* up = nullptr;
    // The parent comes back as the very position stored in the child, not as a new one. The test
    // does not release it separately, and the live count at the end still comes to zero.
    EXPECT_EQ(space->GetBranchParentPos(folder, &up), S_OK);
    EXPECT_EQ(up, device1);
    EXPECT_EQ(space->GetBranchParentPos(device1, &up), S_OK);
    EXPECT_EQ(up, root);
    // The root has no parent: the call succeeds and sets null, so a walk upwards has to stop on
    // the pointer and not on the result code.
    EXPECT_EQ(space->GetBranchParentPos(root, &up), S_OK);
    EXPECT_EQ(up, nullptr);
    COPCBranchPos* nowhere = nullptr;
    EXPECT_EQ(space->FindBranchPos(device1, u"Nowhere", &nowhere), OPC_E_UNKNOWNITEMID);

    // A leaf entered as a branch is hidden while property nodes are, and its
    // available properties are its leaves.
    COPCBranchPos* status = nullptr;
    ASSERT_EQ(space->FindBranchPos(device1, u"Status", &status), S_OK);
    EXPECT_EQ(space->IsRootPos(status), S_FALSE);
    // Starts at a value that neither expected result equals, so a call that did not write the
    // flags would be noticed.
    DWORD flags = 99;
    EXPECT_EQ(space->GetBranchFlags(status, &flags), S_OK);
    EXPECT_EQ(flags, 0u);
    // Stays off for the rest of the test. The flag of Status goes from 0 to 1, yet the enumeration
    // below still lists Status, so hiding is reported by the flag and does not remove the entry.
    ASSERT_EQ(space->SetPropertyNodesVisible(FALSE), S_OK);
    EXPECT_EQ(space->GetBranchFlags(status, &flags), S_OK);
    EXPECT_EQ(flags, 1u);
    COPCLeafPos* property = nullptr;
    ASSERT_EQ(space->GetFirstLeafPos(status, &property), S_OK);
    COPCLeafPos* nextProperty = nullptr;
    ASSERT_EQ(space->GetNextLeafPos(property, &nextProperty), S_OK);
    LPWSTR text = nullptr;
    EXPECT_EQ(space->GetLeafItemID(root, nextProperty, &text), S_OK);
    EXPECT_EQ(TakeText(text), u"Device1.Status.Value");
    EXPECT_EQ(space->ReleaseLeafPos(nextProperty), S_OK);
    EXPECT_EQ(space->ReleaseLeafPos(property), S_OK);

    // Enumerations with and without the switch from branches to leaves.
    std::vector<std::u16string> names;
    COPCBranchPos* position = nullptr;
    // This pair of calls goes through the real branches and then on to the leaves that can be
    // entered as branches, so Device1 yields Folder and then Status.
    HRESULT hr = space->GetFirstBranchPos(device1, &position);
    while (hr == S_OK) {
        names.push_back(name(position));
        COPCBranchPos* next = nullptr;
        // The next position is taken from the current one, which may therefore be released only
        // afterwards.
        hr = space->GetNextBranchPos(position, &next);
        space->ReleaseBranchPos(position);
        position = next;
    }
    EXPECT_EQ(hr, OPC_E_NOBUFFERING);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Folder", u"Status"}));
    // The sibling calls stay with real branches. Folder is the only one under Device1, so the
    // first step already reaches the end, without going on to Status.
    ASSERT_EQ(space->GetFirstChildBranchPos(device1, &position), S_OK);
    COPCBranchPos* next = nullptr;
    EXPECT_EQ(space->GetNextSiblingBranchPos(position, &next), OPC_E_NOBUFFERING);
    space->ReleaseBranchPos(position);

    // To a path: the chain from the root.
    DWORD count = 0;
    COPCBranchPos** list = nullptr;
    // The list starts with the root, so two names give three positions: root, Device1, Folder.
    ASSERT_EQ(space->ResolveBranchPath(u"Device1.Folder", &count, &list), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(space->IsRootPos(list[0]), S_OK);
    EXPECT_EQ(name(list[1]), u"Device1");
    EXPECT_EQ(space->GetBranchItemID(list[0], list[2], &text), S_OK);
    EXPECT_EQ(TakeText(text), u"Device1.Folder");
    // Each position is released first, deepest one first, and then the array that held them. The
    // index is unsigned, so the loop counts from 3 down to 1 and uses i - 1; a test for i >= 0
    // would never end.
    for (DWORD i = count; i > 0; --i) EXPECT_EQ(space->ReleaseBranchPos(list[i - 1]), S_OK);
    CoTaskMemFree(list);
    EXPECT_EQ(space->ResolveBranchPath(u"Device1.Nowhere", &count, &list), OPC_E_UNKNOWNITEMID);

    for (COPCBranchPos* chain : {status, folder, device1, root}) EXPECT_EQ(space->ReleaseBranchPos(chain), S_OK);
    // The counts are static and belong to the classes, not to one address space. A position that
    // is not released anywhere above shows up here.
    EXPECT_EQ(COPCBranchPos::GetLiveCount(), 0);
    EXPECT_EQ(COPCLeafPos::GetLiveCount(), 0);
}
