// The item attributes enumerator of a group, the copy of a group's items
// by CloneGroup and items that name a property of a data item, through the
// client interfaces on the runtime's own counter items.
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/DA/OPCRecordHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/DATestSupport.h"

namespace {

// Leaves of the runtime's own counters. The tests expect an enumerator to list them in this order,
// the order in which they are added.
constexpr const char16_t* kItemIds[] = {
    u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_GetStatus",
    u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_AddGroup",
    u"__Counters.CPP_object_counters.COPCGroup",
};

class ItemAttributesTest : public da::CounterItemsTest {
protected:
    // Adds the items (client handles 100, 101, ...; every second inactive);
    // their server handles.
    std::vector<OPCHANDLE> AddItems(IOPCItemMgt* items, std::vector<const char16_t*> ids, VARTYPE requested = VT_EMPTY)
    {
        // Value-initialised, so the fields not set below, such as the access path and the blob,
        // stay null or zero.
        std::vector<OPCITEMDEF> defs(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            defs[i].szItemID = const_cast<LPWSTR>(ids[i]);
            // Even positions are active: three items come out active, inactive, active.
            defs[i].bActive = i % 2 == 0;
            defs[i].hClient = OPCHANDLE(100 + i);
            defs[i].vtRequestedDataType = requested;
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        std::vector<OPCHANDLE> handles;
        EXPECT_EQ(items->AddItems(DWORD(defs.size()), defs.data(), &results, &errors), S_OK);
        // Without results there are no handles to read; a caller that needs them has to check the
        // size of what it gets.
        if (results == nullptr) return handles;
        for (size_t i = 0; i < ids.size(); ++i) handles.push_back(results[i].hServer);
        FreeItemResultArray(DWORD(ids.size()), results);
        CoTaskMemFree(errors);
        return handles;
    }

    // Failures are only recorded here and give a null pointer, so a caller checks the result
    // before using it. The query takes a reference of its own, and the one from CreateEnumerator
    // goes with the local.
    CComPtr<IEnumOPCItemAttributes> Enumerator(IOPCItemMgt* items)
    {
        CComPtr<IUnknown> unknown;
        EXPECT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, &unknown), S_OK);
        return CComQIPtr<IEnumOPCItemAttributes>(unknown);
    }

    // Next(celt): the result, and the item IDs and server handles fetched.
    struct CFetched {
        HRESULT hr;
        ULONG fetched;
        std::vector<std::u16string> ids;
        std::vector<OPCITEMATTRIBUTES> records;
    };
    // Fetches up to celt records and hands them back as copies that own nothing, so a test can
    // look at them without freeing anything. The ID is copied into a string first, because the
    // original record is freed in the same pass.
    static CFetched Next(IEnumOPCItemAttributes* enumerator, ULONG celt)
    {
        CFetched result{};
        OPCITEMATTRIBUTES* records = nullptr;
        result.hr = enumerator->Next(celt, &records, &result.fetched);
        if (records == nullptr) return result;
        for (ULONG i = 0; i < result.fetched; ++i) {
            result.ids.emplace_back(records[i].szItemID);
            result.records.push_back(records[i]);
            // The copy is bitwise and shares its pointers with the original, which is freed just
            // below. Blanking them leaves nothing dangling; VariantInit is used rather than
            // VariantClear, which would release contents the original still owns.
            result.records.back().szItemID = nullptr;
            result.records.back().szAccessPath = nullptr;
            VariantInit(&result.records.back().vEUInfo);
            FreeItemAttributes(records[i]);
        }
        CoTaskMemFree(records);
        return result;
    }
};

// The enumerator works on the items as they were when it was created, with a position that Next
// and Skip move forward and Reset takes back to the start.
TEST_F(ItemAttributesTest, NextSkipResetOverASnapshot)
{
    CComQIPtr<IOPCItemMgt> items(Add(u"G", 100).group);
    ASSERT_TRUE(items);
    CComPtr<IUnknown> none;
    // A group without items gives S_FALSE and no enumerator, so success alone does not mean there
    // is a pointer to use.
    EXPECT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes, &none), S_FALSE);
    EXPECT_EQ(none, nullptr);

    const std::vector<OPCHANDLE> handles = AddItems(items, {kItemIds[0], kItemIds[1], kItemIds[2]});
    ASSERT_EQ(handles.size(), 3u);
    EXPECT_EQ(items->CreateEnumerator(IID_IOPCServer, &none), E_INVALIDARG);
    CComPtr<IEnumOPCItemAttributes> enumerator = Enumerator(items);
    ASSERT_TRUE(enumerator);

    CFetched first = Next(enumerator, 2);
    EXPECT_EQ(first.hr, S_OK);
    ASSERT_EQ(first.fetched, 2u);
    EXPECT_EQ(first.ids, (std::vector<std::u16string>{kItemIds[0], kItemIds[1]}));
    EXPECT_EQ(first.records[0].hServer, handles[0]);
    EXPECT_EQ(first.records[0].hClient, 100u);
    EXPECT_TRUE(first.records[0].bActive);
    EXPECT_FALSE(first.records[1].bActive);
    // One of the three items is left, so asking for two gives that one with S_FALSE. The call
    // after it gives S_FALSE with a count of zero.
    CFetched second = Next(enumerator, 2);
    EXPECT_EQ(second.hr, S_FALSE);
    EXPECT_EQ(second.fetched, 1u);
    CFetched third = Next(enumerator, 1);
    EXPECT_EQ(third.hr, S_FALSE);
    EXPECT_EQ(third.fetched, 0u);

    // Items removed later are still enumerated, with the handles they had.
    HRESULT* errors = nullptr;
    OPCHANDLE removed = handles[0];
    ASSERT_EQ(items->RemoveItems(1, &removed, &errors), S_OK);
    CoTaskMemFree(errors);
    // The position is already at the end, so nothing can be skipped. After Reset, skipping one of
    // three succeeds, and the second Reset brings the removed item back to the front for the read
    // below.
    EXPECT_EQ(enumerator->Skip(5), S_FALSE);
    EXPECT_EQ(enumerator->Reset(), S_OK);
    EXPECT_EQ(enumerator->Skip(1), S_OK);
    EXPECT_EQ(enumerator->Reset(), S_OK);
    OPCITEMATTRIBUTES* records = nullptr;
    // The count pointer may be null here, where a single record is asked for.
    ASSERT_EQ(enumerator->Next(1, &records, nullptr), S_OK);
    EXPECT_EQ(records[0].hServer, handles[0]);
    FreeItemAttributes(records[0]);
    CoTaskMemFree(records);
    EXPECT_EQ(enumerator->Next(1, nullptr, nullptr), E_INVALIDARG);
}

// A clone has its own position and its own hold on the records, so neither the original's release
// nor another clone's reading affects it.
TEST_F(ItemAttributesTest, ACloneContinuesFromItsPositionAfterTheOriginalIsGone)
{
    CComQIPtr<IOPCItemMgt> items(Add(u"G", 100).group);
    AddItems(items, {kItemIds[0], kItemIds[1], kItemIds[2]});
    CComPtr<IEnumOPCItemAttributes> enumerator = Enumerator(items);
    ASSERT_TRUE(enumerator);
    // Only the move matters: the position is now 1, so a clone starts at the second item.
    Next(enumerator, 1);
    CComPtr<IEnumOPCItemAttributes> clone;
    ASSERT_EQ(enumerator->Clone(&clone), S_OK);
    enumerator.Release();
    CComPtr<IEnumOPCItemAttributes> cloneOfClone;
    // Taken before the first clone reads, so both stand at the second item. Reading the first to
    // its end must leave this one's two items unread.
    ASSERT_EQ(clone->Clone(&cloneOfClone), S_OK);
    EXPECT_EQ(Next(clone, 5).ids, (std::vector<std::u16string>{kItemIds[1], kItemIds[2]}));
    EXPECT_EQ(Next(cloneOfClone, 5).ids, (std::vector<std::u16string>{kItemIds[1], kItemIds[2]}));
}

TEST_F(ItemAttributesTest, CloneGroupCopiesTheItems)
{
    CAdded source = Add(u"Source", 100);
    CComQIPtr<IOPCItemMgt> items(source.group);
    const std::vector<OPCHANDLE> handles = AddItems(items, {kItemIds[0], kItemIds[1]}, VT_R8);
    IUnknown* unknown = nullptr;
    // The interface comes back as a raw pointer that already carries a reference; Attach takes it
    // over without adding another. The static_cast holds because the pointer is of the interface
    // asked for by IID.
    ASSERT_EQ(source.group->CloneGroup(u"Copy", IID_IOPCItemMgt, &unknown), S_OK);
    CComPtr<IOPCItemMgt> clone;
    clone.Attach(static_cast<IOPCItemMgt*>(unknown));
    CFetched copied = Next(Enumerator(clone), 5);
    ASSERT_EQ(copied.fetched, 2u);
    EXPECT_EQ(copied.ids, (std::vector<std::u16string>{kItemIds[0], kItemIds[1]}));
    // Client handles 100 and 101, the active flags TRUE and FALSE and the requested type carry
    // over, while the server handles must be new ones.
    for (ULONG i = 0; i < 2; ++i) {
        EXPECT_EQ(copied.records[i].hClient, 100u + i);
        EXPECT_EQ(copied.records[i].bActive, i == 0 ? TRUE : FALSE);
        EXPECT_EQ(copied.records[i].vtRequestedDataType, VT_R8);
        EXPECT_NE(copied.records[i].hServer, handles[i]);
    }
    // An empty group clones into an empty group.
    CAdded empty = Add(u"Empty", 100);
    // The pointer can be used again, as its earlier reference now belongs to clone.
    ASSERT_EQ(empty.group->CloneGroup(u"EmptyCopy", IID_IOPCItemMgt, &unknown), S_OK);
    // The test gives up its only reference, yet the group is still found by name below: the server
    // keeps it.
    unknown->Release();
    CComPtr<IUnknown> found;
    EXPECT_EQ(m_server->GetGroupByName(u"EmptyCopy", IID_IUnknown, &found), S_OK);
}

TEST_F(ItemAttributesTest, AnItemNamingAPropertyHasNoEngineeringUnits)
{
    CComQIPtr<IOPCItemMgt> items(Add(u"G", 100).group);
    // The ID is the data item's own ID, a dot and the property's name. The string has to stay
    // alive while AddItems reads its characters.
    const std::u16string property = std::u16string(kItemIds[2]) + u".DataType";
    AddItems(items, {property.c_str()});
    CFetched fetched = Next(Enumerator(items), 1);
    ASSERT_EQ(fetched.fetched, 1u);
    EXPECT_EQ(fetched.ids[0], property);
    EXPECT_EQ(fetched.records[0].vtCanonicalDataType, VT_I2);
    EXPECT_EQ(fetched.records[0].dwEUType, OPC_NOENUM);

    const std::u16string unknown = std::u16string(kItemIds[2]) + u".NoSuchProperty";
    OPCITEMDEF def{};
    def.szItemID = const_cast<LPWSTR>(unknown.c_str());
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // S_FALSE says that some item failed; the reason stands in that item's entry of errors.
    ASSERT_EQ(items->ValidateItems(1, &def, FALSE, &results, &errors), S_FALSE);
    EXPECT_EQ(errors[0], OPC_E_UNKNOWNITEMID);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
}

} // namespace
