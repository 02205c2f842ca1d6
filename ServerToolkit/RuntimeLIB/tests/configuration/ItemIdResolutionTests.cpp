/*
 * Checks that an item ID resolves to the same result by two routes: a direct walk over the tree,
 * and the address space's own parse and browse operations. The public call may use the direct
 * walk, which hands on the IDs it does not cover. The tests compare the public result with the one
 * through the operations, and ask separately whether the direct walk gave the answer. This is done
 * with names that ignore case, with case-sensitive names, and for a derived class that overrides
 * the parsing.
 */
#include <gtest/gtest.h>

#include "ServerToolkit/RuntimeLIB/tests/support/ItemIdResolutionSupport.h"
#include "platform/opc/OpcError.h"
#include "platform/testsupport/CTestStateDir.h"

namespace {

using test::CResolution;
using test::CResolutionTree;

// Copies each UTF-16 unit into one char, which is enough for the ASCII IDs of these tests and
// gives readable failure messages.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

// The direct walk answers exactly as the operations do, for IDs it covers
// and for those it hands on.
TEST(ItemIdResolution, DirectWalkAnswersAsTheOperations)
{
    CResolutionTree tree;
    const std::u16string deep = test::DeepItemId();
    // A resolved ID gives the leaf's ID in the spelling of the tree, plus a property ID or 0:
    // DEVICE1.folder.VALUE.EUUnits becomes Device1.Folder.Value and 100. Both answers as a leaf,
    // and Both.Inner still reaches a leaf below that name. The rows that fail have false in the
    // last column, so the direct walk reports no error itself and leaves the error code to the
    // operations.
    const struct {
        std::u16string itemId;
        HRESULT hr;                // of NormalizeItemID
        std::u16string leafItemId; // normalised
        DWORD propertyId;
        bool direct; // answered by the direct walk
    } cases[] = {
        {u"Device1.Folder.Value", S_OK, u"Device1.Folder.Value", 0, true},
        {u"device1.FOLDER.value", S_OK, u"Device1.Folder.Value", 0, true},
        {u"Device1.Folder.Pump (2) - A_b", S_OK, u"Device1.Folder.Pump (2) - A_b", 0, true},
        {u"Device1.Folder.Twin", S_OK, u"Device1.Folder.twin", 0, true},
        {u"TopLeaf", S_OK, u"TopLeaf", 0, true},
        {deep, S_OK, deep, 0, true},
        {u"Device1.Folder.Value.EUUnits", S_OK, u"Device1.Folder.Value", 100, true},
        {u"DEVICE1.folder.VALUE.EUUnits", S_OK, u"Device1.Folder.Value", 100, true},
        {u"Device1.Folder.Value.DataType", S_OK, u"Device1.Folder.Value", 1, true},
        {u"Device1.Both", S_OK, u"Device1.Both", 0, true},
        {u"Device1.Both.Inner", S_OK, u"Device1.Both.Inner", 0, true},
        {u"Device2.Own", S_OK, u"Device2.Own", 0, true},
        // Through the link, a default leaf, a separator of its own or a leaf
        // outside the node map: the operations answer.
        {u"Device2.Shared", S_OK, u"Device2.Shared", 0, false},
        {u"Device2.Sub.Deep", S_OK, u"Device2.Sub.Deep", 0, false},
        {u"Slash/Leaf", S_OK, u"Slash/Leaf", 0, false},
        // A first name may follow a separator: the root's own split finds
        // nothing, the address space's default split does.
        {u".Device1.Folder.Value", S_OK, u"Device1.Folder.Value", 0, false},
        {u"Slash.Leaf", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.Orphan", E_FAIL, u"", 0, false},
        // Missing levels, bad separators and characters, properties that
        // are none.
        {u"", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.Folder", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.Missing", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.Missing.Value", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.Folder.Gone", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.Tank#3", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.$$Hidden", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"$$Device1.Folder.Value", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Dev.1", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.Folder.Value.", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1..Folder.Value", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.Folder.Value..EUUnits", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.Folder.Value.NoSuchProperty", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.Folder.Value.EUUnits.More", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.Folder.Value.EU#Units", OPC_E_INVALIDITEMID, u"", 0, false},
        {u"Device1.Folder.Value x", OPC_E_INVALIDITEMID, u"", 0, false},
        {deep + u".", OPC_E_INVALIDITEMID, u"", 0, false},
        {deep.substr(0, deep.size() - 4), OPC_E_INVALIDITEMID, u"", 0, false},
        {std::u16string(5000, u'A'), OPC_E_INVALIDITEMID, u"", 0, false},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters because one of the IDs is 5000 long.
        SCOPED_TRACE(Narrow(c.itemId.substr(0, 80)));
        const CResolution through = test::ResolveThroughOperations(tree.object, c.itemId);
        const CResolution resolved = test::ResolvePublicly(tree.object, c.itemId);
        EXPECT_EQ(resolved.normalizeResult, c.hr);
        EXPECT_EQ(Narrow(resolved.leafItemId), Narrow(c.leafItemId));
        EXPECT_EQ(resolved.propertyId, c.propertyId);
        // Compares the complete results, so a difference in a part that the table does not list
        // fails too.
        EXPECT_TRUE(resolved == through);
        // Needed as a separate check: handing on gives the same answer, so a direct walk that
        // stopped covering an ID would otherwise go unnoticed.
        EXPECT_EQ(test::ResolvedDirectly(tree.object, c.itemId), c.direct);
    }
}

// Case-sensitive names for the life of the object.
class CNamesCaseSensitive {
public:
    // The setting is not tied to one address space, so the destructor puts it back even when a
    // test returns early; otherwise later tests would run with case-sensitive names.
    CNamesCaseSensitive() { test::SetNamesCaseSensitive(1); }
    ~CNamesCaseSensitive() { test::SetNamesCaseSensitive(0); }

private:
    // As a member it is constructed before the constructor's body runs and destroyed after the
    // destructor's body, so both changes of the setting happen while it exists.
    test::CTestStateDir m_stateDir;
};

TEST(ItemIdResolution, CaseSensitiveNamesResolveAlikeBothWays)
{
    // Declared before the tree, so the setting is in force while the tree is built and is put back
    // only after the tree is gone.
    CNamesCaseSensitive caseSensitive;
    CResolutionTree tree;
    // TWIN and twin are now two different leaves and each resolves to itself. Twin matches neither
    // and is refused, whereas with case ignored it resolved to twin.
    const struct {
        const char16_t* itemId;
        HRESULT hr;
        const char16_t* leafItemId;
    } cases[] = {
        {u"Device1.Folder.Value", S_OK, u"Device1.Folder.Value"},
        {u"Device1.Folder.TWIN", S_OK, u"Device1.Folder.TWIN"},
        {u"Device1.Folder.twin", S_OK, u"Device1.Folder.twin"},
        {u"Device1.Folder.Value.EUUnits", S_OK, u"Device1.Folder.Value"},
        {u"device1.Folder.Value", OPC_E_INVALIDITEMID, u""},
        {u"Device1.Folder.Twin", OPC_E_INVALIDITEMID, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.itemId));
        const CResolution resolved = test::ResolvePublicly(tree.object, c.itemId);
        EXPECT_EQ(resolved.normalizeResult, c.hr);
        EXPECT_EQ(Narrow(resolved.leafItemId), Narrow(c.leafItemId));
        EXPECT_TRUE(resolved == test::ResolveThroughOperations(tree.object, c.itemId));
    }
}

// A class derived from an address space that declared the default
// operations is resolved through its operations until it declares itself.
class CCountingAddressSpace : public COPCMemoryAddressSpace {
public:
    // Counts the call and passes it on unchanged, so the result is that of the base class and only
    // the counter shows which route was taken.
    HRESULT ParseItemID(LPCWSTR itemId, DWORD* count, COPCBranchPos*** list, COPCLeafPos** leaf) override
    {
        ++m_parsed;
        return COPCMemoryAddressSpace::ParseItemID(itemId, count, list, leaf);
    }
    int m_parsed = 0;
};

TEST(ItemIdResolution, AnAddressSpaceWithItsOwnParsingKeepsIt)
{
    CCountingAddressSpace* object = nullptr;
    // space owns the object; the plain pointer is there to reach the counter and the class's own
    // methods.
    CComPtr<IOPCTKAddressSpace> space = test::Make<CCountingAddressSpace, IOPCTKAddressSpace>(&object);
    ASSERT_EQ(object->Initialize(), S_OK);
    CComPtr<IOPCTKRootBranch> rootBranch;
    object->GetRootBranch(&rootBranch);
    CComQIPtr<IOPCTKBranch> root(rootBranch.p);
    test::AddNode<COPCMemoryLeaf, IOPCTKLeaf>(root, u"Value");
    LPWSTR leafItemId = nullptr;
    DWORD propertyId = 0;
    EXPECT_EQ(space->NormalizeItemID(u"Value", &leafItemId, &propertyId), S_OK);
    EXPECT_EQ(StringFromCoTaskMem(leafItemId), u"Value");
    // NormalizeItemID must go through the override, and exactly once. A direct walk would return
    // the same leaf but leave the counter at 0.
    EXPECT_EQ(object->m_parsed, 1);
    EXPECT_FALSE(test::ResolvedDirectly(object, u"Value"));
    root->Clear();
}

} // namespace
