/*
 * Sends probe messages through GLib's log and counts the test failures each one causes. A fake
 * reporter collects those failures, so an expected one is examined instead of failing this test.
 */
#include "platform/testsupport/GtkDiagnostics.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/testsupport/CXvfbDisplay.h"

namespace {

TEST(GtkDiagnostics, CriticalsAndTheToolkitsWarningsFailTheTest)
{
    test::XvfbDisplay();
    // Both domain and level matter: a warning fails for Gtk but not for dconf, and Gtk itself may
    // log a plain message.
    const struct {
        const char* domain;
        GLogLevelFlags level;
        bool fails;
    } cases[] = {
        {"Gtk", G_LOG_LEVEL_CRITICAL, true},   {"GLib-GIO", G_LOG_LEVEL_CRITICAL, true},
        {"Gtk", G_LOG_LEVEL_WARNING, true},    {"GLib-GObject", G_LOG_LEVEL_WARNING, true},
        {"dconf", G_LOG_LEVEL_WARNING, false}, {"Gtk", G_LOG_LEVEL_MESSAGE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.domain << " " << c.level);
        testing::TestPartResultArray results;
        {
            // The inner block ends the capture before the checks below run; otherwise their own
            // failures would land in results and go unseen.
            testing::ScopedFakeTestPartResultReporter capture(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            g_log(c.domain, c.level, "probe: assertion '%s' failed", "size >= 0");
        }
        ASSERT_EQ(results.size(), c.fails ? 1 : 0);
        if (c.fails) {
            // For the first case this is "Gtk-CRITICAL: probe: assertion 'size >= 0' failed".
            const std::string expected = std::string(c.domain) +
                                         (c.level == G_LOG_LEVEL_CRITICAL ? "-CRITICAL" : "-WARNING") +
                                         ": probe: assertion 'size >= 0' failed";
            EXPECT_THAT(results.GetTestPartResult(0).message(), testing::HasSubstr(expected));
        }
    }
}

} // namespace
