// Event records: what each record class puts into an ONEVENTSTRUCT, and the
// conversion of attribute values to the category's declared type.
#include "ServerToolkit/RuntimeLIB/AE/AEEvent.h"
#include "ServerToolkit/RuntimeLIB/AE/EventCategory.h"
#include "ServerToolkit/RuntimeLIB/tests/support/AETestSupport.h"

namespace {

// Takes the event type from the category, so the record class fits it. The category is set before
// the record is returned because SetAttribute fails on a record without one.
CComPtr<IAEEventRecord> Record(IAEComponent* manager, DWORD categoryId)
{
    CComPtr<IAEEventCategory> category;
    EXPECT_EQ(manager->GetCategory(categoryId, &category), S_OK);
    DWORD eventType = 0;
    category->GetEventType(&eventType);
    CComPtr<IAEEventRecord> record;
    EXPECT_EQ(CreateEventRecord(eventType, &record), S_OK);
    EXPECT_EQ(record->SetCategory(category), S_OK);
    return record;
}

} // namespace

TEST(AEEvent, SimpleAndTrackingRecordsFillTheirFields)
{
    CComPtr<IAEComponent> manager = aetest::NewManager();
    CComPtr<IAEEventRecord> simple = Record(manager, kCategorySystemMessage);
    const FILETIME time{5, 6};
    simple->SetSource(u"Dev.Item");
    simple->SetMessage(u"hello");
    simple->SetTime(&time);
    simple->SetSeverity(300);
    ONEVENTSTRUCT event{};
    // Asking for no attributes is valid and gives a zero count with a null array.
    ASSERT_EQ(simple->FillEventStruct(0, nullptr, &event), S_OK);
    EXPECT_EQ(std::u16string(event.szSource), u"Dev.Item");
    EXPECT_EQ(std::u16string(event.szMessage), u"hello");
    EXPECT_EQ(event.dwEventType, kSimpleEvent);
    EXPECT_EQ(event.dwEventCategory, kCategorySystemMessage);
    EXPECT_EQ(event.dwSeverity, 300u);
    EXPECT_EQ(event.ftTime.dwLowDateTime, 5u);
    // Fields that a simple event has no use for are empty strings, not null. The ASSERT comes
    // first because building a string from null is undefined.
    ASSERT_NE(event.szConditionName, nullptr);
    EXPECT_EQ(std::u16string(event.szConditionName), u"");
    EXPECT_EQ(std::u16string(event.szActorID), u"");
    EXPECT_EQ(event.dwNumEventAttrs, 0u);
    EXPECT_EQ(event.pEventAttributes, nullptr);
    FreeEventStruct(event);

    CComPtr<IAEEventRecord> tracking = Record(manager, kCategoryAdvancedControl);
    // The actor ID is set through a second interface of the same record, so it shows up in what
    // the first pointer fills.
    CComQIPtr<IAETrackingEventRecord> face(tracking);
    ASSERT_TRUE(face);
    face->SetActorID(u"operator");
    CComVariant value(2.5);
    EXPECT_EQ(tracking->SetAttribute(kAttributeNewValue, &value), S_OK);
    // Results follow the requested IDs one for one: the repeated ID gets its value twice, and the
    // one never set comes back as VT_EMPTY instead of failing the call.
    const DWORD ids[] = {kAttributeNewValue, kAttributePrevValue, kAttributeNewValue};
    ASSERT_EQ(tracking->FillEventStruct(3, ids, &event), S_OK);
    EXPECT_EQ(std::u16string(event.szActorID), u"operator");
    EXPECT_EQ(event.dwEventType, kTrackingEvent);
    ASSERT_EQ(event.dwNumEventAttrs, 3u);
    EXPECT_EQ(event.pEventAttributes[0].dblVal, 2.5);
    EXPECT_EQ(event.pEventAttributes[1].vt, VT_EMPTY);
    EXPECT_EQ(event.pEventAttributes[2].dblVal, 2.5);
    FreeEventStruct(event);
}

TEST(AEEvent, AttributesTakeTheCategorysType)
{
    CComPtr<IAEComponent> manager = aetest::NewManager();
    CComVariant value(1.5);
    const DWORD cv[] = {kAttributeCV};
    const struct {
        DWORD category;
        // The same double 1.5 is stored as a boolean under the digital category and stays a double
        // under the limit category.
        VARTYPE stored;
    } cases[] = {{kCategoryDigital, VT_BOOL}, {kCategoryLimit, VT_R8}};
    for (const auto& c : cases) {
        CComPtr<IAEEventRecord> record = Record(manager, c.category);
        ASSERT_EQ(record->SetAttribute(kAttributeCV, &value), S_OK);
        ONEVENTSTRUCT event{};
        ASSERT_EQ(record->FillEventStruct(1, cv, &event), S_OK);
        EXPECT_EQ(event.pEventAttributes[0].vt, c.stored);
        FreeEventStruct(event);
    }
    CComPtr<IAEEventRecord> record = Record(manager, kCategoryDigital);
    // The digital category refuses this attribute, although limit conditions accept it.
    EXPECT_EQ(record->SetAttribute(kAttributeDeadband, &value), E_FAIL);
    CComPtr<IAEEventRecord> bare;
    ASSERT_EQ(CreateEventRecord(kSimpleEvent, &bare), S_OK);
    // With no category there is no declared type to convert to, and the call fails with a
    // different code than for an attribute the category refuses.
    EXPECT_EQ(bare->SetAttribute(kAttributeCV, &value), E_NOINTERFACE);
}

TEST(AEEvent, CopyOfAnEventOwnsItsOwnMemory)
{
    CComPtr<IAEComponent> manager = aetest::NewManager();
    CComPtr<IAEEventRecord> record = Record(manager, kCategoryBatchStatus);
    CComVariant batch(7.0);
    record->SetAttribute(kAttributeBatchId, &batch);
    record->SetSource(u"src");
    const DWORD ids[] = {kAttributeBatchId};
    ONEVENTSTRUCT event{}, copy{};
    ASSERT_EQ(record->FillEventStruct(1, ids, &event), S_OK);
    ASSERT_EQ(CopyEventStruct(event, copy), S_OK);
    // Freed before the copy is read, so a string or attribute array shared by the two would be
    // gone by then.
    FreeEventStruct(event);
    EXPECT_EQ(std::u16string(copy.szSource), u"src");
    EXPECT_EQ(copy.pEventAttributes[0].dblVal, 7.0);
    FreeEventStruct(copy);
    // Freeing also clears the pointers, so the struct is left without dangling ones.
    EXPECT_EQ(copy.szSource, nullptr);
}
