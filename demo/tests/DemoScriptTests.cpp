// scripts/demo run without a terminal on the built programs, in a fresh
// state directory: the client process prints the demonstration items with
// good quality as the simulator's registers change, and the script stops
// the service it started.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <set>
#include <string>

#include <unistd.h>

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
    // Lines "Demo.<item> <value> good hh:mm:ss.mmm".
    const auto isTime = [](const std::string& t) {
        const std::string shape = "00:00:00.000";
        if (t.size() != shape.size()) return false;
        for (size_t i = 0; i < t.size(); ++i)
            if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) return false;
        return true;
    };
    std::istringstream lines(run.out);
    for (std::string text; std::getline(lines, text);) {
        std::istringstream fields(text);
        std::string name, value, quality, time;
        if (!(fields >> name >> value >> quality >> time) || name.rfind("Demo.", 0) != 0 || quality != "good" ||
            !isTime(time))
            continue;
        items.insert(name);
        if (name == "Demo.Counter") counterValues.insert(value);
        // A Boolean reads as in the configurator's monitor.
        if (name == "Demo.Pump") { EXPECT_TRUE(value == "0" || value == "1") << text; }
    }
    EXPECT_EQ(items, (std::set<std::string>{"Demo.Counter", "Demo.Level", "Demo.Pump", "Demo.Wave"})) << run.out;
    EXPECT_GE(counterValues.size(), 2u) << run.out;

    // The files it names are where it says: the service's output, and the
    // state directory it leaves.
    const std::string state = stateDir.Path();
    const std::string log = state + "/services/velmoraruntime%20service.log";
    EXPECT_NE(run.out.find("its output and errors: " + log + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(::access(log.c_str(), F_OK), 0) << log;
    EXPECT_NE(run.out.find("The state directory stays: " + state + " "), std::string::npos) << run.out;

    const CRunResult query = RunSc({"query", "VelmoraRuntime Service"});
    EXPECT_NE(ScField(query.out, "STATE").find("STOPPED"), std::string::npos) << query.out;
}

} // namespace
