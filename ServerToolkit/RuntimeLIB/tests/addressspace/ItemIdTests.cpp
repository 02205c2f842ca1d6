/*
 * Turns dotted item IDs into positions in a small tree and back into text, and makes tags from
 * them. The fixture builds a new tree for each test, so leaves added by one test are not seen by
 * another. Resolving hands the caller a task-allocated list of branch positions, root first, and
 * one leaf position; each position has to be released and the list freed. Many tests end by
 * comparing the live counts of both position classes with zero, so a release left out in a test or
 * in the address space shows up there.
 */
#include <gtest/gtest.h>

#include "ServerToolkit/RuntimeLIB/tests/support/TestAddressSpace.h"

namespace {

using test::AddFolder;
using test::AddLeaf;
using test::CTestAddressSpace;
using test::Take;

// Device1 { Folder { Value (EU units "bar") }, Both { Inner }, Both (leaf), Dev.1 is not reachable }
class ItemIdTest : public ::testing::Test {
protected:
    // The pairs are deliberate: "Both" exists as folder and as leaf under Device1, while "Tank#3"
    // and "Dev.1" are leaves that exist but are expected not to resolve by item ID.
    void SetUp() override
    {
        auto device = AddFolder(m_tree->Root(), u"Device1");
        auto folder = AddFolder(device, u"Folder");
        test::CTestLeaf* value = nullptr;
        AddLeaf(folder, u"Value", &value);
        value->SetEUUnits(u"bar");
        auto both = AddFolder(device, u"Both");
        AddLeaf(both, u"Inner");
        AddLeaf(device, u"Both");
        AddLeaf(device, u"Tank#3");
        AddLeaf(m_tree->Root(), u"Dev.1");
    }

    // Resolves itemId; on success the names of the listed positions (root
    // first, as "") and of the leaf.
    HRESULT Resolve(const char16_t* itemId, std::vector<std::u16string>* path = nullptr, DWORD* propertyId = nullptr)
    {
        DWORD count = 0;
        COPCBranchPos** list = nullptr;
        COPCLeafPos* leaf = nullptr;
        const HRESULT hr = m_space->ResolveItemID(itemId, &count, &list, &leaf);
        // A failed call must leave nothing to release: the count is zero and both pointers are
        // null, so returning here loses nothing.
        if (FAILED(hr)) {
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(leaf, nullptr);
            return hr;
        }
        for (DWORD i = 0; path && i < count; ++i) {
            LPWSTR name = nullptr;
            EXPECT_EQ(m_space->GetBranchName(list[i], &name), S_OK);
            path->push_back(Take(name));
        }
        LPWSTR name = nullptr;
        EXPECT_EQ(m_space->GetLeafName(leaf, &name), S_OK);
        if (path) path->push_back(Take(name));
        // A position on a real leaf reports property 0; one on a property of a leaf reports that
        // property's ID, such as 100 for EUUnits.
        if (propertyId) *propertyId = leaf->m_isLeaf ? 0 : leaf->m_propertyId;
        EXPECT_EQ(m_space->ReleaseLeafPos(leaf), S_OK);
        // Releases the leaf first, then the branches from the deepest up to the root. The array is
        // a separate allocation and goes last, since the loop still reads it.
        for (DWORD i = count; i > 0; --i) EXPECT_EQ(m_space->ReleaseBranchPos(list[i - 1]), S_OK);
        CoTaskMemFree(list);
        return hr;
    }

    // Must stay declared before m_tree, whose initializer reads it. It holds the reference; m_tree
    // is a borrowed view of the same object for calls the interface lacks.
    CComPtr<IOPCTKAddressSpace> m_space = test::Make<CTestAddressSpace, IOPCTKAddressSpace>();
    CTestAddressSpace* m_tree = static_cast<CTestAddressSpace*>(m_space.p);
};

TEST_F(ItemIdTest, ResolvesLeavesAndPropertyLeaves)
{
    std::vector<std::u16string> path;
    // Starts at a value that no check expects, so the 0 below proves it was written.
    DWORD propertyId = 99;
    ASSERT_EQ(Resolve(u"Device1.Folder.Value", &path, &propertyId), S_OK);
    EXPECT_EQ(path, (std::vector<std::u16string>{u"", u"Device1", u"Folder", u"Value"}));
    EXPECT_EQ(propertyId, 0u);

    path.clear();
    ASSERT_EQ(Resolve(u"Device1.Folder.Value.EUUnits", &path, &propertyId), S_OK);
    // For a property the leaf itself becomes the last branch position: four branches (root,
    // Device1, Folder, Value) and then EUUnits as the leaf.
    EXPECT_EQ(path, (std::vector<std::u16string>{u"", u"Device1", u"Folder", u"Value", u"EUUnits"}));
    EXPECT_EQ(propertyId, 100u);

    LPWSTR leafItemId = nullptr;
    // Normalizing splits the ID into the ID of the real leaf and the number of the property,
    // without handing out positions.
    ASSERT_EQ(m_space->NormalizeItemID(u"Device1.Folder.Value.EUUnits", &leafItemId, &propertyId), S_OK);
    EXPECT_EQ(Take(leafItemId), u"Device1.Folder.Value");
    EXPECT_EQ(propertyId, 100u);
    EXPECT_EQ(COPCBranchPos::GetLiveCount(), 0);
    EXPECT_EQ(COPCLeafPos::GetLiveCount(), 0);
}

// As the last part, "Both" must pick the leaf; the success itself shows this, because a folder
// alone does not resolve. With ".Inner" after it, the same name must lead into the folder.
TEST_F(ItemIdTest, ALeafWinsOverABranchOfTheSameName)
{
    std::vector<std::u16string> path;
    ASSERT_EQ(Resolve(u"Device1.Both", &path), S_OK);
    EXPECT_EQ(path, (std::vector<std::u16string>{u"", u"Device1", u"Both"}));
    path.clear();
    ASSERT_EQ(Resolve(u"Device1.Both.Inner", &path), S_OK);
    EXPECT_EQ(path, (std::vector<std::u16string>{u"", u"Device1", u"Both", u"Inner"}));
}

// Covers the empty ID, branches without a leaf, unknown names and properties, and empty parts from
// a doubled or trailing dot. "Dev.1" fails although the leaf exists, since its dot reads as a
// separator between "Dev" and "1".
TEST_F(ItemIdTest, ItemIDsThatDoNotResolve)
{
    for (const char16_t* itemId :
         {u"", u"Device1", u"Device1.Folder", u"Device1.Missing", u"Device1.Tank#3", u"Dev.1", u"Device1..Folder.Value",
          u"Device1.Folder.Value.NoSuchProperty", u"Device1.Folder.Value."}) {
        // Narrows the ID character by character for the failure message, which is enough because
        // these IDs are plain ASCII.
        SCOPED_TRACE(std::string(itemId, itemId + std::char_traits<char16_t>::length(itemId)));
        EXPECT_EQ(Resolve(itemId), OPC_E_INVALIDITEMID);
    }
    // Starts nonzero so that the check for 0 shows the failing call resets it, even for a null ID.
    DWORD count = 5;
    COPCBranchPos** list = nullptr;
    COPCLeafPos* leaf = nullptr;
    EXPECT_EQ(m_space->ResolveItemID(nullptr, &count, &list, &leaf), OPC_E_INVALIDITEMID);
    EXPECT_EQ(count, 0u);
    LPWSTR leafItemId = nullptr;
    DWORD propertyId = 0;
    EXPECT_EQ(m_space->NormalizeItemID(u"", &leafItemId, &propertyId), OPC_E_INVALIDITEMID);
    EXPECT_EQ(leafItemId, nullptr);
    EXPECT_EQ(COPCBranchPos::GetLiveCount(), 0);
}

// An empty branch path is valid and gives the root alone, whereas an empty item ID is an error.
// Composed IDs are relative to the first position passed in.
TEST_F(ItemIdTest, BranchPathsAndComposedItemIDs)
{
    DWORD count = 0;
    COPCBranchPos** list = nullptr;
    ASSERT_EQ(m_space->ResolveBranchPath(u"", &count, &list), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(m_space->IsRootPos(list[0]), S_OK);
    EXPECT_EQ(m_space->ReleaseBranchPos(list[0]), S_OK);
    CoTaskMemFree(list);

    ASSERT_EQ(m_space->ResolveBranchPath(u"Device1.Folder", &count, &list), S_OK);
    ASSERT_EQ(count, 3u);
    // Borrowed from list and not to be released separately; the loop near the end of the test
    // releases each entry once.
    COPCBranchPos* root = list[0];
    COPCBranchPos* folder = list[2];
    LPWSTR text = nullptr;
    ASSERT_EQ(m_space->GetBranchItemID(root, folder, &text), S_OK);
    EXPECT_EQ(Take(text), u"Device1.Folder");
    // From a branch to itself there are no parts to name, so the text is empty.
    ASSERT_EQ(m_space->GetBranchItemID(folder, folder, &text), S_OK);
    EXPECT_EQ(Take(text), u"");

    COPCLeafPos* value = nullptr;
    ASSERT_EQ(m_space->FindLeafPos(folder, u"Value", &value), S_OK);
    ASSERT_EQ(m_space->GetLeafItemID(root, value, &text), S_OK);
    EXPECT_EQ(Take(text), u"Device1.Folder.Value");
    // list[1] is Device1, so the same leaf now reads "Folder.Value", without the device.
    ASSERT_EQ(m_space->GetLeafItemID(list[1], value, &text), S_OK);
    EXPECT_EQ(Take(text), u"Folder.Value");
    EXPECT_EQ(m_space->ReleaseLeafPos(value), S_OK);

    // A leaf entered as a branch: its properties are its leaves.
    COPCBranchPos* asBranch = nullptr;
    ASSERT_EQ(m_space->FindBranchPos(folder, u"Value", &asBranch), S_OK);
    EXPECT_EQ(m_space->IsRootPos(asBranch), S_FALSE);
    COPCLeafPos* property = nullptr;
    ASSERT_EQ(m_space->FindLeafPos(asBranch, u"EUUnits", &property), S_OK);
    ASSERT_EQ(m_space->GetLeafItemID(root, property, &text), S_OK);
    EXPECT_EQ(Take(text), u"Device1.Folder.Value.EUUnits");
    EXPECT_EQ(m_space->ReleaseLeafPos(property), S_OK);
    EXPECT_EQ(m_space->ReleaseBranchPos(asBranch), S_OK);

    for (DWORD i = count; i > 0; --i) EXPECT_EQ(m_space->ReleaseBranchPos(list[i - 1]), S_OK);
    CoTaskMemFree(list);

    // count is still 3 and list still points to freed memory here, so the checks below show that
    // failure clears both. The error code also differs from the one ResolveItemID gives.
    EXPECT_EQ(m_space->ResolveBranchPath(u"Device1.Nothing", &count, &list), OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(COPCBranchPos::GetLiveCount(), 0);
}

TEST_F(ItemIdTest, PropertyTableAndSyntaxDefaults)
{
    DWORD count = 0;
    EXPECT_EQ(m_space->GetPropertyCount(&count), S_OK);
    EXPECT_EQ(count, 45u);
    // The two calls vary one key each: the name "Value" with ID 9999, then the name "Fresh" with
    // ID 5000. Both are to be refused.
    EXPECT_EQ(m_tree->AddProperty(u"Value", 9999, VT_I4, u"again"), E_FAIL);
    EXPECT_EQ(m_tree->AddProperty(u"Fresh", 5000, VT_I4, u"again"), E_FAIL);
    DWORD id = 0;
    // Property names are looked up with exact case, while the filter below ignores case. Its "?"
    // stands for exactly one character, so "Pump12" has one too many.
    EXPECT_EQ(m_tree->FindPropertyID(u"euunits", &id), E_FAIL);
    EXPECT_EQ(m_space->MatchFilter(u"Pump1", u"pump?"), S_OK);
    EXPECT_EQ(m_space->MatchFilter(u"Pump12", u"pump?"), S_FALSE);
}

TEST_F(ItemIdTest, TagCreationThroughTheLeaf)
{
    CComPtr<IOPCTKBranch> device;
    ASSERT_EQ(m_tree->Root()->GetBranch(u"Device1", &device), S_OK);
    test::CTestLeaf* maker = nullptr;
    AddLeaf(device, u"Maker", &maker);
    // Makes this leaf supply its own CTestTag, which records the calls it gets; the cast of tag
    // below depends on it.
    maker->m_makesTags = true;

    CComPtr<IOPCTKTag> tag;
    ASSERT_EQ(m_space->CreateTagForItemID(nullptr, u"path", u"Device1.Maker", &tag), S_OK);
    auto* made = static_cast<test::CTestTag*>(tag.p);
    // Compares the whole list, so an extra, missing or reordered setup call fails. Initialize
    // comes last, once item ID, access path and positions are set.
    EXPECT_EQ(made->m_calls,
              (std::vector<std::u16string>{u"SetScanner", u"SetItemID Device1.Maker", u"SetAccessPath path",
                                           u"SetPositions", u"SetConversionStrictness 5", u"Initialize"}));
    // Two branch positions, the root and Device1; the leaf's own position is not part of this
    // number.
    EXPECT_EQ(maker->m_tagPositionCount, 2u);
    EXPECT_EQ(made->PositionCount(), 2u);
    // The made tag keeps the leaf's position alone, with no path above it.
    EXPECT_EQ(COPCBranchPos::GetLiveCount(), 0);
    EXPECT_EQ(COPCLeafPos::GetLiveCount(), 1);
    tag.Release(); // the tag gives its position back
    EXPECT_EQ(COPCBranchPos::GetLiveCount(), 0);
    EXPECT_EQ(COPCLeafPos::GetLiveCount(), 0);

    // A leaf that makes no tag of its own gets the address space's plain tag.
    ASSERT_EQ(m_space->CreateTagForItemID(nullptr, u"", u"Device1.Folder.Value", &tag), S_OK);
    EXPECT_EQ(dynamic_cast<test::CTestTag*>(tag.p), nullptr);
    // Empties the pointer before its address is passed again, as CComPtr's & does not release what
    // it holds.
    tag.Release();

    // A property leaf and an unknown item fail; nothing is left behind.
    EXPECT_EQ(m_space->CreateTagForItemID(nullptr, u"", u"Device1.Maker.EUUnits", &tag), E_FAIL);
    // An unknown ID passes on the resolver's error, while the property above resolves and is
    // refused later with E_FAIL.
    EXPECT_EQ(m_space->CreateTagForItemID(nullptr, u"", u"Device1.Nothing", &tag), OPC_E_INVALIDITEMID);
    EXPECT_EQ(tag, nullptr);
    EXPECT_EQ(COPCBranchPos::GetLiveCount(), 0);
    EXPECT_EQ(COPCLeafPos::GetLiveCount(), 0);
}

// A tag takes a leaf's position only with the leaf's path, root first; it
// gives back the leaf's when it goes, the path stays the caller's.
TEST_F(ItemIdTest, ATagTakesTheLeafsPathAndGivesItBack)
{
    DWORD count = 0;
    COPCBranchPos** list = nullptr;
    COPCLeafPos* leaf = nullptr;
    ASSERT_EQ(m_space->ResolveItemID(u"Device1.Folder.Value", &count, &list, &leaf), S_OK);
    ASSERT_EQ(count, 3u);
    CComObject<COPCTag>* tag = nullptr;
    ASSERT_EQ(CComObject<COPCTag>::CreateInstance(&tag), S_OK);
    // CreateInstance returns an object with a reference count of zero; hold takes the first
    // reference, and releasing it destroys the tag.
    CComPtr<IOPCTKTag> hold(tag);
    COPCBranchPos* reversed[] = {list[2], list[1], list[0]};
    // Two entries end at Device1, but the leaf's parent is Folder. After both refusals the same
    // tag must still accept the right path.
    EXPECT_EQ(tag->SetPositions(m_space, 2, list, leaf), E_INVALIDARG);     // not up to the leaf
    EXPECT_EQ(tag->SetPositions(m_space, 3, reversed, leaf), E_INVALIDARG); // not root first
    EXPECT_EQ(tag->SetPositions(m_space, 3, list, leaf), S_OK);
    // Runs over 2, 1, 0: the test of i comes before the decrement, so the unsigned index never
    // goes below zero inside the loop. The tag must manage without these positions from here on.
    for (DWORD i = count; i-- > 0;) m_space->ReleaseBranchPos(list[i]);
    CoTaskMemFree(list);
    EXPECT_EQ(COPCBranchPos::GetLiveCount(), 0);
    EXPECT_EQ(COPCLeafPos::GetLiveCount(), 1);
    hold.Release();
    EXPECT_EQ(COPCBranchPos::GetLiveCount(), 0);
    EXPECT_EQ(COPCLeafPos::GetLiveCount(), 0);
}

} // namespace
