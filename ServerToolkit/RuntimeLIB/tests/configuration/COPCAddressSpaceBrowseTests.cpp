/*
 * Drives the browse and item property calls of an address space as a client would, and checks the
 * elements, continuation points, property entries and error codes that come back. The fixture adds
 * folders with known names to the base tree, and its Browse helper turns the returned memory into
 * comparable vectors. Paging tests feed the returned continuation point into the next call until
 * it is empty. TakeProperties takes over returned property entries and can pass their values on to
 * the test, which must then clear them.
 */
#include "ServerToolkit/RuntimeLIB/addressspace/COPCBranchPos.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafHandle.h"
#include "ServerToolkit/RuntimeLIB/addressspace/COPCLeafPos.h"
#include "ServerToolkit/RuntimeLIB/base/public/VariantHelpers.h"
#include "ServerToolkit/RuntimeLIB/tests/support/ConfigurationTestSupport.h"
#include "platform/opc/OpcError.h"

using namespace cfgtest;

namespace {

// One browse result in a form that EXPECT_EQ can compare member by member, within whole vectors.
struct Element {
    std::u16string name;
    std::u16string itemId;
    DWORD flags;
    bool operator==(const Element&) const = default;
};

// gtest prints elements through this operator when a comparison fails, which gives readable names
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Element& e)
{
    return out << win::Utf16ToUtf8(e.name) << "|" << win::Utf16ToUtf8(e.itemId) << "|" << e.flags;
}

// The comparable part of a property entry. Description and value are left out, because they are
// checked or released separately.
struct Property {
    DWORD id;
    VARTYPE type;
    std::u16string itemId;
    HRESULT error;
    bool operator==(const Property&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Property& p)
{
    return out << p.id << "|" << p.type << "|" << win::Utf16ToUtf8(p.itemId) << "|" << std::hex << p.error;
}

// Takes over one OPCITEMPROPERTIES: its entries, values kept by ID.
std::vector<Property> TakeProperties(OPCITEMPROPERTIES& properties, std::map<DWORD, VARIANT>* values = nullptr)
{
    std::vector<Property> result;
    for (DWORD i = 0; i < properties.dwNumProperties; ++i) {
        OPCITEMPROPERTY& p = properties.pItemProperties[i];
        result.push_back({p.dwPropertyID, p.vtDataType, StringFromCoTaskMem(p.szItemID), p.hrErrorID});
        // An entry that failed must not carry a description.
        if (FAILED(p.hrErrorID)) { EXPECT_EQ(p.szDescription, nullptr); }
        CoTaskMemFree(p.szDescription);
        // With a map, the VARIANT is copied bit by bit and its ownership moves to the caller, who
        // must call VariantClear on it. Without a map it is cleared here, so strings and arrays
        // inside it are not leaked.
        if (values)
            (*values)[p.dwPropertyID] = p.vValue;
        else
            VariantClear(&p.vValue);
    }
    // Frees the entry array alone. The OPCITEMPROPERTIES around it is part of a larger block that
    // the caller frees.
    CoTaskMemFree(properties.pItemProperties);
    return result;
}

// The available properties of a plain item, in the order they are listed.
const std::vector<DWORD> kBaseProperties = {1, 2, 3, 4, 5, 6, 5000, 5001, 5002, 5003, 5008};

// Adds under Device2: Paging (branches A and B, leaf L) and Filters (branch
// Ab, leaves Ax, aY, Axy, Bx).
class BrowseTest : public AddressSpaceTest {
protected:
    void SetUp() override
    {
        // The base class has to run first, since m_device2 and m_root are used as parents below.
        AddressSpaceTest::SetUp();
        auto paging = AddFolder(m_device2, u"Paging");
        AddFolder(paging, u"A");
        AddFolder(paging, u"B");
        AddLeaf(paging, u"L");
        auto filters = AddFolder(m_device2, u"Filters");
        AddFolder(filters, u"Ab");
        // Added in an order that differs from the listing: browsing gives Ax, Axy, aY, Bx, sorted
        // without regard to case. A plain comparison of character codes would put aY behind Bx.
        for (auto name : {u"Ax", u"aY", u"Axy", u"Bx"}) AddLeaf(filters, name);
        // Gives the root an item of its own beside the device folders.
        AddLeaf(m_root, u"Top");
    }

    // One Browse call; continuation is passed in and replaced by what comes back.
    HRESULT Browse(LPCWSTR itemId, std::u16string& continuation, OPCBROWSEFILTER filter, DWORD max,
                   std::vector<Element>& elements, LPCWSTR nameFilter = u"", BOOL all = FALSE, BOOL values = FALSE,
                   std::vector<DWORD> ids = {}, std::vector<std::vector<Property>>* properties = nullptr,
                   std::map<DWORD, VARIANT>* propertyValues = nullptr)
    {
        LPWSTR point = nullptr;
        // An empty continuation is passed as a null pointer, which starts a listing from the
        // beginning.
        if (!continuation.empty()) StringToCoTaskMem(continuation, &point);
        // TRUE and 99 are values that the call has to overwrite, so outputs left alone are
        // noticed.
        BOOL more = TRUE;
        DWORD count = 99;
        OPCBROWSEELEMENT* list = nullptr;
        HRESULT hr = m_unknown->Browse(const_cast<LPWSTR>(itemId), &point, max, filter, const_cast<LPWSTR>(nameFilter),
                                       const_cast<LPWSTR>(u""), all, values, DWORD(ids.size()), ids.data(), &more,
                                       &count, &list);
        // Stays FALSE even when a page leaves elements over, because the continuation point alone
        // says that there is more.
        EXPECT_FALSE(more);
        elements.clear();
        // After a failure the list is not read at all, and the result is empty.
        for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
            elements.push_back(
                {StringFromCoTaskMem(list[i].szName), StringFromCoTaskMem(list[i].szItemID), list[i].dwFlagValue});
            auto props = TakeProperties(list[i].ItemProperties, propertyValues);
            if (properties) properties->push_back(props);
        }
        CoTaskMemFree(list);
        // The point is both input and output: what the call left in it replaces the caller's
        // string, ready for the next page.
        continuation = StringFromCoTaskMem(point);
        return hr;
    }
};

} // namespace

TEST_F(BrowseTest, RootListsBranchesWithChildrenThenItems)
{
    std::u16string point;
    std::vector<Element> elements;
    ASSERT_EQ(Browse(u"", point, OPC_BROWSE_FILTER_ALL, 0, elements), S_OK);
    EXPECT_EQ(elements, (std::vector<Element>{{u"Device1", u"Device1", OPC_BROWSE_HASCHILDREN},
                                              {u"Device2", u"Device2", OPC_BROWSE_HASCHILDREN},
                                              {u"Top", u"Top", OPC_BROWSE_ISITEM}}));
    EXPECT_EQ(point, u"");

    // A and B are empty folders, so their flags are 0: neither an item nor a branch with children.
    ASSERT_EQ(Browse(u"Device2.Paging", point, OPC_BROWSE_FILTER_BRANCHES, 0, elements), S_OK);
    EXPECT_EQ(elements, (std::vector<Element>{{u"A", u"Device2.Paging.A", 0}, {u"B", u"Device2.Paging.B", 0}}));
    ASSERT_EQ(Browse(u"Device2.Paging", point, OPC_BROWSE_FILTER_ITEMS, 0, elements), S_OK);
    EXPECT_EQ(elements, (std::vector<Element>{{u"L", u"Device2.Paging.L", OPC_BROWSE_ISITEM}}));
    // 4 is none of the three defined filters. It selects nothing and is not reported as an error.
    ASSERT_EQ(Browse(u"", point, OPCBROWSEFILTER(4), 0, elements), S_OK);
    EXPECT_TRUE(elements.empty());

    // Status exists but is an item, so it cannot be browsed into and gets the same answer as a
    // name that does not exist.
    EXPECT_EQ(Browse(u"Device1.Status", point, OPC_BROWSE_FILTER_ALL, 0, elements), OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(Browse(u"Device1.Nowhere", point, OPC_BROWSE_FILTER_ALL, 0, elements), OPC_E_UNKNOWNITEMID);
}

TEST_F(BrowseTest, PagesWithContinuationPointsAndEndsWithAnEmptyOne)
{
    std::u16string point;
    std::vector<Element> elements;
    // One element a page needs three calls for A, B and L. The returned point names the element
    // that comes next, and a leading dot marks it as a leaf: "B" after the first page, ".L" after
    // the second.
    ASSERT_EQ(Browse(u"Device2.Paging", point, OPC_BROWSE_FILTER_ALL, 1, elements), S_OK);
    EXPECT_EQ(elements, (std::vector<Element>{{u"A", u"Device2.Paging.A", 0}}));
    EXPECT_EQ(point, u"B");
    ASSERT_EQ(Browse(u"Device2.Paging", point, OPC_BROWSE_FILTER_ALL, 1, elements), S_OK);
    EXPECT_EQ(elements, (std::vector<Element>{{u"B", u"Device2.Paging.B", 0}}));
    EXPECT_EQ(point, u".L");
    ASSERT_EQ(Browse(u"Device2.Paging", point, OPC_BROWSE_FILTER_ALL, 1, elements), S_OK);
    EXPECT_EQ(elements, (std::vector<Element>{{u"L", u"Device2.Paging.L", OPC_BROWSE_ISITEM}}));
    EXPECT_EQ(point, u""); // not the client's ".L": continuing would loop

    // Exactly as many branches as asked for, branches only: no continuation.
    ASSERT_EQ(Browse(u"Device2.Paging", point, OPC_BROWSE_FILTER_BRANCHES, 2, elements), S_OK);
    EXPECT_EQ(elements.size(), 2u);
    EXPECT_EQ(point, u"");

    // A continuation point of the wrong kind for the filter.
    point = u".L";
    EXPECT_EQ(Browse(u"Device2.Paging", point, OPC_BROWSE_FILTER_BRANCHES, 1, elements),
              OPC_E_INVALIDCONTINUATIONPOINT);
    point = u"B";
    // The error is also given in the other direction: a point without the dot means a branch, and
    // an items-only listing has none to resume at.
    EXPECT_EQ(Browse(u"Device2.Paging", point, OPC_BROWSE_FILTER_ITEMS, 1, elements), OPC_E_INVALIDCONTINUATIONPOINT);

    // A branch named by the continuation point is gone: the items follow.
    point = u"Gone";
    ASSERT_EQ(Browse(u"Device2.Paging", point, OPC_BROWSE_FILTER_ALL, 0, elements), S_OK);
    EXPECT_EQ(elements, (std::vector<Element>{{u"L", u"Device2.Paging.L", OPC_BROWSE_ISITEM}}));
}

TEST_F(BrowseTest, ContinuingToTheEndListsEveryElementOnce)
{
    const struct {
        OPCBROWSEFILTER filter;
        const char16_t* nameFilter;
        std::vector<std::u16string> names;
    } cases[] = {
        {OPC_BROWSE_FILTER_ALL, u"", {u"Ab", u"Ax", u"Axy", u"aY", u"Bx"}},
        {OPC_BROWSE_FILTER_ITEMS, u"", {u"Ax", u"Axy", u"aY", u"Bx"}},
        {OPC_BROWSE_FILTER_BRANCHES, u"", {u"Ab"}},
        {OPC_BROWSE_FILTER_ALL, u"A*", {u"Ab", u"Ax", u"Axy", u"aY"}},
    };
    for (const auto& c : cases) {
        // Page sizes from 1 to 6 lie below, at and above the number of elements, and they also put
        // a page end exactly between branch Ab and the first leaf.
        for (DWORD max = 1; max <= 6; ++max) {
            SCOPED_TRACE(testing::Message() << c.filter << " " << win::Utf16ToUtf8(c.nameFilter) << " " << max);
            std::u16string point;
            std::vector<std::u16string> names;
            // The longest listing has five elements, so ten calls are ample. The cap keeps a point
            // that stays non-empty from looping forever, and the check after the loop then fails.
            for (int call = 0; call < 10; ++call) {
                std::vector<Element> elements;
                ASSERT_EQ(Browse(u"Device2.Filters", point, c.filter, max, elements, c.nameFilter), S_OK);
                EXPECT_LE(elements.size(), max);
                for (const auto& e : elements) names.push_back(e.name);
                if (point.empty()) break;
            }
            EXPECT_TRUE(point.empty());
            // Joined pages must equal the full listing in order. With max 2 and no name filter
            // they are Ab and Ax, then Axy and aY, then Bx.
            EXPECT_EQ(names, c.names);
        }
    }
}

TEST_F(BrowseTest, InternalCodesDoNotReachTheClientAsOPCCodes)
{
    // 0xC0040402 ends enumerations inside the runtime, 0xC0040403 is its
    // "not in the table"; to a client they would mean other things.
    for (HRESULT internal : {OPC_E_NOBUFFERING, OPC_E_INVALIDCONTINUATIONPOINT}) {
        // Makes the test address space fail with this code in the middle of the browse.
        m_space->m_flagsFailure = internal;
        std::u16string point;
        std::vector<Element> elements;
        EXPECT_EQ(Browse(u"", point, OPC_BROWSE_FILTER_BRANCHES, 0, elements), E_FAIL);
    }
    // Running out of memory means the same inside and outside, so this code passes through
    // unchanged.
    m_space->m_flagsFailure = E_OUTOFMEMORY;
    std::u16string point;
    std::vector<Element> elements;
    EXPECT_EQ(Browse(u"", point, OPC_BROWSE_FILTER_BRANCHES, 0, elements), E_OUTOFMEMORY);
}

TEST_F(BrowseTest, NameFiltersUseWildcardsWithoutCase)
{
    // "A?" needs exactly two characters, so it takes Ab, Ax and aY but not Axy. "*x" needs the x
    // at the end, which drops Axy again.
    const struct {
        const char16_t* filter;
        std::vector<std::u16string> names;
    } cases[] = {
        {u"*", {u"Ab", u"Ax", u"Axy", u"aY", u"Bx"}},
        {u"", {u"Ab", u"Ax", u"Axy", u"aY", u"Bx"}},
        {u"A?", {u"Ab", u"Ax", u"aY"}},
        {u"*x", {u"Ax", u"Bx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.filter));
        std::u16string point;
        std::vector<Element> elements;
        ASSERT_EQ(Browse(u"Device2.Filters", point, OPC_BROWSE_FILTER_ALL, 0, elements, c.filter), S_OK);
        std::vector<std::u16string> names;
        for (const auto& e : elements) names.push_back(e.name);
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(BrowseTest, VendorFilterDropsWhatTheAddressSpaceRefuses)
{
    // Null and the empty string both mean that no vendor filter is set. The call is made directly
    // because the Browse helper has a fixed vendor argument.
    for (LPCWSTR vendor : {static_cast<LPCWSTR>(nullptr), u"", u"Ax"}) {
        // Forgets the queries of the previous round, so that the counts below belong to this call.
        m_space->m_vendorFlags.clear();
        LPWSTR point = nullptr;
        BOOL more = FALSE;
        DWORD count = 0;
        OPCBROWSEELEMENT* list = nullptr;
        ASSERT_EQ(m_unknown->Browse(const_cast<LPWSTR>(u"Device2.Filters"), &point, 0, OPC_BROWSE_FILTER_ALL, nullptr,
                                    const_cast<LPWSTR>(vendor), FALSE, FALSE, 0, nullptr, &more, &count, &list),
                  S_OK);
        std::vector<std::u16string> names;
        for (DWORD i = 0; i < count; ++i) {
            names.push_back(StringFromCoTaskMem(list[i].szName));
            CoTaskMemFree(list[i].szItemID);
        }
        CoTaskMemFree(list);
        CoTaskMemFree(point);
        if (vendor == nullptr || *vendor == 0) {
            EXPECT_TRUE(m_space->m_vendorFlags.empty()); // no filter: not asked
            EXPECT_EQ(names.size(), 5u);
        } else {
            // The address space is asked once for each of the five elements, the branch included.
            // It refuses Ax and Axy, which leaves three names.
            EXPECT_EQ(m_space->m_vendorFlags, std::vector<BOOL>(5, FALSE));
            EXPECT_EQ(names, (std::vector<std::u16string>{u"Ab", u"aY", u"Bx"}));
        }
    }
}

TEST_F(BrowseTest, ItemsCarryTheirPropertiesWhenAsked)
{
    std::u16string point;
    std::vector<Element> elements;
    std::vector<std::vector<Property>> properties;
    ASSERT_EQ(Browse(u"Device1", point, OPC_BROWSE_FILTER_ITEMS, 0, elements, u"", TRUE, FALSE, {}, &properties), S_OK);
    ASSERT_EQ(properties.size(), 1u);
    std::vector<DWORD> ids;
    for (const auto& p : properties[0]) ids.push_back(p.id);
    EXPECT_EQ(ids, kBaseProperties);
    // The value property, second in the list, has the type of the item itself instead of a fixed
    // one.
    EXPECT_EQ(properties[0][1], (Property{2, VT_BOOL, u"Device1.Status.Value", S_OK}));

    properties.clear();
    std::map<DWORD, VARIANT> values;
    // The entries come back in the order requested, 100 before 1. The unknown 999 fails in its own
    // entry and turns the overall result into S_FALSE, while its neighbours are still filled in.
    EXPECT_EQ(Browse(u"Device1.Folder", point, OPC_BROWSE_FILTER_ITEMS, 0, elements, u"", FALSE, TRUE, {100, 1, 999},
                     &properties, &values),
              S_FALSE);
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties[0], (std::vector<Property>{{100, VT_BSTR, u"Device1.Folder.Value.EUUnits", S_OK},
                                                    {1, VT_I2, u"Device1.Folder.Value.DataType", S_OK},
                                                    {999, VT_EMPTY, u"", OPC_E_INVALID_PID}}));
    ASSERT_EQ(values[100].vt, VT_BSTR);
    EXPECT_EQ(std::u16string(values[100].bstrVal), u"bar");
    EXPECT_EQ(values[1].vt, VT_I2);
    // The data type property holds a VARTYPE number as its value, so the entry is VT_I2 and the
    // number in it is VT_R4.
    EXPECT_EQ(values[1].iVal, VT_R4);
    EXPECT_EQ(values[999].vt, VT_EMPTY);
    // The values were handed over by TakeProperties, so the test has to release them.
    for (auto& [id, value] : values) VariantClear(&value);

    // Without values the entries are described but empty.
    values.clear();
    EXPECT_EQ(Browse(u"Device1.Folder", point, OPC_BROWSE_FILTER_ITEMS, 0, elements, u"", FALSE, FALSE, {100, 1},
                     nullptr, &values),
              S_OK);
    EXPECT_EQ(values.size(), 2u);
    // These VARIANTs are empty and own nothing, so they need no clearing.
    for (auto& [id, value] : values) EXPECT_EQ(value.vt, VT_EMPTY) << id;
}

TEST_F(BrowseTest, GetPropertiesReturnsEveryAvailablePropertyWithValues)
{
    LPWSTR items[] = {const_cast<LPWSTR>(u"Device1.Folder.Value"), const_cast<LPWSTR>(u"Device1.Nowhere")};
    OPCITEMPROPERTIES* result = nullptr;
    // One good and one unknown item: the call returns S_FALSE, and each item has its own error
    // code.
    ASSERT_EQ(m_unknown->GetProperties(2, items, TRUE, 0, nullptr, &result), S_FALSE);
    std::map<DWORD, VARIANT> values;
    auto properties = TakeProperties(result[0], &values);
    EXPECT_EQ(result[0].hrErrorID, S_OK);
    EXPECT_EQ(result[1].hrErrorID, OPC_E_INVALIDITEMID);
    EXPECT_EQ(result[1].dwNumProperties, 0u);
    // The second item has no entries and those of the first were freed by TakeProperties, so the
    // outer block is all that is left. It has to stay until both results have been read.
    CoTaskMemFree(result);

    // The base properties plus 100, which this item has in addition; it is sorted in by its ID.
    std::vector<DWORD> expected = {1, 2, 3, 4, 5, 6, 100, 5000, 5001, 5002, 5003, 5008};
    std::vector<DWORD> ids;
    for (const auto& p : properties) ids.push_back(p.id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(properties[6], (Property{100, VT_BSTR, u"Device1.Folder.Value.EUUnits", S_OK}));
    EXPECT_EQ(values[1].vt, VT_I2);
    EXPECT_EQ(values[1].iVal, VT_R4);
    EXPECT_EQ(values[5].lVal, 3);
    EXPECT_EQ(values[6].fltVal, 2.0f);
    EXPECT_EQ(std::u16string(values[100].bstrVal), u"bar");
    EXPECT_EQ(std::u16string(values[5000].bstrVal), u"Device1.Folder.Value");
    EXPECT_EQ(std::u16string(values[5001].bstrVal), u"Value");
    EXPECT_EQ(std::u16string(values[5003].bstrVal), VarTypeName(VT_R4));
    for (auto& [id, value] : values) VariantClear(&value);

    // No items, and a property count of 1 without a list of IDs, are both refused before any
    // result is produced.
    EXPECT_EQ(m_unknown->GetProperties(0, items, FALSE, 0, nullptr, &result), E_INVALIDARG);
    EXPECT_EQ(m_unknown->GetProperties(1, items, FALSE, 1, nullptr, &result), E_INVALIDARG);
}

TEST_F(BrowseTest, QueryAvailablePropertiesInAscendingOrder)
{
    DWORD count = 0;
    DWORD* ids = nullptr;
    LPWSTR* descriptions = nullptr;
    VARTYPE* types = nullptr;
    ASSERT_EQ(m_unknown->QueryAvailableProperties(u"Device1.Status", &count, &ids, &descriptions, &types), S_OK);
    EXPECT_EQ(std::vector<DWORD>(ids, ids + count), kBaseProperties);
    EXPECT_EQ(types[1], VT_BOOL); // the value has the item's type
    EXPECT_EQ(std::u16string(descriptions[0]), u"Item Canonical Data Type");
    EXPECT_EQ(std::u16string(descriptions[10]), u"Data Expired");
    // Each description is an allocation of its own and must be freed before the array that points
    // to it.
    for (DWORD i = 0; i < count; ++i) CoTaskMemFree(descriptions[i]);
    CoTaskMemFree(ids);
    CoTaskMemFree(descriptions);
    CoTaskMemFree(types);

    // A property has no properties of its own; branches and unknown IDs have none.
    ASSERT_EQ(m_unknown->QueryAvailableProperties(u"Device1.Folder.Value.EUUnits", &count, &ids, &descriptions, &types),
              S_OK);
    // Success with a count of zero, unlike the branch below, which is an error.
    EXPECT_EQ(count, 0u);
    CoTaskMemFree(ids);
    CoTaskMemFree(descriptions);
    CoTaskMemFree(types);
    EXPECT_EQ(m_unknown->QueryAvailableProperties(u"Device1.Folder", &count, &ids, &descriptions, &types),
              OPC_E_INVALIDITEMID);
    // The variable still held the address freed above, so null proves that the failed call reset
    // it.
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(m_unknown->QueryAvailableProperties(u"Device1.Folder.Value", nullptr, &ids, &descriptions, &types),
              E_INVALIDARG);
}

TEST_F(BrowseTest, LookupItemIDsOfProperties)
{
    DWORD requested[] = {1, 100};
    LPWSTR* itemIds = nullptr;
    HRESULT* errors = nullptr;
    // Property 1 is refused here although browsing reports an item ID for it, so the two calls do
    // not agree on which properties can be looked up. Property 100 works in both.
    ASSERT_EQ(m_unknown->LookupItemIDs(u"Device1.Folder.Value", 2, requested, &itemIds, &errors), S_FALSE);
    EXPECT_EQ(errors[0], OPC_E_INVALID_PID);
    EXPECT_EQ(itemIds[0], nullptr);
    EXPECT_EQ(errors[1], S_OK);
    EXPECT_EQ(StringFromCoTaskMem(itemIds[1]), u"Device1.Folder.Value.EUUnits");
    CoTaskMemFree(itemIds);
    CoTaskMemFree(errors);

    DWORD euUnits[] = {100};
    // Status does not have this property, though the table knows it, and the answer is the same as
    // for an ID that cannot be looked up.
    ASSERT_EQ(m_unknown->LookupItemIDs(u"Device1.Status", 1, euUnits, &itemIds, &errors), S_FALSE);
    EXPECT_EQ(errors[0], OPC_E_INVALID_PID);
    CoTaskMemFree(itemIds);
    CoTaskMemFree(errors);

    // An unknown item fails the whole call and yields no arrays, whereas a bad property fails just
    // its own entry.
    EXPECT_EQ(m_unknown->LookupItemIDs(u"Device1.Nowhere", 1, euUnits, &itemIds, &errors), OPC_E_INVALIDITEMID);
    EXPECT_EQ(itemIds, nullptr);
    EXPECT_EQ(m_unknown->LookupItemIDs(u"Device1.Status", 0, euUnits, &itemIds, &errors), E_INVALIDARG);
}

TEST_F(BrowseTest, PropertyTable)
{
    // The full property table. The count is compared too, so a property added to the runtime must
    // also be added here.
    const struct {
        DWORD id;
        const char16_t* name;
        VARTYPE type;
        const char16_t* description;
    } rows[] = {
        {1, u"DataType", VT_I2, u"Item Canonical Data Type"},
        {2, u"Value", VT_EMPTY, u"Item Value"},
        {3, u"Quality", VT_I2, u"Item Quality"},
        {4, u"Timestamp", VT_DATE, u"Item Timestamp"},
        {5, u"AccessRights", VT_I4, u"Item Access Rights"},
        {6, u"ScanRate", VT_R4, u"Server Scan Rate"},
        {7, u"ItemEUType", VT_I4, u"Item EU Type"},
        {8, u"ItemEUInfo", VT_ARRAY | VT_BSTR, u"Item EU Info"},
        {100, u"EUUnits", VT_BSTR, u"EU Units"},
        {101, u"Description", VT_BSTR, u"Item Description"},
        {102, u"HighEU", VT_R8, u"High EU"},
        {103, u"LowEU", VT_R8, u"Low EU"},
        {104, u"HighIR", VT_R8, u"High Instrument Range"},
        {105, u"LowIR", VT_R8, u"Low Instrument Range"},
        {106, u"CloseLabel", VT_BSTR, u"Contact Close Label"},
        {107, u"OpenLabel", VT_BSTR, u"Contact Open Label"},
        {108, u"TimeZone", VT_I4, u"Item Timezone"},
        {200, u"DefDisplay", VT_BSTR, u"Default Display"},
        {201, u"FgColor", VT_I4, u"Current Foreground Color"},
        {202, u"BkColor", VT_I4, u"Current background Color"},
        {203, u"Blink", VT_BOOL, u"Current Blink"},
        {204, u"BMPFile", VT_BSTR, u"BMP File"},
        {205, u"SoundFile", VT_BSTR, u"Sound File"},
        {206, u"HTMLFile", VT_BSTR, u"HTML File"},
        {207, u"AVIFile", VT_BSTR, u"AVI File"},
        {300, u"CondStatus", VT_BSTR, u"Condition Status"},
        {301, u"AlQuickHelp", VT_BSTR, u"Alarm Quick Help"},
        {302, u"AlAreaList", VT_ARRAY | VT_BSTR, u"Alarm Area List"},
        {303, u"AlPrimArea", VT_BSTR, u"Primary Alarm Area"},
        {304, u"CondLogic", VT_BSTR, u"Condition Logic"},
        {305, u"LimExceeded", VT_BSTR, u"Limit Exceeded"},
        {306, u"Deadband", VT_R8, u"Deadband"},
        {307, u"HiHiLimit", VT_R8, u"HiHi Limit"},
        {308, u"HiLimit", VT_R8, u"Hi Limit"},
        {309, u"LoLimit", VT_R8, u"Lo Limit"},
        {310, u"LoLoLimit", VT_R8, u"LoLo Limit"},
        {311, u"ROCLimit", VT_R8, u"Rate of Change Limit"},
        {312, u"DevLimit", VT_R8, u"Deviation Limit"},
        {5000, u"ItemID", VT_BSTR, u"Item ID"},
        {5001, u"Name", VT_BSTR, u"Item Name"},
        {5002, u"UsageCnt", VT_I4, u"Tag Usage Count"},
        {5003, u"DataTypeStr", VT_BSTR, u"Data Type as String"},
        {5006, u"BackgroundPoll", VT_BOOL, u"Background Poll"},
        {5007, u"BackgroundPollRate", VT_I4, u"Background Poll Rate"},
        {5008, u"DataExpired", VT_BOOL, u"Data Expired"},
    };
    DWORD count = 0;
    EXPECT_EQ(m_space->GetPropertyCount(&count), S_OK);
    EXPECT_EQ(count, std::size(rows));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        DWORD id = 0;
        EXPECT_EQ(m_space->FindPropertyID(row.name, &id), S_OK);
        EXPECT_EQ(id, row.id);
        LPWSTR description = nullptr;
        // The leaf may be null because the description does not depend on the item. The same goes
        // for access rights and, except for property 2, for the type.
        EXPECT_EQ(m_space->GetLeafPropertyDescription(nullptr, row.id, &description), S_OK);
        EXPECT_EQ(StringFromCoTaskMem(description), row.description);
        DWORD rights = 0;
        EXPECT_EQ(m_space->GetLeafPropertyAccessRights(nullptr, row.id, &rights), S_OK);
        // 1 is OPC_READABLE: the properties can be read but not written.
        EXPECT_EQ(rights, 1u);
        if (row.id == 2) continue; // the item's own type
        VARTYPE type = 0;
        EXPECT_EQ(m_space->GetLeafPropertyDataType(nullptr, row.id, &type), S_OK);
        EXPECT_EQ(type, row.type);
    }
    // The first call repeats a name under a new ID, the second an ID under a new name. Both are
    // refused, since lookups go by either one and must stay unambiguous.
    EXPECT_EQ(m_space->AddProperty(u"Value", 9999, VT_I4, u"again"), E_FAIL);
    EXPECT_EQ(m_space->AddProperty(u"Other", 5000, VT_I4, u"again"), E_FAIL);
    DWORD id = 0;
    EXPECT_EQ(m_space->FindPropertyID(u"value", &id), E_FAIL); // names are exact

    COPCLeafHandle* leaf = nullptr;
    COPCBranchHandle* device1 = BranchHandle(nullptr, u"Device1");
    ASSERT_EQ(m_space->FindChildLeaf(device1, u"Status", &leaf), S_OK);
    // 50 is not an ID from the table, so there is no position from which to find the next one.
    EXPECT_EQ(m_space->GetNextAvailablePropertyID(leaf, 50, &id), E_INVALIDARG);
    // Handles that were looked up belong to the caller and have to be released, the leaf as well
    // as its branch.
    m_space->ReleaseLeafHandle(leaf);
    m_space->ReleaseBranchHandle(device1);
}

TEST_F(BrowseTest, HostileBrowseArgumentsGetClearAnswers)
{
    // Null out pointers: E_INVALIDARG, the others still set.
    LPWSTR point = nullptr;
    BOOL more = TRUE;
    DWORD count = 99;
    // An address that is not null but must not be read. It shows whether a failed call really
    // resets its output.
    auto* junk = reinterpret_cast<OPCBROWSEELEMENT*>(0x10);
    OPCBROWSEELEMENT* list = junk;
    EXPECT_EQ(m_unknown->Browse(nullptr, &point, 0, OPC_BROWSE_FILTER_ALL, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                nullptr, &count, &list),
              E_INVALIDARG);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(m_unknown->Browse(nullptr, nullptr, 0, OPC_BROWSE_FILTER_ALL, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                &more, &count, &list),
              E_INVALIDARG);
    EXPECT_FALSE(more);
    // Three property IDs are announced but the list is null.
    EXPECT_EQ(m_unknown->Browse(nullptr, &point, 0, OPC_BROWSE_FILTER_ITEMS, nullptr, nullptr, FALSE, FALSE, 3, nullptr,
                                &more, &count, &list),
              E_INVALIDARG);

    std::vector<Element> elements;
    // Item IDs that are no branch path.
    const std::u16string longName(100000, u'A');
    // A lone or doubled dot leaves an empty name in the path, the next two name properties of
    // items, and the star is taken literally and not expanded.
    for (const std::u16string& itemId :
         std::vector<std::u16string>{u".", u"Device2..Paging", u"Device1.Status.Value", u"Device1.Folder.Value.EUUnits",
                                     longName, u"Device1.*"}) {
        // Cut to 40 characters, or the long name would flood the failure message.
        SCOPED_TRACE(win::Utf16ToUtf8(itemId.substr(0, 40)));
        std::u16string none;
        EXPECT_EQ(Browse(itemId.c_str(), none, OPC_BROWSE_FILTER_ALL, 0, elements), OPC_E_UNKNOWNITEMID);
    }

    // Continuation points that name nothing: a branch point goes on with the
    // items, a leaf point ends the listing; the end is always an empty point.
    const struct {
        std::u16string point;
        OPCBROWSEFILTER filter;
        size_t expected;
    } points[] = {
        {u".", OPC_BROWSE_FILTER_ALL, 0},
        {u"..", OPC_BROWSE_FILTER_ITEMS, 0},
        {u".*", OPC_BROWSE_FILTER_ITEMS, 0},
        {u"*", OPC_BROWSE_FILTER_ALL, 1},
        {u"A.B", OPC_BROWSE_FILTER_ALL, 1},
        {longName, OPC_BROWSE_FILTER_ALL, 1},
        {u"." + longName, OPC_BROWSE_FILTER_ALL, 0},
        {u"\x0001", OPC_BROWSE_FILTER_BRANCHES, 0},
    };
    // Paging holds A, B and L. "*" and "A.B" do not start with a dot and so count as branch names;
    // neither exists, and the listing goes on with L, which gives 1. A leading dot means a leaf
    // that is not found, which gives 0. The control character gives 0 because the filter leaves
    // out the items.
    for (const auto& c : points) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.point.substr(0, 40)));
        std::u16string continuation = c.point;
        EXPECT_EQ(Browse(u"Device2.Paging", continuation, c.filter, 0, elements), S_OK);
        EXPECT_EQ(elements.size(), c.expected);
        EXPECT_EQ(continuation, u"");
    }

    // Malformed and expensive name filters match nothing or what they say.
    const struct {
        std::u16string filter;
        size_t expected;
    } filters[] = {{u"[", 0}, {u"[!", 0}, {u"A[a-", 0}, {std::u16string(10000, u'*'), 5}, {longName, 0}};
    // Unclosed brackets match nothing and cause no error. Ten thousand stars match the same five
    // names as a single one, and must do so without trying endless combinations.
    for (const auto& c : filters) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.filter.substr(0, 40)));
        std::u16string none;
        EXPECT_EQ(Browse(u"Device2.Filters", none, OPC_BROWSE_FILTER_ALL, 0, elements, c.filter.c_str()), S_OK);
        EXPECT_EQ(elements.size(), c.expected);
    }

    // Property IDs outside the table are per-entry failures.
    std::vector<std::vector<Property>> properties;
    std::u16string none;
    EXPECT_EQ(Browse(u"Device1", none, OPC_BROWSE_FILTER_ITEMS, 0, elements, u"", FALSE, TRUE, {0, 0xFFFFFFFF, 7},
                     &properties),
              S_FALSE);
    ASSERT_EQ(properties.size(), 1u);
    // 7 is in the property table, but Status does not offer it, so it fails in the same way as 0
    // and 0xFFFFFFFF.
    for (const auto& p : properties[0]) EXPECT_EQ(p.error, OPC_E_INVALID_PID);

    // The position objects that browsing creates must be gone by now, also after the calls that
    // failed.
    EXPECT_EQ(COPCBranchPos::GetLiveCount(), 0);
    EXPECT_EQ(COPCLeafPos::GetLiveCount(), 0);
}

TEST_F(BrowseTest, HostilePropertyArgumentsGetClearAnswers)
{
    // Null and unknown item IDs fail per entry.
    LPWSTR items[] = {nullptr, const_cast<LPWSTR>(u""), const_cast<LPWSTR>(u"Device1.Folder.Value.EUUnits"),
                      const_cast<LPWSTR>(u"Device1")};
    OPCITEMPROPERTIES* result = reinterpret_cast<OPCITEMPROPERTIES*>(0x10);
    ASSERT_EQ(m_unknown->GetProperties(4, items, TRUE, 0, nullptr, &result), S_FALSE);
    EXPECT_EQ(result[0].hrErrorID, OPC_E_INVALIDITEMID);
    EXPECT_EQ(result[1].hrErrorID, OPC_E_INVALIDITEMID);
    EXPECT_EQ(result[2].hrErrorID, S_OK); // a property item has no properties of its own
    EXPECT_EQ(result[2].dwNumProperties, 0u);
    EXPECT_EQ(result[3].hrErrorID, OPC_E_INVALIDITEMID);
    // No item has entries here, so freeing the outer block is enough.
    for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(result[i].pItemProperties, nullptr);
    CoTaskMemFree(result);
    // The old address was just freed. A fresh non-null value makes it visible that the refused
    // call sets the output to null.
    result = reinterpret_cast<OPCITEMPROPERTIES*>(0x10);
    EXPECT_EQ(m_unknown->GetProperties(1, nullptr, FALSE, 0, nullptr, &result), E_INVALIDARG);
    EXPECT_EQ(result, nullptr);

    DWORD count = 7;
    DWORD* ids = nullptr;
    LPWSTR* descriptions = nullptr;
    VARTYPE* types = nullptr;
    EXPECT_EQ(m_unknown->QueryAvailableProperties(nullptr, &count, &ids, &descriptions, &types), OPC_E_INVALIDITEMID);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(descriptions, nullptr);

    // The valid ID sits between two bad ones, to show that failing entries do not disturb their
    // neighbours.
    DWORD requested[] = {0xFFFFFFFF, 5000, 0};
    LPWSTR* itemIds = nullptr;
    HRESULT* errors = nullptr;
    EXPECT_EQ(m_unknown->LookupItemIDs(nullptr, 3, requested, &itemIds, &errors), OPC_E_INVALIDITEMID);
    EXPECT_EQ(itemIds, nullptr);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(m_unknown->LookupItemIDs(u"Device1.Status", 3, nullptr, &itemIds, &errors), E_INVALIDARG);
    ASSERT_EQ(m_unknown->LookupItemIDs(u"Device1.Status", 3, requested, &itemIds, &errors), S_FALSE);
    EXPECT_EQ(errors[0], OPC_E_INVALID_PID);
    EXPECT_EQ(errors[1], S_OK);
    // The item ID of a property is the ID of the item, a dot and the property's name from the
    // table, here ItemID for 5000.
    EXPECT_EQ(StringFromCoTaskMem(itemIds[1]), u"Device1.Status.ItemID");
    EXPECT_EQ(errors[2], OPC_E_INVALID_PID);
    EXPECT_EQ(itemIds[2], nullptr);
    CoTaskMemFree(itemIds);
    CoTaskMemFree(errors);

    EXPECT_EQ(COPCBranchPos::GetLiveCount(), 0);
    EXPECT_EQ(COPCLeafPos::GetLiveCount(), 0);
}
