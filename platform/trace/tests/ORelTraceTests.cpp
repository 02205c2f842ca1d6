/*
 * Runs trace sources end to end: configures them in the registry, sends messages, then reads back
 * the log file or the key. A source reads its configuration only while being constructed, so
 * values meant for it must be written before MakeSource is called. The fixture's directory also
 * holds the log file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/testsupport/CTestStateDir.h"
#include "platform/trace/OTraceMsg.h"
#include "platform/win/WinString.h"

namespace {

// Both spellings must name the same key: the source is made with the narrow one, while the helpers
// and Register use the wide one.
constexpr char kKey[] = "SOFTWARE\\TraceMaker\\TraceApp";
constexpr char16_t kKeyW[] = u"SOFTWARE\\TraceMaker\\TraceApp";
const LPCSTR kElements[] = {"HRESULT"};

// Each test gets its own state directory, hence its own registry.
class ORelTraceTest : public ::testing::Test {
protected:
    // Creating a key that exists just opens it, so several values can be set in turn. A failed
    // ASSERT leaves only this helper, not the calling test.
    void SetTraceValue(LPCWSTR name, const std::u16string& text)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kKeyW) + u"\\Trace").c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes with the terminator, so an empty text is stored as 2 bytes.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD((text.size() + 1) * 2));
        RegCloseKey(key);
    }
    void SetTraceLevel(DWORD level)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kKeyW) + u"\\Trace").c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"Level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
        RegCloseKey(key);
    }
    std::string LogPath() const { return m_dir.File("trace.log"); }
    // A log file that was never created gives an empty list, not an error.
    std::vector<std::string> LogLines() const
    {
        std::ifstream in(LogPath());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The count of 1 must match kElements. The pointer is null if memory for the source runs out.
    std::unique_ptr<ORelTrace> MakeSource()
    {
        return std::unique_ptr<ORelTrace>(new ORelTrace(kKey, 1, kElements, nullptr));
    }

    // A fixture member outlives the locals of the test body, so sources close their files before
    // the directory object is destroyed.
    test::CTestStateDir m_dir;
};

} // namespace

TEST_F(ORelTraceTest, OffWithoutConfigurationOrWithEmptyOutput)
{
    auto source = MakeSource();
    ASSERT_TRUE(source);
    OTraceMsg msg;
    // Without a configured level the minimum is 0, so a refusal of level 800 can only come from
    // the missing output.
    EXPECT_FALSE(msg.BeginTrace(source.get(), 800, "file.cpp", 1));
    EXPECT_FALSE(msg.BeginTrace(nullptr, 800, "file.cpp", 1));

    SetTraceValue(u"Output", u"");
    // A new source is needed, since the first one does not look at the registry again.
    auto again = MakeSource();
    EXPECT_FALSE(msg.BeginTrace(again.get(), 800, "file.cpp", 1));
}

TEST_F(ORelTraceTest, WritesOneLinePerMessageFromTheConfiguredLevel)
{
    // A path is neither "stderr" nor "syslog", so it is opened as a file.
    SetTraceValue(u"Output", win::Utf8ToUtf16(LogPath()));
    SetTraceLevel(150);
    auto source = MakeSource();

    OTraceMsg low;
    EXPECT_FALSE(low.BeginTrace(source.get(), 100, "low.cpp", 1));
    // Must do nothing after the refusal; the count of one line below would expose it.
    low.TraceMsg(u"never written");

    OTraceMsg msg;
    ASSERT_TRUE(msg.BeginTrace(source.get(), 200, "Dir\\Source", 1218));
    msg.SetElement("HRESULT", "0x80070057");
    msg.SetElement("Unknown", "ignored");
    // The text is an argument of "%s", so its own "% s" is not taken as a conversion. Its line
    // break must come out as a blank.
    msg.TraceMsg(u"%s", u"Leaving IFoo::Bar 100% sure\nnext");

    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    // The comparison starts at the level, because the time and thread id before it vary.
    EXPECT_NE(line.find(" 200 Dir\\Source(1218): Leaving IFoo::Bar 100% sure next HRESULT=0x80070057"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find("ignored"), std::string::npos);
    EXPECT_EQ(line[4], '-'); // starts with the date
}

// The threads share one source, but each message has its own OTraceMsg. Lost or split lines would
// change the total of 4 * 200 = 800, and a line with a foreign tail would fail the check of its
// ending.
TEST_F(ORelTraceTest, LinesOfSeveralThreadsStayWhole)
{
    SetTraceValue(u"Output", win::Utf8ToUtf16(LogPath()));
    auto source = MakeSource();
    constexpr int kThreads = 4, kMessages = 200;
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it; source may be a reference
    // because every thread is joined before it goes away.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&source, t] {
            for (int i = 0; i < kMessages; ++i) {
                OTraceMsg msg;
                if (msg.BeginTrace(source.get(), 100, "t.cpp", t)) msg.TraceMsg(u"thread %d message %d end", t, i);
            }
        });
    for (auto& t : threads) t.join();
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), size_t(kThreads * kMessages));
    for (const auto& line : lines) EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
}

TEST_F(ORelTraceTest, RegisterRecordsTheSourceAndKeepsAnAdministratorsOutput)
{
    auto source = MakeSource();
    // Set before Register, which must find the value present and leave it. The source itself was
    // made earlier and stays off.
    SetTraceValue(u"Output", u"stderr");
    ASSERT_TRUE(source->Register(kKeyW, u"Short", nullptr));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kKey) + "\\Trace").c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    char text[64];
    DWORD size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(key, "Source", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "Short");
    // Each query overwrites size with the length it found, so the buffer's capacity must be
    // restored.
    size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(key, "Output", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "stderr");
    // Starts at a value other than the expected 0, so a query that wrote nothing would be noticed.
    DWORD level = 99;
    size = sizeof level;
    EXPECT_EQ(RegQueryValueExA(key, "Level", nullptr, nullptr, reinterpret_cast<BYTE*>(&level), &size), ERROR_SUCCESS);
    EXPECT_EQ(level, 0u);
    RegCloseKey(key);

    EXPECT_TRUE(source->Unregister(nullptr));
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kKey) + "\\Trace").c_str(), 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // The key is already gone, and that still counts as success.
    EXPECT_TRUE(source->Unregister(nullptr));
}
