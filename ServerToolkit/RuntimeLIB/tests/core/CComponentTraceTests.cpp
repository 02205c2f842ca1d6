/*
 * Checks the trace lines that a component trace writes to a file, and its registry entries. SetUp
 * stores the path of the output file in the Trace subkey before a test calls Create with the
 * parent key, and the tests then read the file back line by line. A trace on which Create was not
 * called has no source: its calls succeed but write nothing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ServerToolkit/RuntimeLIB/core/public/CComponentTrace.h"
#include "ServerToolkit/RuntimeLIB/tests/support/TestSupport.h"
#include "platform/registry/Registry.h"
#include "platform/win/WinString.h"

namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Veltrix\\VelmoraDA and VelmoraAE";

class CComponentTraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kKey) + u"\\Trace").c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // A REG_SZ size is given in bytes and includes the terminating null, so a path of 10
        // characters takes 22 bytes.
        const std::u16string output = win::Utf8ToUtf16(LogPath());
        RegSetValueExW(key, u"Output", 0, REG_SZ, reinterpret_cast<const BYTE*>(output.c_str()),
                       DWORD((output.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }
    std::string LogPath() const { return m_stateDir.File("runtime.trace"); }
    // Tests call this while the trace object still exists, so a line must have reached the file by
    // the time the trace call returns. A file that was not created gives an empty list.
    std::vector<std::string> Lines() const
    {
        std::ifstream in(LogPath());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static bool Contains(const std::string& line, const std::string& part)
    {
        return line.find(part) != std::string::npos;
    }

    test::CTestStateDir m_stateDir;
};

} // namespace

// The result decides the level of the leaving line: 200 for a failure, 150 for S_FALSE, 100 for
// S_OK. Entering lines use 100. TracedMethod hands the method's result back unchanged.
TEST_F(CComponentTraceTest, TracedMethodsAreLeftAtTheLevelOfTheirResult)
{
    CComponentTrace trace;
    ASSERT_TRUE(trace.Create(kKey));
    EXPECT_EQ(TracedMethod(&trace, u"IOPCCommon::SetLocaleID", [] { return E_INVALIDARG; }), E_INVALIDARG);
    EXPECT_EQ(TracedMethod(&trace, u"IOPCCommon::GetLocaleID", [] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(TracedMethod(&trace, u"IOPCCommon::SetClientName", [] { return S_OK; }), S_OK);
    // With a null trace the method still runs but adds no lines, so four calls leave 3 * 2 = 6.
    // The template argument is spelled out because nullptr gives no type to deduce.
    EXPECT_EQ(TracedMethod<CComponentTrace>(nullptr, u"IOPCCommon::Untraced", [] { return S_OK; }), S_OK);

    const auto lines = Lines();
    // Must stop the test on a mismatch, since the loop below uses the line count to index the
    // table of six.
    ASSERT_EQ(lines.size(), 6u);
    const char* const expected[][2] = {
        {" 100 ServerToolkit\\RuntimeLIB\\OPCComponent(1200): ", "Entering IOPCCommon::SetLocaleID"},
        {" 200 ServerToolkit\\RuntimeLIB\\OPCComponent(1218): ", "Leaving IOPCCommon::SetLocaleID HRESULT=0x80070057"},
        {" 100 ", "Entering IOPCCommon::GetLocaleID"},
        {" 150 ", "Leaving IOPCCommon::GetLocaleID HRESULT=0x00000001"},
        {" 100 ", "Entering IOPCCommon::SetClientName"},
        {" 100 ", "Leaving IOPCCommon::SetClientName HRESULT=0x00000000"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(Contains(lines[i], expected[i][0]));
        EXPECT_TRUE(Contains(lines[i], std::string(": ") + expected[i][1]));
        EXPECT_TRUE(lines[i].ends_with(expected[i][1]));
    }
}

TEST_F(CComponentTraceTest, TextIsWrittenAsItStands)
{
    CComponentTrace trace;
    ASSERT_TRUE(trace.Create(kKey));
    // The text holds printf sequences but no arguments follow. Used as a format, %s and %d would
    // read arguments that do not exist and %n would write through one.
    EXPECT_EQ(trace.Trace(u"Calling %s with %d%% and %n", 100), S_OK);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(": Calling %s with %d%% and %n")) << lines[0];
}

TEST_F(CComponentTraceTest, WithoutASourceNothingIsTraced)
{
    CComponentTrace trace;
    EXPECT_FALSE(trace.HasSource());
    EXPECT_EQ(trace.Trace(u"Entering IOPCCommon::SetLocaleID", 100), S_OK);
    EXPECT_EQ(trace.TraceHResult(u"Leaving IOPCCommon::SetLocaleID", 200, E_INVALIDARG), S_OK);
    EXPECT_EQ(trace.RegisterTrace(u"Velmora"), S_OK);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(CComponentTraceTest, RegisterRecordsTheShortNameUnderTheSettingsKey)
{
    CComponentTrace trace;
    ASSERT_TRUE(trace.Create(kKey));
    ASSERT_EQ(trace.RegisterTrace(u"Velmora"), S_OK);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kKey) + u"\\Trace").c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    char name[32] = {};
    DWORD size = sizeof name;
    EXPECT_EQ(RegQueryValueExA(key, "Source", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Velmora");
    RegCloseKey(key);
    // Unregistering removes the whole Trace key, including the Output value from SetUp, so opening
    // it afterwards must fail.
    EXPECT_EQ(trace.UnregisterTrace(), S_OK);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kKey) + u"\\Trace").c_str(), 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}
