// The AE catalogue: the nine categories with their attributes and condition
// names, the three condition definitions, and the manager's lookups.
#include "ServerToolkit/RuntimeLIB/AE/EventCategory.h"
#include "ServerToolkit/RuntimeLIB/tests/support/AETestSupport.h"

using aetest::NewManager;
using aetest::TakeStrings;

namespace {

// The defaulted comparison lets a whole attribute list be checked at once, its order and types
// included.
struct Attribute {
    DWORD id;
    std::u16string name;
    VARTYPE type;
    bool operator==(const Attribute&) const = default;
};

// Joins the three parallel arrays of the query into one list, entry by entry. The strings go
// through TakeStrings, while the id and type arrays are freed here after their values are copied.
std::vector<Attribute> Attributes(IAEEventCategory* category)
{
    DWORD count = 0;
    DWORD* ids = nullptr;
    LPWSTR* names = nullptr;
    VARTYPE* types = nullptr;
    EXPECT_EQ(category->QueryEventAttributes(&count, &ids, &names, &types), S_OK);
    std::vector<std::u16string> nameList = TakeStrings(count, names);
    std::vector<Attribute> result;
    for (DWORD i = 0; i < count; ++i) result.push_back({ids[i], nameList[i], types[i]});
    CoTaskMemFree(ids);
    CoTaskMemFree(types);
    return result;
}

// A failed lookup is recorded but does not end the test; the pointer returned is then null.
CComPtr<IAEEventCategory> Category(IAEComponent* manager, DWORD id)
{
    CComPtr<IAEEventCategory> category;
    EXPECT_EQ(manager->GetCategory(id, &category), S_OK);
    return category;
}

} // namespace

// The table holds the whole expected catalogue, and the attribute lists are compared in order. An
// attribute id does not fix the type: 0xEA000002 is a VT_R8 in Limit but a VT_BOOL in Digital.
TEST(AECatalogue, CategoriesCarryTheirAttributesInAscendingOrder)
{
    // Shared by all nine categories and first in each list, as it has the lowest id.
    const Attribute ack{0xEA000000, u"ACK COMMENT", VT_BSTR};
    // The event types are the OPC bits: 1 for simple, 2 for tracking and 4 for condition events.
    const struct {
        DWORD id;
        const char16_t* description;
        DWORD eventType;
        std::vector<Attribute> attributes;
    } cases[] = {
        {0xEC000100,
         u"Limit",
         4,
         {ack,
          {0xEA000002, u"CV", VT_R8},
          {0xEA000003, u"LIMIT VALUE EXCEEDED", VT_R8},
          {0xEA000004, u"NEXT LIM", VT_R8},
          {0xEA000005, u"PREV LIM", VT_R8},
          {0xEA000006, u"DEADBAND", VT_R8},
          {0xEA000007, u"LOOP DESC", VT_BSTR}}},
        {0xEC000101,
         u"Digital",
         4,
         {ack,
          {0xEA000002, u"CV", VT_BOOL},
          {0xEA000007, u"LOOP DESC", VT_BSTR},
          {0xEA000008, u"NORMAL STATE", VT_BOOL}}},
        {0xEC000102, u"Alarm Active", 4, {ack}},
        {0xEC000008,
         u"Operator Process Change",
         2,
         {ack,
          {0xEA00000F, u"PREV VALUE", VT_R8},
          {0xEA000010, u"NEW VALUE", VT_R8},
          {0xEA000011, u"NAME OF PARAMETER", VT_BSTR},
          {0xEA000012, u"COMMENT", VT_BSTR}}},
        {0xEC000009,
         u"System Configuration",
         2,
         {ack,
          {0xEA00000F, u"PREV VALUE", VT_R8},
          {0xEA000010, u"NEW VALUE", VT_R8},
          {0xEA000011, u"NAME OF PARAMETER", VT_BSTR}}},
        {0xEC00000A,
         u"Advanced Control",
         2,
         {ack,
          {0xEA00000F, u"PREV VALUE", VT_R8},
          {0xEA000010, u"NEW VALUE", VT_R8},
          {0xEA000011, u"NAME OF PARAMETER", VT_BSTR}}},
        {0xEC000007, u"System Message", 1, {ack}},
        {0xEC000006, u"Batch Status", 1, {ack, {0xEA00000D, u"BATCHID", VT_R8}}},
        {0xEC000005,
         u"Device Failure",
         1,
         {ack, {0xEA00000B, u"DEVICE NAME", VT_BSTR}, {0xEA00000C, u"ERROR CODE/STRING", VT_BSTR}}},
    };
    CComPtr<IAEComponent> manager = NewManager();
    for (const auto& c : cases) {
        // The id shows up in decimal in a failure message: 0xEC000100 reads 3959423232.
        SCOPED_TRACE(c.id);
        CComPtr<IAEEventCategory> category = Category(manager, c.id);
        // Stops here on a missing category, since the calls below go through the pointer.
        ASSERT_TRUE(category);
        LPWSTR description = nullptr;
        ASSERT_EQ(category->GetDescription(&description), S_OK);
        EXPECT_EQ(StringFromCoTaskMem(description), c.description);
        DWORD eventType = 0;
        category->GetEventType(&eventType);
        EXPECT_EQ(eventType, c.eventType);
        EXPECT_EQ(Attributes(category), c.attributes);
    }
}

// Condition names exist where the event type is 4. The simple category 0xEC000007 and the tracking
// category 0xEC00000A stand for the other two types and refuse the query. Limit answers with the
// names of all three conditions, while Digital and Alarm Active have one each.
TEST(AECatalogue, ConditionNamesOnlyOnConditionCategories)
{
    CComPtr<IAEComponent> manager = NewManager();
    const struct {
        DWORD id;
        HRESULT hr;
        std::vector<std::u16string> names;
    } cases[] = {
        {0xEC000100, S_OK, {u"ALARM_ACTIVE", u"DIGITAL_EXCEPTION", u"LIMIT_EXCEEDED"}},
        {0xEC000101, S_OK, {u"DIGITAL_EXCEPTION"}},
        {0xEC000102, S_OK, {u"ALARM_ACTIVE"}},
        {0xEC000007, E_INVALIDARG, {}},
        {0xEC00000A, E_INVALIDARG, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Both start out empty, so a refused query that leaves them untouched still compares equal
        // to the empty list of its row.
        DWORD count = 0;
        LPWSTR* names = nullptr;
        EXPECT_EQ(Category(manager, c.id)->QueryConditionNames(&count, &names), c.hr);
        EXPECT_EQ(TakeStrings(count, names), c.names);
    }
}

// The type of an attribute is looked up within a category, so the same id gives two answers here.
// An id already present in a category cannot be added again.
TEST(AECatalogue, AttributeTypesAndRefusedDuplicates)
{
    CComPtr<IAEComponent> manager = NewManager();
    VARTYPE type = VT_EMPTY;
    EXPECT_EQ(Category(manager, 0xEC000100)->GetAttributeType(0xEA000002, &type), S_OK);
    EXPECT_EQ(type, VT_R8);
    EXPECT_EQ(Category(manager, 0xEC000101)->GetAttributeType(0xEA000002, &type), S_OK);
    EXPECT_EQ(type, VT_BOOL);
    // LIMIT VALUE EXCEEDED belongs to Limit but not to Digital, so the id is unknown in this
    // category.
    EXPECT_EQ(Category(manager, 0xEC000101)->GetAttributeType(0xEA000003, &type), E_FAIL);

    CComPtr<IAEEventCategory> digital = Category(manager, 0xEC000101);
    // Both the name and the type differ from the present entry; the id alone makes it a duplicate,
    // and the entry keeps its first type.
    EXPECT_EQ(digital->AddAttribute(0xEA000002, u"other", VT_R8), E_FAIL);
    EXPECT_EQ(digital->GetAttributeType(0xEA000002, &type), S_OK);
    EXPECT_EQ(type, VT_BOOL);
}

// The mask is a sum of event type bits. An unknown bit is refused on its own but ignored beside a
// known one: 8 fails, while 9 = 8 + 1 returns the simple categories. Mask 7 returns all nine, in
// ascending order of id and so not grouped in the order of the first test's table.
TEST(AECatalogue, QueryEventCategoriesByMask)
{
    CComPtr<IAEComponent> manager = NewManager();
    const struct {
        DWORD mask;
        HRESULT hr;
        std::vector<DWORD> ids;
    } cases[] = {
        {0, E_INVALIDARG, {}},
        {8, E_INVALIDARG, {}},
        {9, S_OK, {0xEC000005, 0xEC000006, 0xEC000007}},
        {4, S_OK, {0xEC000100, 0xEC000101, 0xEC000102}},
        {2, S_OK, {0xEC000008, 0xEC000009, 0xEC00000A}},
        {7,
         S_OK,
         {0xEC000005, 0xEC000006, 0xEC000007, 0xEC000008, 0xEC000009, 0xEC00000A, 0xEC000100, 0xEC000101, 0xEC000102}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        DWORD count = 0;
        DWORD* ids = nullptr;
        LPWSTR* descriptions = nullptr;
        EXPECT_EQ(manager->QueryEventCategories(c.mask, &count, &ids, &descriptions), c.hr);
        // With a count of 0 both ends are the same pointer, so even a null array gives an empty
        // vector.
        EXPECT_EQ(std::vector<DWORD>(ids, ids + count), c.ids);
        // Only the number of descriptions is compared here; their texts are checked category by
        // category in the first test.
        EXPECT_EQ(TakeStrings(count, descriptions).size(), c.ids.size());
        CoTaskMemFree(ids);
    }
    CComPtr<IAEEventCategory> none;
    EXPECT_EQ(manager->GetCategory(0, &none), E_INVALIDARG);
}

// Covers the sub-conditions of each definition, the exact spelling that a lookup needs, and the
// values of a sub-condition that nobody has set yet.
TEST(AECatalogue, ConditionDefinitionsListSubConditionsInNameOrder)
{
    CComPtr<IAEComponent> manager = NewManager();
    const struct {
        const char16_t* name;
        std::vector<std::u16string> subConditions;
    } cases[] = {
        {u"LIMIT_EXCEEDED", {u"HI", u"HI_HI", u"LO", u"LO_LO"}},
        {u"ALARM_ACTIVE", {u"Default"}},
        {u"DIGITAL_EXCEPTION", {u"Default"}},
    };
    for (const auto& c : cases) {
        CComPtr<IAEConditionDefinition> definition;
        ASSERT_EQ(manager->GetConditionDefinition(c.name, &definition), S_OK);
        DWORD count = 0;
        LPWSTR* names = nullptr;
        ASSERT_EQ(definition->GetSubConditionNames(&count, &names), S_OK);
        EXPECT_EQ(TakeStrings(count, names), c.subConditions);
    }
    CComPtr<IAEConditionDefinition> definition;
    // Condition names are matched with their case, so the lower-case form of a known name is not
    // found.
    EXPECT_EQ(manager->GetConditionDefinition(u"limit_exceeded", &definition), E_FAIL);

    ASSERT_EQ(manager->GetConditionDefinition(u"ALARM_ACTIVE", &definition), S_OK);
    LPWSTR text = nullptr, description = nullptr;
    // Starts at a value other than the expected 0, so the check below proves that the call wrote
    // it.
    DWORD severity = 7;
    ASSERT_EQ(definition->GetSubCondition(u"Default", &text, &severity, &description), S_OK);
    EXPECT_EQ(StringFromCoTaskMem(text), u"");
    // An unset description must still be an allocated, empty string. The pointer is tested before
    // StringFromCoTaskMem takes it.
    EXPECT_NE(description, nullptr);
    EXPECT_EQ(StringFromCoTaskMem(description), u"");
    EXPECT_EQ(severity, 0u);
    // HI is a sub-condition of LIMIT_EXCEEDED only, so ALARM_ACTIVE does not know it.
    EXPECT_EQ(definition->GetSubCondition(u"HI", &text, &severity, &description), E_FAIL);

    // Setting the same name twice must not add a second entry: the count stays at 1.
    definition->SetSubCondition(u"Default", u"d1", 1, u"x");
    definition->SetSubCondition(u"Default", u"d2", 2, u"y");
    DWORD count = 0;
    LPWSTR* names = nullptr;
    definition->GetSubConditionNames(&count, &names);
    EXPECT_EQ(TakeStrings(count, names).size(), 1u);
}

// Conditions made for a source can be found, listed and enumerated. A Stop and Start of the
// manager then drops them but keeps the categories.
TEST(AECatalogue, SourceConditionsAndRestartKeepTheCatalogue)
{
    CComPtr<IAEComponent> manager = NewManager();
    CComPtr<IAEConditionDefinition> digital, limit;
    manager->GetConditionDefinition(u"DIGITAL_EXCEPTION", &digital);
    manager->GetConditionDefinition(u"LIMIT_EXCEEDED", &limit);
    CComPtr<IAECondition> first, second, found;
    ASSERT_EQ(manager->CreateSourceCondition(digital, u"Area", u"Dev.Item", &first), S_OK);
    // The source is known by now but has only the digital condition, so the lookup has to match
    // source and condition name together.
    EXPECT_EQ(manager->FindCondition(u"Dev.Item", u"LIMIT_EXCEEDED", &found), E_INVALIDARG);
    ASSERT_EQ(manager->CreateSourceCondition(limit, u"Area", u"Dev.Item", &second), S_OK);
    ASSERT_EQ(manager->FindCondition(u"Dev.Item", u"DIGITAL_EXCEPTION", &found), S_OK);
    // Compares pointers: the lookup returns the very object that was created.
    EXPECT_EQ(found, first);

    DWORD count = 0;
    LPWSTR* names = nullptr;
    ASSERT_EQ(manager->QuerySourceConditions(u"Dev.Item", &count, &names), S_OK);
    EXPECT_EQ(TakeStrings(count, names), (std::vector<std::u16string>{u"DIGITAL_EXCEPTION", u"LIMIT_EXCEEDED"}));
    EXPECT_EQ(manager->QuerySourceConditions(u"Other", &count, &names), E_INVALIDARG);

    AEConditionCursor* cursor = nullptr;
    ASSERT_EQ(manager->OpenConditionEnumeration(&cursor), S_OK);
    int seen = 0;
    // IsEnumerationDone answers S_FALSE while the cursor stands on a condition and S_OK past the
    // last one. It is asked before the first step, so an empty enumeration would count 0.
    for (; manager->IsEnumerationDone(cursor) == S_FALSE; manager->NextCondition(cursor)) ++seen;
    manager->CloseConditionEnumeration(cursor);
    EXPECT_EQ(seen, 2);

    CComPtr<IAEEventCategory> before;
    manager->GetCategory(0xEC000100, &before);
    CComQIPtr<IOPCComponentManagerInternal> control(manager);
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(control->Start(), S_OK);
    CComPtr<IAEEventCategory> after;
    manager->GetCategory(0xEC000100, &after);
    // The category must be the same object, not an equal one built anew. As before still holds its
    // reference, equal pointers cannot come from a reused address.
    EXPECT_EQ(before, after);
    ASSERT_EQ(manager->OpenConditionEnumeration(&cursor), S_OK);
    // Done right after opening: neither of the two source conditions outlived the restart.
    EXPECT_EQ(manager->IsEnumerationDone(cursor), S_OK);
    manager->CloseConditionEnumeration(cursor);
}

// Subscriptions and servers are kept as sets: removing one that is not registered is refused, and
// registering one twice counts once.
TEST(AECatalogue, SubscriptionAndServerSets)
{
    CComPtr<IAEComponent> manager = NewManager();
    // Plain pointers for looking into the two test objects, which the CComPtr variables below keep
    // alive even after the manager has let them go.
    aetest::RecordingSubscription* a = nullptr;
    aetest::RecordingSubscription* b = nullptr;
    CComPtr<IAEEventSubscription> subscriptionA = aetest::NewSubscription(&a);
    CComPtr<IAEEventSubscription> subscriptionB = aetest::NewSubscription(&b);
    EXPECT_EQ(manager->UnregisterSubscription(subscriptionA), E_INVALIDARG);
    manager->RegisterSubscription(subscriptionA);
    manager->RegisterSubscription(subscriptionB);

    aetest::CountingServer* counting = nullptr;
    CComPtr<IAEServerInternal> server = aetest::NewServer(&counting);
    // Only the second subscription belongs to the server, so removing the server's subscriptions
    // ends that one and leaves the first active.
    b->server = server;
    EXPECT_EQ(manager->RemoveServerSubscriptions(server), S_OK);
    EXPECT_FALSE(b->active);
    EXPECT_TRUE(a->active);
    // Already taken out together with its server, so there is nothing left to unregister.
    EXPECT_EQ(manager->UnregisterSubscription(subscriptionB), E_INVALIDARG);
    EXPECT_EQ(manager->UnregisterSubscription(subscriptionA), S_OK);
    EXPECT_FALSE(a->active);

    // The server is not registered yet, although a subscription named it as its own.
    EXPECT_EQ(manager->UnregisterServer(server), E_INVALIDARG);
    manager->RegisterServer(server);
    // The second registration must not add an entry, or ShutdownServers would reach the server
    // twice and the count below would be 2.
    manager->RegisterServer(server);
    CComQIPtr<IOPCComponentManagerInternal> control(manager);
    EXPECT_EQ(control->ShutdownServers(u"bye"), S_OK);
    EXPECT_EQ(counting->shutdowns, 1);
    EXPECT_EQ(manager->UnregisterServer(server), S_OK);
}
