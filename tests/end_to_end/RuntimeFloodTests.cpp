// The runtime's service program, started by COM, under many client threads
// at once: runtime_flood_client (in a process of its own, on a state
// directory of its own) adds a group from each thread, validates large
// lists of unknown item IDs from all of them together, and then calls
// every group once. Every call must be answered as asked and every group
// must still answer: none of the client's connections may be cut off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/service/tests/ServiceTestSupport.h"

namespace {

TEST(RuntimeUnderManyClients, AnswersEveryCallAndEveryGroupFromEachApartment)
{
    constexpr const char* kThreads = "40";
    const struct {
        const char* apartment;
        std::vector<std::string> last; // after threads, calls and kilobytes
    } cases[] = {{"multithreaded", {}}, {"single-threaded", {"sta"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.apartment);
        const CServiceTestDir stateDir;
        std::vector<std::string> args{FLOOD_CLIENT_PROGRAM, kThreads, "4", "256"};
        args.insert(args.end(), c.last.begin(), c.last.end());
        const CRunResult run = RunProgram(args);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(std::string("failed 0 alive ") + kThreads + " of " + kThreads), std::string::npos)
            << run.out << run.err;
    }
}

} // namespace
