/*
 * Pins down how names are ordered, how the tree lock's guards are counted, and what a memory node
 * reports on its own. The order of names depends on a runtime setting, so the tests set it before
 * they compare names or build a tree. The branch test then shows that order in a real folder,
 * where it decides both the listing and the lookup. The node and leaf tests use a leaf that was
 * never put into a tree.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ServerToolkit/RuntimeLIB/addressspace/public/COPCMemoryLeaf.h"
#include "ServerToolkit/RuntimeLIB/core/public/CRuntimeSettings.h"
#include "ServerToolkit/RuntimeLIB/addressspace/public/NameLess.h"
#include "ServerToolkit/RuntimeLIB/core/public/TreeLock.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestAddressSpace.h"
#include "platform/registry/Registry.h"

namespace {

using test::Take;

using test::SetNamesCaseSensitive;

// NameLess being false in both directions means that two names are equal. With case folding off,
// "PUMP1" sorts first because 'U' (0x55) is below 'u' (0x75).
TEST(NameLess, FoldsOnlyAsciiLettersUnlessCaseSensitive)
{
    test::CTestStateDir state;
    SetNamesCaseSensitive(0);
    EXPECT_FALSE(NameLess(u"Pump1", u"PUMP1"));
    EXPECT_FALSE(NameLess(u"PUMP1", u"Pump1"));
    // If these letters were folded too, the names would be equal and the result false.
    EXPECT_TRUE(NameLess(u"\u00c4", u"\u00e4")); // A and a with diaeresis stay two names
    // A null name sorts as an empty one, before any text. In the next line the shorter name comes
    // first once 'P' and 'p' count as the same.
    EXPECT_TRUE(NameLess(nullptr, u"a"));
    EXPECT_TRUE(NameLess(u"Pump", u"pump1"));
    SetNamesCaseSensitive(1);
    EXPECT_TRUE(NameLess(u"PUMP1", u"Pump1"));
    EXPECT_FALSE(NameLess(u"Pump1", u"PUMP1"));
}

TEST(COPCMemoryBranch, ChildOrderFollowsNamesCaseSensitive)
{
    test::CTestStateDir state;
    for (DWORD sensitive : {0u, 1u}) {
        SetNamesCaseSensitive(sensitive);
        // A new tree for each setting, made after the switch, so its children are sorted under one
        // rule from the start.
        auto space = test::Make<test::CTestAddressSpace, IOPCTKAddressSpace>();
        auto* tree = static_cast<test::CTestAddressSpace*>(space.p);
        for (const char16_t* name : {u"Beta", u"alpha", u"Gamma", u"PUMP1", u"Pump1"})
            test::AddFolder(tree->Root(), name);
        const auto names = test::ChildNames<COPCBranchHandle>(tree, tree->Root(), nullptr);
        if (sensitive) {
            // Plain code order puts capitals first, so "alpha" comes last although it was added
            // second.
            EXPECT_EQ(names, (std::vector<std::u16string>{u"Beta", u"Gamma", u"PUMP1", u"Pump1", u"alpha"}));
            CComPtr<IOPCTKBranch> found;
            EXPECT_EQ(tree->Root()->GetBranch(u"pump1", &found), E_FAIL);
        } else {
            // Equal names stand side by side in the order they were added.
            EXPECT_EQ(names, (std::vector<std::u16string>{u"alpha", u"Beta", u"Gamma", u"PUMP1", u"Pump1"}));
            CComPtr<IOPCTKBranch> found;
            // Of the two equal names the lookup returns the first one added, "PUMP1", whatever the
            // case asked for.
            ASSERT_EQ(tree->Root()->GetBranch(u"pump1", &found), S_OK);
            CComPtr<IOPCTKNode> node;
            ASSERT_EQ(found.QueryInterface(&node), S_OK);
            LPWSTR name = nullptr;
            ASSERT_EQ(node->GetName(&name), S_OK);
            EXPECT_EQ(Take(name), u"PUMP1");
        }
    }
}

TEST(TreeLock, GuardsNestAndCountOnAnySection)
{
    // Totals only grow and may already include guards from earlier tests, so the checks compare
    // against these starting values.
    const LONG readTotal = CReadLock::GetTotalCount();
    const LONG writeTotal = CWriteLock::GetTotalCount();
    {
        CWriteLock write(TreeLock());
        CReadLock read(TreeLock()); // same thread: re-enters
        EXPECT_EQ(CReadLock::GetLiveCount(), 1);
        EXPECT_EQ(CWriteLock::GetLiveCount(), 1);
    }
    CRITICAL_SECTION own;
    // The inner block ends the guard before the section is deleted; otherwise the guard would
    // leave a section that no longer exists.
    InitializeCriticalSection(&own);
    {
        CReadLock read(&own);
    }
    DeleteCriticalSection(&own);
    EXPECT_EQ(CReadLock::GetLiveCount(), 0);
    // One read guard nested inside the write guard and one on the separate section make 2.
    EXPECT_EQ(CReadLock::GetTotalCount(), readTotal + 2);
    EXPECT_EQ(CWriteLock::GetTotalCount(), writeTotal + 1);

    // Counts are kept per thread: one that has ended still adds its guards.
    std::thread([] {
        // Two nested guards on the new thread raise the read total from + 2 to + 4. The join comes
        // first, so the thread has ended when the counts are read.
        CReadLock first(TreeLock());
        CReadLock second(TreeLock());
    }).join();
    EXPECT_EQ(CReadLock::GetLiveCount(), 0);
    EXPECT_EQ(CReadLock::GetTotalCount(), readTotal + 4);
}

// A node without a parent is a normal state: GetParent succeeds and returns null. The sequence
// starts at 7 here so that the 0 is known to be written.
TEST(COPCMemoryNode, DetachedAndDeletedNodes)
{
    auto leaf = test::Make<COPCMemoryLeaf, IOPCTKLeaf>();
    CComPtr<IOPCTKNode> node;
    ASSERT_EQ(leaf.QueryInterface(&node), S_OK);
    CComPtr<IOPCTKBranch> parent;
    EXPECT_EQ(node->GetParent(&parent), S_OK);
    EXPECT_EQ(parent, nullptr);
    LONG sequence = 7;
    EXPECT_EQ(node->GetSequence(&sequence), S_OK);
    EXPECT_EQ(sequence, 0);
    DWORD flags = 0;
    EXPECT_EQ(leaf->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x80000002u);

    // The references held here keep the node usable after deletion. It still answers, now with
    // sequence -1 and changed flags.
    EXPECT_EQ(leaf->MarkDeleted(0, 0), S_OK);
    EXPECT_EQ(node->GetSequence(&sequence), S_OK);
    EXPECT_EQ(sequence, -1);
    EXPECT_EQ(leaf->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0xC0000001u);
}

TEST(COPCMemoryLeaf, DefaultsAndAvailableProperties)
{
    auto leaf = test::Make<COPCMemoryLeaf, IOPCTKLeaf>();
    DWORD rights = 0;
    VARTYPE type = VT_EMPTY;
    EXPECT_EQ(leaf->GetAccessRights(&rights), S_OK);
    EXPECT_EQ(rights, 3u);
    EXPECT_EQ(leaf->GetDataType(0, &type), S_OK);
    EXPECT_EQ(type, VT_R8);

    // One variant serves all the calls, so each must replace the earlier value. After the BSTR
    // from property 100, the failing calls have to leave it VT_EMPTY.
    CComVariant value;
    EXPECT_EQ(leaf->GetPropertyValue(201, 0, &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 0xFFFFFF);
    EXPECT_EQ(leaf->GetPropertyValue(202, 0, &value), S_OK);
    EXPECT_EQ(value.lVal, 0);
    EXPECT_EQ(leaf->GetPropertyValue(203, 0, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);
    EXPECT_EQ(value.boolVal, VARIANT_FALSE);
    EXPECT_EQ(leaf->GetPropertyValue(100, 0, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(leaf->GetPropertyValue(102, 0, &value), E_FAIL);
    EXPECT_EQ(value.vt, VT_EMPTY);
    // An ID that is no property gets its own code, while 102 above fails with E_FAIL.
    EXPECT_EQ(leaf->GetPropertyValue(209, 0, &value), OPC_E_INVALID_PID);
    EXPECT_EQ(value.vt, VT_EMPTY);

    const struct {
        VARTYPE canonical;
        DWORD id;
        HRESULT available;
    } cases[] = {{VT_R4, 102, S_OK}, {VT_I2, 102, S_FALSE}, {VT_BOOL, 106, S_OK},  {VT_R8, 106, S_FALSE},
                 {VT_I2, 100, S_OK}, {VT_I2, 207, S_OK},    {VT_I2, 208, S_FALSE}, {VT_I2, 1, S_FALSE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Availability can follow the canonical type, so it is set before each query: 102 is
        // offered for VT_R4 but not for VT_I2, 106 for VT_BOOL but not for VT_R8.
        ASSERT_EQ(leaf->SetDataType(0, c.canonical), S_OK);
        EXPECT_EQ(leaf->IsPropertyAvailable(c.id), c.available);
    }
    // The last case left VT_I2 at index 0; setting index 1 must not disturb it.
    ASSERT_EQ(leaf->SetDataType(1, VT_UI2), S_OK);
    EXPECT_EQ(leaf->GetDataType(0, &type), S_OK);
    EXPECT_EQ(type, VT_I2);
    EXPECT_EQ(leaf->GetDataType(1, &type), S_OK);
    EXPECT_EQ(type, VT_UI2);
}

} // namespace
