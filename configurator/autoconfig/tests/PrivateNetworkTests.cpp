// Discovery with its real defaults (a broadcast to 255.255.255.255, port
// 502) inside a private network namespace, where the broadcast stays on the
// namespace's own loopback. The test runs this program again under
// `unshare -rn`; that child brings the loopback up, discovers once without
// a route for the broadcast and once with one, and writes what it found to
// a file the test then checks. Nothing here ever broadcasts from the host's
// network namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "configurator/autoconfig/ControllerList.h"
#include "configurator/autoconfig/ModbusTcpFrames.h"
#include "configurator/autoconfig/testsupport/CFakeControllerLan.h"
#include "platform/testsupport/CTempDir.h"
#include "platform/win/WinModule.h"

namespace {

constexpr char kChildFlag[] = "--discover-in-private-network";

std::string ShellQuote(const std::string& arg)
{
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The exit code of a shell command, -1 when it did not end normally.
int RunShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child, inside the namespace: one line per discovery result and entry.
int DiscoverInPrivateNetwork(const char* outputPath)
{
    std::ofstream out(outputPath);
    if (RunShell("ip link set lo up") != 0) return 3;
    using autoconfigtest::ControllerRegisters;
    autoconfigtest::CFakeControllerLan lan(
        {{"127.0.0.5", ControllerRegisters("STATION05")}, {"127.0.1.3", ControllerRegisters("STATION13")}}, "0.0.0.0",
        502);
    configauto::ControllerList list;
    {
        configauto::CModbusTcpClient client;
        out << "without route " << list.DiscoverControllers(client) << "\n";
    }
    if (RunShell("ip route add 255.255.255.255/32 dev lo") != 0) return 4;
    configauto::CModbusTcpClient client;
    out << "with route " << list.DiscoverControllers(client) << "\n";
    while (const configauto::ControllerEntry* entry = list.GetNext())
        out << configauto::FormatIPv4(entry->address) << " " << entry->name << "\n";
    return out ? 0 : 5;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(DiscoverControllers, BroadcastsWithDefaultsInPrivateNetwork)
{
    ASSERT_EQ(RunShell("command -v unshare >/dev/null && command -v ip >/dev/null"), 0)
        << "unshare (util-linux) and ip (iproute2) are needed: scripts/install-deps";
    if (RunShell("unshare -rn true 2>/dev/null") != 0)
        GTEST_SKIP() << "the kernel refuses a private network namespace here (unshare -rn)";
    char self[4096] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    test::CTempDir dir;
    const std::string output = dir.File("found.txt");
    ASSERT_EQ(RunShell("unshare -rn " + ShellQuote(self) + " " + kChildFlag + " " + ShellQuote(output)), 0)
        << ReadAll(output);
    EXPECT_EQ(ReadAll(output), "without route 2\n"
                               "with route 0\n"
                               "127.0.1.3 STATION13\n"
                               "127.0.0.5 STATION05\n");
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) return DiscoverInPrivateNetwork(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
