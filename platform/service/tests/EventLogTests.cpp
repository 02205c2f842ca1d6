/*
 * Checks the event log calls against a writer that keeps events in memory. Sources are registered
 * through the narrow and the wide functions, events reported through them, and the collected list
 * compared with what was expected. Then come the refused calls, which must set their error codes
 * and add no event.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/service/EventLog.h"
#include "platform/win/WinError.h"

namespace {

// Comparable as a whole, so that one EXPECT_EQ covers the events and their order.
struct CEvent {
    std::string source;
    WORD type;
    std::string text;
    bool operator==(const CEvent&) const = default;
};

class CMemoryWriter : public svc::IEventLogWriter {
public:
    // The writer installs itself for its own lifetime and puts null back at the end, so that no
    // pointer to a test's local object stays behind.
    CMemoryWriter() { svc::SetEventLogWriter(this); }
    ~CMemoryWriter() override { svc::SetEventLogWriter(nullptr); }
    void Write(const std::string& source, WORD wType, const std::string& text) override
    {
        events.push_back({source, wType, text});
    }
    std::vector<CEvent> events;
};

TEST(EventLog, ReportsJoinedStringsUnderTheSourceName)
{
    CMemoryWriter writer;
    HANDLE source = RegisterEventSourceA(nullptr, "VelmoraRuntime Service");
    ASSERT_NE(source, nullptr);
    LPCSTR one[] = {"Service started"};
    // Two strings make one event, joined by a space: "Bad service request".
    LPCSTR two[] = {"Bad service", "request"};
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, one, nullptr));
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, two, nullptr));
    HANDLE wide = RegisterEventSourceW(u".", u"Velmora W");
    LPCWSTR text[] = {u"Service stopped"};
    EXPECT_TRUE(ReportEventW(wide, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, text, nullptr));

    const std::vector<CEvent> expected = {
        {"VelmoraRuntime Service", EVENTLOG_INFORMATION_TYPE, "Service started"},
        {"VelmoraRuntime Service", EVENTLOG_ERROR_TYPE, "Bad service request"},
        {"Velmora W", EVENTLOG_WARNING_TYPE, "Service stopped"},
    };
    EXPECT_EQ(writer.events, expected);

    // 0x40 is not an event type, and the next call promises one string but passes none; both are
    // invalid parameters.
    EXPECT_FALSE(ReportEventA(source, 0x40, 0, 0, nullptr, 1, 0, one, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(DeregisterEventSource(source));
    EXPECT_TRUE(DeregisterEventSource(wide));
    // The handle was given back above, so it must no longer work, nor be given back twice.
    EXPECT_FALSE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, one, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(DeregisterEventSource(source));
    // None of the refused calls reached the writer.
    EXPECT_EQ(writer.events.size(), expected.size());

    // A source on another machine is refused.
    EXPECT_EQ(RegisterEventSourceA("otherhost", "Velmora"), nullptr);
    EXPECT_EQ(RegisterEventSourceA(nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
