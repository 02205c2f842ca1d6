// scripts/demo run without a terminal on the built programs, in a fresh
// state directory: the client process prints the demonstration items with
// good quality as the simulator's registers change, and the script stops
// the service it started.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/service/tests/ServiceTestSupport.h"

namespace {

TEST(DemoScript, ValuesArriveAndEverythingStops)
{
    CServiceTestDir stateDir;
    // Long enough for two counter changes on a loaded machine, where the
    // service and the client take a while to start.
    ::setenv("VELMORA_DEMO_SECONDS", "8", 1);
    ::setenv("VELMORA_BIN_DIR", DEMO_BIN_DIR, 1);
    const CRunResult run = RunProgram({"/usr/bin/env", "bash", DEMO_SCRIPT});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    std::set<std::string> items, counterValues;
    const std::regex line(R"((Demo\.\w+) +(\S+) +good +\d\d:\d\d:\d\d\.\d\d\d)");
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), line), end; it != end; ++it) {
        items.insert((*it)[1]);
        if ((*it)[1] == "Demo.Counter") counterValues.insert((*it)[2]);
    }
    EXPECT_EQ(items, (std::set<std::string>{"Demo.Counter", "Demo.Level", "Demo.Pump", "Demo.Wave"})) << run.out;
    EXPECT_GE(counterValues.size(), 2u) << run.out;

    const CRunResult query = RunSc({"query", "VelmoraRuntime Service"});
    EXPECT_NE(ScField(query.out, "STATE").find("STOPPED"), std::string::npos) << query.out;
}

} // namespace
