/*
 * Loads a fixture database into the driver's address space and compares what a client then sees
 * with what the rows say. A test fills the tables through the fixture's helpers, calls Load, and
 * reads the result back through Browse, Leaf, Branch and Base. Load() and Load(0) are full loads;
 * Load(1) applies the changes since the last load, so the tests run it after a full one. Node
 * pointers held across a second load show whether a node was kept, moved or removed. Failures are
 * checked both in Load's result and in the component's traces.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKAddressSpace.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKItemConfiguration.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNode.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IOPCTKNodeMap.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ItemIdResolutionSupport.h"
#include "modbus_driver/interfaces/IModbusAddressBase.h"
#include "modbus_driver/interfaces/IModbusDataItem.h"
#include "modbus_driver/tests/DriverTestSupport.h"

namespace {

using drvtest::DriverTest;

class AddressSpaceLoad : public DriverTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first: the address space is fetched from the configuration it
        // provides.
        DriverTest::SetUp();
        ASSERT_EQ(m_configuration->GetAddressSpace(&m_space), S_OK);
        m_nodes = m_space;
    }

    // The names of the children (branches, then items) of a branch, as a
    // client browses them.
    std::vector<std::u16string> Browse(const std::u16string& itemId)
    {
        std::vector<std::u16string> names;
        LPWSTR point = nullptr;
        BOOL more = FALSE;
        DWORD count = 0;
        OPCBROWSEELEMENT* list = nullptr;
        // Zero as the maximum count asks for the children in one call, and the empty filters let
        // every name through. A failed call is recorded as a test failure and gives an empty list.
        HRESULT hr = m_space->Browse(const_cast<LPWSTR>(itemId.c_str()), &point, 0, OPC_BROWSE_FILTER_ALL,
                                     const_cast<LPWSTR>(u""), const_cast<LPWSTR>(u""), FALSE, FALSE, 0, nullptr, &more,
                                     &count, &list);
        EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
            names.push_back(StringFromCoTaskMem(list[i].szName));
            // What Browse returned is COM task memory owned by the caller, so each element's own
            // allocations go before the array that points to them.
            CoTaskMemFree(list[i].szItemID);
            CoTaskMemFree(list[i].ItemProperties.pItemProperties);
        }
        CoTaskMemFree(list);
        CoTaskMemFree(point);
        return names;
    }
    // The HRESULT is dropped, so callers judge by the pointer and must test it before use where
    // the path may not resolve.
    CComPtr<IOPCTKLeaf> Leaf(const std::u16string& itemId)
    {
        CComPtr<IOPCTKLeaf> leaf;
        m_nodes->GetLeafByItemID(itemId.c_str(), &leaf);
        return leaf;
    }
    CComPtr<IOPCTKBranch> Branch(const std::u16string& itemId)
    {
        CComPtr<IOPCTKBranch> branch;
        m_nodes->GetBranchByItemID(itemId.c_str(), &branch);
        return branch;
    }
    // Gives the branch's own starting-address base. 0xFFFF remains when the path finds no branch
    // or the branch lacks the interface, so a wrong path can't pass for a base of 0.
    WORD Base(const std::u16string& itemId)
    {
        CComQIPtr<IModbusAddressBase> base(Branch(itemId).p);
        WORD value = 0xFFFF;
        if (base) base->GetStartingAddressBase(&value);
        return value;
    }
    // Adds a device under parent 1. The extra columns and values are spliced into the SQL as they
    // are, so both lists need the same length and order.
    void AddDevice(LONG id, const std::u16string& name, const std::u16string& columns = u"",
                   const std::u16string& values = u"")
    {
        m_db.Insert(u"Devices", id, u"ParentID, Name" + (columns.empty() ? u"" : u", " + columns),
                    u"1, '" + name + u"'" + (values.empty() ? u"" : u", " + values));
    }
    // The ID doubles as the starting address, so item 1 sits at address 1. A nonempty last
    // argument is the value of GenerateAlarms, the one optional column handled here.
    void AddItem(const std::u16string& table, LONG id, LONG parent, const std::u16string& name,
                 const std::u16string& more = u"")
    {
        m_db.Insert(
            table, id, u"ParentID, Name, StartingAddress" + std::u16string(more.empty() ? u"" : u", GenerateAlarms"),
            drvtest::Text(parent) + u", '" + name + u"', " + drvtest::Text(id) + (more.empty() ? u"" : u", " + more));
    }

    // Two templates and two devices, with folders whose rows come before
    // their recursive parents:
    //   PLC1 (base 100, parameterised template "Param")
    //     Area / Line / Speed        Area / Sub (base 200, "Param")      Status
    //   PLC2 (simple template "Simple")
    void BuildFixture()
    {
        m_db.Insert(u"Template1FoldersRoot", 1, u"ParentID, Name", u"1, 'Simple'");
        m_db.Insert(u"Template1Folders", 1, u"ParentID, Name", u"1, 'Motor'");
        AddItem(u"Template1DataItems", 1, 1, u"Current");
        m_db.Insert(u"Template2FoldersRoot", 1, u"ParentID, Name", u"1, 'Param'");
        m_db.Insert(u"Template2DataItemsRoot", 1, u"ParentID, Name, StartingAddressOffset", u"1, 'Offset', 5");
        AddDevice(1, u"PLC1", u"UseTemplateParam, TemplateIDParam, StartingAddressBase", u"-1, 1, 100");
        AddDevice(2, u"PLC2", u"UseTemplateSimple, TemplateIDSimple", u"-1, 1");
        // Folders 1 and 2 name folder 3 as their recursive parent before it exists, which enforced
        // foreign keys would refuse. Enforcement returns once folder 3 is in.
        m_db.Exec(u"PRAGMA foreign_keys = OFF");
        m_db.Insert(u"Folders", 1, u"ParentID, RecursiveParentID, Name", u"1, 3, 'Line'");
        m_db.Insert(u"Folders", 2,
                    u"ParentID, RecursiveParentID, Name, UseTemplateParam, TemplateIDParam, "
                    u"StartingAddressBase",
                    u"1, 3, 'Sub', -1, 1, 200");
        m_db.Insert(u"Folders", 3, u"ParentID, Name", u"1, 'Area'");
        m_db.Exec(u"PRAGMA foreign_keys = ON");
        AddItem(u"DataItems", 1, 1, u"Speed");
        AddItem(u"DataItemsRoot", 1, 1, u"Status");
    }

    // Two interfaces of one address space object: the first browses as a client does, the second
    // finds nodes by item ID.
    CComPtr<IOPCTKAddressSpace> m_space;
    CComQIPtr<IOPCTKNodeMap> m_nodes;
};

TEST_F(AddressSpaceLoad, FullLoadBuildsTheTreeWhateverTheRowOrder)
{
    BuildFixture();
    ASSERT_EQ(Load(), S_OK);
    EXPECT_EQ(Browse(u""), (std::vector<std::u16string>{u"PLC1", u"PLC2"}));
    // A branch lists its child branches first, then its own items, then what its template link
    // adds: Area, Status, Offset.
    EXPECT_EQ(Browse(u"PLC1"), (std::vector<std::u16string>{u"Area", u"Status", u"Offset"}));
    EXPECT_EQ(Browse(u"PLC1.Area"), (std::vector<std::u16string>{u"Line", u"Sub"}));
    EXPECT_EQ(Browse(u"PLC1.Area.Line"), (std::vector<std::u16string>{u"Speed"}));
    EXPECT_EQ(Browse(u"PLC2"), (std::vector<std::u16string>{u"Motor"}));
    EXPECT_EQ(Browse(u"PLC2.Motor"), (std::vector<std::u16string>{u"Current"}));

    // A Template2 item is polled at its offset plus the base of the nearest
    // device or folder on its path.
    for (const auto& [path, base] : {std::pair{u"PLC1", 100}, std::pair{u"PLC1.Area.Sub", 200}}) {
        // The item stores just its offset, 5, and the base comes from the branch: 100 + 5 = 105
        // under PLC1 and 200 + 5 = 205 under PLC1.Area.Sub.
        CComQIPtr<IModbusOffsetDataItem> offset(Leaf(std::u16string(path) + u".Offset").p);
        ASSERT_TRUE(offset);
        CComPtr<IUnknown> absolute;
        // An offset item must not offer the absolute interface as well, or a caller could take its
        // 5 for a complete address. The raw call is used to check the exact error code.
        EXPECT_EQ(offset->QueryInterface(IID_IModbusDataItem, reinterpret_cast<void**>(&absolute)), E_NOINTERFACE);
        WORD address = 0;
        offset->GetStartingAddress(&address);
        EXPECT_EQ(address + Base(path), base + 5);
    }
    // A Template1 item keeps its own address.
    CComQIPtr<IModbusDataItem> absolute(Leaf(u"PLC2.Motor.Current").p);
    ASSERT_TRUE(absolute);
    WORD address = 0;
    absolute->GetStartingAddress(&address);
    EXPECT_EQ(address, 1);
    // Folders that came before their parents were resolved without a trace, so row order alone is
    // not reported as an error.
    EXPECT_TRUE(m_component->m_traces.empty());
}

// The driver's own items resolve in one walk of the tree, its templates'
// items through the links, and both answer as the operations do.
TEST_F(AddressSpaceLoad, ItemIDsResolveDirectlyAsThroughTheOperations)
{
    BuildFixture();
    ASSERT_EQ(Load(), S_OK);
    // The resolution helpers take the concrete class rather than the interface.
    auto* space = dynamic_cast<COPCMemoryAddressSpace*>(m_space.p);
    ASSERT_NE(space, nullptr);
    const struct {
        const char16_t* itemId;
        bool direct;
    } cases[] = {
        {u"PLC1.Area.Line.Speed", true},
        {u"plc1.STATUS", true},
        {u"PLC1.Area.Line.Speed.EUUnits", true},
        // A property of an item of a linked device: a template branch of
        // the item's name would come first.
        {u"PLC1.Status.EUUnits", false},
        {u"PLC1.Offset", false},
        {u"PLC2.Motor.Current", false},
        {u"PLC1.Area", false},
        {u"PLC9.Status", false},
        {u"PLC1.Area.Line.Speed.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.itemId, c.itemId + std::char_traits<char16_t>::length(c.itemId)));
        // Both ways must agree on IDs that name no item too. The flag checked next tells which way
        // answered, so it is false for linked items as well as for IDs such as PLC9.Status.
        EXPECT_TRUE(test::ResolvePublicly(space, c.itemId) == test::ResolveThroughOperations(space, c.itemId));
        EXPECT_EQ(test::ResolvedDirectly(space, c.itemId), c.direct);
    }
}

TEST_F(AddressSpaceLoad, IncrementalLoadAppliesTheConfiguratorsChanges)
{
    BuildFixture();
    ASSERT_EQ(Load(), S_OK);
    // Taken before the changes, so that the checks below can tell an updated node from a
    // replacement and still query the deleted one.
    auto speed = Leaf(u"PLC1.Area.Line.Speed");
    auto status = Leaf(u"PLC1.Status");
    ASSERT_TRUE(speed && status);

    AddItem(u"DataItems", 2, 1, u"Torque");               // inserted
    m_db.Update(u"DataItems", 1, u"Description = 'rpm'"); // updated
    m_db.Update(u"Folders", 3, u"Name = 'Hall'");         // renamed
    m_db.Delete(u"DataItemsRoot", 1);                     // deleted
    ASSERT_EQ(Load(1), S_OK);

    EXPECT_EQ(Browse(u"PLC1"), (std::vector<std::u16string>{u"Hall", u"Offset"}));
    EXPECT_EQ(Browse(u"PLC1.Hall"), (std::vector<std::u16string>{u"Line", u"Sub"}));
    EXPECT_EQ(Browse(u"PLC1.Hall.Line"), (std::vector<std::u16string>{u"Speed", u"Torque"}));
    // The rename moved the whole subtree: the old path finds nothing, while Speed is reached
    // through Hall.
    EXPECT_FALSE(Branch(u"PLC1.Area"));
    EXPECT_EQ(Leaf(u"PLC1.Hall.Line.Speed"), speed); // updated in place, moved with its folder
    LPWSTR description = nullptr;
    speed->GetDescription(&description);
    EXPECT_EQ(StringFromCoTaskMem(description), u"rpm");
    DWORD flags = 0;
    // The test's reference keeps the deleted leaf alive outside the tree, where it carries this
    // flag bit.
    status->GetFlags(&flags);
    EXPECT_NE(flags & 0x40000000u, 0u);

    // Nothing grew: nothing is read.
    ASSERT_EQ(Load(1), S_OK);
    EXPECT_EQ(Browse(u"PLC1.Hall.Line"), (std::vector<std::u16string>{u"Speed", u"Torque"}));
}

TEST_F(AddressSpaceLoad, UnknownDeletedIdsAreSkipped)
{
    BuildFixture();
    AddItem(u"DataItems", 2, 1, u"Torque");
    ASSERT_EQ(Load(), S_OK);
    m_db.Delete(u"DataItems", 99); // never loaded
    m_db.Delete(u"DataItems", 2);
    ASSERT_EQ(Load(1), S_OK);
    // Torque's removal shows that the unknown ID 99 did not stop the valid deletion in the same
    // load.
    EXPECT_EQ(Browse(u"PLC1.Area.Line"), (std::vector<std::u16string>{u"Speed"}));
}

TEST_F(AddressSpaceLoad, RowsWithoutTheirParentFailWithTheirTrace)
{
    BuildFixture();
    ASSERT_EQ(Load(), S_OK);
    // Enforcement stays off to the end of the test, since the item under the missing folder 55
    // needs it off as well.
    m_db.Exec(u"PRAGMA foreign_keys = OFF");
    m_db.Insert(u"Folders", 9, u"ParentID, RecursiveParentID, Name", u"1, 77, 'Orphan'");
    EXPECT_EQ(Load(1), E_INVALIDARG);
    EXPECT_TRUE(Traced(u"Failed to find recursive parent in DBExchange."));
    EXPECT_TRUE(Traced(u"Failed loading rows in DBExchange."));
    // The failed load leaves the tree loaded earlier as it was.
    EXPECT_EQ(Browse(u"PLC1"), (std::vector<std::u16string>{u"Area", u"Status", u"Offset"}));
    // Without this the second half could fail on the orphaned folder again instead of on the item
    // it is meant to test.
    m_db.Exec(u"DELETE FROM Folders WHERE ID = 9");

    // Both halves expect the same closing trace, so the first half's traces must not satisfy the
    // second.
    m_component->m_traces.clear();
    AddItem(u"DataItems", 5, 55, u"Lost");
    EXPECT_EQ(Load(1), E_INVALIDARG);
    EXPECT_TRUE(Traced(u"Failed to find parent in DBExchange."));
    EXPECT_TRUE(Traced(u"Failed loading rows in DBExchange."));
    EXPECT_EQ(Browse(u"PLC1.Area.Line"), (std::vector<std::u16string>{u"Speed"}));
}

TEST_F(AddressSpaceLoad, AFullLoadAgainRegistersTheTemplatesAnew)
{
    BuildFixture();
    ASSERT_EQ(Load(), S_OK);
    ASSERT_EQ(Load(0), S_OK);
    // Current is reached only through PLC2's link into the simple template, so this covers the
    // link as well as the reloaded template nodes.
    EXPECT_EQ(Browse(u"PLC2.Motor"), (std::vector<std::u16string>{u"Current"}));
    EXPECT_TRUE(m_component->m_traces.empty());
}

// A full load over loaded nodes (another file under the name): every row
// the file still has under the same ID, name and parent keeps its node,
// refilled and with a sequence that grew even where the file's went back;
// the other nodes are removed and the new rows get nodes. Definitions keep
// their objects by ID.
TEST_F(AddressSpaceLoad, AFullLoadOverLoadedNodesKeepsThoseTheFileStillHas)
{
    BuildFixture();
    m_db.Insert(u"Conversions", 2, u"ParentID, Name, LowEU, HighEU", u"1, 'Kept', 0, 10");
    m_db.Insert(u"Conversions", 3, u"ParentID, Name, LowEU, HighEU", u"1, 'Gone', 0, 10");
    ASSERT_EQ(Load(), S_OK);
    // These references keep the nodes and the conversion alive through the second load, so
    // comparing addresses is meaningful: a freed object's address could be reused by a new one.
    auto speed = Leaf(u"PLC1.Area.Line.Speed");
    auto status = Leaf(u"PLC1.Status");
    auto plc1 = Branch(u"PLC1");
    auto plc2 = Branch(u"PLC2");
    CComPtr<IOPCTKConversion> kept;
    ASSERT_EQ(m_configuration->FindConversion(2, &kept), S_OK);
    ASSERT_TRUE(speed && status && plc1 && plc2);
    LONG speedSequence = 0;
    CComQIPtr<IOPCTKNode>(speed.p)->GetSequence(&speedSequence);

    // The other file, written without the change bookkeeping.
    m_db.Exec(u"UPDATE DataItems SET Description = 'rpm', Sequence = 0 WHERE ID = 1");
    m_db.Exec(u"DELETE FROM DataItemsRoot WHERE ID = 1");
    // The ID stays 2 but the name differs, so the row no longer matches its node: PLC2's node is
    // removed and PLC3 gets a new one.
    m_db.Exec(u"UPDATE Devices SET Name = 'PLC3' WHERE ID = 2");
    m_db.Exec(u"INSERT INTO DataItems (ID, ParentID, Name) VALUES (2, 1, 'Torque')");
    m_db.Exec(u"DELETE FROM Conversions WHERE ID = 3");
    ASSERT_EQ(Load(0), S_OK);

    EXPECT_EQ(Browse(u""), (std::vector<std::u16string>{u"PLC1", u"PLC3"}));
    EXPECT_EQ(Browse(u"PLC1"), (std::vector<std::u16string>{u"Area", u"Offset"}));
    EXPECT_EQ(Browse(u"PLC1.Area.Line"), (std::vector<std::u16string>{u"Speed", u"Torque"}));
    EXPECT_EQ(Browse(u"PLC3.Motor"), (std::vector<std::u16string>{u"Current"}));
    EXPECT_EQ(Branch(u"PLC1").p, plc1.p);
    EXPECT_EQ(Leaf(u"PLC1.Area.Line.Speed").p, speed.p);
    LPWSTR description = nullptr;
    speed->GetDescription(&description);
    EXPECT_EQ(StringFromCoTaskMem(description), u"rpm");
    LONG sequence = 0;
    CComQIPtr<IOPCTKNode>(speed.p)->GetSequence(&sequence);
    // The file put this row's sequence back to 0, yet the node's must have grown past the value
    // saved before the load.
    EXPECT_GT(sequence, speedSequence);
    // Status lost its row and PLC2 its name. Removed nodes report sequence -1 to those who still
    // hold them.
    for (IUnknown* gone : {static_cast<IUnknown*>(status.p), static_cast<IUnknown*>(plc2.p)}) {
        CComQIPtr<IOPCTKNode>(gone)->GetSequence(&sequence);
        EXPECT_EQ(sequence, -1);
    }
    CComPtr<IOPCTKConversion> conversion;
    EXPECT_EQ(m_configuration->FindConversion(2, &conversion), S_OK);
    EXPECT_EQ(conversion.p, kept.p);
    // A CComPtr must be empty before its address is passed as an output, or the reference it holds
    // would leak.
    conversion.Release();
    EXPECT_EQ(m_configuration->FindConversion(3, &conversion), E_FAIL);
    EXPECT_TRUE(m_component->m_traces.empty());
}

// A full load over loaded nodes that fails in a table keeps that table's
// nodes it did not reach, live, for the load that completes it.
TEST_F(AddressSpaceLoad, AFailedFullLoadKeepsTheNodesItDidNotReach)
{
    BuildFixture();
    AddItem(u"DataItems", 3, 1, u"Torque");
    ASSERT_EQ(Load(), S_OK);
    auto torque = Leaf(u"PLC1.Area.Line.Torque");
    ASSERT_TRUE(torque);
    m_db.Exec(u"PRAGMA foreign_keys = OFF");
    // ID 2 lies between Speed (1) and Torque (3), so a load in ID order fails on this row before
    // it reaches Torque.
    m_db.Exec(u"INSERT INTO DataItems (ID, ParentID, Name) VALUES (2, 55, 'Lost')");
    EXPECT_EQ(Load(0), E_INVALIDARG);
    EXPECT_TRUE(Traced(u"Failed to find parent in DBExchange."));
    LONG sequence = 0;
    CComQIPtr<IOPCTKNode>(torque.p)->GetSequence(&sequence);
    // A sequence of -1 would mark the node as removed; being unreached in a failed load must not
    // count as being gone from the file.
    EXPECT_NE(sequence, -1);
    EXPECT_EQ(Leaf(u"PLC1.Area.Line.Torque").p, torque.p);

    m_db.Exec(u"DELETE FROM DataItems WHERE ID = 2");
    ASSERT_EQ(Load(0), S_OK);
    // The completed load takes up the same node again instead of building a second Torque.
    EXPECT_EQ(Leaf(u"PLC1.Area.Line.Torque").p, torque.p);
    EXPECT_EQ(Browse(u"PLC1.Area.Line"), (std::vector<std::u16string>{u"Speed", u"Torque"}));
}

TEST_F(AddressSpaceLoad, AlarmItemsAddedLaterShowInTheirBranchesFlags)
{
    BuildFixture();
    ASSERT_EQ(Load(), S_OK);
    DWORD flags = 0;
    ASSERT_EQ(Branch(u"PLC1")->GetFlags(&flags), S_OK);
    // The fixture's items leave GenerateAlarms unset, so the bit starts clear and its later
    // appearance comes from the added item alone.
    EXPECT_EQ(flags & 0x10u, 0u);
    AddItem(u"DataItems", 2, 1, u"Alarm", u"-1");
    ASSERT_EQ(Load(1), S_OK);
    ASSERT_EQ(Branch(u"PLC1")->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags & 0x10u, 0x10u);
    // The alarm item sits in PLC1.Area.Line, so the bit has to travel up through the folders to
    // the device, though none of these branches' own rows changed.
    ASSERT_EQ(Branch(u"PLC1.Area")->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags & 0x10u, 0x10u);
}

TEST_F(AddressSpaceLoad, ClearingTheTemplateSwitchUnlinksTheTemplate)
{
    BuildFixture();
    ASSERT_EQ(Load(), S_OK);
    // TemplateIDSimple still holds 1; the switch alone decides. With the parameterised switch
    // unset too, ApplyTemplateLink falls through to clearing the link.
    m_db.Update(u"Devices", 2, u"UseTemplateSimple = 0");
    ASSERT_EQ(Load(1), S_OK);
    // PLC2 has no folders or items of its own, so without the link nothing is left to browse.
    EXPECT_EQ(Browse(u"PLC2"), std::vector<std::u16string>{});
}

} // namespace
