/*
 * Checks alarm definitions built from database rows: a digital one, and a limit one with four
 * subconditions, both read back through their interfaces. The digital create function is used in
 * two ways, to make a new object and to reload an existing one in place. The last test reloads one
 * definition over and over while another thread reads it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>

#include "ServerToolkit/RuntimeLIB/AE/DataChangeMonitor.h"
#include "ServerToolkit/RuntimeLIB/interfaces/IAlarmMonitor.h"
#include "ServerToolkit/RuntimeLIB/configuration/public/AlarmDefinition.h"
#include "ServerToolkit/RuntimeLIB/base/public/StringHelpers.h"

namespace {

// Clears the field and copies at most N - 1 characters, so a longer text is cut and the field
// still ends with a null.
template <size_t N> void Text(WCHAR (&field)[N], const std::u16string& text)
{
    std::memset(field, 0, sizeof field);
    text.copy(field, N - 1);
}

std::u16string Take(LPWSTR text)
{
    return StringFromCoTaskMem(text);
}

CDigitalAlarmDefinitionRow DigitalRow(LONG severity)
{
    CDigitalAlarmDefinitionRow row{};
    row.ID = 7;
    Text(row.Name, u"Pump fault");
    row.UpdateRate = 5;
    // Flags are stored as -1 for true. The definition hands them out as 1, which the tests check.
    row.ReturnToNormalEnable = -1;
    Text(row.ReturnToNormalMessageBody, u"Back to normal");
    row.Enable = -1;
    row.AlarmValue = 0;
    Text(row.MessageBody, u"Pump stopped");
    row.Severity = severity;
    row.AckRequired = -1;
    return row;
}

TEST(AlarmDefinition, DigitalRowAsRead)
{
    CComPtr<IOPCTKDigitalAlarmDefinition> digital;
    ASSERT_EQ(CreateDigitalAlarmDefinition(DigitalRow(500), &digital), S_OK);
    CComQIPtr<IOPCTKAlarmDefinition> common(digital.p);
    CComQIPtr<IOPCTKAlarmDefinitionFlags> flags(digital.p);
    ASSERT_TRUE(common && flags);
    // Where the expected answer is zero the variable starts at something else, 9 for the alarm
    // value and 1 for the deadband, so a getter that writes nothing is noticed.
    LONG id = 0, enable = 0, alarmValue = 9, severity = 0, ack = 0, rtn = 0;
    double rate = 0, deadband = 1;
    LPWSTR text = nullptr;
    EXPECT_EQ(common->GetId(&id), S_OK);
    EXPECT_EQ(id, 7);
    common->GetUpdateRate(&rate);
    EXPECT_EQ(rate, 5); // kept as stored
    common->GetDeadband(&deadband);
    EXPECT_EQ(deadband, 0);
    common->GetName(&text);
    EXPECT_EQ(Take(text), u"Pump fault");
    common->GetConditionName(&text);
    EXPECT_EQ(Take(text), u"DIGITAL_EXCEPTION");
    flags->GetReturnToNormalEnable(&rtn);
    EXPECT_EQ(rtn, 1); // -1 in the database
    flags->GetReturnToNormalMessage(&text);
    EXPECT_EQ(Take(text), u"Back to normal");
    digital->GetEnable(&enable);
    digital->GetAlarmValue(&alarmValue);
    digital->GetSeverity(&severity);
    digital->GetAckRequired(&ack);
    digital->GetMessage(&text);
    EXPECT_EQ(Take(text), u"Pump stopped");
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(alarmValue, 0);
    EXPECT_EQ(severity, 500);
    EXPECT_EQ(ack, 1);

    // A reload changes the same object; its ID stays.
    auto row = DigitalRow(900);
    row.ID = 8;
    // A non-null pointer on entry selects the reload of that object; the null pointer in the first
    // call made a new one. The separate variable lets the test see that the same object comes
    // back.
    IOPCTKDigitalAlarmDefinition* inout = digital.p;
    ASSERT_EQ(CreateDigitalAlarmDefinition(row, &inout), S_OK);
    EXPECT_EQ(inout, digital.p);
    digital->GetSeverity(&severity);
    EXPECT_EQ(severity, 900);
    common->GetId(&id);
    EXPECT_EQ(id, 7);
    // The definition makes the AE server's alarm monitor, once the AE side
    // registered how.
    CComPtr<IUnknown> monitor;
    RegisterAlarmMonitors();
    ASSERT_EQ(common->CreateMonitor(&monitor), S_OK);
    EXPECT_TRUE(CComQIPtr<IOPCTKAlarmMonitor>(monitor));
    EXPECT_TRUE(CComQIPtr<IAlarmMonitorMarker>(monitor));
}

TEST(AlarmDefinition, LimitRowAsRead)
{
    CLimitAlarmDefinitionRow row{};
    row.ID = 3;
    Text(row.Name, u"Tank level");
    row.UpdateRate = 2;
    row.Deadband = 1.5;
    const char16_t* messages[] = {u"lolo", u"lo", u"hi", u"hihi"};
    // The two flags follow different patterns, enabled at 0 and 2 but acknowledged at 0 and 1, so
    // mixing them up would show at indexes 1 and 2. Values run 0, 10, 20, 30 and severities 100 to
    // 103, so a wrong index shows as well.
    for (int i = 0; i < 4; ++i) {
        auto& sub = row.SubConditions[i];
        sub.Enable = SHORT(i % 2 == 0 ? -1 : 0);
        sub.Value = 10.0 * i;
        Text(sub.MessageBody, messages[i]);
        sub.Severity = 100 + i;
        sub.AckRequired = SHORT(i < 2 ? -1 : 0);
    }
    CComPtr<IOPCTKLimitAlarmDefinition> limit;
    ASSERT_EQ(CreateLimitAlarmDefinition(row, &limit), S_OK);
    CComQIPtr<IOPCTKAlarmDefinition> common(limit.p);
    LPWSTR text = nullptr;
    common->GetConditionName(&text);
    EXPECT_EQ(Take(text), u"LIMIT_EXCEEDED");
    double deadband = 0;
    common->GetDeadband(&deadband);
    EXPECT_EQ(deadband, 1.5);
    for (LONG i = 0; i < 4; ++i) {
        // 5 is neither 0 nor 1, so it cannot pass for a flag that was really read.
        LONG enable = 5, severity = 0, ack = 5;
        double value = -1;
        EXPECT_EQ(limit->GetEnable(i, &enable), S_OK);
        limit->GetSeverity(i, &severity);
        limit->GetAckRequired(i, &ack);
        limit->GetValue(i, &value);
        limit->GetMessage(i, &text);
        EXPECT_EQ(enable, i % 2 == 0 ? 1 : 0);
        EXPECT_EQ(severity, 100 + i);
        EXPECT_EQ(ack, i < 2 ? 1 : 0);
        EXPECT_EQ(value, 10.0 * i);
        EXPECT_EQ(Take(text), messages[i]);
    }
    LONG severity = 0;
    // Valid indexes are 0 to 3; the getter is tried just above the range and the setter just below
    // it.
    EXPECT_EQ(limit->GetSeverity(4, &severity), E_INVALIDARG);
    EXPECT_EQ(limit->SetSeverity(-1, 5), E_INVALIDARG);
}

} // namespace

namespace {

// The AE server reads texts while a reload replaces them.
TEST(AlarmDefinition, TextsStayWholeWhileAReloadReplacesThem)
{
    // The two messages differ in length, so each reload has to replace a text by one of another
    // size.
    CDigitalAlarmDefinitionRow rows[] = {DigitalRow(1), DigitalRow(2)};
    Text(rows[1].MessageBody, u"A much longer message than the first one, to move the text");
    CComPtr<IOPCTKDigitalAlarmDefinition> digital;
    ASSERT_EQ(CreateDigitalAlarmDefinition(rows[0], &digital), S_OK);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            LPWSTR message = nullptr;
            LONG severity = 0;
            digital->GetMessage(&message);
            digital->GetSeverity(&severity);
            const std::u16string text = Take(message);
            // A whole text equals one of the two rows, and anything else counts as torn. The
            // severity is read to add load but is not matched with the text, because a reload may
            // fall between the two calls.
            if (text != rows[0].MessageBody && text != rows[1].MessageBody) ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i) {
        IOPCTKDigitalAlarmDefinition* inout = digital.p;
        ASSERT_EQ(CreateDigitalAlarmDefinition(rows[i % 2], &inout), S_OK);
    }
    // The reader loops until it sees this flag, so it must be set before the join.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
