/*
 * Starts real X clients through the shell and judges them by what they print, so a refused client
 * shows up as empty output. The second test checks that an artifact path keeps its file name and
 * lies in a directory that exists.
 */
#include "platform/testsupport/CXvfbDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// The exit status is dropped. If popen fails, the pipe is null, the loop does not run, and the
// result is empty.
std::string Output(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) text += buffer;
    return text;
}

} // namespace

TEST(CXvfbDisplay, ServesClientsWithItsOwnCookieOnly)
{
    const test::CXvfbDisplay& display = test::XvfbDisplay();
    ASSERT_EQ(std::getenv("DISPLAY"), display.Name());
    EXPECT_STREQ(std::getenv("NO_AT_BRIDGE"), "1");
    // The first character of the name is cut off before the number: ":7" leads to the socket X7.
    EXPECT_TRUE(std::filesystem::exists("/tmp/.X11-unix/X" + display.Name().substr(1)));
    EXPECT_EQ(Output("xdotool getdisplaygeometry"), "1280 1024\n");
    // Another client without the cookie is refused.
    EXPECT_EQ(Output("XAUTHORITY=/dev/null xdotool getdisplaygeometry 2>/dev/null"), "");
    // One display per process: a second call hands back the same server.
    EXPECT_EQ(&test::XvfbDisplay(), &display);
}

TEST(CXvfbDisplay, ArtifactsGoBesideTheBuild)
{
    const std::string path = test::TestArtifactPath("probe.png");
    EXPECT_EQ(std::filesystem::path(path).filename(), "probe.png");
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path).parent_path()));
}
