// The rules of alarm evaluation that need no runtime: message formats,
// limit levels and the monitor group's rate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ServerToolkit/RuntimeLIB/AE/AlarmMessageFormat.h"
#include "ServerToolkit/RuntimeLIB/AE/DataChangeMonitor.h"
#include "ServerToolkit/RuntimeLIB/AE/LimitAlarmEvaluator.h"

TEST(AlarmMessageFormat, SubstitutesTwoStringsAndNothingElse)
{
    const struct {
        const char16_t* format;
        const char16_t* message;
    } cases[] = {
        {u"%s %s", u"Tank 1 level high"},
        {u"%s: %s!", u"Tank 1: level high!"},
        {u"%s", u"Tank 1"},
        {u"", u""},
        {u"100%% %s", u"100% Tank 1"},
        // Specifiers that would read arguments that are not there stay text.
        {u"%s %s %s %n %d %x %ls %", u"Tank 1 level high %s %n %d %x %ls %"},
        {u"%%s %s", u"%s Tank 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format, c.format + std::char_traits<char16_t>::length(c.format)));
        EXPECT_EQ(FormatAlarmMessage(c.format, u"Tank 1", u"level high"), c.message);
    }
}

TEST(LimitAlarmEvaluator, LevelOfValue)
{
    const std::array<double, 4> limits{10, 20, 80, 90};
    const std::array<bool, 4> all{true, true, true, true};
    const double nan = std::nan("");
    const struct {
        double x;
        std::array<bool, 4> enabled;
        int level;
    } cases[] = {
        {10, all, 0},
        {5, all, 0},
        {20, all, 1},
        {20.5, all, 2},
        {79.9, all, 2},
        {80, all, 3},
        {90, all, 4},
        {95, all, 4},
        {nan, all, 0},
        // A disabled level passes the value on to the next enabled one.
        {5, {false, true, true, true}, 1},
        {95, {true, true, true, false}, 3},
        {5, {false, false, true, true}, 2},
        {95, {true, true, false, false}, 2},
        {15, {true, false, true, true}, 2},
        {85, {true, true, false, true}, 2},
        {nan, {false, true, true, true}, 1},
        // Not a number never reads as normal: with no low level it keeps the state.
        {nan, {false, false, true, true}, LimitAlarmEvaluator::kKeepLevel},
        {nan, {false, false, false, false}, LimitAlarmEvaluator::kKeepLevel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(LimitAlarmEvaluator::LevelOf(c.x, limits, c.enabled), c.level);
    }
}

TEST(DataChangeMonitor, UpdateRateInWholeMilliseconds)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        DWORD ms;
    } cases[] = {
        {0.5, 500},        {0.0004, 0},         {1.0, 1000},        {0, 0},    {-1, 0},
        {std::nan(""), 0}, {1e12, 0xFFFFFFFFu}, {inf, 0xFFFFFFFFu}, {-inf, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(DataChangeMonitor::UpdateRateMs(c.seconds), c.ms);
    }
}
