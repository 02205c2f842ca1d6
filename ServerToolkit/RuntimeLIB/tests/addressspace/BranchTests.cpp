#include <gtest/gtest.h>

#include <thread>

#include "ServerToolkit/RuntimeLIB/tests/support/TestAddressSpace.h"

namespace {

using test::AddFolder;
using test::AddLeaf;
using test::ChildNames;
using test::CTestAddressSpace;
using test::Take;

class BranchTest : public ::testing::Test {
protected:
    CComPtr<IOPCTKAddressSpace> m_space = test::Make<CTestAddressSpace, IOPCTKAddressSpace>();
    CTestAddressSpace* m_tree = static_cast<CTestAddressSpace*>(m_space.p);
    IOPCTKBranch* Root() { return m_tree->Root(); }
};

TEST_F(BranchTest, DeletedChildBesideLivingOneOfSameName)
{
    auto old = AddFolder(Root(), u"Device1");
    ASSERT_EQ(old->ApplyToSubtree(TRUE, TRUE), S_OK);
    auto fresh = AddFolder(Root(), u"Device1");
    AddFolder(Root(), u"Device2");

    CComPtr<IOPCTKBranch> found;
    ASSERT_EQ(Root()->GetBranch(u"Device1", &found), S_OK);
    EXPECT_TRUE(found.IsEqualObject(fresh));
    COPCBranchHandle* handle = nullptr;
    ASSERT_EQ(Root()->FindBranch(nullptr, u"Device1", &handle), S_OK);
    CComPtr<IOPCTKBranch> atHandle;
    ASSERT_EQ(handle->GetNode(&atHandle), S_OK);
    EXPECT_TRUE(atHandle.IsEqualObject(fresh));
    delete handle;
    EXPECT_EQ(ChildNames<COPCBranchHandle>(m_tree, Root(), nullptr),
              (std::vector<std::u16string>{u"Device1", u"Device2"}));
}

// Deletion takes a node out of its parent's map, so a reload that replaces
// every node does not grow the tree; a handle on a deleted node keeps it
// and continues after it.
TEST_F(BranchTest, DeletedNodesAreFreedOnceNothingHoldsThem)
{
    const LONG before = COPCMemoryNode::GetLiveCount();
    for (int reload = 0; reload < 3; ++reload) {
        auto device = AddFolder(Root(), u"Device1");
        AddLeaf(device, u"Value");
        AddLeaf(device, u"Other");
        ASSERT_EQ(Root()->ApplyToSubtree(TRUE, FALSE), S_OK);
    }
    EXPECT_EQ(COPCMemoryNode::GetLiveCount(), before);

    auto device = AddFolder(Root(), u"Device1");
    AddLeaf(device, u"A");
    auto b = AddLeaf(device, u"B");
    AddLeaf(device, u"C");
    COPCLeafHandle* handle = nullptr;
    ASSERT_EQ(device->FindLeaf(nullptr, u"B", &handle), S_OK);
    ASSERT_EQ(b->MarkDeleted(FALSE, TRUE), S_OK);
    CComPtr<IOPCTKLeaf> held;
    ASSERT_EQ(handle->GetNode(&held), S_OK);
    EXPECT_TRUE(held.IsEqualObject(b));
    ASSERT_EQ(handle->Next(), S_OK);
    CComPtr<IOPCTKLeaf> next;
    ASSERT_EQ(handle->GetNode(&next), S_OK);
    LPWSTR name = nullptr;
    ASSERT_EQ(m_tree->GetLeafHandleName(handle, &name), S_OK);
    EXPECT_EQ(Take(name), u"C");
    delete handle;
    EXPECT_EQ(ChildNames<COPCLeafHandle>(m_tree, device, nullptr), (std::vector<std::u16string>{u"A", u"C"}));
}

// A renamed node's children move to the new node (the loaders' way) and stay
// in the old node's map too; deleted later, such a child leaves its new
// parent and the old one passes over it.
TEST_F(BranchTest, AMovedChildDeletedLaterIsPassedOverByItsOldParent)
{
    const LONG before = COPCMemoryNode::GetLiveCount();
    {
        auto oldFolder = AddFolder(Root(), u"Old");
        auto child = AddLeaf(oldFolder, u"Value");
        auto newFolder = AddFolder(Root(), u"New");
        CComPtr<IOPCTKNodeObject> newObject;
        ASSERT_EQ(newFolder.QueryInterface(&newObject), S_OK);
        static_cast<COPCMemoryBranch*>(newObject->GetNodeObject())->AddChildLeaf(child);
        CComPtr<IOPCTKNode> childNode;
        ASSERT_EQ(child.QueryInterface(&childNode), S_OK);
        ASSERT_EQ(childNode->SetParent(newFolder), S_OK);
        ASSERT_EQ(oldFolder->ApplyToSubtree(FALSE, TRUE), S_OK);

        ASSERT_EQ(child->MarkDeleted(FALSE, TRUE), S_OK);
        EXPECT_EQ(ChildNames<COPCLeafHandle>(m_tree, newFolder, nullptr), std::vector<std::u16string>{});
        EXPECT_EQ(ChildNames<COPCLeafHandle>(m_tree, oldFolder, nullptr), std::vector<std::u16string>{});
        COPCLeafHandle* handle = nullptr;
        EXPECT_EQ(oldFolder->FindLeaf(nullptr, u"Value", &handle), OPC_E_NOBUFFERING);
        CComPtr<IOPCTKLeaf> leaf;
        EXPECT_EQ(oldFolder->GetLeaf(u"Value", &leaf), E_FAIL);
        ASSERT_EQ(Root()->ApplyToSubtree(TRUE, FALSE), S_OK);
    }
    EXPECT_EQ(COPCMemoryNode::GetLiveCount(), before);
}

TEST_F(BranchTest, LinkedTemplateChildrenDelegateWithTheirPaths)
{
    auto templateRoot = test::Make<test::CTestTemplateRoot, IOPCTKBranch>();
    CComPtr<IOPCTKNode> templateNode;
    ASSERT_EQ(templateRoot.QueryInterface(&templateNode), S_OK);
    ASSERT_EQ(templateNode->SetOwner(m_tree), S_OK);
    AddFolder(templateRoot, u"T1");
    auto t2 = AddFolder(templateRoot, u"T2");
    AddLeaf(t2, u"Value");

    auto device = AddFolder(Root(), u"Device1");
    AddFolder(device, u"F1");
    ASSERT_EQ(device->SetLink(templateRoot), S_OK);

    COPCBranchHandle* deviceHandle = nullptr;
    ASSERT_EQ(Root()->FindBranch(nullptr, u"Device1", &deviceHandle), S_OK);
    EXPECT_EQ(ChildNames<COPCBranchHandle>(m_tree, device, deviceHandle),
              (std::vector<std::u16string>{u"F1", u"T1", u"T2"}));

    COPCBranchHandle* t2Handle = nullptr;
    ASSERT_EQ(device->FindBranch(deviceHandle, u"T2", &t2Handle), S_OK);
    LPWSTR path = nullptr;
    ASSERT_EQ(m_tree->GetBranchHandleItemID(nullptr, t2Handle, &path), S_OK);
    EXPECT_EQ(Take(path), u"Device1.T2");
    COPCLeafHandle* valueHandle = nullptr;
    ASSERT_EQ(t2->FindLeaf(t2Handle, u"Value", &valueHandle), S_OK);
    ASSERT_EQ(m_tree->GetLeafHandleItemID(nullptr, valueHandle, &path), S_OK);
    EXPECT_EQ(Take(path), u"Device1.T2.Value");
    ASSERT_EQ(m_tree->GetLeafHandleItemID(deviceHandle, valueHandle, &path), S_OK);
    EXPECT_EQ(Take(path), u"T2.Value");

    // The link's own lookup searches only its own map.
    CComPtr<IOPCTKBranch> own;
    EXPECT_EQ(device->GetBranch(u"T2", &own), E_FAIL);
    // Clear keeps the link: its children remain.
    ASSERT_EQ(device->Clear(), S_OK);
    EXPECT_EQ(ChildNames<COPCBranchHandle>(m_tree, device, deviceHandle), (std::vector<std::u16string>{u"T1", u"T2"}));
    delete valueHandle;
    delete t2Handle;
    delete deviceHandle;
    ASSERT_EQ(templateRoot->Clear(), S_OK);
}

// Handles through a device linked to a template: a copy moves on alone, a
// delegated handle copies its inner handle, the end answers 0xC0040402.
TEST_F(BranchTest, HandlesCloneAndMoveOnThroughTheLink)
{
    auto templateRoot = test::Make<test::CTestTemplateRoot, IOPCTKBranch>();
    CComPtr<IOPCTKNode> templateNode;
    ASSERT_EQ(templateRoot.QueryInterface(&templateNode), S_OK);
    ASSERT_EQ(templateNode->SetOwner(m_tree), S_OK);
    AddFolder(templateRoot, u"T1");
    auto device = AddFolder(Root(), u"Device1");
    AddFolder(device, u"F1");
    ASSERT_EQ(device->SetLink(templateRoot), S_OK);
    COPCBranchHandle* deviceHandle = nullptr;
    ASSERT_EQ(Root()->FindBranch(nullptr, u"Device1", &deviceHandle), S_OK);

    auto nameAt = [this](COPCBranchHandle* handle) {
        LPWSTR name = nullptr;
        EXPECT_EQ(m_tree->GetBranchHandleItemID(nullptr, handle, &name), S_OK);
        return Take(name);
    };
    COPCBranchHandle* first = nullptr;
    ASSERT_EQ(device->FirstBranch(deviceHandle, &first), S_OK);
    COPCBranchHandle* second = nullptr;
    ASSERT_EQ(first->CloneAndNext(&second), S_OK);
    EXPECT_EQ(nameAt(first), u"Device1.F1");
    EXPECT_EQ(nameAt(second), u"Device1.T1"); // delegated into the template

    COPCBranchHandle* copy = nullptr;
    ASSERT_EQ(second->Clone(&copy), S_OK);
    EXPECT_EQ(copy->ParentHandle(), deviceHandle);
    COPCBranchHandle* none = nullptr;
    EXPECT_EQ(copy->CloneAndNext(&none), OPC_E_NOBUFFERING);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(copy->Next(), OPC_E_NOBUFFERING);
    EXPECT_EQ(nameAt(second), u"Device1.T1"); // the original is untouched
    delete copy;
    delete second;
    delete first;
    delete deviceHandle;
    ASSERT_EQ(templateRoot->Clear(), S_OK);
}

// Browsing a branch while another thread replaces its children: every walk
// sees a consistent list, and no handle outlives the node it stands on.
TEST_F(BranchTest, EnumerationWhileChildrenAreReplaced)
{
    auto device = AddFolder(Root(), u"Device1");
    for (const char16_t* name : {u"A", u"M", u"Z"}) AddLeaf(device, name);
    std::thread loader([&] {
        for (int i = 0; i < 500; ++i) {
            auto leaf = AddLeaf(device, u"M");
            CComPtr<IOPCTKLeaf> old;
            {
                CWriteLock lock(TreeLock());
                ASSERT_EQ(device->GetLeaf(u"M", &old), S_OK); // the oldest living "M"
                ASSERT_EQ(old->MarkDeleted(FALSE, TRUE), S_OK);
            }
        }
    });
    for (int i = 0; i < 500; ++i) {
        const auto names = ChildNames<COPCLeafHandle>(m_tree, device, nullptr);
        ASSERT_GE(names.size(), 3u);
        EXPECT_EQ(names.front(), u"A");
        EXPECT_EQ(names.back(), u"Z");
    }
    loader.join();
    EXPECT_EQ(ChildNames<COPCLeafHandle>(m_tree, device, nullptr), (std::vector<std::u16string>{u"A", u"M", u"Z"}));
}

// A child that cannot be deleted stops the deletion of its parent's subtree:
// the leaves after it and the parent itself stay.
class CUndeletableFolder : public COPCMemoryFolder {
public:
    STDMETHOD(ApplyToSubtree)(BOOL, BOOL) override { return E_ACCESSDENIED; }
};

TEST_F(BranchTest, ApplyToSubtreeStopsAtTheFirstFailure)
{
    auto device = AddFolder(Root(), u"Device1");
    test::AddNode<CUndeletableFolder, IOPCTKBranch>(device, u"Stuck");
    auto leaf = AddLeaf(device, u"Value");
    EXPECT_EQ(device->ApplyToSubtree(TRUE, TRUE), E_ACCESSDENIED);
    DWORD flags = 0;
    ASSERT_EQ(device->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags & 0x40000000u, 0u);
    ASSERT_EQ(leaf->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x80000002u);
}

TEST_F(BranchTest, EmptyBranchHasNoFirstChild)
{
    auto empty = AddFolder(Root(), u"Empty");
    COPCBranchHandle* branch = nullptr;
    COPCLeafHandle* leaf = nullptr;
    EXPECT_EQ(empty->FirstBranch(nullptr, &branch), OPC_E_NOBUFFERING);
    EXPECT_EQ(branch, nullptr);
    EXPECT_EQ(empty->FirstLeaf(nullptr, &leaf), OPC_E_NOBUFFERING);
    EXPECT_EQ(leaf, nullptr);
    EXPECT_EQ(m_tree->FindChildBranch(nullptr, u"Missing", &branch), OPC_E_UNKNOWNITEMID);
}

TEST_F(BranchTest, FlagsAggregateAndFollowChangesAndApplyToSubtreeMarksBelow)
{
    auto device = AddFolder(Root(), u"Device1");
    auto folder = AddFolder(device, u"Folder");
    test::CTestLeaf* alarm = nullptr;
    test::CTestLeaf* polled = nullptr;
    AddLeaf(folder, u"Alarm", &alarm);
    AddLeaf(device, u"Polled", &polled);
    alarm->m_extraFlags = 0x10;
    polled->m_extraFlags = 0x4;
    DWORD flags = 0;
    ASSERT_EQ(device->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x80000014u);
    ASSERT_EQ(folder->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x80000010u);
    // A polled leaf added later shows in the branches above it.
    test::CTestLeaf* late = nullptr;
    auto lateLeaf = test::Make<test::CTestLeaf, IOPCTKLeaf>(&late);
    late->SetName(u"Late");
    late->m_extraFlags = 0x4;
    ASSERT_EQ(folder->AddLeafNode(lateLeaf), S_OK);
    ASSERT_EQ(folder->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x80000014u);
    // A linked template adds its flags.
    auto templateRoot = test::Make<test::CTestTemplateRoot, IOPCTKBranch>();
    test::CTestLeaf* templateAlarm = nullptr;
    AddLeaf(templateRoot, u"Alarm", &templateAlarm);
    templateAlarm->m_extraFlags = 0x10;
    auto linked = AddFolder(Root(), u"Linked");
    ASSERT_EQ(linked->SetLink(templateRoot), S_OK);
    ASSERT_EQ(linked->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x80000010u);
    ASSERT_EQ(templateRoot->Clear(), S_OK);

    ASSERT_EQ(Root()->ApplyToSubtree(TRUE, FALSE), S_OK);
    ASSERT_EQ(Root()->ApplyToSubtree(TRUE, FALSE), S_OK); // nothing left to mark
    ASSERT_EQ(device->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x40000001u);
    ASSERT_EQ(folder->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x40000001u);
    ASSERT_EQ(Root()->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags & 0x40000000u, 0u);
    EXPECT_EQ(ChildNames<COPCBranchHandle>(m_tree, Root(), nullptr), std::vector<std::u16string>{});
}

TEST_F(BranchTest, SimulationIsInheritedFromFoldersAbove)
{
    test::CTestFolder* device = nullptr;
    auto deviceBranch = AddFolder(Root(), u"Device1", &device);
    auto folder = AddFolder(AddFolder(deviceBranch, u"Area"), u"Folder");
    CComPtr<IOPCTKFolder> asFolder;
    ASSERT_EQ(folder.QueryInterface(&asFolder), S_OK);
    EXPECT_EQ(asFolder->IsSimulated(), S_FALSE);
    device->SetSimulate(1);
    EXPECT_EQ(asFolder->IsSimulated(), S_OK);
}

TEST_F(BranchTest, ClassBranchMakesLeavesWithoutInsertingThem)
{
    auto templateRoot = test::Make<test::CTestTemplateRoot, IOPCTKClassBranch>();
    auto* object = static_cast<test::CTestTemplateRoot*>(
        static_cast<COPCClassBranch*>(static_cast<IOPCTKClassBranch*>(templateRoot.p)));
    CComPtr<IOPCTKLeaf> leaf;
    ASSERT_EQ(object->CreateLeaf(u"Made", VT_I4, VT_UI2, 1, &leaf), S_OK);
    VARTYPE type = VT_EMPTY;
    DWORD rights = 0;
    EXPECT_EQ(leaf->GetDataType(0, &type), S_OK);
    EXPECT_EQ(type, VT_I4);
    EXPECT_EQ(leaf->GetDataType(1, &type), S_OK);
    EXPECT_EQ(type, VT_UI2);
    EXPECT_EQ(leaf->GetAccessRights(&rights), S_OK);
    EXPECT_EQ(rights, 1u);
    CComPtr<IOPCTKLeaf> inserted;
    EXPECT_EQ(object->GetLeaf(u"Made", &inserted), E_FAIL);
}

} // namespace

namespace {

// Children are kept by their own names: one renamed after it was added is
// found and listed under its new name, in order, and equal names keep the
// order in which they were added, also for a handle past a removed one.
TEST_F(BranchTest, ChildrenFollowTheirOwnNames)
{
    auto device = AddFolder(Root(), u"Device1");
    test::CTestLeaf* b = nullptr;
    AddLeaf(device, u"A");
    AddLeaf(device, u"B", &b);
    AddLeaf(device, u"C");
    ASSERT_EQ(b->SetName(u"Z"), S_OK);
    EXPECT_EQ(ChildNames<COPCLeafHandle>(m_tree, device, nullptr), (std::vector<std::u16string>{u"A", u"C", u"Z"}));
    CComPtr<IOPCTKLeaf> found;
    EXPECT_EQ(device->GetLeaf(u"B", &found), E_FAIL);
    ASSERT_EQ(device->GetLeaf(u"z", &found), S_OK);
    EXPECT_TRUE(found.IsEqualObject(static_cast<IOPCTKLeaf*>(b)));
    // It keeps its order of insertion among equal names.
    ASSERT_EQ(b->SetName(u"c"), S_OK);
    EXPECT_EQ(ChildNames<COPCLeafHandle>(m_tree, device, nullptr), (std::vector<std::u16string>{u"A", u"c", u"C"}));

    test::CTestLeaf* first = nullptr;
    auto second = AddLeaf(device, u"Twin");
    AddLeaf(device, u"twin", &first);
    ASSERT_EQ(first->SetName(u"TWIN"), S_OK); // same place: renamed within its equal names
    auto third = AddLeaf(device, u"Twin");
    COPCLeafHandle* handle = nullptr;
    ASSERT_EQ(device->FindLeaf(nullptr, u"twin", &handle), S_OK);
    ASSERT_EQ(handle->Next(), S_OK);
    ASSERT_EQ(second->MarkDeleted(FALSE, TRUE), S_OK);
    ASSERT_EQ(third->MarkDeleted(FALSE, TRUE), S_OK);
    EXPECT_EQ(handle->Next(), OPC_E_NOBUFFERING);
    delete handle;
    EXPECT_EQ(ChildNames<COPCLeafHandle>(m_tree, device, nullptr),
              (std::vector<std::u16string>{u"A", u"c", u"C", u"TWIN"}));
}

// A handle on a child goes on after the child's place when it was reached,
// also for the first child a branch ever had and after the child's rename.
TEST_F(BranchTest, HandleGoesOnAfterTheFirstChildRenamed)
{
    auto device = AddFolder(Root(), u"Device1");
    test::CTestLeaf* a = nullptr;
    AddLeaf(device, u"A", &a);
    AddLeaf(device, u"B");
    AddLeaf(device, u"C");
    COPCLeafHandle* handle = nullptr;
    ASSERT_EQ(device->FindLeaf(nullptr, u"A", &handle), S_OK);
    std::unique_ptr<COPCLeafHandle> owned(handle);
    ASSERT_EQ(a->SetName(u"Q"), S_OK);
    std::vector<std::u16string> names;
    while (handle->Next() == S_OK) {
        LPWSTR name = nullptr;
        ASSERT_EQ(m_tree->GetLeafHandleName(handle, &name), S_OK);
        names.push_back(name);
        CoTaskMemFree(name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"B", u"C", u"Q"}));
}

} // namespace
